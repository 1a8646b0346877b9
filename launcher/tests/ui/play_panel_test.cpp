// The play panel drawn headlessly: the main button and the status line per state, the
// direct-play row, and the running game's status in place of the row.
#include <gtest/gtest.h>

#include "main/panels.h"
#include "main/play_panel.h"
#include "style/palette.h"
#include "support/recording_actions.h"
#include "support/ui_driver.h"
#include "play/address.h"

namespace kestrune {
namespace {

using ui::DrawnItem;

using test::RecordingActions;

const ImVec2 kPanelMin(40, 526);
const ImVec2 kPanelMax(1080, 630);

FrameSnapshot ready_snapshot() {
  FrameSnapshot s;
  Ready r;
  r.manifest.version = "1.2.3";
  s.update = r;
  s.update_running = false;
  s.shared.installed_game = InstalledGame{"/games/k/game", "/games/k", "1.2.3"};
  return s;
}

FrameSnapshot with_update(UpdateState u) {
  FrameSnapshot s;
  s.update = std::move(u);
  s.update_running = !std::holds_alternative<Failed>(s.update) && !std::holds_alternative<Ready>(s.update);
  return s;
}

FrameSnapshot signed_in(FrameSnapshot s, std::optional<Party> party = std::nullopt) {
  s.shared.session = Session{"brook", "tok"};
  s.shared.lobby.party = std::move(party);
  return s;
}

class PlayPanel : public ::testing::Test {
 protected:
  test::UiDriver driver;
  RecordingActions actions;
  UiState ui;
  FrameSnapshot snap = ready_snapshot();

  test::UiDriver::Draw draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1120, 630));
      ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ui::draw_play_panel(kPanelMin, kPanelMax, snap, ui, actions);
      ImGui::End();
    };
  }

  void show(FrameSnapshot s) {
    snap = std::move(s);
    driver.settle(draw());
  }

  std::optional<DrawnItem> main_button() const {
    for (const auto& i : driver.items())
      if (i.kind == DrawnItem::Kind::Button && i.max.x >= kPanelMax.x - 1) return i;
    return std::nullopt;
  }

  // The status line: texts drawn at the panel's left edge, title first.
  std::vector<DrawnItem> status_texts() const {
    std::vector<DrawnItem> out;
    for (const auto& i : driver.items())
      if (i.kind == DrawnItem::Kind::Text && i.min.x == kPanelMin.x) out.push_back(i);
    return out;
  }

  bool has_button(std::string_view label) const {
    auto i = driver.find(label);
    return i && i->kind == DrawnItem::Kind::Button;
  }
};

