#include "lobby.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "secrets.h"

namespace kestrune::devlobby {

namespace {

constexpr std::size_t kNameMax = 24;

std::string key_of(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

Denial refuse(DenialKind kind, std::string text) { return Denial{kind, std::move(text)}; }
std::unexpected<Denial> no(DenialKind kind, std::string text) { return std::unexpected(refuse(kind, std::move(text))); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
void erase_value(std::vector<std::string>& v, const std::string& s) { std::erase(v, s); }

int status_rank(const std::string& s) {
  if (s == "in_game") return 0;
  if (s == "in_party") return 1;
  if (s == "online") return 2;
  return 3;
}

}  // namespace

Lobby::Lobby(RulesSettings settings, MatchNetwork* network) : settings_(settings), network_(network) {}

Ruling<Lobby::Player*> Lobby::by_token(std::string_view token) {
  auto t = tokens_.find(std::string(token));
  if (token.empty() || t == tokens_.end()) return no(DenialKind::Unauthorized, "");
  return &accounts_.at(t->second);
}

Ruling<Lobby::Player*> Lobby::by_name(std::string_view name) {
  if (!valid_name(name)) return no(DenialKind::NotFound, "There is no player by that name.");
  auto a = accounts_.find(key_of(name));
  if (a == accounts_.end()) return no(DenialKind::NotFound, "There is no player called " + std::string(name) + ".");
  return &a->second;
}

Ruling<Lobby::AccountPair> Lobby::accounts_of(std::string_view token, std::string_view name) {
  auto me = by_token(token);
  if (!me) return std::unexpected(me.error());
  auto other = by_name(name);
  if (!other) return std::unexpected(other.error());
  return AccountPair{**me, **other, key_of((*me)->name), key_of((*other)->name)};
}

bool Lobby::online(const Player& a, Clock::time_point now) const {
  if (a.pinned) return true;
  if (a.tokens == 0) return false;
  return a.active_polls > 0 || now - a.last_seen < settings_.presence_grace;
}

std::string Lobby::status_of(const Player& a, Clock::time_point now) const {
  if (a.match != 0) return "in_game";
  if (a.party != 0 && parties_.at(a.party).members.size() >= 2) return "in_party";
  return online(a, now) ? "online" : "offline";
}

std::string Lobby::render(const Player& a, Clock::time_point now) const {
  using nlohmann::ordered_json;
  ordered_json j;
  j["name"] = a.name;

  struct FriendLine {
    std::string name, status;
  };
  std::vector<FriendLine> rows;
  for (const auto& f : a.friends) {
    const Player& other = accounts_.at(f);
    rows.push_back({other.name, status_of(other, now)});
  }
  // Who can play now comes first; names in alphabetical order within a status.
  std::sort(rows.begin(), rows.end(), [](const FriendLine& x, const FriendLine& y) {
    int rx = status_rank(x.status), ry = status_rank(y.status);
    if (rx != ry) return rx < ry;
    return key_of(x.name) < key_of(y.name);
  });
  j["friends"] = ordered_json::array();
  for (const auto& r : rows) j["friends"].push_back(ordered_json{{"name", r.name}, {"status", r.status}});

  auto names = [&](const std::vector<std::string>& keys) {
    ordered_json list = ordered_json::array();
    for (const auto& k : keys) list.push_back(accounts_.at(k).name);
    return list;
  };
  j["requests_in"] = names(a.requests_in);
  j["requests_out"] = names(a.requests_out);
  ordered_json invites = ordered_json::array();
  for (auto p : a.invites) invites.push_back(accounts_.at(parties_.at(p).leader).name);
  j["invites"] = invites;

  if (a.party != 0) {
    const PartyRec& p = parties_.at(a.party);
    j["party"] = ordered_json{{"leader", accounts_.at(p.leader).name}, {"members", names(p.members)}};
  } else {
    j["party"] = nullptr;
  }

  if (a.match != 0) {
    const Match& m = matches_.at(a.match);
    std::size_t own = 0;
    while (own < m.seats.size() && m.seats[own].account != key_of(a.name)) ++own;
    const Seat& seat = m.seats.at(own);
    ordered_json peers = ordered_json::array();
    for (std::size_t s = 0; s < m.seats.size(); ++s) {
      if (s == own || m.seats[s].ended) continue;
      ordered_json cands = ordered_json::array();
      // A relay-only player's addresses are never handed to anyone.
      if (!m.seats[s].relay_only)
        for (const auto& c : m.seats[s].candidates) cands.push_back(c.to_string());
      ordered_json peer{{"slot", s}, {"name", accounts_.at(m.seats[s].account).name}, {"candidates", cands}};
      if (m.sealed) {
        peer["pair_key"] = m.pair_key(own, s).to_hex();
        peer["registered"] = m.seats[s].registered;
      }
      peers.push_back(std::move(peer));
    }
    j["game"] = ordered_json{{"id", a.match},
                             {"role", own == 0 ? "host" : "join"},
                             {"key", m.key},
                             {"slot", own},
                             {"peers", peers},
                             {"udp_port", seat.ports.udp_port},
                             {"game_port", seat.ports.game_port}};
    if (m.sealed) {
      j["game"]["seat_key"] = seat.seat_key.to_hex();
      j["game"]["relay_only"] = seat.relay_only;
    }
  } else {
    j["game"] = nullptr;
  }
  return j.dump();
}

std::string Lobby::with_version(const Player& a) const {
  // `published` is a compact object that starts with "{\"name\"", so the version can lead.
  return "{\"version\":" + std::to_string(a.version) + "," + a.published.substr(1);
}

void Lobby::publish() {
  auto now = Clock::now();
  bool any = false;
  for (auto& [key, a] : accounts_) {
    std::string body = render(a, now);
    if (body != a.published) {
      a.published = std::move(body);
      ++a.version;
      any = true;
    }
  }
  if (any) changed_.notify_all();
}

Ruling<Grant> Lobby::grant(Player& a) {
  std::string token = random_token();
  tokens_[token] = key_of(a.name);
  ++a.tokens;
  a.last_seen = Clock::now();
  publish();
  return Grant{a.name, token};
}

Ruling<Grant> Lobby::register_account(std::string_view name, std::string_view password) {
  if (!valid_name(name))
    return no(DenialKind::BadRequest, "A name has 1 to 24 letters, digits, dots, dashes or underscores.");
  if (password.empty()) return no(DenialKind::BadRequest, "Choose a password.");
  {
    std::lock_guard lock(mutex_);
    if (accounts_.contains(key_of(name))) return no(DenialKind::Conflict, "That name is already taken.");
  }
  // Hashing is slow on purpose; it runs without the lock.
  PasswordHash h = hash_password(password, settings_.password_iterations);
  std::lock_guard lock(mutex_);
  auto [it, fresh] = accounts_.try_emplace(key_of(name));
  if (!fresh) return no(DenialKind::Conflict, "That name is already taken.");
  Player& a = it->second;
  a.name = std::string(name);
  a.salt = std::move(h.salt);
  a.hash = std::move(h.hash);
  a.iterations = h.iterations;
  a.version = 0;
  return grant(a);
}

Ruling<Grant> Lobby::login(std::string_view name, std::string_view password) {
  if (name.empty() || password.empty()) return no(DenialKind::BadRequest, "Type your name and your password.");
  // One answer for an unknown name and a wrong password, so names cannot be probed.
  const std::string wrong = "That name and password do not match an account.";
  PasswordHash stored;
  {
    std::lock_guard lock(mutex_);
    auto it = valid_name(name) ? accounts_.find(key_of(name)) : accounts_.end();
    if (it == accounts_.end()) return no(DenialKind::Forbidden, wrong);
    stored = PasswordHash{it->second.salt, it->second.hash, it->second.iterations};
  }
  if (!password_matches(stored, password)) return no(DenialKind::Forbidden, wrong);
  std::lock_guard lock(mutex_);
  return grant(accounts_.at(key_of(name)));
}

void Lobby::logout(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto t = tokens_.find(std::string(token));
  if (t == tokens_.end()) return;
  Player& a = accounts_.at(t->second);
  tokens_.erase(t);
  if (a.tokens > 0) --a.tokens;
  if (a.tokens == 0) a.last_seen = {};
  publish();
  changed_.notify_all();  // a poll held with this token ends now
}

Ruling<std::string> Lobby::state(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto a = by_token(token);
  if (!a) return std::unexpected(a.error());
  return with_version(**a);
}

Ruling<std::string> Lobby::wait_state(std::string_view token, std::uint64_t seen, std::chrono::milliseconds hold) {
  std::unique_lock lock(mutex_);
  auto found = by_token(token);
  if (!found) return std::unexpected(found.error());
  Player& a = **found;
  std::string tok(token);
  ++a.active_polls;
  a.last_seen = Clock::now();
  publish();  // a returning player shows online to the friends at once
  changed_.wait_for(lock, hold, [&] { return stopping_ || a.version > seen || !tokens_.contains(tok); });
  --a.active_polls;
  a.last_seen = Clock::now();
  if (!tokens_.contains(tok)) {
    publish();
    return no(DenialKind::Unauthorized, "");
  }
  return with_version(a);
}

Ruling<void> Lobby::friend_request(std::string_view token, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto pair = accounts_of(token, name);
  if (!pair) return std::unexpected(pair.error());
  auto& [a, b, ka, kb] = *pair;
  if (ka == kb) return no(DenialKind::Conflict, "You cannot add yourself as a friend.");
  if (contains(a.friends, kb)) return no(DenialKind::Conflict, b.name + " is already your friend.");
  if (contains(a.requests_out, kb)) return no(DenialKind::Conflict, "You have already asked " + b.name + ".");
  if (contains(a.requests_in, kb)) {
    // Both asked: that is a yes from both sides.
    erase_value(a.requests_in, kb);
    erase_value(b.requests_out, ka);
    a.friends.push_back(kb);
    b.friends.push_back(ka);
  } else {
    a.requests_out.push_back(kb);
    b.requests_in.push_back(ka);
  }
  publish();
  return {};
}

Ruling<void> Lobby::friend_accept(std::string_view token, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto pair = accounts_of(token, name);
  if (!pair) return std::unexpected(pair.error());
  auto& [a, b, ka, kb] = *pair;
  if (!contains(a.requests_in, kb)) return no(DenialKind::Conflict, b.name + " has not asked to be your friend.");
  erase_value(a.requests_in, kb);
  erase_value(b.requests_out, ka);
  a.friends.push_back(kb);
  b.friends.push_back(ka);
  publish();
  return {};
}

Ruling<void> Lobby::friend_remove(std::string_view token, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto pair = accounts_of(token, name);
  if (!pair) return std::unexpected(pair.error());
  auto& [a, b, ka, kb] = *pair;
  if (contains(a.friends, kb)) {
    erase_value(a.friends, kb);
    erase_value(b.friends, ka);
  } else if (contains(a.requests_in, kb)) {
    erase_value(a.requests_in, kb);
    erase_value(b.requests_out, ka);
  } else if (contains(a.requests_out, kb)) {
    erase_value(a.requests_out, kb);
    erase_value(b.requests_in, ka);
  } else {
    return no(DenialKind::Conflict, b.name + " is not on your friend list.");
  }
  publish();
  return {};
}

Ruling<void> Lobby::party_invite(std::string_view token, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto pair = accounts_of(token, name);
  if (!pair) return std::unexpected(pair.error());
  auto& [a, b, ka, kb] = *pair;
  if (ka == kb) return no(DenialKind::Conflict, "You cannot invite yourself.");
  if (!contains(a.friends, kb)) return no(DenialKind::Forbidden, "You can only invite friends.");
  if (a.party != 0 && parties_.at(a.party).leader != ka)
    return no(DenialKind::Forbidden, "Only the party leader can invite players.");
  if (a.party != 0 && b.party == a.party) return no(DenialKind::Conflict, b.name + " is already in your party.");
  if (a.party != 0 && parties_.at(a.party).members.size() >= settings_.party_limit)
    return no(DenialKind::Conflict, "The party is full.");
  if (a.party == 0) {
    a.party = next_party_++;
    parties_[a.party] = PartyRec{ka, {ka}};
  }
  if (std::find(b.invites.begin(), b.invites.end(), a.party) == b.invites.end()) b.invites.push_back(a.party);
  publish();
  return {};
}

Ruling<void> Lobby::party_join(std::string_view token, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto pair = accounts_of(token, name);
  if (!pair) return std::unexpected(pair.error());
  auto& [a, b, ka, kb] = *pair;
  auto inv = std::find_if(a.invites.begin(), a.invites.end(),
                          [&](std::uint64_t p) { return parties_.at(p).leader == kb; });
  if (inv == a.invites.end()) return no(DenialKind::Conflict, b.name + " has not invited you.");
  std::uint64_t party = *inv;
  if (parties_.at(party).members.size() >= settings_.party_limit) return no(DenialKind::Conflict, "The party is full.");
  a.invites.erase(inv);
  if (a.party != 0) leave_party(a);
  // Leaving may have dissolved nothing of the new party: it is another one, led by b.
  PartyRec& p = parties_.at(party);
  p.members.push_back(ka);
  a.party = party;
  publish();
  return {};
}

Ruling<void> Lobby::party_decline(std::string_view token, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto me = by_token(token);
  if (!me) return std::unexpected(me.error());
  auto other = by_name(name);
  if (!other) return std::unexpected(other.error());
  Player& a = **me;
  std::string kb = key_of((*other)->name);
  auto inv = std::find_if(a.invites.begin(), a.invites.end(),
                          [&](std::uint64_t p) { return parties_.at(p).leader == kb; });
  if (inv == a.invites.end()) return no(DenialKind::Conflict, (*other)->name + " has not invited you.");
  std::uint64_t party = *inv;
  a.invites.erase(inv);
  dissolve_if_idle(party);
  publish();
  return {};
}

Ruling<void> Lobby::party_leave(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto me = by_token(token);
  if (!me) return std::unexpected(me.error());
  if ((*me)->party == 0) return no(DenialKind::Conflict, "You are not in a party.");
  leave_party(**me);
  publish();
  return {};
}

void Lobby::leave_party(Player& a) {
  std::uint64_t id = a.party;
  PartyRec& p = parties_.at(id);
  std::string ka = key_of(a.name);
  erase_value(p.members, ka);
  a.party = 0;
  if (p.leader == ka) {
    // Invites came from the leader who left; the next member leads from here.
    drop_party_invites(id);
    if (!p.members.empty()) p.leader = p.members.front();
  }
  dissolve_if_idle(id);
}

void Lobby::drop_party_invites(std::uint64_t party) {
  for (auto& [k, acc] : accounts_) std::erase(acc.invites, party);
}

void Lobby::dissolve_if_idle(std::uint64_t party) {
  auto it = parties_.find(party);
  if (it == parties_.end() || it->second.members.size() > 1) return;
  for (const auto& [k, acc] : accounts_)
    if (std::find(acc.invites.begin(), acc.invites.end(), party) != acc.invites.end()) return;
  for (const auto& m : it->second.members) accounts_.at(m).party = 0;
  parties_.erase(it);
}

Ruling<void> Lobby::party_start(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto me = by_token(token);
  if (!me) return std::unexpected(me.error());
  Player& a = **me;
  std::string ka = key_of(a.name);
  std::vector<std::string> members{ka};
  if (a.party != 0) {
    const PartyRec& p = parties_.at(a.party);
    if (p.leader != ka) return no(DenialKind::Forbidden, "Only the party leader can start the match.");
    members = p.members;  // the leader first: the host takes slot 0
  }
  for (const auto& m : members) {
    const Player& acc = accounts_.at(m);
    if (acc.match == 0) continue;
    if (m == ka) return no(DenialKind::Conflict, "You are already in a match.");
    return no(DenialKind::Conflict, acc.name + " is still in a match.");
  }
  std::uint64_t id = next_match_++;
  Match match;
  match.sealed = !settings_.plain_tunnel;
  // A sealed match has no key in clear: its seats hold keys of their own instead.
  match.key = match.sealed ? 0 : random_u64();
  std::vector<tunnel::SecretKey> seat_keys;
  if (match.sealed) {
    match.pair_keys.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      seat_keys.push_back(tunnel::SecretKey::random());
      match.pair_keys[i].resize(members.size());
      for (std::size_t k = i + 1; k < members.size(); ++k) match.pair_keys[i][k] = tunnel::SecretKey::random();
    }
  }
  std::vector<SeatPorts> ports(members.size());
  if (network_) {
    auto opened = network_->open_match(id, match.key, members.size(), seat_keys);
    if (!opened || opened->size() != members.size()) {
      if (!opened) std::fprintf(stderr, "devlobby: match %llu: %s\n", static_cast<unsigned long long>(id),
                                opened.error().chain().c_str());
      return no(DenialKind::Unavailable, "The match could not be set up.");
    }
    ports = *opened;
  }
  for (std::size_t s = 0; s < members.size(); ++s) {
    Seat seat{members[s], ports[s], {}, false};
    if (match.sealed) {
      seat.seat_key = seat_keys[s];
      seat.relay_only = relay_only(members[s]);
    }
    match.seats.push_back(std::move(seat));
    accounts_.at(members[s]).match = id;
  }
  std::string who;
  for (std::size_t s = 0; s < members.size(); ++s)
    who += (s ? ", " : "") + accounts_.at(members[s]).name + " (slot " + std::to_string(s) +
           (match.seats[s].relay_only ? ", relay only" : "") + ")";
  std::fprintf(stderr, "devlobby: match %llu started, %s tunnel: %s\n", static_cast<unsigned long long>(id),
               match.sealed ? "sealed" : "plain", who.c_str());
  matches_[id] = std::move(match);
  publish();
  return {};
}

Ruling<void> Lobby::match_end(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto me = by_token(token);
  if (!me) return std::unexpected(me.error());
  Player& a = **me;
  if (a.match == 0) return {};  // already over: nothing to do
  Match& m = matches_.at(a.match);
  std::string ka = key_of(a.name);
  std::size_t slot = 0;
  while (slot < m.seats.size() && m.seats[slot].account != ka) ++slot;
  if (slot == 0) {
    end_match(a.match);  // without its host the match is over for everyone
  } else {
    m.seats[slot].ended = true;
    std::uint64_t id = a.match;
    a.match = 0;
    if (std::all_of(m.seats.begin(), m.seats.end(), [](const Seat& s) { return s.ended; })) end_match(id);
  }
  publish();
  return {};
}

void Lobby::end_match(std::uint64_t id) {
  auto it = matches_.find(id);
  if (it == matches_.end()) return;
  for (const auto& s : it->second.seats) {
    Player& acc = accounts_.at(s.account);
    if (acc.match == id) acc.match = 0;
  }
  matches_.erase(it);
  if (network_) network_->close_match(id);
  std::fprintf(stderr, "devlobby: match %llu ended\n", static_cast<unsigned long long>(id));
}

void Lobby::seat_registered(std::uint64_t match, std::uint8_t slot, std::vector<SocketAddress> candidates) {
  std::lock_guard lock(mutex_);
  auto it = matches_.find(match);
  if (it == matches_.end() || slot >= it->second.seats.size()) return;
  Seat& seat = it->second.seats[slot];
  if (seat.registered && seat.candidates == candidates) return;  // the launcher's regular refresh
  seat.registered = true;
  std::string list;
  for (const auto& c : candidates) list += (list.empty() ? "" : " ") + c.to_string();
  std::fprintf(stderr, "devlobby: match %llu slot %u registered: %s\n", static_cast<unsigned long long>(match),
               unsigned(slot), list.c_str());
  seat.candidates = std::move(candidates);
  publish();
}

bool Lobby::relay_only(const std::string& account) const {
  if (settings_.relay_only_everyone) return true;
  return std::any_of(settings_.relay_only_players.begin(), settings_.relay_only_players.end(),
                     [&](const std::string& n) { return key_of(n) == account; });
}

void Lobby::keep_online(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(key_of(name));
  if (it == accounts_.end()) return;
  it->second.pinned = true;
  publish();
}

void Lobby::sweep() {
  std::lock_guard lock(mutex_);
  publish();
}

void Lobby::shutdown() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

}  // namespace kestrune::devlobby
