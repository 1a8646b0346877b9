#include "session/records.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using json = nlohmann::json;

// Every reader below checks the JSON type before it converts, so nlohmann never throws
// from them; the try blocks at the public decoders are the boundary all the same.

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool read_string(const json& object, const char* key, std::string& out) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return false;
  out = v->get_ref<const std::string&>();
  return true;
}

// An unsigned integer no larger than `max`. Fractions (and 2.0 alike: the wire form is
// what counts), negative numbers and other types fail.
bool read_unsigned(const json& object, const char* key, std::uint64_t max, std::uint64_t& out) {
  const json* v = member(object, key);
  if (!v) return false;
  std::uint64_t value;
  if (v->is_number_unsigned()) {
    value = v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i < 0) return false;
    value = static_cast<std::uint64_t>(i);
  } else {
    return false;
  }
  if (value > max) return false;
  out = value;
  return true;
}

template <class T>
bool read_small(const json& object, const char* key, T& out) {
  std::uint64_t v;
  if (!read_unsigned(object, key, std::numeric_limits<T>::max(), v)) return false;
  out = static_cast<T>(v);
  return true;
}

bool read_string_list(const json& object, const char* key, std::vector<std::string>& out) {
  const json* v = member(object, key);
  if (!v || !v->is_array()) return false;
  out.clear();
  for (const auto& item : *v) {
    if (!item.is_string()) return false;
    out.push_back(item.get_ref<const std::string&>());
  }
  return true;
}

bool read_status(const std::string& s, FriendStatus& out) {
  if (s == "in_game") return out = FriendStatus::InGame, true;
  if (s == "in_party") return out = FriendStatus::InParty, true;
  if (s == "online") return out = FriendStatus::Online, true;
  if (s == "offline") return out = FriendStatus::Offline, true;
  return false;
}

bool read_role(const std::string& s, MatchRole& out) {
  if (s == "host") return out = MatchRole::Host, true;
  if (s == "join") return out = MatchRole::Join, true;
  return false;
}

bool read_friend(const json& v, Friend& out) {
  if (!v.is_object()) return false;
  std::string status;
  return read_string(v, "name", out.name) && read_string(v, "status", status) && read_status(status, out.status);
}

bool read_party(const json& v, Party& out) {
  return v.is_object() && read_string(v, "leader", out.leader) && read_string_list(v, "members", out.members);
}

