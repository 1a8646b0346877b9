// The sign-in panel through real ImGui frames: when the buttons are enabled, what Enter and
// the two buttons send, and that the password leaves the buffer at once.
#include <gtest/gtest.h>

#include "main/frame_snapshot.h"
#include "main/panels.h"
#include "main/ui_state.h"
#include "style/palette.h"
#include "support/panel_host.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

using test::RecordingActions;

struct SigninFixture : ::testing::Test {
  test::UiDriver ui;
  FrameSnapshot snap;
  UiState state;
  RecordingActions actions;
  test::UiDriver::Draw draw = [this] {
    test::in_main_window([&] { ui::draw_signin_panel(test::kColumnMin, test::kColumnMax, snap, state, actions); });
  };

  void type_into(const char* hint, std::string_view text) {
    ASSERT_TRUE(ui.click_item(hint, draw)) << ui.dump();
    ui.type_text(text, draw);
  }
  bool enabled(const char* label) {
    auto item = ui.find(label);
    EXPECT_TRUE(item.has_value()) << label << " missing: " << ui.dump();
    return item && item->enabled;
  }
};

TEST_F(SigninFixture, ButtonsFollowCanSubmit) {
  struct Case {
    const char* name;
    const char* password;
    bool signing_in;
    bool enabled;
  } cases[] = {
      {"", "secret", false, false},
      {"   ", "secret", false, false},
      {"\u3000\u00A0\t", "secret", false, false},  // Unicode spaces count as spaces
      {"ada", "", false, false},
      {"ada", "   ", false, true},  // a password of spaces is a password
      {"  ada ", "secret", false, true},
      {"ada", "secret", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "' password '" + c.password + "'");
    state.signin_name = c.name;
    state.signin_password = c.password;
    snap.shared.signing_in = c.signing_in;
    ui.settle(draw);
    const char* first = c.signing_in ? "SIGNING IN" : "SIGN IN";
    EXPECT_EQ(enabled(first), c.enabled);
    EXPECT_EQ(enabled("CREATE ACCOUNT"), c.enabled);
    // A disabled row ignores clicks.
    ui.click_item(first, draw);
    ui.click_item("CREATE ACCOUNT", draw);
    EXPECT_EQ(actions.calls.empty(), !c.enabled);
    actions.calls.clear();
  }
}

TEST_F(SigninFixture, SignInSendsTrimmedNameAndPasswordAsTypedThenEmptiesIt) {
  state.signin_name = " \u00A0ada\u3000";
  state.signin_password = "  pa ss  ";
  ui.settle(draw);
  ASSERT_TRUE(ui.click_item("SIGN IN", draw));
  ASSERT_EQ(actions.calls, std::vector<std::string>{"sign_in ada|  pa ss  |sign-in"});
  EXPECT_EQ(state.signin_password, "");
  EXPECT_EQ(state.signin_name, " \u00A0ada\u3000");  // the name stays for the next attempt
}

TEST_F(SigninFixture, CreateAccountSendsTheCreateFlag) {
  state.signin_name = "ada";
  state.signin_password = "secret";
  ui.settle(draw);
  ASSERT_TRUE(ui.click_item("CREATE ACCOUNT", draw));
  EXPECT_EQ(actions.calls, std::vector<std::string>{"sign_in ada|secret|create"});
  EXPECT_EQ(state.signin_password, "");
}

TEST_F(SigninFixture, EnterInThePasswordFieldSignsInAndNeverCreates) {
  ui.settle(draw);
  type_into("Name", "ada");
  type_into("Password", "secret");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"sign_in ada|secret|sign-in"});
  EXPECT_EQ(state.signin_password, "");
}

TEST_F(SigninFixture, EnterIsIgnoredWithoutANameOrWhileSigningIn) {
  ui.settle(draw);
  type_into("Password", "secret");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(state.signin_password, "secret");

  state.signin_name = "ada";
  snap.shared.signing_in = true;
  ui.settle(draw, 30);  // the next click on the field is not a double click
  type_into("Password", "x");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(state.signin_password, "secretx");  // the fields stay editable
  EXPECT_TRUE(ui.has_text("SIGNING IN")) << ui.dump();
  EXPECT_FALSE(ui.has_text("SIGN IN"));
}

TEST_F(SigninFixture, EnterInTheNameFieldSendsNothing) {
  state.signin_password = "secret";
  ui.settle(draw);
  type_into("Name", "ada");
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(state.signin_name, "ada");
  EXPECT_EQ(state.signin_password, "secret");
}

