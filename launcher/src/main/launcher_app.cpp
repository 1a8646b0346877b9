#include "main/launcher_app.h"

#include <imgui_internal.h>

#include <cassert>

#include "main/frame_snapshot.h"
#include "main/panels.h"
#include "main/update_job.h"
#include "manifest/manifest.h"
#include "platform/data_dir.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "play/direct_play.h"
#include "play/party_match.h"
#include "session/account.h"
#include "session/session.h"
#include "style/theme.h"

namespace kestrune {
namespace {

// A window the toolkit opened in this frame (a row's menu, a tooltip) is sized in this frame
// and drawn only in the next one; without a next frame a menu opened by a quick tap would
// stay unseen until some other input.
// The checking sweep glides just as well at 30 frames a second, at half the cost of 60 (a
// software renderer spends whole cores on it).
constexpr auto kSweepFrameInterval = std::chrono::microseconds(33'334);

bool window_appearing() {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0)) return true;
  return false;
}

}  // namespace

// The program's answer to what the panels ask for: every request becomes a job or a
// window command.
class LauncherApp::AppActions final : public Actions {
 public:
  AppActions(LauncherApp& app, WindowShell& shell) : app_(app), shell_(shell) {}

  void start_sign_in(const std::string& name, const std::string& password, bool create) override {
    kestrune::start_sign_in(app_.lobby_, name, password, create);
  }
  void sign_out() override { kestrune::sign_out(app_.lobby_); }
  void name_request(const std::string& endpoint, const std::string& name) override {
    start_name_request(app_.lobby_, endpoint, name);
  }
  void plain_request(const std::string& endpoint) override { start_plain_request(app_.lobby_, endpoint); }

  void retry_update() override { app_.retry_update(); }
  void play_solo() override {
    if (auto game = installed_game()) kestrune::play_solo(app_.lobby_, *game);
  }
  void play_host() override {
    if (auto game = installed_game()) kestrune::play_host(app_.lobby_, *game);
  }
  void play_join(const std::string& address_text) override {
    auto game = installed_game();
    if (!game) return;
    JoinSettings settings;
    if (app_.env_.join_resolver) settings.resolver = app_.env_.join_resolver;
    start_join(app_.lobby_, *game, app_.data_dir_, address_text, std::move(settings));
  }
  void clear_play_error() override { kestrune::clear_play_error(*app_.lobby_); }
  void close_window() override { shell_.close(); }
  void minimize_window() override { shell_.minimize(); }
  void request_redraw() override { animating = true; }

  bool animating = false;

 private:
  // The game the update flow installed; nothing before it is ready.
  std::optional<InstalledGame> installed_game() const {
    return app_.lobby_->read().installed_game;
  }

  LauncherApp& app_;
  WindowShell& shell_;
};

Result<std::unique_ptr<LauncherApp>> LauncherApp::create(AppEnvironment env) {
  std::unique_ptr<LauncherApp> app(new LauncherApp());
  if (!env.start_update) env.start_update = start_update_job;
  if (!env.start_match) env.start_match = start_party_match;
  app->env_ = std::move(env);
  app->gui_thread_ = std::this_thread::get_id();
  AppEnvironment& e = app->env_;
  if (!e.environment) e.environment = process_environment();
  // Every setting is read here, once; the jobs get what they need by value.
  app->settings_ = e.settings ? *e.settings : read_launch_settings(e.environment, e.args);

  // 1-2. Fonts and theme.
  ui::build_fonts(e.raster_scale);
  ui::install_theme();

  // 3. Key art: the embedded picture always decodes.
  if (e.upload_texture) {
    ui::Image art = ui::decode_key_art();
    app->key_art_size_ = ImVec2(static_cast<float>(art.width), static_cast<float>(art.height));
    app->key_art_ = e.upload_texture(art);
  }

  // 4. Data directory.
  auto dir = e.ensure_data_dir ? e.ensure_data_dir() : ensure_data_dir(e.environment);
  if (!dir) return fail(dir.error());
  app->data_dir_ = *dir;

  // 5. Last host: missing or unreadable counts as empty.
  if (auto text = read_file(app->data_dir_ / "last_host.txt")) app->ui_.address_text = trim_unicode_space(*text);
  app->ui_.play_mode = app->ui_.address_text.empty() ? PlayMode::Solo : PlayMode::Join;

  // 6. Update job.
  app->rate_ = DownloadRate(Clock::now());
  app->updates_ = e.start_update(app->data_dir_, app->settings_, e.redraw);

  // 7. Lobby client and shared lobby state.
  app->lobby_ = make_shared_lobby(app->settings_.lobby_url, e.redraw, app->data_dir_, {}, e.start_match);

  // 8. Account: a remembered sign-in starts polling at once; anything else is silent.
  resume_remembered_sign_in(app->lobby_);

  // 9. Screenshot option.
  if (const auto& opt = app->settings_.shot) app->shot_ = ShotRequest{opt->path, Clock::now() + opt->delay, false};

  return app;
}

