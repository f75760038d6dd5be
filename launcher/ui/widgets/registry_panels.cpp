/*
 * Draws the identity, solar sensor and hotkey panels and frames the video and controller
 * configuration views. Each draw builds its widgets from the model every frame and passes changes
 * to launcher_model functions, except the player name, which ImGui edits directly in the settings.
 * Solar edits in progress live in static buffers until Save or Enter stores them. A null model
 * draws nothing, and a null theme falls back to the running window's.
 */
#include "launcher/ui/widgets/registry_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/capture.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/frame/dashboard_views.h"
#include "launcher/ui/pages/settings/controller_config.h"
#include "launcher/ui/pages/settings/display_settings.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// The passed theme wins, then g_th, then a zero-initialised one. That last one is static because
// the function returns a reference, which must outlive the call.
const LauncherTheme& theme_or_current(const LauncherTheme* theme) {
  static const LauncherTheme kNone{};
  return theme ? *theme : g_th ? *g_th : kNone;
}

constexpr char kUnbound[] = "(unbound)";

// Places the next item of width w so that it ends at the window's right edge.
void right_aligned(float w) {
  // Works in window coordinates: with the content edge at 500 and w 78 the item starts at 422. The
  // current cursor position is the lower limit, so a narrow window does not push the item further
  // left than that.
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - w));
}

// Takes the untranslated text and translates it here. The frame padding lowers the text to line up
// with the buttons and fields on the same row.
void muted_label(const LauncherTheme& th, const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr(text));
}

// One postal code or country row: the stored value with Edit, or the field
// with Save and Cancel while editing.
void solar_text_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* field_id,
                    const char* save_id, const char* cancel_id, const char* edit_id, char* buffer, size_t size,
                    bool* editing, const char* stored, const char* empty_text, float floor,
                    void (*store)(LauncherModel*, const char*)) {
  const float g8 = th.spacing_sm, g16 = th.spacing_md;
  muted_label(th, label);
  ImGui::SameLine(0, g16);
  if (*editing) {
    // Leaves room for two 78-wide buttons and their gaps: with 400 available and a gap of 8, the
    // field gets 400 - 172 = 228. It never gets narrower than `floor`, even if the buttons then
    // run past the edge.
    const float w = std::max(floor, ImGui::GetContentRegionAvail().x - (156 + 2 * g8));
    ImGui::SetNextItemWidth(w);
    const bool enter = ImGui::InputText(field_id, buffer, size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, g8);
    const bool save = ImGui::Button(tr(save_id), ImVec2(78, 28));
    // Enter in the field and the Save button do the same thing. The buffer is passed on as typed,
    // and an empty one is stored too.
    if (enter || save) {
      store(m, buffer);
      *editing = false;
    }
    ImGui::SameLine(0, g8);
    // Cancel only closes the field. What was typed stays in the buffer but is lost at the next
    // Edit, which refills it.
    if (ImGui::Button(tr(cancel_id), ImVec2(78, 28))) *editing = false;
    return;
  }
  if (stored && stored[0])
    ImGui::TextColored(col(th.text), "%s", stored);
  else
    ImGui::TextColored(col(th.text_muted), "%s", tr(empty_text));
  right_aligned(78);
  if (ImGui::Button(tr(edit_id), ImVec2(78, 28))) {
    // Starts each edit from the stored value, cut to the buffer's size if longer; a null value
    // starts as an empty field.
    std::snprintf(buffer, size, "%s", stored ? stored : "");
    *editing = true;
  }
}

}  // namespace

// 2047 sets bits 0 to 10, the solar sensor adds bits 11 to 13, and the host adds 16 and 20. A null
// model gets the plain 2047.
uint32_t hotkeys_visible_mask(const LauncherModel* m) {
  uint32_t mask = m && m->profile ? m->profile->hotkey_mask : 2047u;
  if (!m) return mask;
  if (m->host.solar_sensor_offered) mask |= 7u << 11;
  if (m->host.in_game_launcher_allowed) mask |= 1u << 16;
  // The host's screenshot key works on OpenGL output only.
  if (m->host.opengl_output) mask |= 1u << 20;
  // Drops bits at or beyond the label count, so that a profile mask cannot name a hotkey without a
  // label. The shift needs that count to stay below 32.
  return mask & ((1u << kLauncherHotkeyLabelCount) - 1);
}

