// The main layout: cover fitting, the progress strip, the header, the title buttons, and
// the keyboard's walk through the whole window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "main/chrome.h"
#include "main/panels.h"
#include "main/widgets.h"
#include "style/palette.h"
#include "support/recording_actions.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

using test::RecordingActions;

Manifest release(std::string version, int notes) {
  Manifest m;
  m.version = std::move(version);
  for (int i = 1; i <= notes; ++i) m.notes.push_back("Note number " + std::to_string(i));
  return m;
}

TEST(CoverFit, CropsTheOverflowingAxisEqually) {
  struct Case {
    ImVec2 rect;
    bool crops_x;
  };
  const ImVec2 image(1920, 1080);
  for (const Case& c : {Case{{1120, 630}, false}, Case{{2000, 600}, false}, Case{{800, 800}, true},
                        Case{{300, 900}, true}}) {
    SCOPED_TRACE(testing::Message() << c.rect.x << "x" << c.rect.y);
    const ui::TextureRange t = ui::cover_fit(image, c.rect);
    // Symmetric about the centre on both axes.
    EXPECT_NEAR(t.uv0.x, 1.0f - t.uv1.x, 1e-6);
    EXPECT_NEAR(t.uv0.y, 1.0f - t.uv1.y, 1e-6);
    const float shown_w = (t.uv1.x - t.uv0.x) * image.x, shown_h = (t.uv1.y - t.uv0.y) * image.y;
    // The part shown has the rectangle's aspect: no stretching.
    EXPECT_NEAR(shown_w / shown_h, c.rect.x / c.rect.y, 1e-3);
    if (c.crops_x) {
      EXPECT_EQ(t.uv0.y, 0.0f);
      EXPECT_EQ(t.uv1.y, 1.0f);
      EXPECT_GT(t.uv0.x, 0.0f);
    } else {
      EXPECT_EQ(t.uv0.x, 0.0f);
      EXPECT_EQ(t.uv1.x, 1.0f);
    }
  }
  const ui::TextureRange wide = ui::cover_fit(image, ImVec2(2000, 600));
  EXPECT_NEAR(wide.uv0.y, 0.5f - (1920.0f / 1080.0f) / (2000.0f / 600.0f) / 2, 1e-6);
}

TEST(ProgressBar, ExtentPerState) {
  struct Case {
    const char* name;
    UpdateState state;
    double time;
    float x0, x1;
    ImU32 color;
    bool sweeping;
  };
  const float w = 1000;
  const Case cases[] = {
      {"download quarter", Downloading{50, 200}, 0, 0, 250, ui::ColorAccent, false},
      {"download none of zero", Downloading{0, 0}, 0, 0, 0, ui::ColorAccent, false},
      {"download total zero taken as one", Downloading{1, 0}, 0, 0, w, ui::ColorAccent, false},
      {"download over-reported", Downloading{300, 200}, 0, 0, w, ui::ColorAccent, false},
      {"ready", Ready{release("1.0", 0), false}, 0, 0, w, ui::ColorAccent, false},
      {"failed", Failed{"The release server could not be reached."}, 0, 0, w, ui::kErrorRed, false},
      {"checking mid sweep", Checking{}, 1.95 * 0.5, 410, 590, ui::ColorAccent, true},
      {"checking entering", Checking{}, 1.95 * 0.1, 0, 118, ui::ColorAccent, true},
      {"restarting leaving, next period", Restarting{}, 1.95 * 3.95, 941, w, ui::ColorAccent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::ProgressBar bar = ui::progress_bar(c.state, 0, w, c.time);
    EXPECT_NEAR(bar.x0, c.x0, 0.01);
    EXPECT_NEAR(bar.x1, c.x1, 0.01);
    EXPECT_EQ(bar.color, c.color);
    EXPECT_EQ(bar.sweeping, c.sweeping);
  }
  // The sweep is 18 % wide and offset by the strip's left edge.
  const ui::ProgressBar off = ui::progress_bar(Checking{}, 100, 1100, 1.95 * 0.5);
  EXPECT_NEAR(off.x0, 510, 0.01);
  EXPECT_NEAR(off.x1 - off.x0, 180, 0.01);
}

class Layout : public testing::Test {
 protected:
  test::UiDriver ui;
  FrameSnapshot snap;
  UiState state;
  RecordingActions actions;
  ui::LayoutResult result;
  test::UiDriver::Draw draw = [this] {
    result = ui::draw_main_layout(snap, state, actions, nullptr, ImVec2(1920, 1080));
  };

  std::optional<ui::DrawnItem> starting_with(std::string_view prefix) const {
    for (const auto& i : ui.items())
      if (i.label.starts_with(prefix)) return i;
    return std::nullopt;
  }

  // Horizontal extent of everything drawn in `color` inside the progress strip.
  std::pair<float, float> strip_extent(ImU32 color) const {
    float lo = FLT_MAX, hi = -FLT_MAX;
    ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount; ++l)
      for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
        if (v.col == color && v.pos.y >= 630 - 104 && v.pos.y <= 630 - 100) {
          lo = std::min(lo, v.pos.x);
          hi = std::max(hi, v.pos.x);
        }
    return {lo, hi};
  }
};

