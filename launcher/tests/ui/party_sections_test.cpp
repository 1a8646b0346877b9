// The party, invite and request sections inside the friends panel: caption count, LEADER,
// what each button sends, JOIN while a game runs, and the order of the sections.
#include <gtest/gtest.h>

#include "main/frame_snapshot.h"
#include "main/panels.h"
#include "main/ui_state.h"
#include "support/panel_host.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

using test::RecordingActions;

struct PartyFixture : test::SignedInColumn {
  // The labels of the recorded items in drawing order, from the first one that is `from`.
  std::vector<std::string> labels_from(std::string_view from) {
    std::vector<std::string> out;
    bool on = false;
    for (const auto& i : ui.items()) {
      on = on || i.label == from;
      if (on) out.push_back(i.label);
    }
    return out;
  }

  void click_in_row(std::string_view name, std::string_view label) {
    auto item = test::in_row_of(ui, name, label);
    ASSERT_TRUE(item) << label << " in the row of " << name << ": " << ui.dump();
    ui.click(test::centre(*item), draw);
  }
};

TEST_F(PartyFixture, FullPartyCaptionAndLeaderMarkOnTheExactName) {
  snap.shared.lobby.party = Party{"Ada", {"ada", "Ada", "Ada ", "b", "c", "d", "e", "f"}};
  ui.settle(draw);
  EXPECT_TRUE(ui.has_text("PARTY  \u00B7  8 OF 8")) << ui.dump();
  auto leaders = test::all_with_label(ui, "LEADER");
  ASSERT_EQ(leaders.size(), 1u) << ui.dump();
  EXPECT_TRUE(test::in_row_of(ui, "Ada", "LEADER")) << ui.dump();
  EXPECT_FALSE(test::in_row_of(ui, "ada", "LEADER"));

  ASSERT_TRUE(ui.click_item("LEAVE PARTY", draw));
  EXPECT_EQ(actions.calls, std::vector<std::string>{"party/leave"});
}

TEST_F(PartyFixture, JoinIsDisabledWhileAGameRunsButDeclineStillWorks) {
  snap.shared.lobby.invites = {"lead"};
  snap.shared.play = PlayStatus{What::PlayingSolo, What::GameRunning, {}};
  ui.settle(draw);
  auto join = test::in_row_of(ui, "lead", "JOIN");
  ASSERT_TRUE(join) << ui.dump();
  EXPECT_FALSE(join->enabled);
  ui.click(test::centre(*join), draw);
  EXPECT_TRUE(actions.calls.empty());
  ui.move_mouse(test::centre(*test::in_row_of(ui, "lead", "\u00D7")), draw);
  EXPECT_TRUE(ui.has_text("Decline")) << ui.dump();
  click_in_row("lead", "\u00D7");
  EXPECT_EQ(actions.calls, std::vector<std::string>{"party/decline lead"});

  actions.calls.clear();
  snap.shared.play.reset();
  ui.settle(draw);
  EXPECT_TRUE(test::in_row_of(ui, "lead", "JOIN")->enabled);
  click_in_row("lead", "JOIN");
  EXPECT_EQ(actions.calls, std::vector<std::string>{"party/join lead"});
}

TEST_F(PartyFixture, RequestRowsAcceptAndDecline) {
  snap.shared.lobby.requests_in = {"ann", "ben"};
  snap.shared.play = PlayStatus{What::PlayingSolo, What::GameRunning, {}};  // ACCEPT does not care
  ui.settle(draw);
  EXPECT_TRUE(ui.has_text("FRIEND REQUESTS")) << ui.dump();
  click_in_row("ben", "ACCEPT");
  click_in_row("ann", "\u00D7");
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"friends/accept ben", "friends/remove ann"}));
}

TEST_F(PartyFixture, SectionsComeInOrderAndVanishWhenEmpty) {
  ui.settle(draw);
  // Nothing but the header before the friends caption.
  auto head = labels_from("SIGN OUT");
  ASSERT_GE(head.size(), 3u) << ui.dump();
  EXPECT_EQ(head[1], "me");
  EXPECT_EQ(head[2], "FRIENDS  \u00B7  0 ONLINE");
  EXPECT_FALSE(ui.has_text("PARTY INVITES"));
  EXPECT_FALSE(ui.has_text("FRIEND REQUESTS"));

  snap.shared.lobby.party = Party{"me", {"me"}};
  snap.shared.lobby.invites = {"lead"};
  snap.shared.lobby.requests_in = {"ann"};
  ui.settle(draw);
  float party = ui.find("PARTY  \u00B7  1 OF 8")->min.y;
  float invites = ui.find("PARTY INVITES")->min.y;
  float requests = ui.find("FRIEND REQUESTS")->min.y;
  float friends = ui.find("FRIENDS  \u00B7  0 ONLINE")->min.y;
  EXPECT_LT(party, invites);
  EXPECT_LT(invites, requests);
  EXPECT_LT(requests, friends);
}

TEST_F(PartyFixture, RowsOfOneNameEachAnswer) {
  snap.shared.lobby.invites = {"twin", "twin"};
  snap.shared.lobby.requests_in = {"twin", "twin"};
  ui.settle(draw);
  struct Case {
    const char* button;
    const char* call;
  } cases[] = {{"JOIN", "party/join twin"}, {"ACCEPT", "friends/accept twin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    actions.calls.clear();
    auto buttons = test::all_with_label(ui, c.button);
    ASSERT_EQ(buttons.size(), 2u) << ui.dump();
    for (const auto& b : buttons) ui.click(test::centre(b), draw);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{c.call, c.call}));
  }
  // The four "×" of the two sections, top to bottom.
  actions.calls.clear();
  auto declines = test::all_with_label(ui, "\u00D7");
  ASSERT_EQ(declines.size(), 4u) << ui.dump();
  for (const auto& b : declines) ui.click(test::centre(b), draw);
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"party/decline twin", "party/decline twin",
                                                     "friends/remove twin", "friends/remove twin"}));
}

}  // namespace
}  // namespace kestrune
