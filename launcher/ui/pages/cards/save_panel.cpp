/*
 * Draws the launcher's save panel, in a layout chosen from the profile's card_kind: slots supplied
 * by the host, card image files, or a plain save row. Both card layouts show their slots either
 * one at a time behind tabs or all together, depending on the model's tab count. State is read
 * from the model on every draw, and switches, tabs and chosen paths go back through launcher_model
 * functions, the paths by way of picker callbacks. g_save_fill_h asks for a layout that fills the
 * height; it is consumed by one draw of the panel and reaches draw_memcard_slot through s_fill.
 */
#include "launcher/ui/pages/cards/save_panel.h"

#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/cards/card_service.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/frame/dashboard_views.h"
#include "launcher/ui/pages/cards/memcard_manager.h"
#include "launcher/ui/pages/game/save_import.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

constexpr float kCellWidth = 300;
constexpr float kQuickModsHeight = 250;

// The fill mode of the cell being drawn (the Home view's compact column).
bool s_fill = false;

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Resolves the theme in order: the caller's, the global g_th, then a default built on first use.
// The fallback is static, so the returned reference outlives the call.
const LauncherTheme& th(const LauncherTheme* theme) {
  if (theme) return *theme;
  if (g_th) return *g_th;
  static LauncherTheme fallback;
  static bool built = false;
  if (!built) launcher_theme_for_game(&fallback, nullptr);
  built = true;
  return fallback;
}