TEST_F(PlayPanel, MainButtonLabelStateAndAction) {
  Party led{"brook", {"brook", "ada"}};
  Party joined{"ada", {"ada", "brook", "cy"}};
  FrameSnapshot waiting = signed_in(ready_snapshot(), led);
  waiting.shared.match_stage = MatchStage::Waiting;
  FrameSnapshot playing = signed_in(ready_snapshot(), led);
  playing.shared.match_stage = MatchStage::Playing;
  FrameSnapshot solo_running = ready_snapshot();
  solo_running.shared.play = PlayStatus{What::PlayingSolo, What::GameRunning, {}};
  FrameSnapshot listed = signed_in(ready_snapshot(), led);
  listed.shared.lobby.game = MatchView{};
  FrameSnapshot listed_after_its_end = listed;
  listed_after_its_end.shared.ended_match = listed_after_its_end.shared.lobby.game->id;
  FrameSnapshot looking_up = ready_snapshot();
  looking_up.shared.looking_up = "friend.example";
  FrameSnapshot looking_up_signed_in = signed_in(ready_snapshot());
  looking_up_signed_in.shared.looking_up = "friend.example";

  struct Case {
    const char* name;
    FrameSnapshot snap;
    const char* label;
    bool enabled;
    std::vector<std::string> click_calls;
  } cases[] = {
      {"checking", with_update(Checking{}), "UPDATING", false, {}},
      {"downloading", with_update(Downloading{10, 100}), "UPDATING", false, {}},
      {"restarting", with_update(Restarting{}), "UPDATING", false, {}},
      {"failed", with_update(Failed{"The update failed."}), "RETRY", true, {"retry_update"}},
      {"signed out", ready_snapshot(), "PLAY", true, {"clear_play_error", "play_solo"}},
      {"signed in, no party", signed_in(ready_snapshot()), "PLAY", true, {"party/start"}},
      {"party leader", signed_in(ready_snapshot(), led), "PLAY", true, {"party/start"}},
      {"member of another's party", signed_in(ready_snapshot(), joined), "PLAY", false, {}},
      {"match waiting", waiting, "WAITING", false, {}},
      {"match playing", playing, "PLAYING", false, {}},
      {"direct game running", solo_running, "PLAY", false, {}},
      {"match listed, its job not started yet", listed, "WAITING", false, {}},
      {"match still listed after its job ended here", listed_after_its_end, "PLAY", true, {"party/start"}},
      {"join looking up, signed out", looking_up, "PLAY", false, {}},
      {"join looking up, signed in", looking_up_signed_in, "PLAY", false, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    actions.calls.clear();
    show(c.snap);
    auto button = main_button();
    ASSERT_TRUE(button.has_value()) << driver.dump();
    EXPECT_EQ(button->label, c.label);
    EXPECT_EQ(button->enabled, c.enabled);
    driver.click(ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2), draw());
    EXPECT_EQ(actions.calls, c.click_calls);
  }
}

// A failed update that renamed nothing left the installed release whole: it may be played
// while RETRY stands beside PLAY; a failure that left no such release offers RETRY alone.
TEST_F(PlayPanel, AFailedUpdateThatKeptTheReleaseOffersPlayBesideRetry) {
  FrameSnapshot kept = ready_snapshot();
  kept.update = Failed{Error("the download of data.pak stopped"), Manifest{}};
  show(kept);
  auto play = main_button();
  ASSERT_TRUE(play.has_value()) << driver.dump();
  EXPECT_EQ(play->label, "PLAY");
  EXPECT_TRUE(play->enabled);
  auto retry = driver.find("RETRY");
  ASSERT_TRUE(retry.has_value()) << driver.dump();
  EXPECT_EQ(retry->kind, DrawnItem::Kind::Button);
  EXPECT_TRUE(retry->enabled);
  EXPECT_LT(retry->max.x, play->min.x) << "RETRY stands left of PLAY";
  EXPECT_TRUE(ui::direct_play_enabled(snap));
  ASSERT_FALSE(status_texts().empty());
  EXPECT_EQ(status_texts().front().label, "Update failed");

  driver.click(ImVec2((play->min.x + play->max.x) / 2, (play->min.y + play->max.y) / 2), draw());
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_solo"}));
  actions.calls.clear();
  driver.click(ImVec2((retry->min.x + retry->max.x) / 2, (retry->min.y + retry->max.y) / 2), draw());
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"retry_update"}));

  FrameSnapshot lost = kept;
  std::get<Failed>(lost.update).installed.reset();
  show(lost);
  ASSERT_TRUE(main_button().has_value());
  EXPECT_EQ(main_button()->label, "RETRY");
  EXPECT_FALSE(has_button("PLAY"));
  EXPECT_FALSE(ui::direct_play_enabled(snap));
}

