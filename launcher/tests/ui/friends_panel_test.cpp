// The friends panel through real ImGui frames: the caption count, who can be invited, the
// outgoing rows, the context menu, SIGN OUT and the add-friend row.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "main/frame_snapshot.h"
#include "main/launcher_app.h"
#include "main/panels.h"
#include "main/ui_state.h"
#include "style/palette.h"
#include "support/panel_host.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

using test::RecordingActions;

Friend pal(std::string name, FriendStatus status) { return Friend{std::move(name), status}; }

using FriendsFixture = test::SignedInColumn;

TEST_F(FriendsFixture, CaptionCountsEveryoneNotOffline) {
  struct Case {
    std::vector<Friend> friends;
    const char* caption;
  } cases[] = {
      {{}, "FRIENDS  \u00B7  0 ONLINE"},
      {{pal("a", FriendStatus::Offline)}, "FRIENDS  \u00B7  0 ONLINE"},
      {{pal("a", FriendStatus::Online), pal("b", FriendStatus::InGame), pal("c", FriendStatus::InParty),
        pal("d", FriendStatus::Offline)},
       "FRIENDS  \u00B7  3 ONLINE"},
  };
  for (const Case& c : cases) {
    snap.shared.lobby.friends = c.friends;
    ui.settle(draw);
    EXPECT_TRUE(ui.has_text(c.caption)) << ui.dump();
  }
}

TEST_F(FriendsFixture, InviteIsOfferedOnlyToAvailableFriendsOutsideAFullPartyAndGame) {
  const Party duo{"me", {"me", "pal"}};
  Party full{"me", {"me"}};
  for (int i = 1; i < 8; ++i) full.members.push_back("m" + std::to_string(i));
  struct Case {
    const char* what;
    FriendStatus status;
    std::optional<Party> party;
    bool game_running;
    const char* text;  // shown instead of INVITE; nullptr when INVITE shows
  } cases[] = {
      {"online, no party", FriendStatus::Online, std::nullopt, false, nullptr},
      {"online, already in my party", FriendStatus::Online, duo, false, "in your party"},
      {"in_party, in my party", FriendStatus::InParty, duo, false, "in your party"},
      {"in_party elsewhere", FriendStatus::InParty, Party{"me", {"me", "x"}}, false, nullptr},
      {"in_party elsewhere, no party of mine", FriendStatus::InParty, std::nullopt, false, nullptr},
      {"online, my party has 8", FriendStatus::Online, full, false, "online"},
      {"online, game running", FriendStatus::Online, std::nullopt, true, "online"},
      {"in_party elsewhere, game running", FriendStatus::InParty, std::nullopt, true, "in a party"},
      {"in_game", FriendStatus::InGame, std::nullopt, false, "in game"},
      {"offline", FriendStatus::Offline, std::nullopt, false, "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snap.shared.lobby.friends = {pal("pal", c.status)};
    snap.shared.lobby.party = c.party;
    snap.shared.play.reset();
    if (c.game_running) snap.shared.play = PlayStatus{What::PlayingSolo, What::GameRunning, {}};
    actions.calls.clear();
    ui.settle(draw);
    auto invite = test::in_row_of(ui, "pal", "INVITE");
    if (c.text) {
      EXPECT_FALSE(invite) << ui.dump();
      EXPECT_TRUE(test::in_row_of(ui, "pal", c.text)) << ui.dump();
    } else {
      ASSERT_TRUE(invite) << ui.dump();
      ui.click(test::centre(*invite), draw);
      EXPECT_EQ(actions.calls, std::vector<std::string>{"party/invite pal"});
    }
  }
}

TEST_F(FriendsFixture, RowPartsSitInsetAndCentredInTheirRow) {
  snap.shared.lobby.friends = {pal("amy", FriendStatus::Online), pal("bob", FriendStatus::Offline)};
  ui.settle(draw);
  auto invite = test::in_row_of(ui, "amy", "INVITE");
  auto amy = ui.find("amy"), bob = ui.find("bob"), status = ui.find("offline");
  ASSERT_TRUE(invite && amy && bob && status) << ui.dump();
  EXPECT_FLOAT_EQ(bob->min.y - amy->min.y, 32.0f);  // one row each
  EXPECT_FLOAT_EQ(invite->max.x, test::kListMax.x - 8.0f);
  EXPECT_FLOAT_EQ(status->max.x, test::kListMax.x - 8.0f);
  // Name (16 high) and button (24 high) share the row's middle line.
  EXPECT_FLOAT_EQ((invite->min.y + invite->max.y) / 2, (amy->min.y + amy->max.y) / 2);
  // Dot cell, 8 px gap, then the name, inset 8 px from the left.
  EXPECT_FLOAT_EQ(amy->min.x, test::kColumnMin.x + 8.0f + 8.0f + 8.0f);
}

TEST_F(FriendsFixture, RowsKeepTheSnapshotOrder) {
  snap.shared.lobby.friends = {pal("zed", FriendStatus::Offline), pal("amy", FriendStatus::Online),
                  pal("kai", FriendStatus::InGame)};
  ui.settle(draw);
  auto zed = ui.find("zed"), amy = ui.find("amy"), kai = ui.find("kai");
  ASSERT_TRUE(zed && amy && kai) << ui.dump();
  EXPECT_LT(zed->min.y, amy->min.y);
  EXPECT_LT(amy->min.y, kai->min.y);
}

TEST_F(FriendsFixture, EmptyListHintGivesWayToAnOutgoingRequest) {
  const std::string hint = "No friends yet. Add one by name below.";
  ui.settle(draw);
  EXPECT_TRUE(ui.has_text(hint)) << ui.dump();
  EXPECT_TRUE(ui.has_text("FRIENDS  \u00B7  0 ONLINE"));

  snap.shared.lobby.requests_out = {"bob"};
  ui.settle(draw);
  EXPECT_FALSE(ui.has_text(hint)) << ui.dump();
  EXPECT_TRUE(test::in_row_of(ui, "bob", "asked")) << ui.dump();
  auto take_back = test::in_row_of(ui, "bob", "\u00D7");
  ASSERT_TRUE(take_back) << ui.dump();
  ui.click(test::centre(*take_back), draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"friends/remove bob"});
}