// The division is cut to a whole number before clamping: 600 gives 2, 200 gives 0 and so 1, 1200
// gives 4 and so 3.
int32_t hotkeys_columns(float width) { return std::clamp(int32_t(width / 280.0f), 1, 3); }

void panel_identity_draw(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  const LauncherTheme& th = theme_or_current(theme);
  if (begin_fitted_child("identity", 0)) {
    eyebrow_tracked(tr("ONLINE"));
    ImGui::TextUnformatted(tr("Player name"));
    ImGui::SetNextItemWidth(-1);
    // Edits the settings field in place, with no Save step. The sizeof bounds the input only
    // because the field is an array; a pointer there would give the wrong size.
    ImGui::InputTextWithHint("##identity_name", tr("console default"), m->settings.identity_name,
                             sizeof(m->settings.identity_name));
    tooltip_while_hovered(
        tr("The name other players see online (the console nickname). Leave empty for the default."));
    const char* note = m->host.identity_note;
    if (note && note[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushTextWrapPos(0);
      ImGui::TextColored(col(th.text_muted), "%s", tr(note));
      ImGui::PopTextWrapPos();
    }
  }
  // Stands outside the if on purpose: as with ImGui's BeginChild and EndChild, the end call is due
  // whatever the begin returned.
  end_fitted_child();
}

void draw_solar_controls(LauncherModel* m, const LauncherTheme* theme) {
  // An edit stays open across frames and views.
  static bool s_zip_editing = false, s_cc_editing = false;
  // One set of buffers serves every place that draws these controls, so an edit begun in one view
  // continues in another. With the closing zero they hold 15 and 7 bytes of text.
  static char s_zip_buf[16], s_cc_buf[8];
  if (!m) return;
  const LauncherTheme& th = theme_or_current(theme);
  const float g8 = th.spacing_sm, g16 = th.spacing_md;
  const OstrelLauncherCSettings& s = m->settings;
  eyebrow_tracked(tr("SOLAR SENSOR"));
  muted_label(th, "Light source");
  ImGui::SameLine(0, g16);
  right_aligned(96 * 2 + g8);
  // Any source other than 1 counts as live. The value is read once, before the buttons, so a click
  // changes the tick and the rows below from the next frame on.
  const bool fixed = s.solar_source == 1;
  if (ImGui::Button(tr(fixed ? "Live" : "Live \xE2\x9C\x93"), ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
  tooltip_while_hovered(tr("Read the current sunlight where you are."));
  ImGui::SameLine(0, g8);
  if (ImGui::Button(tr(fixed ? "Fixed \xE2\x9C\x93" : "Fixed"), ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
  tooltip_while_hovered(tr("Hold a chosen level. Makes no network request."));
  ImGui::Dummy(ImVec2(0, 4));
  if (fixed) {
    muted_label(th, "Level");
    right_aligned(200);
    ImGui::SetNextItemWidth(200);
    // Clamps a copy: a stored step of 12 shows as 8, and the setting itself changes only when the
    // slider is moved.
    int level = std::clamp(s.solar_manual_step, 0, 8);
    if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
    return;
  }
  solar_text_row(m, th, "Postal code", "##solarzip", "Save", "Cancel", "Edit", s_zip_buf, sizeof(s_zip_buf),
                 &s_zip_editing, s.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", 80,
                 launcher_model_set_solar_zip);
  ImGui::Dummy(ImVec2(0, 4));
  // The "##cc" endings keep these buttons' ids apart from those of the postal code row in the same
  // window; with equal ids ImGui could not tell the two Save buttons apart.
  solar_text_row(m, th, "Country", "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", s_cc_buf, sizeof(s_cc_buf),
                 &s_cc_editing, s.solar_country, "us", 60, launcher_model_set_solar_country);
  ImGui::Dummy(ImVec2(0, 4));
  muted_label(th, "Full sun");
  right_aligned(200);
  ImGui::SetNextItemWidth(200);
  // Zero or less means no value was chosen and shows as 900, which is not stored until the slider
  // moves.
  int full = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
  if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, full);
  tooltip_after_delay(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  if (begin_fitted_child("solar", 0)) draw_solar_controls(m, theme);
  end_fitted_child();
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  const LauncherTheme& th = theme_or_current(theme);
  // Measured before the child opens, so the count follows the width of the surrounding window, not
  // the child's padded inside.
  const int32_t columns = hotkeys_columns(ImGui::GetContentRegionAvail().x);
  if (begin_fitted_child("hotkeys", 0)) {
    eyebrow_tracked(tr("HOTKEYS"));
    const uint32_t mask = hotkeys_visible_mask(m);
    auto shown = [&](int32_t i) { return (mask >> i) & 1u; };
    // The widest translated name among the listed hotkeys sets where the buttons start, so they
    // line up within a column.
    float widest = 0;
    for (int32_t i = 0; i < kLauncherHotkeyLabelCount; ++i)
      if (shown(i)) widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
    auto text_of = [&](int32_t i) -> const char* { return m->hotkey_labels[i]; };
    if (ImGui::BeginTable("hk", columns)) {
      for (int32_t i = 0; i < kLauncherHotkeyLabelCount; ++i) {
        if (!shown(i)) continue;
        ImGui::TableNextColumn();
        // Every key button uses the id "hkbtn"; the row's index on the id stack is what makes them
        // distinct.
        ImGui::PushID(i);
        const char* name = tr(launcher_hotkey_name(i));
        muted_label(th, launcher_hotkey_name(i));
        // Fills up to the widest name plus 16: with a widest of 120 and a name of 90 the gap is
        // 46, so the button starts 136 after the label's start.
        ImGui::SameLine(0, widest + 16 - ImGui::CalcTextSize(name).x);
        const bool capturing = m->hk_capture_active && m->hk_capture_index == i;
        const char* key = text_of(i);
        // Finds the first other listed hotkey with the same label; empty and unbound ones never
        // match. If rows 2, 5 and 7 all show "F5", row 2 names 5, while 5 and 7 both name 2.
        // Hotkeys hidden by the mask are not compared.
        int32_t twin = -1;
        if (key[0] && strcmp(key, kUnbound) != 0)
          for (int32_t k = 0; k < kLauncherHotkeyLabelCount && twin < 0; ++k)
            if (k != i && shown(k) && strcmp(text_of(k), key) == 0) twin = k;
        // Counts the pushes, so the pop matches in each case: 2 while capturing, 1 for a shared
        // key, otherwise 0. A mismatch would leak colours into later widgets or unbalance ImGui's
        // stack.
        int colours = 0;
        if (capturing) {
          ImGui::PushStyleColor(ImGuiCol_Button, col(th.accent));
          ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.accent));
          colours = 2;
        }
        if (twin >= 0 && !capturing) {
          ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
          ++colours;
        }
        const char* text = capturing ? tr("[ press... ]") : key[0] ? key : tr(kUnbound);
        const bool pressed = text_button(text, "hkbtn", ImVec2(130, 0));
        ImGui::PopStyleColor(colours);
        if (twin >= 0 && ImGui::IsItemHovered()) {
          char tip[160];
          std::snprintf(tip, sizeof(tip), tr("Also assigned to %s"), tr(launcher_hotkey_name(twin)));
          ImGui::SetTooltip("%s", tip);
        }
        if (pressed) launcher_model_begin_hk_capture(m, i);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  end_fitted_child();
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* theme) {
  if (!m) return;
  const LauncherTheme& th = theme_or_current(theme);
  // In the two-column layout a card that does not grow takes all the remaining space, with
  // scrolling off. Otherwise the child follows its content's height.
  if (!video_card_grows(m) && g_settings_two_col) {
    if (ImGui::BeginChild("video", ImVec2(0, 0), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
      draw_display_controls(m, th);
    ImGui::EndChild();
    return;
  }
  if (begin_fitted_child("video", 0)) draw_display_controls(m, th);
  end_fitted_child();
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme) {
  if (m) draw_controller_config_view(m, theme_or_current(theme));
}
