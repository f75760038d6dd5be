// The text link drawn without back ends: its look while hovered and not,
// its tooltip and cursor, and the address it opens on a click.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/text_link.h"
#include "support/imgui_headless.h"

namespace {

// record() has no argument for user data, so the opened addresses collect in a global that SetUp
// empties for each test.
std::vector<std::string> g_opened;
int record(const char* url) {
  g_opened.emplace_back(url);
  return 0;
}

class TextLink : public testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    text_link_set_opener(record);
    launcher_theme_for_game(&theme_, nullptr);
  }
  void TearDown() override { text_link_set_opener(nullptr); }
  // The item rectangle, draw list and cursor belong to the frame being built, so they are read
  // inside it, right after the link.
  void draw() {
    ui_.frame([&] {
      ImGui::SetCursorPos(ImVec2(20, 20));
      clicked_ = text_link(label_, url_, &theme_);
      rect_min_ = ImGui::GetItemRectMin();
      rect_max_ = ImGui::GetItemRectMax();
      const ImDrawList* dl = ImGui::GetWindowDrawList();
      // This is the window's vertex count; an underline shows up as a larger number.
      lines_ = dl->VtxBuffer.Size;
      const ImU32 accent2 = ImGui::ColorConvertFloat4ToU32(
          ImVec4(theme_.accent2.r, theme_.accent2.g, theme_.accent2.b, theme_.accent2.a));
      in_accent2_ = 0;
      for (const ImDrawVert& v : dl->VtxBuffer) in_accent2_ += v.col == accent2;
      cursor_ = ImGui::GetMouseCursor();
    });
  }
  bool tooltip() {
    // ImGui names its tooltip windows this way and keeps them after use, so Active tells a current
    // one from a leftover.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string(w->Name).find("##Tooltip_") == 0) return true;
    return false;
  }

  imgui_test::Headless ui_;
  LauncherTheme theme_;
  const char* label_ = "Open %s##x";
  const char* url_ = "https://example.org/page";
  bool clicked_ = false;
  ImVec2 rect_min_, rect_max_;
  int lines_ = 0;
  int in_accent2_ = 0;
  ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
};

TEST_F(TextLink, HoverUnderlinesShowsTheAddressAndAClickOpensItOnce) {
  ui_.io().MousePos = ImVec2(600, 600);
  draw();
  const int plain = lines_;
  // A glyph is a quad of 4 vertices. The label has 9 visible characters, which makes 36, and the
  // check asks for at least 32.
  EXPECT_GE(in_accent2_, 4 * 8) << "the label's glyphs in accent2";
  EXPECT_FALSE(tooltip());
  EXPECT_EQ(cursor_, ImGuiMouseCursor_Arrow);
  // The label is drawn whole, "%s" and "##" included.
  EXPECT_FLOAT_EQ(rect_max_.x - rect_min_.x, ImGui::CalcTextSize("Open %s##x", nullptr, false).x);

  ui_.io().MousePos = ImVec2(rect_min_.x + 4, rect_min_.y + 4);
  // ImGui picks the hovered window from the frame before, hence two frames.
  draw();
  draw();
  EXPECT_GT(lines_, plain) << "underlined while hovered";
  EXPECT_EQ(cursor_, ImGuiMouseCursor_Hand);
  EXPECT_TRUE(tooltip());
  EXPECT_TRUE(g_opened.empty());

  ui_.io().MouseDown[0] = true;
  // The click is reported on the press; the release that follows must not report or open again.
  draw();
  EXPECT_TRUE(clicked_);
  ui_.io().MouseDown[0] = false;
  draw();
  EXPECT_FALSE(clicked_);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.org/page"});
}

TEST_F(TextLink, ALinkWithoutAnAddressOpensNothing) {
  url_ = nullptr;
  // This first frame is there to learn where the link lies.
  draw();
  ui_.io().MousePos = ImVec2(rect_min_.x + 4, rect_min_.y + 4);
  draw();
  ui_.io().MouseDown[0] = true;
  draw();
  // The click is still reported to the caller, but the opener is not called.
  EXPECT_TRUE(clicked_);
  ui_.io().MouseDown[0] = false;
  draw();
  EXPECT_TRUE(g_opened.empty());
}

}  // namespace
