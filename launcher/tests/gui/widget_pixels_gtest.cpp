// The panel widgets rendered by the real OpenGL renderer into a real window, read back
// pixel by pixel: 1-px borders cover exactly one pixel column or row in the stroke colour
// with the fill beside them, whatever fractional position the layout gives the widget, and
// the keyboard's focus mark is a 2-px accent ring standing 2 px off the control.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "main/panel_rows.h"
#include "main/widgets.h"
#include "style/fonts.h"
#include "style/palette.h"
#include "style/theme.h"

namespace kestrune {
namespace {

constexpr int kWidth = 480, kHeight = 200;
constexpr ImU32 kClear = IM_COL32(8, 10, 18, 255);

struct Rgb {
  int r, g, b;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << c.r << "," << c.g << "," << c.b; }

// `over` blended onto `under` as the renderer blends (straight alpha).
Rgb blend(ImU32 over, Rgb under) {
  const float a = static_cast<float>((over >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
  auto ch = [a](ImU32 c, int shift, int u) {
    return static_cast<int>(std::lround(static_cast<float>((c >> shift) & 0xFF) * a + static_cast<float>(u) * (1 - a)));
  };
  return {ch(over, IM_COL32_R_SHIFT, under.r), ch(over, IM_COL32_G_SHIFT, under.g), ch(over, IM_COL32_B_SHIFT, under.b)};
}

// Equal but for the blending's rounding.
bool same_colour(Rgb a, Rgb b) { return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2; }

class WidgetPixels : public testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
#endif
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("widget pixels", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    gl_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(gl_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, gl_);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    ui::build_fonts(1.0f);
    ui::install_theme();
    ui::set_item_recording(true);
  }

  void TearDown() override {
    if (gl_) {
      ui::set_item_recording(false);
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
      SDL_GL_DeleteContext(gl_);
    }
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  // One frame of `draw` with the pointer away and `key` (if any) down; reads the back buffer.
  void frame(const std::function<void()>& draw, int key = -1) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (bool& down : io.MouseDown) down = false;
    for (int k : {ImGuiKey_Tab, ImGuiKey_Enter, ImGuiKey_Space}) io.KeysDown[io.KeyMap[k]] = (k == key);
    ui::clear_recorded_items();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("##pixels", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    draw();
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(8 / 255.0f, 10 / 255.0f, 18 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    pixels_.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    SDL_GL_SwapWindow(window_);
  }

  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + static_cast<std::size_t>(x)) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }

  ui::DrawnItem item(const std::string& label) const {
    for (const auto& i : ui::recorded_items())
      if (i.label == label) return i;
    ADD_FAILURE() << "no " << label;
    return {};
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  std::vector<unsigned char> pixels_;
};

// Across each edge of the widget, on its middle row and column: the pixel outside is the
// background, the edge pixel the stroke over the fill, the one inside the fill.
void expect_crisp_border(const std::function<Rgb(int, int)>& px, const ui::DrawnItem& item, ImU32 fill, ImU32 stroke) {
  const int x0 = static_cast<int>(std::lround(item.min.x)), x1 = static_cast<int>(std::lround(item.max.x));
  const int y0 = static_cast<int>(std::lround(item.min.y)), y1 = static_cast<int>(std::lround(item.max.y));
  const int my = (y0 + y1) / 2, mx = x0 + 6;  // clear of the label
  const Rgb bg{8, 10, 18};
  const Rgb inside = blend(fill, bg), edge = blend(stroke, inside);
  struct Probe {
    const char* where;
    int out_x, out_y, edge_x, edge_y, in_x, in_y;
  } probes[] = {
      {"left", x0 - 1, my, x0, my, x0 + 1, my},
      {"right", x1, my, x1 - 1, my, x1 - 2, my},
      {"top", mx, y0 - 1, mx, y0, mx, y0 + 1},
      {"bottom", mx, y1, mx, y1 - 1, mx, y1 - 2},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(item.label + " " + p.where);
    EXPECT_TRUE(same_colour(px(p.out_x, p.out_y), bg)) << px(p.out_x, p.out_y) << " want " << bg;
    EXPECT_TRUE(same_colour(px(p.edge_x, p.edge_y), edge)) << px(p.edge_x, p.edge_y) << " want " << edge;
    EXPECT_TRUE(same_colour(px(p.in_x, p.in_y), inside)) << px(p.in_x, p.in_y) << " want " << inside;
  }
}

TEST_F(WidgetPixels, OnePixelBordersCoverOnePixel) {
  std::string text;
  auto draw = [&] {
    // Fractional positions, as right-aligned rows and centred rows produce them.
    ImGui::SetCursorScreenPos(ImVec2(20.4f, 20.6f));
    ui::action_button("SECONDARY", false, ImVec2(120, 34));
    ImGui::SetCursorScreenPos(ImVec2(170.5f, 20.0f));
    ui::action_button("PRIMARY", true, ImVec2(120, 34));
    ImGui::SetCursorScreenPos(ImVec2(320.0f, 20.3f));
    ui::framed_button("\xC3\x97", ImVec2(36, 28));
    ImGui::SetCursorScreenPos(ImVec2(20.0f, 90.0f));
    ui::text_field("##f", text, "Name", 200, 34);
  };
  for (int i = 0; i < 3; ++i) frame(draw);
  auto px = [this](int x, int y) { return at(x, y); };
  expect_crisp_border(px, item("SECONDARY"), ui::kSecondaryFill, ui::kSecondaryStroke);
  expect_crisp_border(px, item("PRIMARY"), ui::kPrimaryFill, ui::ColorAccent);
  expect_crisp_border(px, item("\xC3\x97"), ui::ColorSurface, ui::ColorEdge);
  expect_crisp_border(px, item("Name"), ui::ColorSurface, ui::ColorEdge);
}

// The ring stands 2 px off the control, so on a control bordered in the accent itself (a
// primary button) it still reads as a ring and not as a thicker border.
TEST_F(WidgetPixels, FocusMarkIsATwoPixelAccentRingApartFromTheControl) {
  struct Case {
    const char* label;
    bool primary;
    ImU32 fill, stroke;
  } cases[] = {
      {"FOCUS", false, ui::kSecondaryFill, ui::kSecondaryStroke},
      {"PLAY", true, ui::kPrimaryFill, ui::ColorAccent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The button sits on the left edge of a panel area, whose clipping would cut the mark.
    auto draw = [&] {
      const ImVec2 min(40, 40), max(300, 120);
      ui::begin_area("##area", min, max, false);
      ImGui::SetCursorScreenPos(min);
      ui::action_button(c.label, c.primary, ImVec2(120, 34));
      ui::end_area();
    };
    for (int i = 0; i < 3; ++i) frame(draw);
    const ui::DrawnItem before = item(c.label);
    ASSERT_FALSE(before.focus_mark);
    frame(draw, ImGuiKey_Tab);
    frame(draw);
    const ui::DrawnItem b = item(c.label);
    ASSERT_TRUE(b.focus_mark);

    const int x0 = static_cast<int>(std::lround(b.min.x)), x1 = static_cast<int>(std::lround(b.max.x));
    const int y0 = static_cast<int>(std::lround(b.min.y)), y1 = static_cast<int>(std::lround(b.max.y));
    const int my = (y0 + y1) / 2, mx = x0 + 8;
    const Rgb accent{26, 217, 255}, bg{8, 10, 18};
    const Rgb edge = blend(c.stroke, blend(c.fill, bg));
    struct Probe {
      const char* where;
      int x, y;
      Rgb want;
    } probes[] = {
        {"left edge", x0, my, edge},           {"left, gap", x0 - 1, my, bg},       {"left, gap 2", x0 - 2, my, bg},
        {"left, ring", x0 - 3, my, accent},    {"left, ring 2", x0 - 4, my, accent}, {"left, past", x0 - 5, my, bg},
        {"right edge", x1 - 1, my, edge},      {"right, gap", x1, my, bg},          {"right, ring", x1 + 2, my, accent},
        {"right, ring 2", x1 + 3, my, accent}, {"right, past", x1 + 4, my, bg},
        {"top, gap", mx, y0 - 2, bg},          {"top, ring", mx, y0 - 3, accent},   {"top, past", mx, y0 - 5, bg},
        {"bottom, gap", mx, y1 + 1, bg},       {"bottom, ring", mx, y1 + 3, accent}, {"bottom, past", mx, y1 + 4, bg},
    };
    for (const Probe& p : probes)
      EXPECT_TRUE(same_colour(at(p.x, p.y), p.want)) << p.where << ": " << at(p.x, p.y) << " want " << p.want;
  }
}

}  // namespace
}  // namespace kestrune
