/*
 * Draws the tables that show and rebind the host's actions, redrawn each frame from the model. A
 * cell prints the code held in the settings; pressing it starts a capture in the model, and the
 * matching cell then shows a waiting text until the capture fields change. The card draws its own
 * table for plain hosts and passes over to the editor when the keyboard column is dropped or
 * partly fixed. No binding state is kept here, so the capture fields and the settings arrays are
 * the shared ground between cells, notes and the listening line.
 */
#include "launcher/ui/pages/settings/shortcut_bindings.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/model/capture.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/pages/settings/controller_config.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }
bool global_actions(const LauncherModel* m) { return m->host.assist_tools_offered != 0; }
bool pad_only(const LauncherModel* m) { return m->host.title_action_pad_only != 0; }
// One mask bit per action: a mask of 5 (binary 101) fixes the keys of actions 0 and 2. The test
// against 32 comes first because shifting a 32-bit value by 32 or more is undefined; later actions
// therefore count as not fixed.
bool key_is_hotkey(const LauncherModel* m, int32_t action) {
  return action < 32 && ((m->host.title_action_fixed_keys >> action) & 1u) != 0;
}
// The loops over actions all use this clamped count: a negative host count becomes 0 and an
// oversized one stops at the maximum.
int32_t action_count(const LauncherModel* m) { return std::clamp(m->host.title_action_count, 0, kLauncherTitleActionMax); }
// A missing label gives an empty string, so the row is still drawn and can still be bound.
const char* action_name(const LauncherModel* m, int32_t i) {
  const char* n = m->host.title_action_labels ? m->host.title_action_labels[i] : nullptr;
  return n ? n : "";
}

// The capture fields describe one capture at a time. Row and pad flag together pick out one cell,
// and capture_title_action keeps a capture of another kind with the same row number from lighting
// up a cell here.
bool capturing(const LauncherModel* m, int32_t action, bool pad) {
  return m->capture_active && m->capture_title_action && m->capture_row == action && (m->capture_pad != 0) == pad;
}
bool any_assist_capture(const LauncherModel* m) { return m->capture_active && m->capture_title_action; }

// Codes 1 to 999 count as single buttons, the same range that gives a cell its "select + " prefix
// in assist_pad_cell_text. Change both together, or the note and the cells will disagree.
bool psx_single_pad_codes(const LauncherModel* m) {
  if (!is_psx(m)) return false;
  for (int32_t i = 0; i < action_count(m); ++i) {
    const int32_t code = m->settings.title_action_pad[i];
    if (code >= 1 && code <= 999) return true;
  }
  return false;
}