ImVec4 v4(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool game_runs(const LauncherModel* m) { return m->host.in_game != 0; }

std::string last_component(const char* path) {
  // Both separators are searched and the later one wins, so mixed paths work: "cards\old/one.mcd"
  // gives "one.mcd". Without a separator the whole path is returned.
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* cut = slash > back ? slash : back;
  return cut ? cut + 1 : path;
}

// A see-through child: fixed height, or its content's when `height` is 0.
bool begin_cell(const char* id, float width, float height, ImGuiWindowFlags flags = 0) {
  // Height 0 selects the fitted child, so end_cell must get the same height as this call, and must
  // be called even when this returns false.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool open =
      height > 0 ? ImGui::BeginChild(id, ImVec2(width, height), false, flags) : begin_fitted_child(id, width, flags);
  // The style is needed only while the child begins. Popping it before the content is drawn keeps
  // cards nested in the cell from losing their background, border and padding.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  return open;
}
void end_cell(float height) {
  if (height > 0)
    ImGui::EndChild();
  else
    end_fitted_child();
}

// A bordered child: fixed height, or its content's.
bool begin_card(const char* id, float height, ImGuiWindowFlags flags = 0) {
  return height > 0 ? ImGui::BeginChild(id, ImVec2(0, height), true, flags) : begin_fitted_child(id, 0, flags);
}
void end_card(float height) { end_cell(height); }

std::string card_name(const LauncherModel* m, int32_t slot) {
  const char* path = m->settings.memcard_path[slot];
  // An empty path falls back to a numbered name, counted from 1: slot 0 becomes "Memory Card 1".
  if (path[0]) return last_component(path);
  char name[64];
  std::snprintf(name, sizeof(name), "%s %d", tr("Memory Card"), slot + 1);
  return name;
}

int32_t used_blocks(const LauncherModel* m, int32_t slot) {
  // Each of the low 15 bits stands for one block; the mask drops anything above them. 0x8007
  // therefore counts as 3, and the result cannot exceed 15.
  return std::popcount(uint32_t(launcher_model_memcard_blocks_used(m, slot) & 0x7FFF));
}

bool slot_enabled(const LauncherModel* m, int32_t slot) { return m->settings.memcard_enabled[slot] > 0; }

// The memory-card picture `height` high at its own aspect, or a blank as
// wide as the picture would be.
float memcard_picture(float height, float blank_aspect) {
  if (g_memcard.name && g_memcard.height > 0) {
    // A texture 180 by 200 drawn 100 high comes out 90 wide. The width is returned so that callers
    // can place text beside the picture.
    const float w = height * float(g_memcard.width) / float(g_memcard.height);
    ImGui::Image(reinterpret_cast<ImTextureID>(intptr_t(g_memcard.name)), ImVec2(w, height));
    return w;
  }
  const float w = height * blank_aspect;
  // The blank takes up real layout space, so the text beside it lands in the same place with or
  // without a texture.
  ImGui::Dummy(ImVec2(w, height));
  return w;
}

bool enabled_switch(LauncherModel* m, int32_t slot) {
  // The checkbox edits a copy; the model is changed only by the toggle below, in the frame of the
  // click.
  bool on = slot_enabled(m, slot);
  ImGui::PushID(slot);
  const bool changed = ImGui::Checkbox(tr("Enabled"), &on);
  ImGui::PopID();
  if (changed) launcher_model_toggle_memcard(m, slot);
  return changed;
}

void strip_at_alpha(LauncherModel* m, const LauncherTheme* theme, int32_t slot) {
  // Multiplies the current alpha instead of replacing it, so dimming from outside is kept: 0.5
  // around a disabled slot gives 0.2.
  const float alpha = ImGui::GetStyle().Alpha * (slot_enabled(m, slot) ? 1.0f : 0.4f);
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
  memcard_block_strip(theme, launcher_model_memcard_blocks_used(m, slot));
  ImGui::PopStyleVar();
}

void manager_button(LauncherModel* m) {
  const OstrelLauncherCCardService* api = m->host.card_service;
  // Without a card service of exactly this version no button is drawn, as the manager would call
  // through that interface.
  if (!api || api->version != int32_t(kCardServiceVersion)) return;
  const bool running = game_runs(m);
  ImGui::BeginDisabled(running);
  const bool pressed = ImGui::Button(tr("Open Memory Card Manager"));
  ImGui::EndDisabled();
  // Placed after EndDisabled so that the hint itself is not drawn in the disabled state.
  if (running) tooltip_while_hovered(tr("Close the game before editing memory cards."));
  // card_manager_ui::open starts a fresh service instance, so it is not called while a manager is
  // already open.
  if (pressed && !running && !card_manager_ui::state().open && api->version == int32_t(kCardServiceVersion))
    card_manager_ui::open(api, m->settings.memcard_path[0], m->settings.memcard_path[1]);
  ImGui::Spacing();
}

void host_slots(LauncherModel* m, const LauncherTheme* theme) {
  const int32_t slots = launcher_model_host_card_slot_count(m);
  const int32_t tabs = launcher_model_card_tabs(m);
  const float sp = th(theme).spacing_sm;
  // No tabs: the slots are stacked, each in a cell fitted to its content. The pushed slot number
  // lets them share the same child names.
  if (tabs <= 0) {
    for (int32_t slot = 0; slot < slots; ++slot) {
      if (slot > 0) ImGui::Dummy(ImVec2(0, sp));
      ImGui::PushID(slot);
      if (begin_cell("host_mc_slot", ImGui::GetContentRegionAvail().x, 0)) {
        if (begin_card("host_mc", 0)) draw_host_card_slot(m, theme, slot);
        end_card(0);
      }
      end_cell(0);
      ImGui::PopID();
    }
    return;
  }
  const OstrelLauncherCHostCardSlots* t = m->host.host_card_slots;
  const bool switches = launcher_model_host_card_has_switch(m);
  // labels points into these strings, so they have to stay alive and unchanged until ovu_tab_rows
  // returns.
  std::string texts[2];
  const char* labels[2] = {};
  bool marks[2] = {};
  int32_t icons[2] = {kOvuTabIconDot, kOvuTabIconDot};
  // The arrays here hold two entries; the second bound keeps a larger slot count from running past
  // them.
  for (int32_t slot = 0; slot < slots && slot < 2; ++slot) {
    const char* label = t->slots[slot].label;
    char text[96];
    if (label && *label)
      std::snprintf(text, sizeof(text), "%s", label);
    else
      std::snprintf(text, sizeof(text), tr("Card %d"), slot + 1);
    const OstrelLauncherCHostCardStatus& status = m->host_card_status[slot];
    // Usage is added only once the card has been inspected and reports a capacity, giving for
    // example "Card 1 · 3/15". The two escaped bytes are the UTF-8 middle dot.
    if (m->host_card_inspected[slot] && status.capacity > 0) {
      char full[128];
      std::snprintf(full, sizeof(full), "%s \xC2\xB7 %d/%d", text, status.used, status.capacity);
      texts[slot] = full;
    } else {
      texts[slot] = text;
    }
    labels[slot] = texts[slot].c_str();
    marks[slot] = launcher_model_host_card_enabled(m, slot);
  }
  // Marks and icons are handed over only when the host's cards have an on/off switch; otherwise
  // the tabs show plain labels.
  const int32_t chosen =
      ovu_tab_rows("host_card_tabs", slots, launcher_model_card_tab(m), labels, switches ? marks : nullptr,
                   ImGui::GetContentRegionAvail().x, dash_tabs_look(theme), slots, 0, switches ? icons : nullptr, nullptr);
  launcher_model_set_card_tab(m, chosen);
  // Reads the tab back instead of using chosen, so the slot drawn is the one the model holds.
  const int32_t slot = launcher_model_card_tab(m);
  if (begin_cell("host_mc_tab", ImGui::GetContentRegionAvail().x, 0)) {
    if (begin_card("host_mc", 0)) draw_host_card_slot(m, theme, slot);
    end_card(0);
  }
  end_cell(0);
}

void memcard_grid(LauncherModel* m, const LauncherTheme* theme) {
  const int32_t profile_slots = m->profile->card_slots;
  // A profile slot count outside 1 to 2 is passed on as 2.
  const int32_t n = launcher_model_memcard_slot_count(m, profile_slots >= 1 && profile_slots <= 2 ? profile_slots : 2);
  const bool quick = m->quick_mods_offered != 0;
  // Quick mods, when offered, take one extra cell after the slots.
  const int32_t cells = n + (quick ? 1 : 0);
  const float sp = th(theme).spacing_sm;
  const float avail = ImGui::GetContentRegionAvail().x;
  float cell_w = kCellWidth;
  // A panel narrower than one cell shrinks the cell to fit: 250 pixels available gives a cell of
  // 250 instead of one cut off at 300.
  if (std::floor((avail + sp) / (sp + cell_w)) < 2 && avail < kCellWidth) cell_w = avail;
  // n cells need n widths and n - 1 gaps, which is why one gap is added to the available width.
  // With a gap of 8, 700 pixels give 708 / 308, so 2 columns. The inner max keeps the clamp's
  // upper bound from falling below 1.
  const int32_t columns = std::clamp(int32_t(std::floor((avail + sp) / (sp + cell_w))), 1, std::max(cells, 1));
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // Filling needs both the caller's request and more than 180 pixels of height; below that the
  // cells fit their content.
  const bool fill = g_save_fill_h && avail_h > 180;
  for (int32_t i = 0; i < cells; ++i) {
    if (i > 0) {
      // Cells stay on the line until a row is full: with 2 columns, cell 1 goes beside cell 0 and
      // cell 2 starts a new row.
      if (i % columns != 0)
        ImGui::SameLine(0, sp);
      else
        ImGui::Dummy(ImVec2(0, sp));
    }
    const bool slot_cell = i < n;
    // A height of 0 means fitted to the content. Filling slots take all the height left, and the
    // quick mods cell has its fixed one.
    const float h = slot_cell ? (fill ? ImGui::GetContentRegionAvail().y : 0) : kQuickModsHeight;
    // A filling cell is sized to the space left, so scrolling is switched off for both the cell
    // and the card in it.
    const ImGuiWindowFlags flags = slot_cell && fill ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0;
    char outer[16], inner[16];
    std::snprintf(outer, sizeof(outer), "mcc%d", i);
    std::snprintf(inner, sizeof(inner), "mcp%d", i);
    if (begin_cell(outer, cell_w, h, flags)) {
      if (begin_card(inner, h, flags)) {
        if (slot_cell) {
          // Set only around this call, so that draw_memcard_slot called from memcard_tabs keeps
          // its normal layout.
          s_fill = fill;
          draw_memcard_slot(m, theme, i);
          s_fill = false;
        } else {
          draw_quick_mods(m, theme);
        }
      }
      end_card(h);
    }
    end_cell(h);
  }
}

void memcard_tabs(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = th(theme);
  // Capped at 2, the size of the arrays below.
  const int32_t tabs = std::min(launcher_model_card_tabs(m), 2);
  std::string texts[2];
  const char* labels[2] = {};
  bool marks[2] = {};
  for (int32_t i = 0; i < tabs; ++i) {
    char text[64];
    // A label reads like "Card 1 · 3/15". It is copied into texts because the buffer is reused by
    // the next round, while labels must stay valid for ovu_tab_rows.
    std::snprintf(text, sizeof(text), "%s %d \xC2\xB7 %d/15", tr("Card"), i + 1, used_blocks(m, i));
    texts[i] = text;
    labels[i] = texts[i].c_str();
    marks[i] = slot_enabled(m, i);
  }
  const int32_t chosen = ovu_tab_rows("card_tabs", tabs, launcher_model_card_tab(m), labels, marks,
                                      ImGui::GetContentRegionAvail().x, dash_tabs_look(theme), tabs, 0, nullptr, nullptr);
  launcher_model_set_card_tab(m, chosen);
  const int32_t slot = launcher_model_card_tab(m);
  if (begin_cell("mc_tab", ImGui::GetContentRegionAvail().x, 0)) {
    if (begin_card("mcp", 0)) {
      // From 480 pixels up the picture stands beside the controls; narrower panels use the same
      // layout as a grid cell.
      if (ImGui::GetContentRegionAvail().x >= 480) {
        const ImVec2 start = ImGui::GetCursorPos();
        const float pic_w = memcard_picture(108, 97.46f / 108);
        ImGui::SameLine(0, 18);
        // The group keeps each new line of controls aligned to the right of the picture instead of
        // returning to the card's left edge.
        ImGui::BeginGroup();
        enabled_switch(m, slot);
        ImGui::SameLine(0, 16);
        ImGui::TextColored(v4(slot_enabled(m, slot) ? t.accent : t.text_muted), "%s", card_name(m, slot).c_str());
        ImGui::SameLine(0, 12);
        ImGui::TextColored(v4(t.text_muted), "%d / 15", used_blocks(m, slot));
        ImGui::Dummy(ImVec2(0, 4));
        strip_at_alpha(m, theme, slot);
        ImGui::Dummy(ImVec2(0, 6));
        memcard_browse_new(m, theme, slot, 150, 32);
        ImGui::EndGroup();
        // If the controls end above the picture's foot, the cursor moves down to it, so that what
        // follows does not overlap the picture.
        if (ImGui::GetCursorPosY() < start.y + 108) ImGui::SetCursorPosY(start.y + 108);
        (void)pic_w;
      } else {
        draw_memcard_slot(m, theme, slot);
      }
    }
    end_card(0);
  }
  end_cell(0);
  if (m->quick_mods_offered) {
    ImGui::Dummy(ImVec2(0, t.spacing_sm));
    if (begin_cell("mc_quick", ImGui::GetContentRegionAvail().x, kQuickModsHeight)) {
      if (begin_card("mcq", kQuickModsHeight)) draw_quick_mods(m, theme);
      end_card(kQuickModsHeight);
    }
    end_cell(kQuickModsHeight);
  }
}

}  // namespace

