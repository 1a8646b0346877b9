#include "session/session.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "session/account.h"
#include "platform/text.h"

namespace kestrune {
namespace {

// A 401 forgets the sign-in only while the token that drew it is still the session's:
// a late answer to an old session must not sign out the account signed in since.
void forget_sign_in_for(const SharedLobbyHandle& lobby, const std::string& token) {
  const auto session = lobby->read().session;
  if (session && session->token == token) forget_sign_in(lobby);
}

void report_for(const SharedLobbyHandle& lobby, const Error& error, const std::string& token) {
  if (error.kind == ErrorKind::Unauthorized) {
    forget_sign_in_for(lobby, token);
    lobby->redraw();
    return;
  }
  report_lobby_error(lobby, error);
}

void polling_job(SharedLobbyHandle lobby, std::uint64_t generation) {
  for (;;) {
    const LobbyFields now = lobby->read();
    if (!now.session || now.poll_generation != generation) return;
    const std::string token = now.session->token;
    const std::uint64_t seen = now.lobby.version;

    const auto started = std::chrono::steady_clock::now();
    auto reply = lobby->client.poll_state(token, seen);

    enum class Next { Stop, Again, Unchanged, Retry, SignOut };
    // Only a change the window shows asks for a frame: a held poll that ends with the same
    // state, or another failed retry while the lobby is already shown as lost, draws nothing.
    bool changed = false;
    Next next = lobby->update([&](LobbyFields& f) {
      if (f.poll_generation != generation) return Next::Stop;
      if (reply) {
        changed = !f.reachable || f.lobby != *reply;
        f.reachable = true;
        const bool moved = reply->version != seen;
        f.lobby = std::move(*reply);
        return moved ? Next::Again : Next::Unchanged;
      }
      if (reply.error().kind == ErrorKind::Unauthorized) return Next::SignOut;
      changed = f.reachable;
      f.reachable = false;
      return Next::Retry;
    });
    switch (next) {
      case Next::Stop:
        return;
      case Next::SignOut:
        forget_sign_in_for(lobby, token);
        return;
      case Next::Again:
      case Next::Unchanged:
        if (changed) lobby->redraw();
        run_party_match_check(lobby);
        if (next == Next::Unchanged) std::this_thread::sleep_until(started + lobby->client.settings().poll_min_interval);
        break;
      case Next::Retry:
        if (changed) lobby->redraw();
        std::this_thread::sleep_for(lobby->client.settings().poll_retry);
        break;
    }
  }
}

void sign_in_job(SharedLobbyHandle lobby, std::string name, std::string password, bool create) {
  const LobbyClient& client = lobby->client;
  auto reply = create ? client.create_account(name, password) : client.sign_in(name, password);
  lobby->update([](LobbyFields& f) { f.signing_in = false; });
  lobby->redraw();
  if (!reply) {
    // A 401 here is a lobby fault, not a lost session: nobody is signed out.
    Error error = reply.error();
    if (error.kind == ErrorKind::Unauthorized) error = lobby_unreachable();
    report_lobby_error(lobby, error);
    return;
  }
  if (auto saved = save_account(lobby->data_dir, *reply); !saved)
    log_line("the sign-in will not be remembered: " + saved.error().message);
  begin_session(lobby, std::move(*reply));
}

// Copies the token and clears the error text; nothing when signed out.
std::optional<std::string> token_for_action(const SharedLobbyHandle& lobby) {
  auto token = lobby->update([](LobbyFields& f) -> std::optional<std::string> {
    if (!f.session) return std::nullopt;
    f.error.reset();
    return f.session->token;
  });
  if (token) lobby->redraw();
  return token;
}

}  // namespace

SharedLobbyHandle make_shared_lobby(std::string base_url, Redraw redraw, std::filesystem::path data_dir,
                                    LobbySettings settings, MatchStarter match_starter) {
  return std::make_shared<SharedLobby>(LobbyClient(std::move(base_url), settings), std::move(redraw),
                                       std::move(data_dir), std::move(match_starter));
}

bool resume_remembered_sign_in(const SharedLobbyHandle& lobby) {
  auto account = load_account(lobby->data_dir);
  if (!account) return false;
  begin_session(lobby, std::move(*account));
  return true;
}

void start_sign_in(const SharedLobbyHandle& lobby, std::string_view name, std::string_view password, bool create) {
  std::string trimmed = trim_unicode_space(name);
  lobby->update([](LobbyFields& f) {
    f.signing_in = true;
    f.error.reset();
  });
  lobby->redraw();
  spawn_job([lobby, trimmed = std::move(trimmed), password = std::string(password), create]() mutable {
    sign_in_job(std::move(lobby), std::move(trimmed), std::move(password), create);
  });
}

void begin_session(const SharedLobbyHandle& lobby, Session session) {
  std::uint64_t generation = lobby->update([&](LobbyFields& f) {
    f.lobby = empty_snapshot(session.name);
    f.session = std::move(session);
    f.error.reset();
    return ++f.poll_generation;
  });
  lobby->redraw();
  spawn_job([lobby, generation] { polling_job(lobby, generation); });
}

void forget_sign_in(const SharedLobbyHandle& lobby) {
  delete_account(lobby->data_dir);
  lobby->update([](LobbyFields& f) {
    f.session.reset();
    ++f.poll_generation;
    f.lobby = empty_snapshot({});
  });
  lobby->redraw();
}

void sign_out(const SharedLobbyHandle& lobby) {
  auto session = lobby->read().session;
  if (!session) return;
  forget_sign_in(lobby);
  spawn_job([lobby, token = std::move(session->token)] {
    (void)lobby->client.request_without_name(endpoint::kLogout, token);
  });
}

void start_name_request(const SharedLobbyHandle& lobby, std::string_view endpoint, std::string_view name) {
  std::string trimmed = trim_unicode_space(name);
  auto token = token_for_action(lobby);
  if (!token) return;
  spawn_job([lobby, token = std::move(*token), endpoint = std::string(endpoint), trimmed = std::move(trimmed)] {
    auto reply = lobby->client.request_with_name(endpoint, token, trimmed);
    if (!reply) report_for(lobby, reply.error(), token);
  });
}

void start_plain_request(const SharedLobbyHandle& lobby, std::string_view endpoint) {
  auto token = token_for_action(lobby);
  if (!token) return;
  spawn_job([lobby, token = std::move(*token), endpoint = std::string(endpoint)] {
    auto reply = lobby->client.request_without_name(endpoint, token);
    if (!reply) report_for(lobby, reply.error(), token);
  });
}

void report_lobby_error(const SharedLobbyHandle& lobby, const Error& error) {
  switch (error.kind) {
    case ErrorKind::Unauthorized:
      forget_sign_in(lobby);
      break;
    case ErrorKind::Refused:
      lobby->update([&](LobbyFields& f) { f.error = error; });
      break;
    case ErrorKind::Unreachable:
    case ErrorKind::Failed:
      lobby->update([](LobbyFields& f) { f.error = lobby_unreachable(); });
      break;
  }
  lobby->redraw();
}

void run_party_match_check(const SharedLobbyHandle& lobby) {
  if (!lobby->match_starter) return;
  auto start = lobby->update([](LobbyFields& f) -> std::optional<MatchStart> {
    if (!f.session || !f.installed_game || !f.lobby.game) return std::nullopt;
    if (f.started_match == f.lobby.game->id || f.play) return std::nullopt;
    f.started_match = f.lobby.game->id;
    f.error.reset();
    // A JOIN still looking its address up gives way to the match.
    ++f.play_request;
    f.looking_up.reset();
    return MatchStart{f.session->token, *f.lobby.game, *f.installed_game};
  });
  if (start) lobby->match_starter(lobby, std::move(*start));
}

}  // namespace kestrune
