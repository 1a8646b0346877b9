// The window program: SDL2 window with an OpenGL 3.3 core context, Dear ImGui, and an
// event-driven loop that draws a frame only on input, on a job's redraw request, or at a
// requested time, at most 60 a second and none while the window is minimised or hidden.
// GUI thread.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/app_identity.h"
#include "main/frame_pacer.h"
#include "main/launcher_app.h"
#include "main/window_scale.h"
#include "platform/data_dir.h"
#include "platform/instance_lock.h"
#include "platform/log.h"
#include "platform/process.h"
#include "style/fonts.h"
#include "text/catalog.h"
#include "update/self_update.h"
#include "update/update_flow.h"

namespace {

using kestrune::Clock;

constexpr int kWindowWidth = 1120;
constexpr int kWindowHeight = 630;
constexpr int kTitleStripHeight = 40;

Uint32 redraw_event_type = 0;
std::atomic<bool> redraw_pending{false};

// Thread-safe: jobs call this. Coalesced so a fast download does not flood the queue.
void push_redraw() {
  if (redraw_pending.exchange(true)) return;
  SDL_Event ev{};
  ev.type = redraw_event_type;
  SDL_PushEvent(&ev);
}

struct HitArea {
  ImVec2 buttons_min{0, 0};  // in logical points
  ImVec2 buttons_max{0, 0};
  float units_per_point = 1.0f;
};

SDL_HitTestResult SDLCALL hit_test(SDL_Window*, const SDL_Point* p, void* data) {
  const auto* area = static_cast<const HitArea*>(data);
  const float x = static_cast<float>(p->x) / area->units_per_point, y = static_cast<float>(p->y) / area->units_per_point;
  if (y >= kTitleStripHeight) return SDL_HITTEST_NORMAL;
  if (x >= area->buttons_min.x && x < area->buttons_max.x && y >= area->buttons_min.y && y < area->buttons_max.y)
    return SDL_HITTEST_NORMAL;
  return SDL_HITTEST_DRAGGABLE;
}

class SdlShell final : public kestrune::WindowShell {
 public:
  explicit SdlShell(SDL_Window* w) : window_(w) {}
  void close() override { closing = true; }
  void minimize() override { SDL_MinimizeWindow(window_); }
  bool closing = false;

 private:
  SDL_Window* window_;
};

ImTextureID upload_texture(const kestrune::ui::Image& img) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
}

// The font atlas as the renderer's texture (made anew), without the atlas's own copy of
// the pixels: the texture is all that is drawn from, and a rebuild makes them again.
void upload_fonts() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGui::GetIO().Fonts->ClearTexData();
}

// The back buffer of the frame just rendered, as RGBA rows from the top.
std::vector<std::uint8_t> read_framebuffer(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  std::vector<std::uint8_t> tmp(row);
  for (int y = 0; y < h / 2; ++y) {
    auto* a = px.data() + static_cast<std::size_t>(y) * row;
    auto* b = px.data() + static_cast<std::size_t>(h - 1 - y) * row;
    std::copy(a, a + row, tmp.data());
    std::copy(b, b + row, a);
    std::copy(tmp.data(), tmp.data() + row, b);
  }
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;  // the window is opaque
  return px;
}

// A key the window system hands over is read against its keyboard map of the moment it is
// read, and tools that type characters the keyboard lacks (and some remote desktops) map each
// one to a spare key just before pressing it and move on. So the events keep being taken into
// SDL's queue while `work` runs on a helper thread (rebuilding the font atlas can take longer
// than the time between two such keys); they are handled after it, in order. `work` must not
// touch the window or SDL.
template <class Work>
auto while_taking_events(Work work) {
  auto done = std::async(std::launch::async, work);
  while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) SDL_PumpEvents();
  return done.get();
}

// A launcher started by the one it replaced waits this long for that one to close.
constexpr std::chrono::seconds kRestartLockWait{30};

// One launcher per data directory, so no second update runs over the first one's files.
// False when another launcher holds it; this one then says so and ends.
bool claim_data_dir(const kestrune::EnvironmentLookup& environment, bool restarted,
                    std::optional<kestrune::InstanceLock>& lock) {
  // A data directory that cannot be found or made is reported by the window's start.
  auto dir = kestrune::ensure_data_dir(environment);
  if (!dir) return true;
  auto got = kestrune::InstanceLock::acquire(*dir, restarted ? kRestartLockWait : std::chrono::seconds(0));
  if (!got) {
    kestrune::log_line("could not lock the data directory: " + got.error().chain());
    return true;
  }
  if (!*got) {
    kestrune::log_line("Kestrune is already running");
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Kestrune", kestrune::text::tr("Kestrune is already running."),
                                 nullptr) != 0)
      kestrune::log_line(std::string("could not show a message box: ") + SDL_GetError());
    return false;
  }
  lock = std::move(**got);
  return true;
}

