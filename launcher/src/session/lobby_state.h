// The shared lobby state: one record behind one private lock, written by the polling,
// sign-in, request and play jobs through update() and copied by the GUI once per frame
// through read(). Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "manifest/manifest.h"
#include "platform/error.h"
#include "platform/jobs.h"
#include "session/lobby_client.h"
#include "session/records.h"

namespace kestrune {

// The play status line: what the window words as its title and detail, with their
// parameters (platform/error.h names them).
struct PlayStatus {
  What title = What::None;
  What detail = What::None;
  Args args;
  bool operator==(const PlayStatus&) const = default;
};

// Where a party match stands, for the main button (WAITING / PLAYING).
enum class MatchStage { None, Waiting, Playing };

struct LobbyFields {
  Snapshot lobby;                          // newest snapshot; empty after sign-in and sign-out
  std::optional<Session> session;
  std::optional<Error> error;              // the lobby's last failure, for the player
  std::uint64_t poll_generation = 0;
  bool signing_in = false;
  bool reachable = true;

  // Play and match fields.
  std::optional<PlayStatus> play;          // set while a game the launcher started runs
  std::optional<Error> play_error;         // stays until the interface clears it
  std::optional<std::string> looking_up;   // the name a JOIN is looking up
  std::uint64_t play_request = 0;          // raised by each SOLO, HOST and JOIN; a lookup
                                           // that is no longer the newest drops its answer
  std::optional<InstalledGame> installed_game;
  std::optional<std::uint64_t> started_match;  // id of the match whose job was started
  std::optional<std::uint64_t> ended_match;    // id of the last match whose job has ended
  MatchStage match_stage = MatchStage::None;
  std::optional<What> match_path;          // DirectLink / ThroughLobby
};

// The inputs of one party match job.
struct MatchStart {
  std::string token;
  MatchView match;
  InstalledGame game;
};

class SharedLobby;
using SharedLobbyHandle = std::shared_ptr<SharedLobby>;

// Starts the party match job (the program's runs it on a job thread; a test's may record).
using MatchStarter = std::function<void(SharedLobbyHandle, MatchStart)>;

class SharedLobby {
 public:
  SharedLobby(LobbyClient client, Redraw redraw, std::filesystem::path data_dir, MatchStarter match_starter = {})
      : client(std::move(client)),
        redraw(std::move(redraw)),
        data_dir(std::move(data_dir)),
        match_starter(std::move(match_starter)) {}
  SharedLobby(const SharedLobby&) = delete;
  SharedLobby& operator=(const SharedLobby&) = delete;

  // Fixed at construction, so any thread uses them without the lock.
  const LobbyClient client;              // thread-safe itself
  const Redraw redraw;
  const std::filesystem::path data_dir;  // where account.json lives
  const MatchStarter match_starter;      // empty: no party match starts; called without the lock

  // Every field as one copy, taken under the lock.
  LobbyFields read() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }

  // Runs f(fields) under the lock and returns what it returns: read-modify-write in one
  // step. f must be short and must not call back into this state.
  template <class F>
  auto update(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(fields_);
  }

 private:
  mutable std::mutex mutex_;
  LobbyFields fields_;
};

}  // namespace kestrune
