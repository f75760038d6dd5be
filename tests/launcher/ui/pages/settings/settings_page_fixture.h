// A launcher model with a headless ImGui context for the settings pages'
// tests: the text one frame draws (ImGui's log, tooltips included), the pick
// requests the pages make, and tooltips after the hover delay.
#pragma once
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/pages/settings/system_settings.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace settings_test {

inline const LauncherTheme& theme() {
  static LauncherTheme th;
  static bool built = (launcher_theme_for_game(&th, "snes"), true);
  (void)built;
  return th;
}

inline std::vector<PickRequest>& picks() {
  static std::vector<PickRequest> requests;
  return requests;
}

class Page : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    picks().clear();
    settings_pages_set_pick_hook([](LauncherModel*, PickRequest r) { picks().push_back(std::move(r)); });
    g_th = &theme();
  }
  void TearDown() override {
    settings_pages_set_pick_hook(nullptr);
    picks().clear();
    g_th = nullptr;
    ModelFixture::TearDown();
  }
  // The text of one frame of `draw`.
  std::string text(const std::function<void()>& draw) {
    std::string out;
    ui_.frame([&] {
      ImGui::LogToBuffer();
      draw();
      out = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return out;
  }
  // What the last frame drew, read back from the glyphs of its draw lists
  // in drawing order (spaces draw nothing and are left out), with the
  // centre of each glyph.
  struct Drawn {
    std::string text;
    std::vector<ImVec2> at;
    bool has(const std::string& part) const { return text.find(bare(part)) != std::string::npos; }
    // The centre of the first glyph of `part`, or (-1, -1).
    ImVec2 where(const std::string& part) const {
      const size_t p = text.find(bare(part));
      return p == std::string::npos ? ImVec2(-1, -1) : at[p];
    }
  };
  static std::string bare(const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ') out += c;
    return out;
  }
  static Drawn drawn() {
    Drawn d;
    const ImFont* font = ImGui::GetFont();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = nullptr;
        for (const ImFontGlyph& f : font->Glyphs)
          if (f.Visible && f.U0 == v[i].uv.x && f.V0 == v[i].uv.y && f.U1 == v[i + 2].uv.x && f.V1 == v[i + 2].uv.y)
            g = &f;
        if (!g) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, g->Codepoint);
        for (const char* c = utf8; *c; ++c) {
          d.text += *c;
          d.at.push_back(ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2));
        }
        i += 3;
      }
    }
    return d;
  }
  Drawn frame_drawn(const std::function<void()>& draw) {
    ui_.frame(draw);
    return drawn();
  }
  // A click on the first glyph of `label`; false when it was not drawn.
  bool click_on(const std::string& label, const std::function<void()>& draw) {
    const ImVec2 at = frame_drawn(draw).where(label);
    if (at.x < 0) return false;
    ui_.click(at, draw);
    return true;
  }
  // What shows with the mouse resting on `label` (tooltips after their delay).
  Drawn hover(const std::string& label, const std::function<void()>& draw) {
    const ImVec2 at = frame_drawn(draw).where(label);
    ui_.io().MousePos = at;
    for (int i = 0; i < 30; ++i) ui_.frame(draw);
    return frame_drawn(draw);
  }
  imgui_test::Headless ui_{1280, 900};
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace settings_test
