// The window's catalog: how a What and its parameters become the player's words, and what a
// failure without words of the catalog's shows.
#include <gtest/gtest.h>

#include "session/lobby_client.h"
#include "text/catalog.h"

namespace kestrune {
namespace {

TEST(Catalog, PatternsTakeTheirNamedParameters) {
  const Args args{{"path", "data/a.pak"}, {"other", "b"}};
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"{path} arrived", "data/a.pak arrived"},
      {"{other} and {path}, {path}", "b and data/a.pak, data/a.pak"},  // any order, any number of times
      {"{missing}!", "!"},                                             // a parameter not given reads as nothing
      {"{{path}} {{", "{path}} {"},                                    // "{{" is a brace
      {"open {path", "open {path"},                                    // an unclosed brace stays as written
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::format(c.pattern, args), c.expected) << c.pattern;
}

TEST(Catalog, WhatTheFailureShows) {
  Error game(What::GameDidNotStart, {}, "The game did not start", "No such file or directory");
  game.causes.push_back("deeper");
  struct Case {
    const char* name;
    Error error;
    std::string told;
  } cases[] = {
      {"a system's text, as it stands", Error("Permission denied"), "Permission denied"},
      {"the lobby's own sentence", lobby_refused("That name is taken."), "That name is taken."},
      {"the lobby out of reach", lobby_unreachable(), "The lobby could not be reached."},
      {"words, never the log's causes",
       Error(What::ArrivedDamaged, {{"path", "data/a.pak"}}, "log words", "length 3 of 4"),
       "data/a.pak arrived damaged; try again"},
      {"a game that did not start, with the system's reasons", game,
       "The game did not start: No such file or directory: deeper"},
      {"a folder named by its label",
       Error(What::FolderHoldsLink, {{"folder", "the game folder"}, {"path", "a/b"}}, "log words"),
       "the game folder holds a link at a/b; the update does not write through links"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::told(c.error), c.told) << c.name;
}

}  // namespace
}  // namespace kestrune
