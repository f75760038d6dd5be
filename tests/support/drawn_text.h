// What the last rendered Dear ImGui frame drew as text, read back from the
// font glyphs in its draw lists: every glyph with its place and colour, and
// the runs of glyphs that spell a text (spaces draw nothing, so they are
// left out of both). Works for text that widgets draw straight into a draw
// list as well, which ImGui's log misses.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace drawn_text {

struct Glyph {
  char32_t codepoint;
  ImVec2 pos;  // top-left corner of the glyph's quad
  ImU32 colour;
};

inline const ImFontGlyph* glyph_at(const ImFont* font, ImVec2 uv0, ImVec2 uv1) {
  for (const ImFontGlyph& g : font->Glyphs)
    if (g.Visible && g.U0 == uv0.x && g.V0 == uv0.y && g.U1 == uv1.x && g.V1 == uv1.y) return &g;
  return nullptr;
}

inline std::vector<Glyph> glyphs() {
  std::vector<Glyph> out;
  const ImFont* font = ImGui::GetFont();
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i) {
      const ImFontGlyph* g = glyph_at(font, v[i].uv, v[i + 2].uv);
      if (!g) continue;
      out.push_back({char32_t(g->Codepoint), v[i].pos, v[i].col});
      i += 3;
    }
  }
  return out;
}

inline std::string utf8(char32_t c) {
  char buffer[5] = {};
  ImTextCharToUtf8(buffer, unsigned(c));
  return buffer;
}

// Every glyph's text in drawing order, spaces left out.
inline std::string all() {
  std::string out;
  for (const Glyph& g : glyphs()) out += utf8(g.codepoint);
  return out;
}

struct Run {
  ImVec2 pos;  // of the first glyph
  ImU32 colour;
};

// The places where `text` (its spaces ignored) is drawn as consecutive glyphs.
inline std::vector<Run> find(const std::string& text) {
  std::vector<char32_t> want;
  for (const char* p = text.c_str(); *p;) {
    unsigned c = 0;
    p += ImTextCharFromUtf8(&c, p, nullptr);
    if (c != ' ') want.push_back(char32_t(c));
  }
  const std::vector<Glyph> g = glyphs();
  std::vector<Run> out;
  for (size_t i = 0; !want.empty() && i + want.size() <= g.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < want.size() && match; ++k) match = g[i + k].codepoint == want[k];
    if (match) out.push_back({g[i].pos, g[i].colour});
  }
  return out;
}

inline ImU32 packed(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

}  // namespace drawn_text