bool LauncherApp::update_running() const {
  return std::holds_alternative<Checking>(update_state_) || std::holds_alternative<Downloading>(update_state_) ||
         std::holds_alternative<Restarting>(update_state_);
}

namespace {
const Manifest* playable_release(const UpdateState& state) {
  if (const auto* r = std::get_if<Ready>(&state)) return &r->manifest;
  if (const auto* f = std::get_if<Failed>(&state); f && f->installed) return &*f->installed;
  return nullptr;
}
}  // namespace

void LauncherApp::drain_updates(Clock::time_point now) {
  std::optional<UpdateState> newest;
  while (auto msg = updates_.try_receive()) newest = std::move(*msg);
  if (!newest) return;
  if (const auto* d = std::get_if<Downloading>(&*newest)) {
    rate_.on_progress(d->done, now);
  } else if (const Manifest* installed = playable_release(*newest)) {
    // Ready, or a failed run that left the installed release whole: that one is played.
    InstalledGame game{game_executable(data_dir_, *installed), game_dir(data_dir_), installed->version,
                       settings_.game_args};
    lobby_->update([&](LobbyFields& f) { f.installed_game = std::move(game); });
    run_party_match_check(lobby_);
  }
  update_state_ = std::move(*newest);
}

bool LauncherApp::take_in_jobs(Clock::time_point now) {
  drain_updates(now);
  return std::holds_alternative<Restarting>(update_state_);
}

void LauncherApp::retry_update() {
  if (update_running()) return;  // one update job at a time
  update_state_ = Checking{};
  rate_ = DownloadRate(Clock::now());
  updates_ = env_.start_update(data_dir_, settings_, env_.redraw);
}

LauncherApp::FrameResult LauncherApp::frame(WindowShell& shell, Clock::time_point now) {
  // The frame drives ImGui and the window, which belong to the thread that made them.
  assert(std::this_thread::get_id() == gui_thread_ && "the frame runs on the thread that created the window");
  FrameResult result;

  drain_updates(now);
  if (std::holds_alternative<Restarting>(update_state_)) {
    shell.close();
    result.close = true;
  }

  FrameSnapshot snap;
  snap.shared = lobby_->read();
  snap.update = update_state_;
  snap.download_rate = rate_.bytes_per_second();
  snap.time_seconds = ImGui::GetTime();
  snap.update_running = update_running();

  AppActions actions(*this, shell);
  ui::LayoutResult layout = ui::draw_main_layout(snap, ui_, actions, key_art_, key_art_size_);
  result.animating = layout.animating || actions.animating || window_appearing();
  result.downloading = std::holds_alternative<Downloading>(update_state_);
  result.title_buttons_min = layout.title_buttons_min;
  result.title_buttons_max = layout.title_buttons_max;

  if (layout.sweeping) result.redraw_at = now + kSweepFrameInterval;

  // Screenshot step.
  if (shot_) {
    auto remaining = shot_->due > now ? shot_->due - now : Clock::duration::zero();
    if (remaining > Clock::duration::zero() || shot_->requested) {
      result.redraw_at = std::min(result.redraw_at.value_or(Clock::time_point::max()), now + remaining);
    } else if (ui::fonts_need_rebuild()) {
      result.redraw_at = now;  // this frame lacks glyphs: the picture is the next one's
    } else {
      shot_->requested = true;
      result.capture = true;
    }
  }
  return result;
}

void LauncherApp::save_capture(WindowShell& shell, int width, int height, const std::vector<std::uint8_t>& rgba) {
  if (!shot_) return;
  if (auto saved = save_picture(shot_->path, width, height, rgba); !saved)
    log_line("could not save " + shot_->path.string() + ": " + saved.error().chain());
  shell.close();
}

}  // namespace kestrune
