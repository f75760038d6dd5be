// The main frame drawn in a Dear ImGui context without back ends, over a
// model a test builds: frames, the text they rendered (ImGui's log), the
// windows they made and the places of the controls the layout gives.
#pragma once
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace frame_test {

class Frame : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    launcher_theme_for_game(&theme_, nullptr);
    g_th = &theme_;
  }
  void TearDown() override {
    g_th = nullptr;
    ModelFixture::TearDown();
  }
  void resize(float width, float height) { ui_.io().DisplaySize = ImVec2(width, height); }
  // One frame of the main screen at this logical width (the display's by
  // default); the text it rendered.
  std::string frame(int32_t logical_width = 0) {
    ImGui::NewFrame();
    draw_ui(&m(), &theme_, logical_width ? logical_width : int32_t(ui_.io().DisplaySize.x), 0);
    ImGui::Render();
    const std::string text = drawn_text();
    return text;
  }
  void frames(int n, int32_t logical_width = 0) {
    for (int i = 0; i < n; ++i) frame(logical_width);
  }
  // A click at `at`: over it for a frame, down for one, up for the next.
  void click(ImVec2 at, int32_t logical_width = 0) {
    ui_.io().MousePos = at;
    frame(logical_width);
    ui_.io().MouseDown[0] = true;
    frame(logical_width);
    ui_.io().MouseDown[0] = false;
    frame(logical_width);
  }
  // The window whose name ends in `suffix` ("/dash_l_" for a child, the
  // title for a popup) that the last frame drew; null when none.
  static ImGuiWindow* window(const char* part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (!w->Active) continue;
      if (std::strstr(w->Name, part)) return w;
    }
    return nullptr;
  }
  static ImGuiWindow* child(const char* id) { return window(("/" + std::string(id) + "_").c_str()); }
  static ImGuiWindow* main_window() { return window("##launcher"); }
  static const ImGuiStyle& style() { return ImGui::GetStyle(); }

  // Header controls stand at y0 + 6; R is the content region's right edge.
  static float R() { return main_window()->ContentRegionRect.Max.x; }
  static float header_y() { return main_window()->Pos.y + style().WindowPadding.y + 6; }
  // Footer controls stand 23.75 below the footer's top, under the body.
  static float footer_y() {
    const ImGuiWindow* body = child("body");
    return body->Pos.y + body->Size.y + style().ItemSpacing.y + 1.5f + 22.25f;
  }
  static float footer_left() { return main_window()->ContentRegionRect.Min.x; }
  static ImVec2 play_centre() { return ImVec2(R() - 105, footer_y() + 23); }
  static bool tooltip_shown() {
    const ImGuiWindow* w = window("##Tooltip_");
    return w && w->Active;
  }
  // What the frame drew as text, read back from the glyphs in its draw
  // lists in drawing order: spaces draw nothing, so they are left out.
  static std::string drawn_text() {
    const ImFont* font = ImGui::GetFont();
    std::string out;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = glyph_at(font, v[i].uv, v[i + 2].uv);
        if (!g) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, g->Codepoint);
        out += utf8;
        i += 3;
      }
      out += '\n';
    }
    return out;
  }
  static const ImFontGlyph* glyph_at(const ImFont* font, ImVec2 uv0, ImVec2 uv1) {
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible && g.U0 == uv0.x && g.V0 == uv0.y && g.U1 == uv1.x && g.V1 == uv1.y) return &g;
    return nullptr;
  }
  static bool has(const std::string& text, std::string part) {
    std::string bare;
    for (char c : part)
      if (c != ' ') bare += c;
    return text.find(bare) != std::string::npos;
  }

  imgui_test::Headless ui_{1100, 880};
  LauncherTheme theme_;
};

}  // namespace frame_test