TEST_F(Layout, ShowsAtMostFourNotes) {
  snap.update = Ready{release("2.1.0", 6), false};
  ui.settle(draw, 1);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(ui.has_text("Note number " + std::to_string(i))) << ui.dump();
  EXPECT_FALSE(ui.has_text("Note number 5"));
  EXPECT_FALSE(ui.has_text("Note number 6"));
  EXPECT_TRUE(ui.has_text("WHAT'S NEW"));
  EXPECT_TRUE(ui.has_text("VERSION 2.1.0"));
  EXPECT_TRUE(ui.has_text("KESTRUNE"));
}

TEST_F(Layout, LongNotesAreTruncatedToTheColumn) {
  Manifest m = release("2.1.0", 0);
  m.notes.push_back(std::string(300, 'w'));
  snap.update = Ready{m, false};
  ui.settle(draw, 1);
  auto note = starting_with("www");
  ASSERT_TRUE(note) << ui.dump();
  EXPECT_TRUE(note->label.ends_with("\xE2\x80\xA6"));
  EXPECT_LE(note->max.x - note->min.x, 520.0f - 18.0f);
}

TEST_F(Layout, VersionLineOnlyWhenTheVersionIsKnown) {
  // Nothing installed, still checking: no version, no notes.
  ui.settle(draw, 1);
  EXPECT_FALSE(starting_with("VERSION")) << ui.dump();
  EXPECT_FALSE(ui.has_text("WHAT'S NEW"));

  // Known from the installed game while the check runs.
  snap.shared.installed_game = InstalledGame{"game/kestrune", "game", "0.9.2"};
  ui.settle(draw, 1);
  EXPECT_TRUE(ui.has_text("VERSION 0.9.2")) << ui.dump();

  // A ready release whose record carries notes but no version: the notes follow the bar
  // after their own space, higher up by the missing line.
  snap.shared.installed_game.reset();
  snap.update = Ready{release("3.0", 2), false};
  ui.settle(draw, 1);
  auto with_version = ui.find("WHAT'S NEW");
  ASSERT_TRUE(with_version);
  snap.update = Ready{release("", 2), false};
  ui.settle(draw, 1);
  EXPECT_FALSE(starting_with("VERSION")) << ui.dump();
  auto without = ui.find("WHAT'S NEW");
  ASSERT_TRUE(without);
  EXPECT_NEAR(with_version->min.y - without->min.y, 16.0f + 12.0f + ImGui::GetStyle().ItemSpacing.y, 0.5f);
}

TEST_F(Layout, TitleButtonsCloseAndMinimizeWithTooltips) {
  ui.settle(draw, 1);
  auto close = ui.find("\xC3\x97");
  auto minimize = ui.find("\xE2\x80\x93");
  ASSERT_TRUE(close && minimize) << ui.dump();
  // Right to left from the strip's right edge, inside the 40 px strip.
  EXPECT_GT(close->min.x, minimize->max.x);
  EXPECT_GT(close->max.x, 1100.0f);
  EXPECT_LE(close->max.x, 1120.0f);
  for (const auto* b : {&*close, &*minimize}) {
    EXPECT_GE(b->min.y, 0.0f);
    EXPECT_LE(b->max.y, 40.0f);
    // The hit-test exclusion covers the buttons.
    EXPECT_GE(b->min.x, result.title_buttons_min.x);
    EXPECT_LE(b->max.x, result.title_buttons_max.x);
    EXPECT_GE(b->min.y, result.title_buttons_min.y);
    EXPECT_LE(b->max.y, result.title_buttons_max.y);
  }
  // The rest of the strip stays a drag area.
  EXPECT_GT(result.title_buttons_min.x, 1000.0f);

  ui.move_mouse(ImVec2((close->min.x + close->max.x) / 2, (close->min.y + close->max.y) / 2), draw);
  ui.settle(draw, 40);  // the toolkit's tooltip delay
  EXPECT_TRUE(ui.has_text("Close")) << ui.dump();
  EXPECT_FALSE(ui.has_text("Minimize"));

  ASSERT_TRUE(ui.click_item("\xE2\x80\x93", draw));
  EXPECT_EQ(actions.count("minimize_window"), 1);
  EXPECT_EQ(actions.count("close_window"), 0);
  ASSERT_TRUE(ui.click_item("\xC3\x97", draw));
  EXPECT_EQ(actions.count("close_window"), 1);
  EXPECT_EQ(actions.count("minimize_window"), 1);
}

