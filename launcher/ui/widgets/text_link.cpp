/*
 * Draws a clickable label and, through text_link, hands its address to the opener set by
 * text_link_set_opener, or to SDL_OpenURL when none is set.
 */
#include "launcher/ui/widgets/text_link.h"

#include <SDL.h>
#include <imgui.h>

#include "launcher/ui/theme.h"

namespace {

TextLinkOpener s_opener = nullptr;

ImVec4 accent2(const LauncherTheme* theme) {
  // Built once, on the first call, and used only when neither a theme nor g_th is there.
  static const LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  const LauncherTheme& t = theme ? *theme : g_th ? *g_th : fallback;
  return ImVec4(t.accent2.r, t.accent2.g, t.accent2.b, t.accent2.a);
}

}  // namespace

bool text_link_item(const char* label, const char* url, const LauncherTheme* theme) {
  const ImVec4 colour = accent2(theme);
  // Outside text: shown whole, "%" and "##" included.
  ImGui::TextColored(colour, "%s", label ? label : "");
  // Refers to the text just drawn, so it must come before any other item.
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y - 1), ImVec2(b.x, b.y - 1), ImGui::GetColorU32(colour));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url ? url : "");
  }
  return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

bool text_link(const char* label, const char* url, const LauncherTheme* theme) {
  if (!text_link_item(label, url, theme)) return false;
  // A null or empty address opens nothing, yet the click is still reported. The opener's result is
  // ignored.
  if (url && *url) (s_opener ? s_opener : SDL_OpenURL)(url);
  return true;
}

void text_link_set_opener(TextLinkOpener opener) { s_opener = opener; }
