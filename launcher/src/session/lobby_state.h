// The shared lobby state: one record behind one mutex, written by the polling, sign-in,
// request and play jobs and copied by the GUI once per frame. Any thread, under the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "platform/jobs.h"
#include "session/lobby_client.h"
#include "session/records.h"

namespace kestrune {

struct PlayStatus {
  std::string title;
  std::string detail;
  bool operator==(const PlayStatus&) const = default;
};

// Where a party match stands, for the main button (WAITING / PLAYING).
enum class MatchStage { None, Waiting, Playing };

struct LobbyFields {
  Snapshot lobby;                          // newest snapshot; empty after sign-in and sign-out
  std::optional<Session> session;
  std::optional<std::string> error;        // lobby message for the player
  std::uint64_t poll_generation = 0;
  bool signing_in = false;
  bool reachable = true;

  // Play and match fields.
  std::optional<PlayStatus> play;          // set while a game the launcher started runs
  std::optional<std::string> play_error;   // stays until the interface clears it
  std::optional<std::string> looking_up;   // the name a JOIN is looking up
  std::uint64_t play_request = 0;          // raised by each SOLO, HOST and JOIN; a lookup
                                           // that is no longer the newest drops its answer
  std::optional<InstalledGame> installed_game;
  std::optional<std::uint64_t> started_match;  // id of the match whose job was started
  std::optional<std::uint64_t> ended_match;    // id of the last match whose job has ended
  MatchStage match_stage = MatchStage::None;
  std::optional<std::string> match_path;   // "direct link" / "through the lobby"
};

// The inputs of one party match job.
struct MatchStart {
  std::string token;
  MatchView match;
  InstalledGame game;
};

class SharedLobby;
using SharedLobbyHandle = std::shared_ptr<SharedLobby>;

class SharedLobby {
 public:
  SharedLobby(LobbyClient client, Redraw redraw, std::filesystem::path data_dir)
      : client(std::move(client)), redraw(std::move(redraw)), data_dir(std::move(data_dir)) {}

  const LobbyClient client;        // outside the lock: it is thread-safe
  const Redraw redraw;             // outside the lock
  const std::filesystem::path data_dir;  // where account.json lives

  // Starts the party match job; filled in by whoever builds the state (the program,
  // or a test). Called without the lock held.
  std::function<void(SharedLobbyHandle, MatchStart)> match_starter;

  mutable std::mutex mutex;
  LobbyFields fields;  // guarded by mutex

  template <class F>
  auto locked(F&& f) {
    std::lock_guard lock(mutex);
    return f(fields);
  }
  template <class F>
  auto locked(F&& f) const {
    std::lock_guard lock(mutex);
    return f(fields);
  }
};

}  // namespace kestrune
