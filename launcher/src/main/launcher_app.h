// LauncherApp: the one record the window program drives. Construction installs fonts,
// theme and key art, finds the data directory, reads the remembered files and starts the
// jobs; each frame drains the update channel, lays out the window and runs the
// screenshot step. GUI thread only.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/shot.h"
#include "main/download_rate.h"
#include "main/frame_pacer.h"
#include "main/ui_state.h"
#include "main/window_shell.h"
#include "platform/error.h"
#include "platform/jobs.h"
#include "platform/launch_settings.h"
#include "play/address.h"
#include "session/lobby_state.h"
#include "style/fonts.h"
#include "update/update_state.h"

namespace kestrune {

using Clock = std::chrono::steady_clock;

// What construction needs from its surroundings; tests replace the parts that touch the
// window or the network.
struct AppEnvironment {
  // Where the settings and the data directory are read from, once, by construction: the
  // program passes process_environment() and its command line without the program name.
  EnvironmentLookup environment;
  std::vector<std::string> args;
  // The settings when the program's entry has read them already (it needs the window's
  // scale before there is a window); then `args` is not read.
  std::optional<LaunchSettings> settings;
  Redraw redraw;
  // Uploads the key art as a texture; empty in headless tests.
  std::function<ImTextureID(const ui::Image&)> upload_texture;
  float raster_scale = 1.0f;
  // Starts the update job; defaults to the real one.
  std::function<UpdateChannel::Receiver(std::filesystem::path data_dir, LaunchSettings settings, Redraw redraw)>
      start_update;
  // Starts a party match job; defaults to the real one.
  MatchStarter start_match;
  // How JOIN looks names up; defaults to the system's resolver.
  JoinResolver join_resolver;
  // Locates and creates the data directory; defaults to the platform's over `environment`.
  // Tests on Windows, whose known folders no variable moves, give each test a folder of its own.
  std::function<Result<std::filesystem::path>()> ensure_data_dir;
};

class LauncherApp {
 public:
  struct FrameResult {
    bool close = false;    // close the window after this frame
    bool capture = false;  // read this frame's pixels and hand them to save_capture
    bool animating = false;
    bool downloading = false;  // an update downloads: its progress is drawn at a calmer pace
    std::optional<Clock::time_point> redraw_at;
    ImVec2 title_buttons_min{0, 0};
    ImVec2 title_buttons_max{0, 0};
  };

  static Result<std::unique_ptr<LauncherApp>> create(AppEnvironment env);

  // One frame, inside an ImGui frame (between NewFrame and Render). Only the thread that
  // built the app (the one that made the window) may call it; debug builds stop otherwise.
  FrameResult frame(WindowShell& shell, Clock::time_point now);
  // The captured window picture (RGBA, top row first); saves it and closes the window.
  void save_capture(WindowShell& shell, int width, int height, const std::vector<std::uint8_t>& rgba);

  // Step 1 of the frame: take in what the update job sent (newest message wins).
  void drain_updates(Clock::time_point now);
  // For a window that draws nothing (minimised or hidden): step 1 alone, so messages do not
  // pile up. True when the window must close for a restart.
  bool take_in_jobs(Clock::time_point now);
  // The play panel's RETRY.
  void retry_update();

  const UpdateState& update_state() const { return update_state_; }
  bool update_running() const;
  double download_rate() const { return rate_.bytes_per_second(); }
  UiState& ui() { return ui_; }
  const SharedLobbyHandle& lobby() const { return lobby_; }
  const std::optional<ShotRequest>& shot() const { return shot_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const LaunchSettings& settings() const { return settings_; }

 private:
  LauncherApp() = default;
  class AppActions;

  AppEnvironment env_;
  std::thread::id gui_thread_;
  LaunchSettings settings_;
  ImTextureID key_art_ = nullptr;
  ImVec2 key_art_size_{1920, 1080};
  UpdateChannel::Receiver updates_;
  std::filesystem::path data_dir_;
  UiState ui_;
  std::optional<ShotRequest> shot_;
  UpdateState update_state_ = Checking{};
  DownloadRate rate_;
  SharedLobbyHandle lobby_;
};

}  // namespace kestrune
