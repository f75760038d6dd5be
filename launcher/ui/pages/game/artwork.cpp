#include "launcher/ui/pages/game/artwork.h"

#include <algorithm>
#include <cstdint>

#include "launcher/ui/theme.h"

namespace {

const LauncherTheme& current_theme() {
  static const LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  return g_th ? *g_th : fallback;
}

ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

ImTextureID texture_id(const LauncherTexture& t) {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.name));
}

// The box s wide and h high with a cartridge in its middle: body, three
// contacts standing out of its top edge and the label.
void draw_placeholder(ImVec2 at, float s, float h) {
  const LauncherTheme& t = current_theme();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + s, at.y + h), packed(t.panel_hovered), 6);
  dl->AddRect(at, ImVec2(at.x + s, at.y + h), packed(t.border), 6, 0, 1);
  const float r = 0.52f * s, ch = 1.04f * r;
  const float left = at.x + (s - r) / 2, top = at.y + (h - ch) / 2;
  const float right = left + r, bottom = top + ch;
  dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), packed(t.accent_dim), 0.1f * r);
  for (int i = 0; i < 3; ++i) {
    const float x = left + (0.2f + 0.24f * float(i)) * r;
    dl->AddRectFilled(ImVec2(x, top - 0.05f * ch), ImVec2(x + 0.12f * r, top + 0.1f * ch), packed(t.accent),
                      0.03f * r);
  }
  dl->AddRectFilled(ImVec2(left + 0.16f * r, top + 0.3f * ch), ImVec2(right - 0.16f * r, bottom - 0.16f * ch),
                    packed(t.panel), 0.04f * r);
}

}  // namespace

void hero_boxart_centered(const LauncherTexture& texture, float height, float width) {
  const float h = std::max(height, 0.0f), w = std::max(width, 0.0f);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  if (texture.name && texture.width > 0 && texture.height > 0) {
    ImVec2 size(h * float(texture.width) / float(texture.height), h);
    if (size.x > w) size = ImVec2(w, w * float(texture.height) / float(texture.width));
    const ImVec2 a(cursor.x + (w - size.x) / 2, cursor.y);
    const ImVec2 b(a.x + size.x, a.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(texture_id(texture), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    dl->AddRect(a, b, packed(current_theme().border), 4, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(a.x, cursor.y));
    ImGui::Dummy(size);
    return;
  }
  const float s = std::min(w, 0.72f * h);
  const ImVec2 a(cursor.x + (w - s) / 2, cursor.y);
  draw_placeholder(a, s, h);
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(ImVec2(s, h));
}

void draw_artwork_gallery(LauncherModel*, float, float) {}

void draw_cover_line(const LauncherTheme&, ImVec2, float, float) {}

void draw_cover_buttons(LauncherModel*, const LauncherTheme&, ImVec2, float) {}

void cover_show(const LauncherModel*) {}
