/*
 * Lays out the panels of the Home, Settings and Controller views. A view takes its console
 * profile's list of panel ids, turns ids into registry rows through dashboard_panel_lookup, and
 * places the rows in columns; a row that is unlisted or unavailable comes back null and is left
 * out. Sizes are measured anew each frame from the space at the cursor. Panels learn about the
 * layout through the global flags, which therefore have to be set before the panel is drawn.
 */
#include "launcher/ui/frame/dashboard_views.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/settings/audio_settings.h"
#include "launcher/ui/pages/settings/display_settings.h"
#include "launcher/ui/pages/settings/psx_settings.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "launcher/ui/widgets/panel_registry.h"

// Raised only while the game panel is drawn in the wide layout without a save panel, where its
// column fills the height.
bool g_game_fill_h = false;
// Raised only around the save panel in the Home layout for three or more visible players.
bool g_save_fill_h = false;
// Written by the general Settings view before its panels are drawn; the tabbed "psx" form leaves
// it alone.
bool g_settings_two_col = false;

namespace {

// Compared with the logical width handed in by the frame, not with the space left inside the body.
constexpr float kHomeBreakpoint = 820;
constexpr float kGameColumn = 400;
// Height shared by the video and audio cards when neither grows, so that they end on the same
// line.
constexpr float kSettingsFixedHeight = 240;

float gap(const LauncherTheme* theme) { return theme ? theme->spacing_md : 16.0f; }

// Accepts a null row or a row without a draw function, so layouts can pass lookup results on
// unchecked.
void draw_panel(const LauncherPanel* row, LauncherModel* model, const LauncherTheme* theme) {
  if (row && row->draw) row->draw(model, theme);
}

// A borderless, see-through child whose height is its content's: the
// fitted child with its border switched off.
bool begin_column(const char* id, float width) {
  // The style is pushed for the start of the child only and popped before its content, so the
  // panels inside draw with the normal padding and background. The end call is due even when this
  // returns false.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = begin_fitted_child(id, width);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  return open;
}
void end_column() { end_fitted_child(); }

// A see-through child of a fixed size (0 fills).
bool begin_fixed(const char* id, ImVec2 size, ImGuiWindowFlags flags = 0) {
  // Unlike a fitted column, this child keeps its size and can scroll its content. ImGui wants
  // EndChild after it whatever it returned.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open = ImGui::BeginChild(id, size, false, flags);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return open;
}

// The panels after the first of a column, each after a spacer of G.
void spaced(const LauncherPanel* const* rows, int count, LauncherModel* model, const LauncherTheme* theme,
            bool first_spaced) {
  // Null rows take neither space nor a gap. With first_spaced false, the rows {null, tpak, null,
  // save} give tpak, one gap, save; with true, a gap comes before tpak as well.
  bool first = !first_spaced;
  for (int i = 0; i < count; ++i) {
    if (!rows[i]) continue;
    if (!first) ImGui::Dummy(ImVec2(0, gap(theme)));
    first = false;
    draw_panel(rows[i], model, theme);
  }
}

const char* const* list_of(const LauncherModel* m, int page) {
  const LauncherSystemProfile* p = m ? m->profile : nullptr;
  if (!p) return nullptr;
  return page == kPanelPageHome ? p->home_panels : page == kPanelPageSettings ? p->settings_panels : p->controller_panels;
}

}  // namespace

// The profile's list decides first, and only then are the registry and the model asked. The first
// match settles the result, so a repeated id changes nothing.
const LauncherPanel* dashboard_panel_lookup(const char* const* list, const char* id, const LauncherModel* model) {
  if (!list || !id) return nullptr;
  for (const char* const* it = list; *it; ++it) {
    if (std::strcmp(*it, id) != 0) continue;
    const LauncherPanel* row = launcher_panel_find(id);
    return launcher_panel_available(row, model) ? row : nullptr;
  }
  return nullptr;
}

