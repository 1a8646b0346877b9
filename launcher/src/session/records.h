// The lobby's JSON records: strict decoders and the compact encoders of request bodies
// and account.json. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_address.h"
#include "tunnel/sealed.h"

namespace kestrune {

struct Session {
  std::string name;
  std::string token;
  bool operator==(const Session&) const = default;
};

struct Refusal {
  std::string error;
};

enum class FriendStatus { InGame, InParty, Online, Offline };

struct Friend {
  std::string name;
  FriendStatus status = FriendStatus::Offline;
  bool operator==(const Friend&) const = default;
};

struct Party {
  std::string leader;
  std::vector<std::string> members;
  bool operator==(const Party&) const = default;
};

struct Peer {
  std::uint8_t slot = 0;
  std::string name;
  std::vector<SocketAddress> candidates;
  // Sealed matches only ("pair_key", "registered"): the key this player shares with the
  // peer alone, and whether the peer's launcher has registered at the relay (a relay-only
  // peer is never listed with candidates, so this says when it is up).
  std::optional<tunnel::SecretKey> pair_key;
  bool registered = false;
  bool operator==(const Peer&) const = default;
};

// What a match of the sealed tunnel format adds for this player ("seat_key", "relay_only").
struct SealedMatch {
  tunnel::SecretKey seat_key;  // the player's credential at the relay
  bool relay_only = false;     // all traffic through the relay; the player's addresses stay unknown
  bool operator==(const SealedMatch&) const = default;
};

enum class MatchRole { Host, Join };

struct MatchView {
  std::uint64_t id = 0;
  MatchRole role = MatchRole::Host;
  std::uint64_t key = 0;
  std::uint8_t slot = 0;
  std::vector<Peer> peers;
  std::uint16_t udp_port = 0;
  std::uint16_t game_port = 0;
  // Set when the lobby gave the sealed format's fields; none: today's plain format. A reply
  // that gives some of them without "seat_key" is invalid (a match never mixes the two).
  std::optional<SealedMatch> sealed;
  bool operator==(const MatchView&) const = default;
};

struct Snapshot {
  std::uint64_t version = 0;
  std::string name;
  std::vector<Friend> friends;
  std::vector<std::string> requests_in;
  std::vector<std::string> requests_out;
  std::vector<std::string> invites;
  std::optional<Party> party;
  std::optional<MatchView> game;
  bool operator==(const Snapshot&) const = default;
};

// The empty snapshot held while no reply has arrived.
inline Snapshot empty_snapshot(std::string name) {
  Snapshot s;
  s.name = std::move(name);
  return s;
}

using Account = Session;  // account.json holds the same two keys

// Whether `token` can stand after "Bearer " in a header: one or more letters, digits,
// "-", ".", "_", "~", "+" or "/", then any number of "=" (the bearer token68 form). Session
// and Account decoding refuse any other token, so a lobby can never write a header line.
bool is_bearer_token(std::string_view token);

// Each decoder yields the record or nothing; the reader's own words are never shown.
std::optional<Session> decode_session(std::string_view text);
std::optional<Refusal> decode_refusal(std::string_view text);
std::optional<Snapshot> decode_snapshot(std::string_view text);
std::optional<Account> decode_account(std::string_view text);

// Compact bodies, keys in order.
std::string encode_credentials(std::string_view name, std::string_view password);
std::string encode_name(std::string_view name);
std::string encode_account(const Account& account);
inline constexpr std::string_view kNullBody = "null";

std::string_view friend_status_text(FriendStatus s);  // "in_game", "in_party", "online", "offline"
std::string_view match_role_text(MatchRole r);        // "host", "join"

}  // namespace kestrune
