#!/usr/bin/env bash
# Patch, resume and repair benchmark: generated releases published by kestrune-publish (whole
# files, and chunked when the tool writes chunks), served by nginx on loopback; the real
# launcher runs under Xvfb for its frames and CPU time. Its data lives in a folder of the
# system's temporary folder (about 12 GiB at most) and is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRUNE_BUILD_DIR:-build}"
out="${KESTRUNE_BENCH_RESULTS:-$build_dir/bench/results}"
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build_dir/bench/patch_bench" --runs "${KESTRUNE_BENCH_RUNS:-5}" --results "$out/6-patch.md" "$@"