void draw_home_view(LauncherModel* model, const LauncherTheme* theme, int32_t logical_width) {
  const char* const* list = list_of(model, kPanelPageHome);
  const LauncherPanel* game = dashboard_panel_lookup(list, "game", model);
  const LauncherPanel* controller = dashboard_panel_lookup(list, "controller", model);
  const LauncherPanel* save = dashboard_panel_lookup(list, "save", model);
  const LauncherPanel* tpak = dashboard_panel_lookup(list, "tpak", model);
  const LauncherPanel* identity = dashboard_panel_lookup(list, "identity", model);
  const float G = gap(theme);
  // Cleared up front, so the layouts that never raise them hand over false.
  g_game_fill_h = false;
  g_save_fill_h = false;

  if (float(logical_width) < kHomeBreakpoint) {
    draw_panel(game, model, theme);
    if (game && controller) ImGui::Spacing();
    draw_panel(controller, model, theme);
    // The save panel comes last in the narrow stack, and each row present brings its own spacing
    // above it.
    for (const LauncherPanel* row : {tpak, identity, save}) {
      if (!row) continue;
      ImGui::Spacing();
      draw_panel(row, model, theme);
    }
    return;
  }

  if (!save) {
    // The flag spans just this draw and is lowered again before the right column, so no later
    // panel sees it.
    g_game_fill_h = true;
    if (begin_fixed("dash_l", ImVec2(kGameColumn, 0))) draw_panel(game, model, theme);
    ImGui::EndChild();
    g_game_fill_h = false;
    if (!controller) return;
    ImGui::SameLine(0, G);
    if (begin_column("dash_r", 0)) {
      const LauncherPanel* rows[] = {controller, tpak, identity};
      spaced(rows, 3, model, theme, false);
    }
    end_column();
    return;
  }

  if (launcher_model_dashboard_tabbed(model)) {
    if (begin_column("dash_l", kGameColumn)) draw_panel(game, model, theme);
    end_column();
    ImGui::SameLine(0, G);
    // With a fixed controller the host leaves nothing to assign here, so that panel drops out and
    // the remaining rows move up without a gap.
    const bool fixed = model->host.fixed_controller != nullptr;
    if (begin_column("dash_r", std::min(ImGui::GetContentRegionAvail().x, 608.0f))) {
      const LauncherPanel* rows[] = {fixed ? nullptr : controller, tpak, identity, save};
      spaced(rows, 4, model, theme, false);
    }
    end_column();
    return;
  }

  // Read while the cursor is at the top of the row, so it is the full height open to both columns.
  const float ha = ImGui::GetContentRegionAvail().y;
  if (begin_column("dash_l", kGameColumn)) draw_panel(game, model, theme);
  end_column();
  if (!controller) return;
  ImGui::SameLine(0, G);
  if (launcher_model_visible_player_count(model) < 3) {
    if (begin_column("dash_r", 0)) {
      const LauncherPanel* rows[] = {controller, tpak, identity, save};
      spaced(rows, 4, model, theme, false);
    }
    end_column();
    return;
  }
  if (begin_fixed("dash_r", ImVec2(0, std::max(ha, 80.0f)), ImGuiWindowFlags_NoScrollbar)) {
    // Keeps 300 plus one gap for the panels below and gives the rest to the controllers, which
    // scroll in their own child. With 700 available and a gap of 16 that is 384; it never goes
    // below 100.
    const float inner = std::max(ImGui::GetContentRegionAvail().y - 300 - G, 100.0f);
    if (begin_fixed("dash_ctrl", ImVec2(0, inner))) draw_panel(controller, model, theme);
    ImGui::EndChild();
    const LauncherPanel* rows[] = {tpak, identity};
    // The controller child already stands above, so even the first of these rows needs its gap.
    spaced(rows, 2, model, theme, true);
    ImGui::Dummy(ImVec2(0, G));
    g_save_fill_h = true;
    draw_panel(save, model, theme);
    g_save_fill_h = false;
  }
  ImGui::EndChild();
}

// Measured from a real label in the current font, so it follows the font and the display scale. A
// label 190 wide with gaps of 16 needs 190 + 150 + 48 = 388.
float settings_two_column_min_width(const LauncherTheme* theme) {
  return ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * gap(theme);
}