TEST_F(PlayPanel, StatusLinePerState) {
  constexpr std::uint64_t MiB = 1048576;
  FrameSnapshot rate_known = with_update(Downloading{3 * MiB / 2, 10 * MiB});
  rate_known.download_rate = 2.0 * MiB;
  FrameSnapshot not_reached = ready_snapshot();
  std::get<Ready>(not_reached.update).server_not_reached = true;
  FrameSnapshot refused = not_reached;
  std::get<Ready>(refused.update).release_refused = true;
  FrameSnapshot hosting = ready_snapshot();
  hosting.shared.play = PlayStatus{What::Hosting, What::FriendsJoinOnPort, {{"port", "5888"}}};
  FrameSnapshot play_error = ready_snapshot();
  play_error.shared.play_error = Error(What::GameDidNotStart, {}, "The game did not start", "No such file or directory");
  FrameSnapshot failed_with_error = with_update(Failed{"The release server could not be reached."});
  failed_with_error.shared.play_error = Error("boom");
  FrameSnapshot match_in_party = signed_in(ready_snapshot(), Party{"ada", {"ada", "brook"}});
  match_in_party.shared.play = PlayStatus{What::PlayingWith, What::DirectLink, {{"name", "ada"}}};
  match_in_party.shared.match_stage = MatchStage::Playing;
  FrameSnapshot looking_up = ready_snapshot();
  looking_up.shared.looking_up = "friend.example";
  FrameSnapshot looking_up_in_party = signed_in(ready_snapshot(), Party{"brook", {"brook", "ada"}});
  looking_up_in_party.shared.looking_up = "friend.example";
  FrameSnapshot not_found = ready_snapshot();
  not_found.shared.play_error = unresolved_address_notice("nowhere");

  struct Case {
    const char* name;
    FrameSnapshot snap;
    std::string title;
    std::optional<std::string> detail;
    ImU32 detail_color;
  } cases[] = {
      {"checking", with_update(Checking{}), "Checking for updates", {}, 0},
      {"downloading, no rate yet", with_update(Downloading{3 * MiB / 2, 10 * MiB}), "Downloading update",
       "1.5 of 10.0 MB", ui::kMutedText},
      {"downloading with rate", rate_known, "Downloading update",
       "1.5 of 10.0 MB   \u00b7   2.0 MB/s   \u00b7   4 s left", ui::kMutedText},
      {"restarting", with_update(Restarting{}), "Restarting the launcher", {}, 0},
      {"failed", with_update(Failed{"The release server could not be reached."}), "Update failed",
       "The release server could not be reached.", ui::kErrorRed},
      {"leader", signed_in(ready_snapshot(), Party{"brook", {"brook", "ada", "cy"}}), "Party of 3",
       "Press PLAY to start the game for everyone", ui::kMutedText},
      {"member", signed_in(ready_snapshot(), Party{"ada", {"ada", "brook"}}), "Party of 2", "ada starts the game",
       ui::kMutedText},
      {"play status", hosting, "Hosting", "Friends join your address on port 5888", ui::kMutedText},
      {"party match in a party", match_in_party, "Playing with ada", "direct link", ui::kMutedText},
      {"server not reached", not_reached, "Ready to play", "Update server not reached. Version 1.2.3 may be old.",
       ui::kMutedText},
      {"release refused", refused, "Ready to play",
       "Update refused: bad signature. Version 1.2.3 is kept.", ui::kMutedText},
      {"ready", ready_snapshot(), "Ready to play", "The game is up to date", ui::kMutedText},
      {"play error", play_error, "Ready to play", "The game did not start: No such file or directory",
       ui::kErrorRed},
      {"play error on a failed update", failed_with_error, "Update failed", "boom", ui::kErrorRed},
      {"looking up", looking_up, "Looking up friend.example", {}, 0},
      {"looking up in a party", looking_up_in_party, "Looking up friend.example", {}, 0},
      {"address not found", not_found, "Ready to play", "\"nowhere\" is not an address this computer can find",
       ui::kErrorRed},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.snap);
    auto texts = status_texts();
    ASSERT_FALSE(texts.empty()) << driver.dump();
    EXPECT_EQ(texts[0].label, c.title);
    EXPECT_EQ(texts[0].color, ui::kBrightText);
    if (c.detail) {
      ASSERT_EQ(texts.size(), 2u) << driver.dump();
      EXPECT_EQ(texts[1].label, *c.detail);
      EXPECT_EQ(texts[1].color, c.detail_color);
    } else {
      EXPECT_EQ(texts.size(), 1u) << driver.dump();
    }
  }
}