// At most one note appears. The Select note waits for the controller column to be visible, since
// it explains cells that are otherwise not drawn; profiles other than "psx" get neither.
void column_notes(const LauncherModel* m, const LauncherTheme& t) {
  if (!assist_controller_column_shown(m)) {
    ImGui::TextColored(col(t.text_muted), "%s",
                       m->settings.source[0] == kLauncherSourceGamepad
                           ? tr("Controller shortcuts hidden: Player 1's gamepad is not connected.")
                           : tr("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
  } else if (psx_single_pad_codes(m)) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        tr("Single-button shortcuts fire with Select held; capture two buttons together for a chord without Select."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
}

void listening_line(const LauncherModel* m, const LauncherTheme& t) {
  if (any_assist_capture(m))
    ImGui::TextColored(col(t.warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

// The "##assist_key" id is the same in each row, so the caller must have pushed the action index
// as an ImGui id first.
void key_cell(LauncherModel* m, int32_t action, float width, const char* waiting) {
  const char* text = capturing(m, action, false) ? tr(waiting) : settings_key_label(m->settings.title_action_key[action]);
  if (text_button(text, "##assist_key", ImVec2(width, 0))) launcher_model_begin_assist_capture(m, action, false);
}

void pad_cell(LauncherModel* m, int32_t action, float width, const char* waiting) {
  char text[128];
  if (capturing(m, action, true))
    std::snprintf(text, sizeof(text), "%s", tr(waiting));
  else
    assist_pad_cell_text(m, m->settings.title_action_pad[action], text, sizeof(text));
  if (text_button(text, "##assist_pad", ImVec2(width, 0))) launcher_model_begin_assist_capture(m, action, true);
}

void tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(text));
}

void fast_forward_section(LauncherModel* m, const LauncherTheme& t) {
  const OstrelLauncherCHost& h = m->host;
  // The preset is the number of stored units in 1.0x. With a preset of 100, a stored 250 shows as
  // 2.5x, and host limits of 100 and 500 give a slider from 1.0x to 5.0x. The caller draws this
  // section only for a preset above 1, which also keeps the divisors from being zero.
  const double s = h.fast_forward_preset;
  ImGui::TextColored(col(t.accent2), "%s", tr("FAST FORWARD"));
  ImGui::Separator();
  float value = float(m->settings.fast_forward_speed / s);
  ImGui::SetNextItemWidth(220);
  if (ImGui::SliderFloat("##ff_slider", &value, float(h.fast_forward_min / s), float(h.fast_forward_max / s), "%.1fx"))
    assist_fast_forward_store(m, value);
  tooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the original "
          "speed.");
  ImGui::SameLine();
  // Read again after the slider, so a drag shows in the number field within the same frame.
  float typed = float(m->settings.fast_forward_speed / s);
  ImGui::SetNextItemWidth(120);
  if (ImGui::InputFloat(tr("Speed"), &typed, 0.1f, 1.0f, "%.1f")) assist_fast_forward_store(m, typed);
  tooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
  for (int k = 2; k <= 5; ++k) {
    char label[16];
    std::snprintf(label, sizeof(label), "%dx", k);
    if (k > 2) ImGui::SameLine();
    if (ImGui::Button(label)) m->settings.fast_forward_speed = int32_t(k * h.fast_forward_preset);
    tooltip("Select this fast-forward speed preset.");
  }
  // The order matters: the combo index is stored as the toggle flag, 0 for Hold and 1 for Toggle.
  const char* modes[] = {tr("Hold"), tr("Toggle")};
  int mode = m->settings.fast_forward_toggle ? 1 : 0;
  if (ImGui::Combo(tr("Shortcut mode"), &mode, modes, 2)) m->settings.fast_forward_toggle = mode;
  tooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                            "Toggle always switches on/off independently."));
  ImGui::PopTextWrapPos();
}

}  // namespace

bool assist_actions_offered(const LauncherModel* m) {
  return m && m->host.title_action_labels && action_count(m) >= 1;
}