bool avail_save(const LauncherModel* model) {
  // A missing model or profile counts as no save panel, as does a card kind not listed below.
  const LauncherSystemProfile* profile = model ? model->profile : nullptr;
  if (!profile) return false;
  switch (profile->card_kind) {
    // The model keeps no flag for a battery save's row of its own: the
    // consoles of this kind show their save on the game page.
    case kLauncherCardBattery: return false;
    case kLauncherCardFiles: return true;
    case kLauncherCardHostSlots: return launcher_model_host_card_slot_count(model) > 0;
    default: return false;
  }
}

void panel_save_draw(LauncherModel* model, const LauncherTheme* theme) {
  if (!model || !model->profile) return;
  const int32_t kind = model->profile->card_kind;
  // Host slots return before manager_button, so the card manager is offered only in the other
  // layouts.
  if (kind == kLauncherCardHostSlots) {
    host_slots(model, theme);
    g_save_fill_h = false;
    return;
  }
  manager_button(model);
  if (kind == kLauncherCardFiles) {
    if (launcher_model_card_tabs(model) > 0)
      memcard_tabs(model, theme);
    else
      memcard_grid(model, theme);
  } else {
    if (begin_card("save", 0)) {
      eyebrow_tracked(tr("SAVES"));
      draw_save_row(model, th(theme));
    }
    end_card(0);
  }
  // The fill request holds for one draw; whoever wants the filled layout has to set it again
  // before the next. The host-slot path clears it as well.
  g_save_fill_h = false;
}