TEST_F(Layout, StripIsFullWidthRedWhenFailedAndAccentWhenReady) {
  snap.update = Failed{"The release server could not be reached."};
  ui.settle(draw, 1);
  auto [lo, hi] = strip_extent(ui::kErrorRed);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1120.0f);

  snap.update = Ready{release("1.0", 0), false};
  ui.settle(draw, 1);
  std::tie(lo, hi) = strip_extent(ui::ColorAccent);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1120.0f);
  std::tie(lo, hi) = strip_extent(ui::kErrorRed);
  EXPECT_GT(lo, hi);  // no red left

  snap.update = Downloading{300, 1200};
  ui.settle(draw, 1);
  std::tie(lo, hi) = strip_extent(ui::ColorAccent);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 280.0f);
}

TEST_F(Layout, SweepKeepsFramesComingOnlyWhileBusy) {
  struct Step {
    UpdateState state;
    bool sweeping;
  };
  const Step steps[] = {{Checking{}, true},  {Downloading{1, 10}, false}, {Restarting{}, true},
                        {Ready{release("1.0", 1), false}, false}, {Failed{"x"}, false}, {Checking{}, true}};
  for (const Step& s : steps) {
    snap.update = s.state;
    snap.time_seconds = 0.7;
    const int before = actions.redraws;
    ui.frame(draw);
    // The sweep asks for its frames at its own pace (the window's), not as an animation.
    EXPECT_EQ(result.sweeping, s.sweeping) << s.state.index();
    EXPECT_FALSE(result.animating) << s.state.index();
    EXPECT_EQ(actions.redraws, before) << s.state.index();
  }
  // The sweep moves with the input time.
  snap.update = Checking{};
  snap.time_seconds = 0.5;
  ui.frame(draw);
  const float a = strip_extent(ui::ColorAccent).second;
  snap.time_seconds = 0.9;
  ui.frame(draw);
  EXPECT_GT(strip_extent(ui::ColorAccent).second, a + 100.0f);
}

// The whole window driven by the keyboard alone, from start-up: a signed-in player with a
// party, an invite, a friend request, an invitable friend and an outgoing request, and a
// game that is ready to play.
class Keyboard : public testing::Test {
 protected:
  test::UiDriver ui;
  FrameSnapshot snap;
  UiState state;
  test::RecordingActions actions;
  test::UiDriver::Draw draw = [this] { ui::draw_main_layout(snap, state, actions, nullptr, ImVec2(1920, 1080)); };

  Keyboard() {
    snap.update = Ready{release("1.0", 0), false};
    snap.update_running = false;
    snap.shared.installed_game = InstalledGame{"game/kestrune", "game", "1.0"};
    snap.shared.session = Session{"me", "tok"};
    snap.shared.lobby.party = Party{"me", {"me", "ana"}};
    snap.shared.lobby.invites = {"bo"};
    snap.shared.lobby.requests_in = {"cy"};
    snap.shared.lobby.friends = {{"ana", FriendStatus::Online}, {"dee", FriendStatus::Online}};
    snap.shared.lobby.requests_out = {"eve"};
  }

  // The controls that carry the focus mark this frame, as "label" or "label@row".
  std::vector<std::string> marked() const {
    std::vector<std::string> out;
    for (const auto& i : ui.items()) {
      if (!i.focus_mark) continue;
      std::string where;
      for (const auto& t : ui.items())  // a row's name shares the control's middle line
        if (t.kind == ui::DrawnItem::Kind::Text && t.min.x < i.min.x && t.min.y < i.max.y && t.max.y > i.min.y &&
            t.label.size() <= 3)
          where = "@" + t.label;
      out.push_back(i.label + where);
    }
    return out;
  }
  std::string tab(bool shift = false) {
    ui.press_key(ImGuiKey_Tab, draw, shift);
    auto m = marked();
    return m.size() == 1 ? m[0] : "marks: " + std::to_string(m.size()) + " " + ui.dump();
  }
};