// An optional boolean: absent leaves `out` as it is; anything but true or false fails.
bool read_optional_bool(const json& object, const char* key, bool& out) {
  const json* v = member(object, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// An optional key of 64 hexadecimal digits; anything else fails.
bool read_optional_key(const json& object, const char* key, std::optional<tunnel::SecretKey>& out) {
  const json* v = member(object, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = tunnel::SecretKey::from_hex(v->get_ref<const std::string&>());
  return out.has_value();
}

bool read_peer(const json& v, Peer& out) {
  if (!v.is_object()) return false;
  if (!read_small(v, "slot", out.slot) || !read_string(v, "name", out.name)) return false;
  std::vector<std::string> texts;
  if (!read_string_list(v, "candidates", texts)) return false;
  for (const auto& t : texts) {
    auto address = SocketAddress::parse(t);
    if (!address) return false;
    out.candidates.push_back(*address);
  }
  return read_optional_key(v, "pair_key", out.pair_key) && read_optional_bool(v, "registered", out.registered);
}

bool read_match(const json& v, MatchView& out) {
  if (!v.is_object()) return false;
  std::string role;
  if (!read_unsigned(v, "id", std::numeric_limits<std::uint64_t>::max(), out.id) ||
      !read_string(v, "role", role) || !read_role(role, out.role) ||
      !read_unsigned(v, "key", std::numeric_limits<std::uint64_t>::max(), out.key) ||
      !read_small(v, "slot", out.slot) || !read_small(v, "udp_port", out.udp_port) ||
      !read_small(v, "game_port", out.game_port))
    return false;
  const json* peers = member(v, "peers");
  if (!peers || !peers->is_array()) return false;
  for (const auto& p : *peers) {
    Peer peer;
    if (!read_peer(p, peer)) return false;
    out.peers.push_back(std::move(peer));
  }
  // The sealed format: a seat key, and a pair key for every peer; without a seat key, none
  // of its fields.
  std::optional<tunnel::SecretKey> seat_key;
  bool relay_only = false;
  if (!read_optional_key(v, "seat_key", seat_key) || !read_optional_bool(v, "relay_only", relay_only)) return false;
  const bool any_pair_key = std::any_of(out.peers.begin(), out.peers.end(), [](const Peer& p) { return p.pair_key.has_value(); });
  const bool every_pair_key = std::all_of(out.peers.begin(), out.peers.end(), [](const Peer& p) { return p.pair_key.has_value(); });
  if (!seat_key) return !any_pair_key && !member(v, "relay_only");
  if (!every_pair_key) return false;
  out.sealed = SealedMatch{*seat_key, relay_only};
  return true;
}

// Optional record: absent or null is none; anything else must decode.
template <class T, class Reader>
bool read_optional(const json& object, const char* key, std::optional<T>& out, Reader reader) {
  const json* v = member(object, key);
  if (!v || v->is_null()) {
    out.reset();
    return true;
  }
  T value;
  if (!reader(*v, value)) return false;
  out = std::move(value);
  return true;
}

// Parses without exceptions; nothing for malformed text or ill-formed UTF-8.
std::optional<json> parse_object(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::optional<Session> decode_name_token(std::string_view text) {
  auto j = parse_object(text);
  if (!j) return std::nullopt;
  Session s;
  if (!read_string(*j, "name", s.name) || !read_string(*j, "token", s.token)) return std::nullopt;
  if (!is_bearer_token(s.token)) return std::nullopt;
  return s;
}

// A JSON string literal; ill-formed UTF-8 is replaced rather than thrown on.
std::string literal(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

bool is_bearer_token(std::string_view token) {
  auto body_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/';
  };
  std::size_t i = 0;
  while (i < token.size() && body_char(token[i])) ++i;
  if (i == 0) return false;
  while (i < token.size() && token[i] == '=') ++i;
  return i == token.size();
}

std::optional<Session> decode_session(std::string_view text) {
  try {
    return decode_name_token(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Account> decode_account(std::string_view text) {
  try {
    return decode_name_token(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Refusal> decode_refusal(std::string_view text) {
  try {
    auto j = parse_object(text);
    if (!j) return std::nullopt;
    Refusal r;
    if (!read_string(*j, "error", r.error)) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Snapshot> decode_snapshot(std::string_view text) {
  try {
    auto j = parse_object(text);
    if (!j) return std::nullopt;
    Snapshot s;
    if (!read_unsigned(*j, "version", std::numeric_limits<std::uint64_t>::max(), s.version) ||
        !read_string(*j, "name", s.name) || !read_string_list(*j, "requests_in", s.requests_in) ||
        !read_string_list(*j, "requests_out", s.requests_out) || !read_string_list(*j, "invites", s.invites))
      return std::nullopt;
    const json* friends = member(*j, "friends");
    if (!friends || !friends->is_array()) return std::nullopt;
    for (const auto& f : *friends) {
      Friend fr;
      if (!read_friend(f, fr)) return std::nullopt;
      s.friends.push_back(std::move(fr));
    }
    if (!read_optional(*j, "party", s.party, read_party)) return std::nullopt;
    if (!read_optional(*j, "game", s.game, read_match)) return std::nullopt;
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string encode_credentials(std::string_view name, std::string_view password) {
  return "{\"name\":" + literal(name) + ",\"password\":" + literal(password) + "}";
}

std::string encode_name(std::string_view name) { return "{\"name\":" + literal(name) + "}"; }

std::string encode_account(const Account& account) {
  return "{\"name\":" + literal(account.name) + ",\"token\":" + literal(account.token) + "}";
}

std::string_view friend_status_text(FriendStatus s) {
  switch (s) {
    case FriendStatus::InGame: return "in_game";
    case FriendStatus::InParty: return "in_party";
    case FriendStatus::Online: return "online";
    case FriendStatus::Offline: return "offline";
  }
  return "offline";
}

std::string_view match_role_text(MatchRole r) { return r == MatchRole::Host ? "host" : "join"; }

}  // namespace kestrune