void draw_memcard_slot(LauncherModel* model, const LauncherTheme* theme, int32_t slot) {
  // The settings hold per-slot values that are indexed directly below, so any slot but 0 and 1 is
  // turned away first.
  if (!model || slot < 0 || slot > 1) return;
  const LauncherTheme& t = th(theme);
  const float width = ImGui::GetContentRegionAvail().x;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  float pic_h = 108;
  // The factor is the inverse of the blank's aspect, so the picture takes about half the width,
  // while 110 pixels are held back for the strip and buttons. A cell 300 wide with 300 available
  // gives min(166.2, 190) = 166.2, inside the limits of 92 and 200.
  if (s_fill) pic_h = std::clamp(std::min(width * 0.5f * 1.1081081f, avail_h - 110), 92.0f, 200.0f);
  ImGui::PushID(slot);
  const ImVec2 start = ImGui::GetCursorPos();
  const float pic_w = memcard_picture(pic_h, 0.902439f);
  // The switch, name and block count are placed by hand in a column to the right of the picture,
  // since drawing the picture moves the cursor below it.
  const float right = start.x + pic_w + 14;
  ImGui::SetCursorPos(ImVec2(right, start.y));
  enabled_switch(model, slot);
  const float name_y = start.y + ImGui::GetFrameHeight() + 10;
  ImGui::SetCursorPos(ImVec2(right, name_y));
  ImGui::TextColored(v4(slot_enabled(model, slot) ? t.accent : t.text_muted), "%s", card_name(model, slot).c_str());
  ImGui::SetCursorPos(ImVec2(right, name_y + ImGui::GetTextLineHeight() + 6));
  ImGui::TextColored(v4(t.text_muted), "%d / 15", used_blocks(model, slot));
  // Returns to the left edge under the picture, whatever height the text column reached.
  ImGui::SetCursorPos(ImVec2(start.x, start.y + pic_h + 14));
  strip_at_alpha(model, theme, slot);
  // When filling, the gap takes the leftover height less the 32 pixel buttons, which pushes them
  // towards the bottom: 120 left gives a gap of 88. It never drops below 16.
  const float gap = s_fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16.0f;
  ImGui::Dummy(ImVec2(0, gap));
  // Two buttons and the gap between them fill the row: 300 pixels with a gap of 8 give 146 each.
  memcard_browse_new(model, theme, slot, (ImGui::GetContentRegionAvail().x - t.spacing_sm) / 2, 32);
  ImGui::PopID();
}

