#include "seed.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::devlobby {

namespace {

Result<void> check(const Ruling<void>& o, std::string_view what) {
  if (o) return {};
  return fail(Error(std::string(what), o.error().text));
}

}  // namespace

Result<void> seed_demo(Lobby& lobby) {
  // ada and brook are the two people at the keyboard; the others stand in for friends.
  const std::vector<std::string> names{"ada", "brook", "cato", "dunn", "eska", "fenn", "gale", "hale", "iris"};
  std::map<std::string, std::string> token;
  for (const auto& n : names) {
    auto g = lobby.register_account(n, kDemoPassword);
    if (!g) return fail(Error("the account " + n + " could not be made", g.error().text));
    token[n] = g->token;
  }
  const std::vector<std::pair<std::string, std::string>> friendships{
      {"ada", "brook"}, {"ada", "cato"}, {"ada", "eska"}, {"ada", "gale"}, {"ada", "iris"},
      {"brook", "cato"}, {"brook", "dunn"}, {"brook", "iris"}, {"cato", "dunn"}, {"eska", "fenn"}};
  for (const auto& [a, b] : friendships) {
    if (auto r = check(lobby.friend_request(token[a], b), "a friend request failed"); !r) return r;
    if (auto r = check(lobby.friend_accept(token[b], a), "a friend request was not accepted"); !r) return r;
  }
  // One request waits for ada.
  if (auto r = check(lobby.friend_request(token["hale"], "ada"), "a friend request failed"); !r) return r;
  // cato and dunn are in a party; eska and fenn are playing.
  if (auto r = check(lobby.party_invite(token["cato"], "dunn"), "an invite failed"); !r) return r;
  if (auto r = check(lobby.party_join(token["dunn"], "cato"), "a join failed"); !r) return r;
  if (auto r = check(lobby.party_invite(token["eska"], "fenn"), "an invite failed"); !r) return r;
  if (auto r = check(lobby.party_join(token["fenn"], "eska"), "a join failed"); !r) return r;
  if (auto r = check(lobby.party_start(token["eska"]), "a match did not start"); !r) return r;
  for (const auto& n : {"cato", "dunn", "eska", "fenn", "iris"}) lobby.keep_online(n);
  // Nobody keeps these sign-ins: the players sign in from their launchers.
  for (auto& [n, t] : token) lobby.logout(t);
  return {};
}

}  // namespace kestrune::devlobby
