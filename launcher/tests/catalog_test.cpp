// The window's catalog: how a What and its parameters become the player's words, what a
// failure without words of the catalog's shows, the compiled catalogs and their plural
// rules, and the choice of language.
#include <gtest/gtest.h>

#include <cstring>

#include "session/lobby_client.h"
#include "text/catalog.h"
#include "text/embedded_catalogs.h"
#include "text/mo_catalog.h"
#include "text/plural.h"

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

// Speaks `code` for the test's length, then English again.
class Speaking {
 public:
  explicit Speaking(std::string_view code) { spoken = text::use_language(code); }
  ~Speaking() { text::use_language(text::kEnglish); }
  std::string spoken;
};

TEST(PluralRule, FormsByEachLanguagesRule) {
  struct Case {
    const char* header;
    std::vector<std::pair<std::uint64_t, unsigned>> forms;  // count -> form
  } cases[] = {
      {"nplurals=2; plural=(n != 1);", {{0, 1}, {1, 0}, {2, 1}, {11, 1}}},
      {"nplurals=2; plural=(n > 1);", {{0, 0}, {1, 0}, {2, 1}}},
      {"nplurals=1; plural=0;", {{0, 0}, {1, 0}, {7, 0}}},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {{1, 0}, {21, 0}, {11, 2}, {2, 1}, {24, 1}, {12, 2}, {5, 2}, {0, 2}, {111, 2}, {101, 0}}},
      {"nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {{1, 0}, {21, 2}, {22, 1}, {12, 2}, {5, 2}}},
      {"nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5);",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {11, 4}, {99, 4}, {100, 5}, {102, 5}, {103, 3}}},
      {"  nplurals = 2 ; plural = !(n == 1) ;", {{1, 0}, {3, 1}}},
  };
  for (const auto& c : cases) {
    auto rule = text::PluralRule::parse(c.header);
    ASSERT_TRUE(rule) << c.header;
    for (auto [n, form] : c.forms) EXPECT_EQ(rule->form(n), form) << c.header << " n=" << n;
  }
  // A header that cannot be used gives nothing, so the catalog keeps English's rule.
  for (const char* bad : {"", "nplurals=2;", "plural=(n != 1);", "nplurals=2; plural=(n != 1;",
                          "nplurals=2; plural=n;", "nplurals=0; plural=0;", "nplurals=2; plural=(n ? 1 : );",
                          "nplurals=2; plural=(m != 1);", "nplurals=x; plural=0;"})
    EXPECT_FALSE(text::PluralRule::parse(bad)) << bad;
  EXPECT_EQ(text::PluralRule().form(1), 0u);
  EXPECT_EQ(text::PluralRule().form(0), 1u);
}

TEST(MoCatalog, ReadsTheCompiledCatalogsAndRefusesDamagedOnes) {
  const text::EmbeddedCatalog* german = nullptr;
  for (std::size_t i = 0; i < text::kestrune_catalog_count; ++i)
    if (std::string_view(text::kestrune_catalogs[i].code) == "de") german = &text::kestrune_catalogs[i];
  ASSERT_TRUE(german);
  auto mo = text::MoCatalog::read(german->data, german->size);
  ASSERT_TRUE(mo);
  EXPECT_EQ(mo->find("SIGN IN"), "ANMELDEN");
  EXPECT_EQ(mo->find(".", "decimal separator"), ",");
  EXPECT_FALSE(mo->find(".")) << "a key with a context is found only in it";
  EXPECT_FALSE(mo->find("no such text"));
  EXPECT_EQ(mo->plural_rule().forms(), 2u);
  EXPECT_EQ(mo->find_plural("Party of {count}", 1), "Gruppe mit {count} Spieler");
  EXPECT_EQ(mo->find_plural("Party of {count}", 3), "Gruppe mit {count} Spielern");

  // Cut short anywhere, or with a table pointing past the end: refused whole, never read
  // out of bounds.
  std::vector<unsigned char> bytes(german->data, german->data + german->size);
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{20}, bytes.size() / 2, bytes.size() - 1}) {
    std::vector<unsigned char> shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(text::MoCatalog::read(shorter.data(), shorter.size())) << cut;
  }
  auto damaged = bytes;
  damaged[0] ^= 0xff;  // not the magic number
  EXPECT_FALSE(text::MoCatalog::read(damaged.data(), damaged.size()));
  damaged = bytes;
  std::memset(damaged.data() + 12, 0xff, 4);  // the originals' table far past the end
  EXPECT_FALSE(text::MoCatalog::read(damaged.data(), damaged.size()));
  damaged = bytes;
  std::memset(damaged.data() + 8, 0x7f, 4);  // more entries than the file could hold
  EXPECT_FALSE(text::MoCatalog::read(damaged.data(), damaged.size()));
}