bool assist_controller_column_shown(const LauncherModel* m) {
  if (!m || !is_psx(m)) return true;
  if (m->settings.source[0] != kLauncherSourceGamepad) return false;
  const int32_t instance = m->settings.pad_instance[0];
  const char* guid = m->settings.pad_guid[0];
  for (int32_t i = 0; i < g_pad_count && i < kLauncherGamepadMax; ++i) {
    // The stored instance is the pad's id plus one, so 4 matches id 3 and 0 means none. Either
    // this or the GUID is enough, and an empty GUID is not compared.
    if (instance > 0 && int64_t(g_pads[i].instance_id) == int64_t(instance) - 1) return true;
    if (guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return true;
  }
  return false;
}

// NaN has to be refused before the clamp, which would let it through to the rounding. Rounding
// rather than truncating matters because 2.3 as a float is slightly less than 2.3: at a preset of
// 100 it gives 229.99..., which must become 230 and not 229. The preset must not be zero.
void assist_fast_forward_store(LauncherModel* m, double speed) {
  if (!m || !std::isfinite(speed)) return;
  const OstrelLauncherCHost& h = m->host;
  const double s = h.fast_forward_preset;
  const double v = std::clamp(speed, h.fast_forward_min / s, h.fast_forward_max / s);
  m->settings.fast_forward_speed = int32_t(std::lround(s * v));
}

// The label buffer is smaller than the callers' 128 bytes on purpose: 9 characters of prefix, up
// to 111 of label and the terminator make 121, so the prefixed text still fits.
void assist_pad_cell_text(const LauncherModel* m, int32_t code, char* out, size_t size) {
  char label[112];
  settings_pad_label(code, label, sizeof(label));
  if (m && is_psx(m) && code >= 1 && code <= 999)
    std::snprintf(out, size, "select + %s", label);
  else
    std::snprintf(out, size, "%s", label);
}

void draw_assist_binds_card(LauncherModel* m, const LauncherTheme& t) {
  if (!assist_actions_offered(m)) return;
  // One fixed key is enough to switch to the editor, because the table below gives each action a
  // keyboard capture cell and cannot show "See Hotkeys".
  if (pad_only(m) || m->host.title_action_fixed_keys != 0) {
    draw_assist_binding_editor(m, t, "controller_shortcuts");
    return;
  }
  const bool global = global_actions(m);
  ImGui::TextColored(col(t.accent2), "%s", global ? tr("ASSIST SHORTCUTS") : tr("HOST SHORTCUTS"));
  ImGui::SameLine();
  ImGui::TextColored(col(t.text_muted), "%s",
                     global ? tr("(global; requires Assist Tools)") : tr("(keyboard and controller)"));
  if (m->host.fast_forward_preset > 1) fast_forward_section(m, t);
  const bool pad_column = assist_controller_column_shown(m);
  // The column count must agree with both the columns set up and the cells drawn per row, so one
  // pad_column value decides all three.
  if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int32_t i = 0; i < action_count(m); ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(action_name(m, i));
      ImGui::TableNextColumn();
      key_cell(m, i, -FLT_MIN, "[ key... ]");
      if (pad_column) {
        ImGui::TableNextColumn();
        pad_cell(m, i, -FLT_MIN, "[ button... ]");
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  column_notes(m, t);
  listening_line(m, t);
}

// Works for a null table id too, which falls back to a fixed name. The note under the heading is
// chosen in order: the global text, the host's own note if not empty, then the default.
void draw_assist_binding_editor(LauncherModel* m, const LauncherTheme& t, const char* table_id) {
  if (!assist_actions_offered(m)) return;
  const bool global = global_actions(m), only_pad = pad_only(m);
  ImGui::TextColored(col(t.accent2), "%s",
                     global     ? tr("ASSIST CONTROLS")
                     : only_pad ? tr("CONTROLLER SHORTCUTS")
                                : tr("HOST SHORTCUTS"));
  const char* note = global                                             ? "Global controls; they only operate while Assist Tools is enabled."
                     : m->host.assist_note && *m->host.assist_note ? m->host.assist_note
                                                                       : "Press a controller button or chord.";
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(tr(note));
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  const bool pad_column = assist_controller_column_shown(m);
  // The action column is always there: a controller-only host gives 1 + 0 + 1 = 2 columns, and
  // just 1 while the controller column is hidden.
  const int columns = 1 + (only_pad ? 0 : 1) + (pad_column ? 1 : 0);
  if (ImGui::BeginTable(table_id ? table_id : "assist_binds", columns,
                        ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
    if (!only_pad) ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
    if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableHeadersRow();
    for (int32_t i = 0; i < action_count(m); ++i) {
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(action_name(m, i));
      if (!only_pad) {
        ImGui::TableNextColumn();
        // A fixed key is shown as plain text, so no key capture can be started for it here.
        if (key_is_hotkey(m, i)) {
          ImGui::AlignTextToFramePadding();
          ImGui::TextUnformatted(tr("See Hotkeys"));
        } else {
          key_cell(m, i, 170, "[ press a key... ]");
        }
      }
      if (pad_column) {
        ImGui::TableNextColumn();
        pad_cell(m, i, 170, "[ press a button... ]");
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  column_notes(m, t);
  // The model is reset first because the loop then reads the restored keys from the settings and
  // hands each one to the binds. Controller-only hosts skip the loop, as they have no keyboard
  // column.
  if (ImGui::Button(global ? tr("Reset Assist Controls") : tr("Reset Host Shortcuts"))) {
    launcher_model_reset_assist_bindings(m);
    if (!only_pad)
      for (int32_t i = 0; i < action_count(m); ++i) launcher_binds_set_assist_key(m, i, m->settings.title_action_key[i]);
  }
  listening_line(m, t);
}