void memcard_block_strip(const LauncherTheme* theme, uint16_t mask) {
  const LauncherTheme& t = th(theme);
  // 15 squares have 14 gaps of 4 pixels between them, hence the 56. A width of 281 gives squares
  // of 15; from 326 pixels up they stay at 18.
  const float side = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // GetColorU32 applies the style's current alpha, which is how strip_at_alpha dims squares that
  // are drawn straight to the draw list.
  const ImU32 used = ImGui::GetColorU32(v4(t.accent)), free = ImGui::GetColorU32(v4(t.control)),
              outline = ImGui::GetColorU32(v4(t.border));
  // At 56 pixels or less the side is not positive and no square is drawn.
  for (int i = 0; i < kCardBlocks && side > 0; ++i) {
    const ImVec2 a(at.x + float(i) * (side + 4), at.y);
    const ImVec2 b(a.x + side, a.y + side);
    // Bit i is the square at position i from the left: a mask of 0x0005 fills the first and third.
    dl->AddRectFilled(a, b, (mask >> i) & 1 ? used : free, 3);
    dl->AddRect(a, b, outline, 3, 0, 1);
  }
  // Draw list calls do not move the cursor, so the strip's area is reserved here. The lower limits
  // keep the size positive even when nothing was drawn.
  ImGui::Dummy(ImVec2(15 * std::max(side, 0.0f) + 56, std::max(side, 1.0f)));
}