TEST_F(SigninFixture, TabMovesFromNameToPasswordAndBack) {
  ui.settle(draw);
  type_into("Name", "ada");
  ui.press_key(ImGuiKey_Tab, draw);
  ui.type_text("secret", draw);
  EXPECT_EQ(state.signin_name, "ada");
  EXPECT_EQ(state.signin_password, "secret");
  // Enter after tabbing in counts as Enter in the password field.
  ui.press_key(ImGuiKey_Enter, draw);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"sign_in ada|secret|sign-in"});

  type_into("Password", "x");
  ui.press_key(ImGuiKey_Tab, draw, /*shift=*/true);  // back to the name, selecting its text
  ui.type_text("bo", draw);
  EXPECT_EQ(state.signin_name, "bo");
  EXPECT_EQ(state.signin_password, "x");
}

TEST_F(SigninFixture, FieldsAndButtonsTakeTheColumnWidth) {
  ui.settle(draw);
  const float w = test::kColumnMax.x - test::kColumnMin.x;
  auto name = ui.find("Name"), password = ui.find("Password");
  auto first = ui.find("SIGN IN"), second = ui.find("CREATE ACCOUNT");
  ASSERT_TRUE(name && password && first && second) << ui.dump();
  for (const auto& field : {*name, *password}) {
    EXPECT_FLOAT_EQ(field.min.x, test::kColumnMin.x);
    EXPECT_FLOAT_EQ(field.max.x - field.min.x, w);
    EXPECT_FLOAT_EQ(field.max.y - field.min.y, 34.0f);
  }
  EXPECT_FLOAT_EQ(password->min.y - name->max.y, 8.0f);
  EXPECT_FLOAT_EQ(first->min.y - password->max.y, 16.0f);
  for (const auto& button : {*first, *second}) {
    EXPECT_FLOAT_EQ(button.max.x - button.min.x, (w - 8.0f) / 2.0f);
    EXPECT_FLOAT_EQ(button.max.y - button.min.y, 34.0f);
  }
  EXPECT_FLOAT_EQ(second->min.x - first->max.x, 8.0f);
  EXPECT_FLOAT_EQ(second->max.x, test::kColumnMax.x);
}

TEST_F(SigninFixture, ErrorTextShowsBelowTheButtonsOnlyWhenPresent) {
  ui.settle(draw);
  const std::string message = "That name and password do not match.";
  EXPECT_FALSE(ui.has_text(message));
  snap.shared.error = lobby_refused(message);
  ui.settle(draw);
  auto error = ui.find(message);
  ASSERT_TRUE(error.has_value()) << ui.dump();
  EXPECT_FLOAT_EQ(error->min.y, ui.find("SIGN IN")->max.y + 8.0f);
}

TEST_F(SigninFixture, CreateAccountExplainsItselfEnabledOrNot) {
  const std::string tip = "Makes a new account with this name and password";
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled);
    state.signin_name = filled ? "ada" : "";
    state.signin_password = filled ? "secret" : "";
    ui.move_mouse(ImVec2(0, 0), draw);
    EXPECT_FALSE(ui.has_text(tip));
    auto create = ui.find("CREATE ACCOUNT");
    ASSERT_TRUE(create) << ui.dump();
    EXPECT_EQ(create->enabled, filled);
    ui.move_mouse(test::centre(*create), draw);
    EXPECT_TRUE(ui.has_text(tip)) << ui.dump();
  }
}

TEST_F(SigninFixture, ALongRefusalStaysInWholeLinesInsideTheColumn) {
  std::string refusal;
  for (int i = 0; i < 60; ++i) refusal += "The lobby refused this name for a reason it explains at length. ";
  snap.shared.error = lobby_refused(refusal);
  ui.settle(draw);
  const auto lines = test::all_in_color(ui, ui::kErrorRed);
  ASSERT_GE(lines.size(), 2u) << ui.dump();
  for (const auto& l : lines) EXPECT_LE(l.max.y, test::kColumnMax.y) << l.label;
  EXPECT_GT(lines.back().max.y, test::kColumnMax.y - 14.0f);  // the room is used
  EXPECT_TRUE(lines.back().label.ends_with("\xE2\x80\xA6"));
  ui.move_mouse(test::centre(lines.back()), draw);
  EXPECT_TRUE(ui.has_text(refusal));
}

}  // namespace
}  // namespace kestrune