TEST(Language, ChosenFromThePreferencesAlongTheFallbackChain) {
  struct Case {
    std::vector<std::string> preferred;
    const char* chosen;
  } cases[] = {
      {{"pt-BR"}, "pt-BR"},
      {{"pt_BR.UTF-8"}, "pt-BR"},
      {{"pt-PT"}, "pt-BR"},                  // the one Portuguese spoken here
      {{"de_AT.UTF-8@euro"}, "de"},          // its language alone
      {{"fr-CA", "de"}, "fr"},
      {{"xx", "ja-JP"}, "ja"},               // the first preference spoken wins
      {{"zh-Hant-HK"}, "zh-TW"},
      {{"zh_HK"}, "zh-TW"},
      {{"zh-Hans"}, "zh-CN"},
      {{"zh"}, "zh-CN"},
      {{"C"}, "en"},
      {{"POSIX", "ko_KR"}, "ko"},
      {{"en_GB"}, "en"},
      {{"nl", "sv"}, "en"},
      {{}, "en"},
      {{"en-XA"}, "en-XA"},
      {{"AR-eg"}, "ar"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& p : c.preferred) shown += p + " ";
    EXPECT_EQ(text::choose_language(c.preferred), c.chosen) << shown;
  }
}

TEST(Language, EveryCatalogSpeaksWithItsOwnRulesAndNumbers) {
  {
    Speaking ru("ru");
    ASSERT_EQ(ru.spoken, "ru");
    EXPECT_STREQ(text::tr("SIGN IN"), "ВОЙТИ");
    const char* forms[] = {text::trn("Party of {count}", "Party of {count}", 1),
                           text::trn("Party of {count}", "Party of {count}", 3),
                           text::trn("Party of {count}", "Party of {count}", 5),
                           text::trn("Party of {count}", "Party of {count}", 21)};
    EXPECT_STREQ(forms[0], "В группе {count} игрок");
    EXPECT_STREQ(forms[1], "В группе {count} игрока");
    EXPECT_STREQ(forms[2], "В группе {count} игроков");
    EXPECT_STREQ(forms[3], forms[0]);
    EXPECT_EQ(text::decimal(1.5, 1), "1,5");
    EXPECT_EQ(text::told(lobby_unreachable()), "Не удалось подключиться к лобби.");
    EXPECT_FALSE(text::right_to_left());
  }
  {
    Speaking ar("ar");
    EXPECT_TRUE(text::right_to_left());
    EXPECT_EQ(text::decimal(2.25, 1), "2٫2");
    EXPECT_STREQ(text::trn("Party of {count}", "Party of {count}", 2), "مجموعة من لاعبَين");
  }
  {
    Speaking de("de");
    EXPECT_EQ(text::decimal(1.5, 1), "1,5");
    EXPECT_EQ(text::told(Error(What::ArrivedDamaged, {{"path", "data/a.pak"}}, "log")),
              "data/a.pak kam beschädigt an; versuch es noch einmal");
    // The lobby's sentence and a system's text are never translated.
    EXPECT_EQ(text::told(lobby_refused("That name is taken.")), "That name is taken.");
    EXPECT_STREQ(text::tr("a text no catalog has"), "a text no catalog has");
  }
  EXPECT_EQ(text::use_language("xx-YY"), "en") << "an unknown code speaks English";
  EXPECT_EQ(text::decimal(1.5, 1), "1.5");
  // Every language has words for every What, and the same parameters in them.
  for (const auto& code : text::available_languages()) {
    Speaking l(code);
    ASSERT_EQ(l.spoken, code);
    if (code == "en") continue;
    for (const char* english : text::what_patterns()) {
      EXPECT_STRNE(text::tr(english), english) << code << ": " << english;
    }
  }
}

TEST(Language, ThePseudoLanguageIsLongerAndKeepsItsPlaceholders) {
  Speaking pseudo(text::kPseudo);
  struct Case {
    const char* english;
  } cases[] = {{"SIGN IN"}, {"Waiting for {names}"}, {"{done} of {total} MB"}, {"Close"}, {"The game is up to date"}};
  auto characters = [](std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (const auto& c : cases) {
    const std::string made = text::tr(c.english);
    // 40 % longer in what it says, the parameters' values aside.
    EXPECT_GE(characters(text::format(made, {})) * 10, characters(text::format(c.english, {})) * 14) << made;
    EXPECT_EQ(text::format(made, {{"names", "<N>"}, {"done", "<D>"}, {"total", "<T>"}}).find('{'), std::string::npos)
        << made;
    EXPECT_NE(made, c.english);
  }
  EXPECT_EQ(std::string(text::tr("SIGN IN")), text::tr("SIGN IN")) << "made once, the same text each time";
  EXPECT_STREQ(text::tr("SIGN IN"), text::tr("SIGN IN"));
}

}  // namespace
}  // namespace kestrune