void memcard_browse_new(LauncherModel* model, const LauncherTheme* theme, int32_t slot, float width, float height) {
  const std::vector<std::string> patterns = {"*.mcd", "*.mcr", "*.mc"};
  // This ID is the same for every slot; a caller that shows several slots in one window has to
  // push the slot number itself, as draw_memcard_slot does.
  ImGui::PushID("browse_new");
  if (ImGui::Button(tr("Browse"), ImVec2(width, height)))
    ui_pick_file(model, "Select memory card image", patterns, "PS1 memory card (.mcd .mcr .mc)",
                 [model, slot](const char* path) {
                   // Model and slot are captured by value, so the callback does not depend on this
                   // call's locals. An empty answer leaves the current card in place.
                   if (path && *path) launcher_model_set_memcard_path(model, slot, path);
                 });
  ImGui::SameLine(0, th(theme).spacing_sm);
  if (ImGui::Button(tr("New"), ImVec2(width, height)))
    ui_pick_save_file(model, "Create new memory card", patterns, "PS1 memory card (.mcd)",
                      [model, slot](const char* path) {
                        // Unlike Browse, which assigns a file as the slot's path, this hands the
                        // path to launcher_model_new_memcard.
                        if (path && *path) launcher_model_new_memcard(model, slot, path);
                      });
  ImGui::PopID();
}