// A failure text longer than the status column (a deep path, a system's error) is cut at
// its edge and shows whole while the mouse is over it; a text that fits has no tooltip.
TEST_F(PlayPanel, ALongStatusTextTakesTwoLinesThenIsCutAndShowsWholeOnHover) {
  const std::string whole = "could not write /home/player/.local/share/kestrune/game/content/levels/"
                            "chapter-seven/the-long-road-home/terrain.pak.part: No space left on device";
  show(with_update(Failed{whole}));
  auto texts = status_texts();
  // The title, the detail's first line, and its second cut short.
  ASSERT_EQ(texts.size(), 3u) << driver.dump();
  EXPECT_EQ(whole.rfind(texts[1].label, 0), 0u) << texts[1].label;
  EXPECT_FALSE(texts[1].label.ends_with("\u2026")) << texts[1].label;
  EXPECT_GT(texts[2].min.y, texts[1].min.y);
  EXPECT_TRUE(texts[2].label.ends_with("\u2026")) << texts[2].label;
  EXPECT_FALSE(driver.has_text(whole));
  const ImVec2 over((texts[2].min.x + texts[2].max.x) / 2, (texts[2].min.y + texts[2].max.y) / 2);
  driver.move_mouse(over, draw());
  EXPECT_TRUE(driver.has_text(whole)) << driver.dump();

  show(with_update(Failed{"short"}));
  texts = status_texts();
  ASSERT_EQ(texts.size(), 2u) << driver.dump();
  driver.move_mouse(ImVec2(texts[1].min.x + 2, (texts[1].min.y + texts[1].max.y) / 2), draw());
  int shown = 0;
  for (const auto& i : driver.items()) shown += i.label == "short";
  EXPECT_EQ(shown, 1) << "no tooltip for a text that fits";
}

TEST_F(PlayPanel, DownloadFiguresRoundSecondsLeftToAWholeNumber) {
  EXPECT_EQ(ui::download_detail(0, 0, 0.0), "0.0 of 0.0 MB");
  EXPECT_EQ(ui::download_detail(1048576, 3 * 1048576 + 524288, 1048576.0 / 3),
            "1.0 of 3.5 MB   \u00b7   0.3 MB/s   \u00b7   8 s left");
  // Done past the total (a server that sent more): nothing left, never negative.
  EXPECT_EQ(ui::download_detail(2 * 1048576, 1048576, 1048576.0), "2.0 of 1.0 MB   \u00b7   1.0 MB/s   \u00b7   0 s left");
}

TEST_F(PlayPanel, DirectPlayRowStartsEachMode) {
  show(ready_snapshot());
  ASSERT_TRUE(driver.click_item("SOLO", draw()));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_solo"}));
  EXPECT_EQ(ui.play_mode, PlayMode::Solo);

  actions.calls.clear();
  ASSERT_TRUE(driver.click_item("HOST", draw()));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_host"}));
  EXPECT_EQ(ui.play_mode, PlayMode::Host);

  actions.calls.clear();
  snap.shared.play_error = unresolved_address_notice("x");
  ASSERT_TRUE(driver.click_item("Friend's address", draw()));
  driver.type_text("[::1]:7777", draw());
  ASSERT_FALSE(actions.calls.empty());
  EXPECT_EQ(actions.calls.front(), "clear_play_error") << "editing the address drops the old notice";
  snap.shared.play_error.reset();
  actions.calls.clear();
  ASSERT_TRUE(driver.click_item("JOIN", draw()));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_join [::1]:7777"}));
  EXPECT_EQ(ui.play_mode, PlayMode::Join);

  // Enter in the field joins as well.
  actions.calls.clear();
  ASSERT_TRUE(driver.click_item("Friend's address", draw()));
  driver.press_key(ImGuiKey_Enter, draw());
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_join [::1]:7777"}));
}

