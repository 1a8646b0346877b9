// Every text fits its place in every language: the whole window drawn in each panel and
// state, in each language the launcher speaks and in the pseudo-language (40 % longer), and
// no text may leave its panel, run into another control, or be cut where the design does
// not cut (the states use short names, so no cut is by design here).
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "main/chrome.h"
#include "main/panels.h"
#include "main/widgets.h"
#include "play/address.h"
#include "play/party_match.h"
#include "session/lobby_client.h"
#include "support/recording_actions.h"
#include "support/ui_driver.h"
#include "text/catalog.h"

namespace kestrune {
namespace {

using Item = ui::DrawnItem;

Manifest release() {
  Manifest m;
  m.version = "1.4.2";
  m.notes = {"New map: Saltmarsh Reach", "Party invites reach friends in a match"};
  return m;
}

// One state of the window, made from a ready, signed-out one.
struct State {
  const char* name;
  std::function<void(FrameSnapshot&)> set;
};

void signed_in(FrameSnapshot& s) {
  s.shared.session = Session{"ada", "tok"};
  s.shared.lobby.name = "ada";
}

void match(FrameSnapshot& s, PlayStatus status) {
  signed_in(s);
  s.shared.lobby.party = Party{"ada", {"ada", "bo"}};
  s.shared.play = std::move(status);
  s.shared.match_stage = MatchStage::Waiting;
}

const std::vector<State>& states() {
  static const std::vector<State> all = {
      {"ready, signed out", [](FrameSnapshot&) {}},
      {"checking", [](FrameSnapshot& s) { s.update = Checking{}, s.update_running = true; }},
      {"downloading", [](FrameSnapshot& s) {
         s.update = Downloading{123456789, 987654321}, s.update_running = true, s.download_rate = 12.5e6;
       }},
      {"restarting", [](FrameSnapshot& s) { s.update = Restarting{}, s.update_running = true; }},
      {"failed", [](FrameSnapshot& s) {
         s.update = Failed{Error(What::CouldNotDownload, {{"path", "data/a.pak"}}, "log")};
         s.update_running = false;
       }},
      {"not enough space", [](FrameSnapshot& s) {
         s.update = Failed{Error(What::NotEnoughDiskSpace,
                                 {{"needed", "", 1'500'000'000}, {"free", "", 800'000'000}}, "log")};
         s.update_running = false;
       }},
      {"server not reached", [](FrameSnapshot& s) { s.update = Ready{release(), true}; }},
      {"signing in", [](FrameSnapshot& s) { s.shared.signing_in = true; }},
      {"sign-in refused", [](FrameSnapshot& s) { s.shared.error = lobby_unreachable(); }},
      {"solo", [](FrameSnapshot& s) { s.shared.play = PlayStatus{What::PlayingSolo, What::GameRunning, {}}; }},
      {"hosting", [](FrameSnapshot& s) {
         s.shared.play = PlayStatus{What::Hosting, What::FriendsJoinOnPort, {{"port", "5888"}}};
       }},
      {"joined", [](FrameSnapshot& s) {
         s.shared.play = PlayStatus{What::Playing, What::Joined, {{"address", "192.0.2.7:5888"}}};
       }},
      {"looking up", [](FrameSnapshot& s) { s.shared.looking_up = "friend.example"; }},
      {"not an address", [](FrameSnapshot& s) { s.shared.play_error = unresolved_address_notice("nowhere"); }},
      {"game did not start", [](FrameSnapshot& s) {
         s.shared.play_error = Error(What::GameDidNotStart, {}, "log", "denied");
       }},
      {"friends", [](FrameSnapshot& s) {
         signed_in(s);
         s.shared.lobby.friends = {{"bo", FriendStatus::Online},
                                   {"cy", FriendStatus::InGame},
                                   {"dee", FriendStatus::InParty},
                                   {"eve", FriendStatus::Offline}};
         s.shared.lobby.requests_out = {"fay"};
       }},
      {"no friends, lobby not reached", [](FrameSnapshot& s) {
         signed_in(s);
         s.shared.reachable = false;
       }},
      {"party, invites and requests", [](FrameSnapshot& s) {
         signed_in(s);
         s.shared.lobby.party = Party{"ada", {"ada", "bo", "cy"}};
         s.shared.lobby.friends = {{"bo", FriendStatus::InParty}, {"dee", FriendStatus::Online}};
         s.shared.lobby.invites = {"gus"};
         s.shared.lobby.requests_in = {"hal"};
         s.shared.error = lobby_refused("No.");
       }},
      {"member of a party", [](FrameSnapshot& s) {
         signed_in(s);
         s.shared.lobby.party = Party{"bo", {"bo", "ada"}};
       }},
      {"match starting", [](FrameSnapshot& s) { match(s, {What::StartingYourGame, What::PartyJoinsWhenUp, {}}); }},
      {"match hosting", [](FrameSnapshot& s) { match(s, host_status({"bo", "cy"})); }},
      {"match waiting for the host", [](FrameSnapshot& s) {
         match(s, {What::WaitingForHost, What::HostGameStarting, {{"name", "bo"}}});
       }},
      {"match connecting", [](FrameSnapshot& s) {
         match(s, {What::ConnectingTo, What::LookingForPath, {{"name", "bo"}}});
       }},
      {"match playing", [](FrameSnapshot& s) {
         match(s, {What::PlayingWith, What::ThroughLobby, {{"name", "bo"}}});
         s.shared.match_stage = MatchStage::Playing;
       }},
      {"match failed", [](FrameSnapshot& s) {
         signed_in(s);
         s.shared.play_error = match_failure(What::HostNeverUp, {{"name", "bo"}});
       }},
  };
  return all;
}

// The panel a point of the window belongs to, and the rectangle its texts must stay in.
struct Place {
  const char* name;
  ImVec2 min, max;
};
const Place kPlaces[] = {
    {"title bar", {0, 0}, {1120, 40}},
    {"column", {1120 - 300 + 16, 40}, {1120 - 16, 630 - 104}},
    {"band", {40, 630 - 104}, {1120 - 40, 630}},
    {"header", {0, 40}, {1120 - 300, 630 - 104}},
};

const Place* place_of(const Item& i) {
  const ImVec2 c((i.min.x + i.max.x) * 0.5f, (i.min.y + i.max.y) * 0.5f);
  for (const auto& p : kPlaces)
    if (c.x >= p.min.x && c.x < p.max.x && c.y >= p.min.y && c.y < p.max.y) return &p;
  return nullptr;
}

bool overlap(const Item& a, const Item& b) {
  constexpr float e = 0.5f;
  return a.min.x < b.max.x - e && b.min.x < a.max.x - e && a.min.y < b.max.y - e && b.min.y < a.max.y - e;
}
bool contains(const Item& a, const Item& b) {
  constexpr float e = 0.5f;
  return a.min.x <= b.min.x + e && a.min.y <= b.min.y + e && a.max.x >= b.max.x - e && a.max.y >= b.max.y - e;
}

std::string where(const Item& i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " at (%.0f, %.0f)-(%.0f, %.0f)", i.min.x, i.min.y, i.max.x, i.max.y);
  return "\"" + i.label + "\"" + buf;
}

// The part of an item that shows: a list that scrolls shows its visible rows.
Item visible(Item i) {
  i.min = ImVec2(std::max(i.min.x, i.clip_min.x), std::max(i.min.y, i.clip_min.y));
  i.max = ImVec2(std::min(i.max.x, i.clip_max.x), std::min(i.max.y, i.clip_max.y));
  return i;
}

// Every fault of one drawn frame.
std::vector<std::string> faults(const std::vector<Item>& drawn) {
  std::vector<std::string> out;
  std::vector<Item> items;
  for (const auto& i : drawn) {
    // A text that runs past its list's edge is still a fault; a row scrolled away is not.
    const bool row_out_of_view = i.max.y <= i.clip_min.y || i.min.y >= i.clip_max.y;
    if (!row_out_of_view) items.push_back(i);
  }
  std::vector<const Item*> shown;
  for (const auto& i : items)
    if (i.max.x > i.min.x && i.max.y > i.min.y && !i.label.empty()) shown.push_back(&i);  // tooltips have no size
  for (const Item* i : shown) {
    if (i->cut) out.push_back("cut: " + where(*i));
    const Place* p = place_of(*i);
    if (!p) {
      out.push_back("outside every panel: " + where(*i));
    } else if (i->min.x < p->min.x - 1.0f || i->max.x > p->max.x + 1.0f || i->min.y < p->min.y - 1.0f ||
               i->max.y > p->max.y + 1.0f) {  // sizes are rounded up to whole points
      out.push_back(std::string("leaves the ") + p->name + ": " + where(*i));
    }
    // A field's hint must fit inside it, as a button's label does (buttons grow to theirs).
    if (i->kind == Item::Kind::Field && ui::spaced_text_size(i->label, 16.0f, 0.0f).x + 24.0f > i->max.x - i->min.x)
      out.push_back("hint wider than its field: " + where(*i));
  }
  for (std::size_t a = 0; a < shown.size(); ++a)
    for (std::size_t b = a + 1; b < shown.size(); ++b) {
      // Rows at a scrolled list's edge show only in part.
      const Item x = visible(*shown[a]);
      const Item y = visible(*shown[b]);
      if (overlap(x, y) && !contains(x, y) && !contains(y, x))
        out.push_back("overlaps: " + where(x) + " and " + where(y));
    }
  return out;
}

TEST(Languages, EveryTextFitsItsPlaceInEveryLanguageAndState) {
  std::vector<std::string> languages = text::available_languages();
  languages.emplace_back(text::kPseudo);
  test::UiDriver ui;
  UiState ui_state;
  test::RecordingActions actions;
  for (const auto& code : languages) {
    ASSERT_EQ(text::use_language(code), code);
    for (const auto& state : states()) {
      FrameSnapshot snap;
      snap.update = Ready{release(), false};
      snap.update_running = false;
      snap.shared.installed_game = InstalledGame{"game/kestrune", "game", "1.4.2"};
      state.set(snap);
      ui.settle([&] { ui::draw_main_layout(snap, ui_state, actions, nullptr, ImVec2(1920, 1080)); });
      for (const auto& f : faults(ui.items())) ADD_FAILURE() << code << ", " << state.name << ": " << f;
    }
  }
  text::use_language(text::kEnglish);
}

// Arabic mirrors where a right-to-left interface does: the column and the band keep their
// places, every text ends at the right edge of its box, and a row puts the name (after its
// dot) on the right and its buttons on the left.
TEST(Languages, RightToLeftTextsEndAtTheRightOfTheirPlaces) {
  test::UiDriver ui;
  UiState ui_state;
  test::RecordingActions actions;
  FrameSnapshot snap;
  snap.update = Ready{release(), true};
  snap.update_running = false;
  snap.shared.installed_game = InstalledGame{"game/kestrune", "game", "1.4.2"};
  signed_in(snap);
  snap.shared.lobby.friends = {{"bo", FriendStatus::Online}, {"cy", FriendStatus::Offline}};
  auto draw = [&] { ui::draw_main_layout(snap, ui_state, actions, nullptr, ImVec2(1920, 1080)); };
  const float column_right = kPlaces[1].max.x;
  struct Seen {
    ImVec2 caption_min, caption_max, name_min, invite_max, status_min;
  };
  auto look = [&]() {
    ui.settle(draw);
    Seen seen{};
    for (const auto& i : ui.items()) {
      if (i.label == text::format(text::trn("FRIENDS  \u00B7  {count} ONLINE", "FRIENDS  \u00B7  {count} ONLINE", 1),
                                  {{"count", "1"}}))
        seen.caption_min = i.min, seen.caption_max = i.max;
      if (i.label == "bo") seen.name_min = i.min;
      if (i.label == text::tr("INVITE")) seen.invite_max = i.max;
      if (i.label == text::format(text::tr("Update server not reached. Version {version} may be old."),
                                  {{"version", "1.4.2"}}))
        seen.status_min = i.min;
    }
    return seen;
  };
  ASSERT_EQ(text::use_language("ar"), "ar");
  const Seen ar = look();
  ASSERT_EQ(text::use_language(text::kEnglish), "en");
  const Seen en = look();
  ASSERT_GT(ar.caption_max.x, 0.0f) << ui.dump();
  EXPECT_NEAR(ar.caption_max.x, column_right, 2.0f) << "the caption ends at the column's right edge";
  EXPECT_NEAR(en.caption_min.x, kPlaces[1].min.x, 2.0f) << "in English it starts at the left";
  EXPECT_GT(ar.name_min.x, ar.invite_max.x) << "the name stands right of its button";
  EXPECT_LT(en.name_min.x, en.invite_max.x);
  EXPECT_GT(ar.status_min.x, en.status_min.x) << "the status line's text moves right within its place";
  EXPECT_GE(ar.status_min.x, kPlaces[2].min.x);
}

}  // namespace
}  // namespace kestrune