TEST_F(FriendsFixture, RightClickOffersRemoveFriend) {
  snap.shared.lobby.friends = {pal("amy", FriendStatus::Offline), pal("bob", FriendStatus::Offline)};
  ui.settle(draw);
  auto bob = ui.find("bob");
  ASSERT_TRUE(bob) << ui.dump();
  ui.move_mouse(test::centre(*bob), draw);
  EXPECT_TRUE(ui.has_text("Right-click for more")) << ui.dump();

  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Escape closes the menu untouched.
  ui.click(test::centre(*bob), draw, ImGuiMouseButton_Right);
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  ui.press_key(ImGuiKey_Escape, draw);
  EXPECT_EQ(g.OpenPopupStack.Size, 0);

  ui.click(test::centre(*bob), draw, ImGuiMouseButton_Right);
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  ImGuiWindow* menu = g.OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(actions.calls.empty());
  // The menu's one item sits at its top-left, inside the window padding.
  ui.click(ImVec2(menu->Pos.x + g.Style.WindowPadding.x + 4, menu->Pos.y + g.Style.WindowPadding.y + 4), draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"friends/remove bob"});
  EXPECT_EQ(g.OpenPopupStack.Size, 0);
}

// The row's hint shows wherever the pointer rests on the row, and covers none of the
// controls: not the row's INVITE, not those of the rows below.
TEST_F(FriendsFixture, TheRowsHintCoversNoControl) {
  snap.shared.lobby.friends = {pal("amy", FriendStatus::Online), pal("bob", FriendStatus::Online),
                               pal("cy", FriendStatus::Online)};
  ui.settle(draw);
  auto amy = ui.find("amy"), invite = test::in_row_of(ui, "amy", "INVITE");
  ASSERT_TRUE(amy && invite) << ui.dump();
  const float y = (amy->min.y + amy->max.y) * 0.5f;
  for (float x : {amy->min.x + 2.0f, (amy->max.x + invite->min.x) * 0.5f, invite->min.x - 6.0f}) {
    SCOPED_TRACE(x);
    ui.move_mouse(ImVec2(x, y), draw);
    ui.settle(draw, 40);  // the toolkit's tooltip delay
    ASSERT_TRUE(ui.has_text("Right-click for more")) << ui.dump();
    ImGuiWindow* tip = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w;
    ASSERT_NE(tip, nullptr);
    const ImRect shown(tip->Pos, ImVec2(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y));
    EXPECT_GE(shown.Min.x, 0.0f);
    for (const ui::DrawnItem& item : ui.items()) {
      if (item.kind == ui::DrawnItem::Kind::Text) continue;
      EXPECT_FALSE(shown.Overlaps(ImRect(item.min, item.max))) << item.label << " under the hint";
    }
  }
}