TEST_F(PlayPanel, DirectPlayRowDisabledWhileUpdatingOrInAMatch) {
  FrameSnapshot in_match = signed_in(ready_snapshot(), Party{"brook", {"brook", "ada"}});
  in_match.shared.match_stage = MatchStage::Waiting;
  FrameSnapshot no_game = with_update(Failed{"The update failed."});
  FrameSnapshot listed = signed_in(ready_snapshot(), Party{"brook", {"brook", "ada"}});
  listed.shared.lobby.game = MatchView{};  // its job has not started here yet
  struct Case {
    const char* name;
    FrameSnapshot snap;
  } cases[] = {
      {"checking", with_update(Checking{})},
      {"downloading", with_update(Downloading{1, 2})},
      {"match under way", in_match},
      {"match listed", listed},
      {"no installed game", no_game},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    actions.calls.clear();
    show(c.snap);
    for (const char* label : {"SOLO", "HOST", "JOIN"}) {
      auto b = driver.find(label);
      ASSERT_TRUE(b.has_value()) << driver.dump();
      EXPECT_FALSE(b->enabled) << label;
      driver.click_item(label, draw());
    }
    EXPECT_TRUE(actions.calls.empty()) << testing::PrintToString(actions.calls);
  }
}

TEST_F(PlayPanel, AMatchThatEndedHereFreesTheRowWhileTheLobbyStillListsIt) {
  FrameSnapshot listed = signed_in(ready_snapshot(), Party{"brook", {"brook", "ada"}});
  listed.shared.lobby.game = MatchView{};
  listed.shared.ended_match = listed.shared.lobby.game->id;
  show(listed);
  for (const char* label : {"SOLO", "HOST", "JOIN"}) {
    auto b = driver.find(label);
    ASSERT_TRUE(b.has_value()) << driver.dump();
    EXPECT_TRUE(b->enabled) << label;
  }
  ASSERT_TRUE(driver.click_item("SOLO", draw()));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_solo"}));
}

TEST_F(PlayPanel, WhileAJoinLooksUpOnlySoloAndHostTakeClicks) {
  FrameSnapshot looking_up = ready_snapshot();
  looking_up.shared.looking_up = "friend.example";
  ui.address_text = "friend.example";
  show(looking_up);
  auto join = driver.find("JOIN");
  ASSERT_TRUE(join.has_value()) << driver.dump();
  EXPECT_FALSE(join->enabled);
  driver.click_item("JOIN", draw());
  ASSERT_TRUE(driver.click_item("Friend's address", draw()));
  driver.press_key(ImGuiKey_Enter, draw());
  EXPECT_TRUE(actions.calls.empty()) << testing::PrintToString(actions.calls);
  ASSERT_TRUE(driver.click_item("HOST", draw()));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_host"}));
}

TEST_F(PlayPanel, PlayStatusTakesThePlaceOfTheRow) {
  FrameSnapshot running = ready_snapshot();
  running.shared.play = PlayStatus{What::Playing, What::Joined, {{"address", "[::1]:7777"}}};
  show(running);
  EXPECT_FALSE(has_button("SOLO")) << driver.dump();
  EXPECT_FALSE(has_button("HOST"));
  EXPECT_FALSE(has_button("JOIN"));
  EXPECT_FALSE(driver.find("Friend's address").has_value());
  int titles = 0, details = 0;
  for (const auto& i : driver.items()) {
    if (i.kind != DrawnItem::Kind::Text || i.min.x == kPanelMin.x) continue;
    titles += i.label == "Playing";
    details += i.label == "Joined [::1]:7777";
  }
  EXPECT_EQ(titles, 1) << driver.dump();
  EXPECT_EQ(details, 1);

  // The game ends: the row comes back.
  show(ready_snapshot());
  EXPECT_TRUE(has_button("SOLO")) << driver.dump();
  EXPECT_TRUE(has_button("JOIN"));
}

}  // namespace
}  // namespace kestrune