int run(int argc, char** argv) {
  const kestrune::EnvironmentLookup environment = kestrune::process_environment();
  // A Windows GUI program has no console: from here on the file keeps what standard error
  // would have shown. Without a data directory the start-up below says why and ends.
  if (auto dir = kestrune::ensure_data_dir(environment)) kestrune::log_to_file(*dir / "launcher.log");
  // Each run's lines begin with the version that wrote them.
  kestrune::log_line("Kestrune launcher " KESTRUNE_VERSION " started");
  kestrune::claim_app_identity();
  // Read once, here: the window's scale is needed before the window is made, and the
  // language before the first word is shown.
  kestrune::LaunchSettings settings =
      kestrune::read_launch_settings(environment, kestrune::command_line_arguments(argc, argv));
  const std::string language = kestrune::text::use_language(kestrune::text::choose_language(settings.languages));
  if (language != kestrune::text::kEnglish) kestrune::log_line("speaking " + language);
  const bool restarted = kestrune::announce_started(environment);
  std::optional<kestrune::InstanceLock> lock;  // held until the process ends
  if (!claim_data_dir(environment, restarted, lock)) return 0;
  if (!kestrune::compiled_release_keys())
    kestrune::log_line("this build trusts no release key: releases are taken as the server sends them, unverified");
  if (!settings.scale_refused.empty()) kestrune::log_line(settings.scale_refused + "; the display's own scale is used");
  const std::optional<float> forced_scale = settings.scale;

  SDL_SetHint(SDL_HINT_APP_NAME, "kestrune-launcher");
  SDL_SetHint("SDL_VIDEO_X11_WMCLASS", "kestrune-launcher");
  SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", "kestrune-launcher");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
#ifdef SDL_HINT_WINDOWS_DPI_SCALING
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
#endif
#ifdef SDL_HINT_WINDOWS_DPI_AWARENESS
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
#endif
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    kestrune::log_line(std::string("could not open the window: ") + SDL_GetError());
    return 1;
  }
  redraw_event_type = SDL_RegisterEvents(1);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  // Hidden until it has its size at the display's scale.
  SDL_Window* window =
      SDL_CreateWindow("Kestrune", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth, kWindowHeight,
                       SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!window) {
    kestrune::log_line(std::string("could not open the window: ") + SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    kestrune::log_line(std::string("could not create an OpenGL 3.3 context: ") + SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  const std::optional<float> dpi = kestrune::desktop_dpi(window);
  kestrune::WindowScale scale = kestrune::choose_window_scale(kestrune::report_scale(window, forced_scale, dpi));
  kestrune::size_window(window, scale, kWindowWidth, kWindowHeight);
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  SDL_ShowWindow(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is kept between runs
  // No toolkit keyboard navigation: the launcher's own keyboard focus (Tab through every
  // control of the window) takes its place.
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  int dw = 0, dh = 0;
  kestrune::AppEnvironment env;
  env.environment = environment;
  env.settings = std::move(settings);
  env.redraw = kestrune::Redraw(push_redraw);
  env.upload_texture = upload_texture;
  env.raster_scale = scale.scale;  // text is rasterised at the display's scale
  auto shut_down = [&] {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
  };
  auto created = kestrune::LauncherApp::create(std::move(env));
  if (!created) {
    kestrune::log_line(created.error().chain());
    shut_down();
    return 1;
  }
  auto app = std::move(*created);
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui::GetIO().Fonts->ClearTexData();

  HitArea hit;
  hit.units_per_point = scale.units_per_point;
  SDL_SetWindowHitTest(window, hit_test, &hit);
  SdlShell shell(window);

  kestrune::FramePacer pacer;
  int presented_width = 0, presented_height = 0;  // the drawable size of the last frame shown
  Clock::time_point last_shown{};
  bool running = true;
  bool display_changed = false;
  auto take_in_jobs = [&] {
    redraw_pending = false;
    if (app->take_in_jobs(Clock::now())) running = false;
  };
  auto handle = [&](const SDL_Event& ev) {
    if (ev.type == redraw_event_type) {
      // A job's result settles like input does. While the window can be seen, the request
      // stays pending until the frame that takes in what the jobs sent: a download asking
      // with every block wakes the loop once a frame, not once a block.
      pacer.redraw_requested();
      // Unseen, the window still takes in what the jobs sent, so nothing piles up and a
      // restart is not held back; it just draws nothing.
      if (!pacer.visible()) take_in_jobs();
      return;
    }
    ImGui_ImplSDL2_ProcessEvent(&ev);
    if (ev.type == SDL_QUIT) running = false;
    if (ev.type == SDL_WINDOWEVENT) {
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE: running = false; break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          pacer.set_visible(false);
          take_in_jobs();  // what came since the last frame, and later requests wake the loop
          return;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_MAXIMIZED: pacer.set_visible(true); break;
        // Moved to a monitor of another scale: SDL keeps the size in points and says so.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: display_changed = true; break;
        default: break;
      }
    }
    pacer.input();
  };
  // The toolkit sees a key only as held or not at each frame, so a key pressed and released
  // between two frames would go unseen (a quick Tab, keys sent by a tool), and a release and
  // the next press of the same key between two frames would look like one long press (ten
  // BackSpaces sent at once). So every key press and every key release is taken in by a
  // frame of its own, drawn at once: it ends the events a frame takes in, and one that comes
  // after typed characters waits for the next frame, so the characters go where the focus
  // was when they were typed.
  //
  // A press SDL reports as a repeat of the key still held (the window system's own repeat,
  // or a release and a press of the same key so close together that SDL takes them for one)
  // is a press too: the key is let go for one frame and the press is taken in by the next.
  std::optional<SDL_Event> held_back;  // the first event of the next frame
  while (running) {
    SDL_Event ev;
    bool key_event = false, typed = false;
    auto take = [&](const SDL_Event& e) {
      const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
      if (key && typed) {
        held_back = e;
      } else if (e.type == SDL_KEYDOWN && e.key.repeat) {
        SDL_Event release = e;
        release.type = SDL_KEYUP;
        release.key.state = SDL_RELEASED;
        release.key.repeat = 0;
        handle(release);
        held_back = e;
        held_back->key.repeat = 0;
      } else {
        handle(e);
        typed = typed || e.type == SDL_TEXTINPUT;
      }
      key_event = key_event || key;
    };
    // Everything the window system has sent is taken into SDL's queue now, even while events
    // taken in earlier wait there (SDL_PollEvent reads more only once its queue is empty): a
    // key is read against the keyboard map of the moment it is taken in (see
    // while_taking_events).
    SDL_PumpEvents();
    if (held_back) {
      const SDL_Event first = *held_back;
      held_back.reset();
      take(first);
    } else if (auto next = pacer.next_frame(); !next) {
      // Sleep until something happens (input, a job's redraw request) or the next frame is due.
      if (SDL_WaitEvent(&ev)) take(ev);
    } else if (auto now = Clock::now(); *next > now) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
      if (SDL_WaitEventTimeout(&ev, static_cast<int>(std::min<long long>(wait, 1 << 30)))) take(ev);
    }
    while (!key_event && SDL_PollEvent(&ev)) take(ev);
    const auto now = Clock::now();
    if (!running || !pacer.visible() || !(key_event || pacer.due(now))) continue;
    pacer.drew(now);
    redraw_pending = false;  // before the frame takes in the jobs' news: later news asks again

    if (display_changed) {
      display_changed = false;
      const kestrune::WindowScale now = kestrune::choose_window_scale(kestrune::report_scale(window, forced_scale, dpi));
      if (!(now == scale)) {
        scale = now;
        hit.units_per_point = scale.units_per_point;
        kestrune::size_window(window, scale, kWindowWidth, kWindowHeight);
        kestrune::ui::set_raster_scale(scale.scale);
      }
    }
    if (while_taking_events([] {
          if (!kestrune::ui::rebuild_fonts_if_needed()) return false;
          // The texture's pixels too, which the upload below takes as they are.
          unsigned char* pixels = nullptr;
          int w = 0, h = 0;
          ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
          return true;
        }))
      upload_fonts();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    kestrune::window_to_points(window, scale);
    ImGui::NewFrame();
    auto result = app->frame(shell, now);
    hit.buttons_min = result.title_buttons_min;
    hit.buttons_max = result.title_buttons_max;
    ImGui::Render();

    // A frame whose picture the next one replaces at once is not shown: while key presses
    // wait in the queue, each is taken in by a frame of its own, and showing each of them
    // (most of a frame's time under a software renderer) would leave the window behind the
    // keys. A frame is still shown at least every 100 ms.
    SDL_PumpEvents();
    const bool input_waiting = held_back || SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_TEXTINPUT) > 0;
    if (kestrune::ui::fonts_need_rebuild() ||
        (input_waiting && !result.capture && now - last_shown < std::chrono::milliseconds(100))) {
      // The frame met characters the atlas lacks, or input waits: it is not shown, but
      // drawn again (the screenshot step waits for a frame with every glyph).
      pacer.animating();
    } else {
      last_shown = now;
      SDL_GL_GetDrawableSize(window, &dw, &dh);
      glViewport(0, 0, dw, dh);
      glClearColor(8 / 255.0f, 10 / 255.0f, 18 / 255.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      if (result.capture) app->save_capture(shell, dw, dh, read_framebuffer(dw, dh));
      SDL_PumpEvents();  // drawing and showing a frame take a while under a software renderer
      SDL_GL_SwapWindow(window);
      // The GL driver may learn of a new window size only at a swap, so the first frame
      // shown at a size can land in a buffer of the old one (the top-left quarter at 2×):
      // one more frame follows it, drawn into a buffer of the right size.
      if (dw != presented_width || dh != presented_height) {
        presented_width = dw;
        presented_height = dh;
        pacer.animating();
      }
    }

    if (result.animating) pacer.animating();
    pacer.set_job_interval(result.downloading ? kestrune::kDownloadFrameInterval : kestrune::FramePacer::kMinInterval);
    if (ImGui::GetIO().WantTextInput) pacer.at(now + std::chrono::milliseconds(530));  // the caret's blink
    if (result.redraw_at) pacer.at(*result.redraw_at);
    if (shell.closing || result.close) running = false;
  }

  app.reset();
  shut_down();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Jobs still running when the window closes end with the process.
  int status = run(argc, argv);
  std::fflush(nullptr);
  std::_Exit(status);
}
