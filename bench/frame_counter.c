/* Counts the frames a program presents: interposes SDL_GL_SwapWindow through LD_PRELOAD
 * and appends one line per presented frame (seconds since the process started) to the
 * file named by KESTRUNE_FRAME_LOG. Used by the benchmarks only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static struct timespec start;
static FILE *out;

/* Every process under xvfb-run inherits the preload; only the one that presents frames
 * opens the log, lazily and for appending. */
__attribute__((constructor)) static void init(void) { clock_gettime(CLOCK_MONOTONIC, &start); }

void SDL_GL_SwapWindow(void *window) {
  static void (*real)(void *) = 0;
  if (!real) real = (void (*)(void *))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  if (!out) {
    const char *path = getenv("KESTRUNE_FRAME_LOG");
    if (path) out = fopen(path, "a");
  }
  if (out) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(out, "%.6f\n", (double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9);
    fflush(out);
  }
}
