// The dev lobby's rules, without HTTP: accounts and sign-ins, friends, parties, matches,
// and each player's change counter that the long poll waits on. Any thread: one lock
// inside guards everything; waiting polls sleep on a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_address.h"
#include "platform/error.h"
#include "tunnel/sealed.h"

namespace kestrune::devlobby {

// Why the rules did not do an action; the HTTP layer turns the kind into a status and
// the text into the launcher's Refusal record. The dev lobby's own vocabulary: it speaks
// HTTP statuses, not the launcher's errors.
enum class DenialKind { Unauthorized, BadRequest, Forbidden, NotFound, Conflict, Unavailable };

struct Denial {
  DenialKind kind = DenialKind::BadRequest;
  std::string text;  // a sentence for the player; empty for Unauthorized
};

// What the rules answer: the action's value, or the denial.
template <class T>
using Ruling = std::expected<T, Denial>;

struct SeatPorts {
  std::uint16_t udp_port = 0;   // the relay's port for this seat
  std::uint16_t game_port = 0;  // the port this seat's game traffic uses on its own machine
};

// The relay side of matches: one UDP port per seat. Called with the lobby's lock held,
// so an implementation must never call back into the lobby from these two functions.
class MatchNetwork {
 public:
  virtual ~MatchNetwork() = default;
  // `seat_keys` holds one key per seat for a match of the sealed format, and is empty for a
  // match of today's plain format (then `key` is the match key every datagram carries).
  virtual Result<std::vector<SeatPorts>> open_match(std::uint64_t id, std::uint64_t key, std::size_t seats,
                                                    const std::vector<tunnel::SecretKey>& seat_keys) = 0;
  virtual void close_match(std::uint64_t id) = 0;
};

// The rules' limits; tests shorten them.
struct RulesSettings {
  // A player whose launcher stopped polling still counts as online this long.
  std::chrono::milliseconds presence_grace{40'000};
  unsigned password_iterations = 100'000;
  std::size_t party_limit = 8;
  // Matches in today's plain tunnel format instead of the sealed one (for tests and for
  // launchers that do not know the sealed format).
  bool plain_tunnel = false;
  // Sealed matches only: players whose addresses are never handed to other players; their
  // launchers send everything through the relay. `relay_only_everyone` makes it every player.
  bool relay_only_everyone = false;
  std::vector<std::string> relay_only_players;  // account names, any case
};

struct Grant {
  std::string name;   // as the lobby spells it
  std::string token;
};

class Lobby {
 public:
  // `network` may be null: matches then get port 0 everywhere (rules-only use).
  explicit Lobby(RulesSettings settings = {}, MatchNetwork* network = nullptr);
  Lobby(const Lobby&) = delete;
  Lobby& operator=(const Lobby&) = delete;

  Ruling<Grant> register_account(std::string_view name, std::string_view password);
  Ruling<Grant> login(std::string_view name, std::string_view password);
  void logout(std::string_view token);

  // The player's snapshot as compact JSON, as soon as its version is above `seen`, else
  // when `hold` has passed (or the lobby shuts down) with the current one.
  Ruling<std::string> wait_state(std::string_view token, std::uint64_t seen, std::chrono::milliseconds hold);
  // The current snapshot without waiting and without counting as a poll.
  Ruling<std::string> state(std::string_view token);

  Ruling<void> friend_request(std::string_view token, std::string_view name);
  Ruling<void> friend_accept(std::string_view token, std::string_view name);
  Ruling<void> friend_remove(std::string_view token, std::string_view name);
  Ruling<void> party_invite(std::string_view token, std::string_view name);
  Ruling<void> party_join(std::string_view token, std::string_view name);
  Ruling<void> party_decline(std::string_view token, std::string_view name);
  Ruling<void> party_leave(std::string_view token);
  Ruling<void> party_start(std::string_view token);
  Ruling<void> match_end(std::string_view token);

  // The relay heard a seat's Register: these are its candidate addresses now.
  void seat_registered(std::uint64_t match, std::uint8_t slot, std::vector<SocketAddress> candidates);
  // Demo players that are never signed in but count as online.
  void keep_online(std::string_view name);
  // Re-evaluates presence (players whose launcher went quiet become offline).
  void sweep();
  // Wakes every held poll; later polls answer at once.
  void shutdown();

 private:
  using Clock = std::chrono::steady_clock;

  struct Player {
    std::string name;
    std::string salt, hash;
    unsigned iterations = 0;
    std::size_t tokens = 0;
    int active_polls = 0;
    Clock::time_point last_seen{};
    bool pinned = false;
    std::uint64_t version = 1;
    std::string published;  // the snapshot body last counted, without the version
    std::vector<std::string> friends, requests_in, requests_out;  // account keys
    std::vector<std::uint64_t> invites;                            // party ids
    std::uint64_t party = 0;
    std::uint64_t match = 0;
  };
  struct PartyRec {
    std::string leader;                // account key
    std::vector<std::string> members;  // keys, the leader first
  };
  struct Seat {
    std::string account;
    SeatPorts ports;
    std::vector<SocketAddress> candidates;
    bool ended = false;
    bool registered = false;  // the relay has heard this seat's Register
    bool relay_only = false;  // sealed matches: its candidates are never published
    tunnel::SecretKey seat_key;  // sealed matches: this seat's credential at the relay
  };
  struct Match {
    std::uint64_t key = 0;
    std::vector<Seat> seats;  // index = slot
    bool sealed = false;
    // Sealed matches: pair_keys[i][j] (i < j) is the key seats i and j share.
    std::vector<std::vector<tunnel::SecretKey>> pair_keys;
    const tunnel::SecretKey& pair_key(std::size_t a, std::size_t b) const {
      return a < b ? pair_keys[a][b] : pair_keys[b][a];
    }
  };
  bool relay_only(const std::string& account) const;

  Ruling<Player*> by_token(std::string_view token);
  Ruling<Player*> by_name(std::string_view name);
  // The signed-in player and the named one, with their lookup keys.
  struct AccountPair {
    Player& me;
    Player& other;
    std::string my_key;
    std::string other_key;
  };
  Ruling<AccountPair> accounts_of(std::string_view token, std::string_view name);
  bool online(const Player& a, Clock::time_point now) const;
  std::string status_of(const Player& a, Clock::time_point now) const;
  std::string render(const Player& a, Clock::time_point now) const;  // without version
  std::string with_version(const Player& a) const;
  void publish();
  void leave_party(Player& a);
  void drop_party_invites(std::uint64_t party);
  void dissolve_if_idle(std::uint64_t party);
  void end_match(std::uint64_t id);
  Ruling<Grant> grant(Player& a);

  RulesSettings settings_;
  MatchNetwork* network_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Player> accounts_;      // by lower-case name
  std::map<std::string, std::string> tokens_;    // token -> account key
  std::map<std::uint64_t, PartyRec> parties_;
  std::map<std::uint64_t, Match> matches_;
  std::uint64_t next_party_ = 1;
  std::uint64_t next_match_ = 1;
};

}  // namespace kestrune::devlobby