TEST_F(FriendsFixture, ButtonsExplainThemselves) {
  snap.shared.lobby.friends = {pal("amy", FriendStatus::Online)};
  snap.shared.lobby.requests_out = {"bob"};
  ui.settle(draw);
  struct Case {
    const char* row;
    const char* button;
    const char* tip;
  } cases[] = {{"amy", "INVITE", "Invite to your party"}, {"bob", "\u00D7", "Take the request back"}};
  for (const Case& c : cases) {
    auto button = test::in_row_of(ui, c.row, c.button);
    ASSERT_TRUE(button) << ui.dump();
    ui.move_mouse(test::centre(*button), draw);
    EXPECT_TRUE(ui.has_text(c.tip)) << ui.dump();
  }
}

TEST_F(FriendsFixture, LongListScrollsUnderAFixedHeaderAndAddRow) {
  for (int i = 0; i < 30; ++i) snap.shared.lobby.friends.push_back(pal("f" + std::to_string(i), FriendStatus::Offline));
  ui.settle(draw);
  auto header = ui.find("SIGN OUT"), first = ui.find("f0"), field = ui.find("Add a friend by name");
  ASSERT_TRUE(header && first && field) << ui.dump();
  EXPECT_FLOAT_EQ(field->min.y, test::kAddMin.y + 8.0f);

  ImGui::GetIO().MousePos = test::centre(*first);
  ImGui::GetIO().MouseWheel = -3.0f;
  ui.frame(draw);
  ImGui::GetIO().MouseWheel = 0.0f;
  ui.settle(draw);
  EXPECT_LT(ui.find("f0")->min.y, first->min.y);
  EXPECT_FLOAT_EQ(ui.find("SIGN OUT")->min.y, header->min.y);
  EXPECT_FLOAT_EQ(ui.find("Add a friend by name")->min.y, field->min.y);
}

TEST_F(FriendsFixture, HeaderSignsOutAndWarnsWhileTheLobbyIsUnreachable) {
  const std::string warning = "Lobby not reached. Trying again.";
  ui.settle(draw);
  EXPECT_TRUE(ui.has_text("me")) << ui.dump();
  EXPECT_FALSE(ui.has_text(warning));
  snap.shared.reachable = false;
  ui.settle(draw);
  auto line = ui.find(warning);
  ASSERT_TRUE(line) << ui.dump();
  EXPECT_GE(line->min.y, ui.find("SIGN OUT")->max.y);
  EXPECT_LE(line->max.y, ui.find("FRIENDS  \u00B7  0 ONLINE")->min.y);
  ASSERT_TRUE(ui.click_item("SIGN OUT", draw));
  EXPECT_EQ(actions.calls, std::vector<std::string>{"sign_out"});
}

TEST_F(FriendsFixture, AddSendsTheTrimmedNameAndIgnoresBlanks) {
  ui.settle(draw);
  ASSERT_TRUE(ui.click_item("Add a friend by name", draw));
  ui.type_text("   ", draw);
  ASSERT_TRUE(ui.click_item("ADD", draw));
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(state.friend_name, "   ");

  state.friend_name = "\u00A0 bob \u3000";
  ui.settle(draw);
  ASSERT_TRUE(ui.click_item("ADD", draw));
  EXPECT_EQ(actions.calls, std::vector<std::string>{"friends/request bob"});
  EXPECT_EQ(state.friend_name, "");
}

TEST_F(FriendsFixture, EnterInTheAddFieldSends) {
  ui.settle(draw);
  ASSERT_TRUE(ui.click_item("Add a friend by name", draw));
  ui.type_text("carol", draw);
  EXPECT_TRUE(actions.calls.empty());
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"friends/request carol"});
  EXPECT_EQ(state.friend_name, "");
}

TEST_F(FriendsFixture, ErrorLineSitsInTheAddFriendArea) {
  snap.shared.error = lobby_refused("That player does not exist.");
  ui.settle(draw);
  auto error = ui.find("That player does not exist.");
  ASSERT_TRUE(error) << ui.dump();
  EXPECT_GE(error->min.y, ui.find("ADD")->max.y);
  EXPECT_LE(error->max.y, test::kColumnMax.y + 1);
}

TEST_F(FriendsFixture, RowsOfOneNameEachWork) {
  snap.shared.lobby.friends = {pal("twin", FriendStatus::Online), pal("twin", FriendStatus::Online)};
  snap.shared.lobby.requests_out = {"echo", "echo"};
  ui.settle(draw);
  for (const char* button : {"INVITE", "\u00D7"}) {
    auto buttons = test::all_with_label(ui, button);
    ASSERT_EQ(buttons.size(), 2u) << ui.dump();
    for (const auto& b : buttons) ui.click(test::centre(b), draw);
  }
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"party/invite twin", "party/invite twin", "friends/remove echo",
                                                     "friends/remove echo"}));

  // The second row's menu is its own.
  actions.calls.clear();
  auto second = test::all_with_label(ui, "twin")[1];
  ui.click(test::centre(second), draw, ImGuiMouseButton_Right);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_EQ(g.OpenPopupStack.Size, 1);
  ImGuiWindow* menu = g.OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  ui.click(ImVec2(menu->Pos.x + g.Style.WindowPadding.x + 4, menu->Pos.y + g.Style.WindowPadding.y + 4), draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"friends/remove twin"});
}

