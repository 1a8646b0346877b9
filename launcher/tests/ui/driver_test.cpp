// The headless driver moves the pointer, clicks and types through real ImGui frames.
#include <gtest/gtest.h>

#include "main/widgets.h"
#include "support/ui_driver.h"

namespace kestrune {
namespace {

TEST(UiDriver, ClicksAButtonAndTypesIntoAField) {
  test::UiDriver ui;
  int clicks = 0;
  std::string text;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ui::action_button("PRESS", true, ImVec2(80, 24))) ++clicks;
    ui::text_field("##f", text, "Name", 200, 34);
    ImGui::End();
  };
  ui.settle(draw);
  ASSERT_TRUE(ui.has_text("PRESS")) << ui.dump();
  ASSERT_TRUE(ui.click_item("PRESS", draw));
  EXPECT_EQ(clicks, 1);

  ASSERT_TRUE(ui.click_item("Name", draw));
  ui.type_text("ada", draw);
  EXPECT_EQ(text, "ada");
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace kestrune
