// The card and pak pages drawn headless over a model a test builds: the
// frame fixture's context and texts, plus frames of one page, the windows
// they made by name and clicks on a drawn label.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/frame/frame_fixture.h"
#include "launcher/ui/pages/cards/memcard_manager.h"
#include "launcher/ui/pickers/file_browser.h"
#include "support/card_service_fake.h"

namespace cards_test {

class Ui : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    // No desktop dialog: a pick goes to the built-in browser.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    card_fake::reset();
    card_manager_ui::shutdown();
    g_picker = BuiltinPickerState{};
  }
  void TearDown() override {
    card_manager_ui::shutdown();
    g_picker = BuiltinPickerState{};
    Frame::TearDown();
  }
  void draw(int n = 1) {
    for (int i = 0; i < n; ++i) ui_.frame(body_);
    text_ = drawn_text();
  }
  // Clicks the `nth` drawing of `label` (spaces aside; -1 the last) in the
  // windows whose name holds `where`; false when it is not drawn.
  bool click_text(const std::string& label, const char* where = "", int nth = 0) {
    draw(4);  // popups and fitted children settle their places in a few frames
    ImVec2 at;
    if (!find_text(label, where, nth, &at)) return false;
    ui_.click(at, body_);
    text_ = drawn_text();
    return true;
  }
  static bool find_text(const std::string& label, const char* where, int nth, ImVec2* at) {
    std::string bare;
    for (char c : label)
      if (c != ' ') bare += c;
    std::vector<ImVec2> hits;
    const ImFont* font = ImGui::GetFont();
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      if (!w->Active || !std::strstr(w->Name, where)) continue;
      const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
      std::string text;
      std::vector<ImVec2> centres;
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = glyph_at(font, v[i].uv, v[i + 2].uv);
        if (!g) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, g->Codepoint);
        for (size_t k = 0; utf8[k]; ++k) {
          text += utf8[k];
          centres.push_back(ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2));
        }
        i += 3;
      }
      for (size_t p = text.find(bare); p != std::string::npos; p = text.find(bare, p + 1)) hits.push_back(centres[p]);
    }
    if (hits.empty()) return false;
    const int index = nth < 0 ? int(hits.size()) + nth : nth;
    if (index < 0 || index >= int(hits.size())) return false;
    *at = hits[size_t(index)];
    return true;
  }
  // The active windows whose name holds `part`; a part "/id_" names
  // children with that id only, not the windows inside them.
  static std::vector<ImGuiWindow*> windows(const char* part) {
    std::vector<ImGuiWindow*> out;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      const char* at = w->Active ? std::strstr(w->Name, part) : nullptr;
      if (at && (part[0] != '/' || !std::strchr(at + 1, '/'))) out.push_back(w);
    }
    return out;
  }
  bool shows(const std::string& part) const { return has(text_, part); }

  std::function<void()> body_ = [] {};
  std::string text_;
};

}  // namespace cards_test