TEST_F(Keyboard, TabWalksEveryControlInReadingOrderAndWraps) {
  ui.settle(draw);
  EXPECT_TRUE(marked().empty());
  const std::vector<std::string> cycle = {
      "SIGN OUT@me", "LEAVE PARTY", "JOIN@bo", "\u00D7@bo", "ACCEPT@cy", "\u00D7@cy", "INVITE@dee", "\u00D7@eve",
      "Add a friend by name", "ADD", "SOLO", "HOST", "JOIN", "Friend's address", "PLAY"};
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < cycle.size(); ++i) seen.push_back(tab());
  EXPECT_EQ(seen, cycle);
  EXPECT_EQ(tab(), cycle.front());  // round again from the top

  // Backwards, the same controls in the opposite order.
  std::vector<std::string> back;
  for (std::size_t i = 0; i < cycle.size(); ++i) back.push_back(tab(/*shift=*/true));
  std::vector<std::string> want(cycle.rbegin(), cycle.rend());
  EXPECT_EQ(back, want);
  EXPECT_TRUE(actions.calls.empty());  // moving presses nothing
}

TEST_F(Keyboard, EnterAndSpacePressTheFocusedButtonAndEnterInAFieldKeepsItsMeaning) {
  ui.settle(draw);
  for (int i = 0; i < 7; ++i) tab();
  ASSERT_EQ(marked(), std::vector<std::string>{"INVITE@dee"});
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"party/invite dee"});

  // The add-friend field takes typing as soon as the focus reaches it; Enter sends.
  tab();
  ASSERT_EQ(tab(), "Add a friend by name");
  ui.type_text("zoe", draw);
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls.back(), "friends/request zoe");
  EXPECT_EQ(state.friend_name, "");

  // Space on a button presses it; Space typed into a field is text.
  ASSERT_EQ(tab(), "ADD");
  ASSERT_EQ(tab(), "SOLO");
  ASSERT_EQ(tab(), "HOST");
  ui.press_key(ImGuiKey_Space, draw);
  EXPECT_EQ(actions.calls.back(), "play_host");
  ASSERT_EQ(tab(), "JOIN");
  ASSERT_EQ(tab(), "Friend's address");
  state.address_text.clear();
  ui.type_text("host.example 7000", draw);
  ui.press_key(ImGuiKey_Space, draw);
  EXPECT_EQ(state.address_text, "host.example 7000");
  EXPECT_EQ(actions.calls.back(), "play_host");
  ui.press_key(ImGuiKey_Enter, draw);  // Enter in the address field joins
  EXPECT_EQ(actions.calls.back(), "play_join host.example 7000");
}

TEST_F(Keyboard, SignedOutTheFormComesFirstAndSignsInByKeyboard) {
  snap = FrameSnapshot{};
  snap.update = Failed{"The release server could not be reached."};
  snap.update_running = false;
  ui.settle(draw);
  ASSERT_EQ(tab(), "Name");
  ui.type_text("ada", draw);
  ASSERT_EQ(tab(), "Password");
  ui.type_text("secret", draw);
  // SIGN IN and CREATE ACCOUNT are enabled now; SOLO, HOST and JOIN wait for the game.
  EXPECT_EQ(tab(), "SIGN IN");
  EXPECT_EQ(tab(), "CREATE ACCOUNT");
  EXPECT_EQ(tab(), "RETRY");
  EXPECT_EQ(tab(), "Name");
  EXPECT_EQ(tab(true), "RETRY");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"retry_update"});
  EXPECT_EQ(tab(), "Name");
  EXPECT_EQ(tab(), "Password");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls.back(), "sign_in ada|secret|sign-in");

  // Signed in, the friends list takes the form's place: Tab goes on from its first control,
  // and a row answered later leaves Tab at the row now in its place.
  snap.shared.session = Session{"ada", "tok"};
  snap.shared.lobby.requests_in = {"cy", "dee"};
  ui.settle(draw);
  EXPECT_EQ(tab(), "SIGN OUT@ada");
  EXPECT_EQ(tab(), "ACCEPT@cy");
  snap.shared.lobby.requests_in = {"dee"};
  ui.settle(draw);
  EXPECT_EQ(tab(), "ACCEPT@dee");
}

TEST_F(Keyboard, TheMarkShowsOnlyWhileTheKeyboardMovedTheFocus) {
  ui.settle(draw);
  ASSERT_EQ(tab(), "SIGN OUT@me");
  // A click takes the focus without a mark; Tab goes on from the clicked control.
  ASSERT_TRUE(ui.click_item("SOLO", draw));
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"clear_play_error", "play_solo"}));
  EXPECT_TRUE(marked().empty()) << ui.dump();
  EXPECT_EQ(tab(), "HOST");
  // Only the control that has the focus carries it.
  EXPECT_EQ(marked(), std::vector<std::string>{"HOST"});
}

}  // namespace
}  // namespace kestrune