// A job's new snapshot, drawn for as many frames as input gets and no more, shows the list
// settled: the toolkit measures scrolling and the scroll bar from the frame before.
TEST_F(FriendsFixture, ListChangesShowSettledWithoutInput) {
  auto online = [](int n) {
    std::vector<Friend> out;
    for (int i = 0; i < n; ++i) out.push_back(pal("f" + std::to_string(i), FriendStatus::Online));
    return out;
  };
  snap.shared.lobby.friends = online(3);
  ui.settle(draw);
  const float full_width_end = test::all_with_label(ui, "INVITE").front().max.x;
  EXPECT_FLOAT_EQ(full_width_end, test::kListMax.x - 8.0f);

  // Grows past its area: the scroll bar takes its room at once.
  snap.shared.lobby.friends = online(40);
  ui.settle(draw, kFramesToSettle);
  const float with_bar_end = test::all_with_label(ui, "INVITE").front().max.x;
  EXPECT_NEAR(with_bar_end, full_width_end - ImGui::GetStyle().ScrollbarSize, 1.0f);

  // Scrolled to its end, then shrinks to three rows: they show, at the top.
  ImGui::GetIO().MousePos = test::centre(*ui.find("f0"));
  ImGui::GetIO().MouseWheel = -100.0f;
  ui.frame(draw);
  ImGui::GetIO().MouseWheel = 0.0f;
  ui.settle(draw);
  ASSERT_LT(ui.find("f0")->max.y, test::kColumnMin.y) << "the list did not scroll";
  snap.shared.lobby.friends = online(3);
  ui.settle(draw, kFramesToSettle);
  for (const char* name : {"f0", "f1", "f2"}) {
    auto row = ui.find(name);
    ASSERT_TRUE(row) << ui.dump();
    EXPECT_GT(row->min.y, ui.find("SIGN OUT")->max.y) << name;
    EXPECT_LT(row->max.y, test::kListMax.y) << name;
  }
  EXPECT_FLOAT_EQ(test::all_with_label(ui, "INVITE").front().max.x, full_width_end);
}

TEST_F(FriendsFixture, TabBringsTheFocusedRowIntoView) {
  for (int i = 0; i < 30; ++i) snap.shared.lobby.friends.push_back(pal("f" + std::to_string(i), FriendStatus::Online));
  ui.settle(draw);
  const float top = ui.find("SIGN OUT")->max.y;
  ui.press_key(ImGuiKey_Tab, draw);  // SIGN OUT
  for (int i = 0; i < 30; ++i) {
    ui.press_key(ImGuiKey_Tab, draw);
    std::optional<ui::DrawnItem> focused;
    for (const auto& item : ui.items())
      if (item.focus_mark) focused = item;
    ASSERT_TRUE(focused) << i;
    EXPECT_EQ(focused->label, "INVITE");
    EXPECT_GE(focused->min.y, top) << i;
    EXPECT_LE(focused->max.y, test::kListMax.y) << i;
  }
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"party/invite f29"});
}

TEST_F(FriendsFixture, ALongRefusalShowsWholeLinesAndAllOfItOnHover) {
  std::string refusal;
  for (int i = 0; i < 12; ++i) refusal += "That name is not allowed here for a reason. ";
  snap.shared.error = lobby_refused(refusal);
  ui.settle(draw);
  const auto lines = test::all_in_color(ui, ui::kErrorRed);
  ASSERT_GE(lines.size(), 2u) << ui.dump();
  for (const auto& l : lines) {
    EXPECT_GE(l.min.y, ui.find("ADD")->max.y);
    EXPECT_LE(l.max.y, test::kColumnMax.y + 1) << l.label;
  }
  EXPECT_TRUE(lines.back().label.ends_with("\xE2\x80\xA6")) << lines.back().label;
  EXPECT_FALSE(ui.has_text(refusal));
  ui.move_mouse(test::centre(lines.front()), draw);
  EXPECT_TRUE(ui.has_text(refusal)) << ui.dump();
}

}  // namespace
}  // namespace kestrune