void draw_psx_settings(LauncherModel* model, const LauncherTheme* theme) {
  static int last_settings_frame = -10;
  const int frame = ImGui::GetFrameCount();
  // The view counts as entered when it was not drawn in the frame just before: drawn last at frame
  // 100 and again at 150, 100 differs from 149. The General tab is then selected once, while
  // during continuous drawing the user's choice stands.
  const bool entered = last_settings_frame != frame - 1;
  last_settings_frame = frame;
  const LauncherTheme* t = theme ? theme : g_th;
  if (!t || !ImGui::BeginTabBar("Settings tabs")) return;
  if (ImGui::BeginTabItem("General", nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
    draw_psx_settings_page(model, *t, 0);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("Display")) {
    draw_psx_settings_page(model, *t, 1);
    ImGui::EndTabItem();
  }
  // Short-circuits, so the tab is not begun at all when it is not offered. The page numbers are
  // fixed and do not shift when it is absent.
  if (psx_pgxp_offered(model) && ImGui::BeginTabItem("PGXP")) {
    draw_psx_settings_page(model, *t, 2);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem("Hotkeys")) {
    // Taken straight from the registry, without the profile's list or the availability test the
    // other views apply.
    draw_panel(launcher_panel_find("hotkeys"), model, theme);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}

void draw_settings_view(LauncherModel* model, const LauncherTheme* theme) {
  if (model && model->profile && model->profile->id && std::strcmp(model->profile->id, "psx") == 0) {
    draw_psx_settings(model, theme);
    return;
  }
  const char* const* list = list_of(model, kPanelPageSettings);
  const float G = gap(theme);
  const float wa = ImGui::GetContentRegionAvail().x;
  const float wc = (wa - G) / 2;
  // Half the width less one gap must hold the widest row: 1000 wide with a gap of 16 gives columns
  // of 492, enough for a need of 388. Otherwise the cards are stacked at full width.
  const bool two = wc >= settings_two_column_min_width(theme);
  g_settings_two_col = two;
  const float column = two ? wc : wa;
  const LauncherPanel* video = dashboard_panel_lookup(list, "video", model);
  const LauncherPanel* audio = dashboard_panel_lookup(list, "audio", model);
  const LauncherPanel* hotkeys = dashboard_panel_lookup(list, "hotkeys", model);
  const bool audio_fixed = two && model && !audio_card_has_optional_rows(model);
  const float left = ImGui::GetCursorPosX();

  float lb = ImGui::GetCursorPosY();
  if (video) {
    if (two && !video_card_grows(model)) {
      if (begin_fixed("set_l", ImVec2(column, kSettingsFixedHeight))) draw_panel(video, model, theme);
      ImGui::EndChild();
    } else {
      if (begin_column("set_l", column)) draw_panel(video, model, theme);
      end_column();
    }
    // Turns the card's bottom edge from screen to cursor coordinates: a bottom at 500 in a window
    // at 100 scrolled by 40 is 440. Without the scroll term the next card would drift as the user
    // scrolls.
    lb = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  if (video && audio) {
    if (two) {
      ImGui::SameLine(0, G);
    } else {
      ImGui::SetCursorPos(ImVec2(left, lb + G));
    }
  }
  // Without an audio card the right bottom equals the left one, and no row is placed by hand.
  float rb = lb, rx = left;
  bool drawn_under = false;
  if (audio) {
    rx = ImGui::GetCursorPosX();
    if (audio_fixed) {
      if (begin_fixed("set_r", ImVec2(column, kSettingsFixedHeight))) draw_panel(audio, model, theme);
      ImGui::EndChild();
    } else {
      if (begin_column("set_r", column)) draw_panel(audio, model, theme);
      end_column();
    }
    rb = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  // Further listed panels of slot 1 are stacked under the audio card, each starting one gap below
  // the last measured bottom. Without an audio card they simply follow the cursor.
  for (const char* const* it = list; it && *it; ++it) {
    const char* id = *it;
    if (!std::strcmp(id, "video") || !std::strcmp(id, "audio") || !std::strcmp(id, "hotkeys")) continue;
    const LauncherPanel* row = dashboard_panel_lookup(list, id, model);
    if (!row || row->slot != 1) continue;
    if (!audio) {
      draw_panel(row, model, theme);
      continue;
    }
    ImGui::SetCursorPos(ImVec2(rx, rb + G));
    char name[64];
    std::snprintf(name, sizeof(name), "set_r_%s", id);
    if (begin_column(name, column)) draw_panel(row, model, theme);
    end_column();
    rb = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    drawn_under = true;
  }
  // Rows placed by hand leave the cursor below the right column, so it is moved back to the left
  // edge under the taller one. With nothing placed by hand, ImGui's own line flow already
  // continues there.
  if (audio && drawn_under) ImGui::SetCursorPos(ImVec2(left, G + std::max(lb, rb)));
  draw_panel(hotkeys, model, theme);
}

void draw_controller_view(LauncherModel* model, const LauncherTheme* theme) {
  draw_panel(dashboard_panel_lookup(list_of(model, kPanelPageController), "controller_config", model), model, theme);
}