void draw_host_card_slot(LauncherModel* model, const LauncherTheme* theme, int32_t slot) {
  const OstrelLauncherCHostCardSlots* t = model ? model->host.host_card_slots : nullptr;
  // Checks the fixed two-entry limit and the host's own slot count before the table is indexed.
  if (!t || slot < 0 || slot > 1 || uint32_t(slot) >= t->slot_count) return;
  const LauncherTheme& look = th(theme);
  const OstrelLauncherCHostCardSlot& row = t->slots[slot];
  const bool running = game_runs(model);
  const bool switches = launcher_model_host_card_has_switch(model);
  char title[96];
  if (row.label && *row.label)
    std::snprintf(title, sizeof(title), "%s", row.label);
  else
    std::snprintf(title, sizeof(title), tr("Card %d"), slot + 1);
  ImGui::PushID(slot);
  if (switches) {
    eyebrow_tracked(title);
    bool on = launcher_model_host_card_enabled(model, slot);
    // The switch is locked while a game runs, as are the file buttons further down.
    ImGui::BeginDisabled(running);
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_host_card(model, slot);
    ImGui::EndDisabled();
  } else {
    ImGui::TextUnformatted(title);
  }
  const OstrelLauncherCHostCardStatus& status = model->host_card_status[slot];
  const bool inspected = model->host_card_inspected[slot] != 0;
  // The capacity check also protects the division for the progress bar below.
  if (inspected && status.capacity > 0) {
    ImGui::SameLine(0, 12);
    ImGui::TextColored(v4(look.text_muted), "%d / %d", status.used, status.capacity);
  }
  // Kept in a local so that the push and the pop of the alpha agree, even if a button in between
  // changes the slot's state.
  const bool dimmed = switches && !launcher_model_host_card_enabled(model, slot);
  if (dimmed) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  const char* path = model->settings.memcard_path[slot];
  // The shown text is the first of these that exists: the file name of the assigned path, the
  // host's own text for an empty slot, or "No card". The full path is left to the tooltip.
  const std::string shown = path[0]                             ? last_component(path)
                            : row.empty_text && *row.empty_text ? std::string(row.empty_text)
                                                                : std::string(tr("No card"));
  ImGui::TextWrapped("%s", shown.c_str());
  if (path[0]) tooltip_while_hovered(path);
  if (inspected) {
    if (status.capacity > 0) {
      ImGui::PushStyleColor(ImGuiCol_PlotHistogram, v4(look.accent));
      ImGui::ProgressBar(float(status.used) / float(status.capacity), ImVec2(-1, 18), "");
      ImGui::PopStyleColor();
    }
    if (status.message[0]) {
      // A card the host reports as not usable has its message in the warning colour; otherwise the
      // message is muted.
      ImGui::PushStyleColor(ImGuiCol_Text, v4(status.usable ? look.text_muted : look.warn));
      ImGui::TextWrapped("%s", status.message);
      ImGui::PopStyleColor();
    }
  }
  std::vector<std::string> patterns;
  // A missing list gives no patterns, and null entries in it are skipped.
  for (int32_t i = 0; row.patterns && i < row.pattern_count; ++i)
    if (row.patterns[i]) patterns.push_back(row.patterns[i]);
  const char* filter = row.file_description;
  ImGui::BeginDisabled(running);
  if (ImGui::Button(tr("Browse")))
    ui_pick_file(model, title, patterns, filter, [model, slot](const char* chosen) {
      if (chosen && *chosen) launcher_model_import_card_path(model, slot, chosen);
    });
  // New appears only when the host's table provides a create entry.
  if (t->create) {
    ImGui::SameLine(0, look.spacing_sm);
    if (ImGui::Button(tr("New")))
      ui_pick_save_file(model, title, patterns, filter, [model, slot](const char* chosen) {
        if (chosen && *chosen) launcher_model_select_card_path(model, slot, chosen, kLauncherCardCreate);
      });
  }
  // Slots without a switch get Eject, which assigns an empty path; it is greyed out when no path
  // is set.
  if (!switches) {
    ImGui::SameLine(0, look.spacing_sm);
    // Nested in the block for a running game; ImGui's inner BeginDisabled(false) does not enable
    // anything again.
    ImGui::BeginDisabled(!path[0]);
    if (ImGui::Button(tr("Eject"))) launcher_model_select_card_path(model, slot, "", kLauncherCardAssign);
    ImGui::EndDisabled();
  }
  ImGui::EndDisabled();
  // Must follow EndDisabled: both it and this pop restore the style's alpha, so they have to
  // unwind in the reverse of the order they began. The messages below are then drawn undimmed.
  if (dimmed) ImGui::PopStyleVar();
  if (running) ImGui::TextWrapped("%s", tr("Close the game before changing memory cards."));
  if (model->host_card_message[slot][0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(look.warn));
    ImGui::TextWrapped("%s", model->host_card_message[slot]);
    ImGui::PopStyleColor();
  }
  ImGui::PopID();
}
