/*
 * Draws the controller settings with ImGui, anew each frame, as a stack of bordered cards for the
 * configured player. The entry function at the end either shows the host's own card alone or calls
 * the card functions in turn, most of which test for themselves whether they apply. Widgets edit
 * local copies and hand changes to launcher_model_* and launcher_binds_* calls, so the settings
 * are not written here. Clicking a binding cell only starts a capture in the model, and later
 * frames read its progress from the capture fields. The Auto Map walk, rename dialogs and saved
 * notices keep their state in file statics between frames.
 */
#include "launcher/ui/pages/settings/controller_config.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/capture.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/kb_profiles.h"
#include "launcher/model/input/pad_profiles.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/pages/cards/controller_paks.h"
#include "launcher/ui/pages/settings/devices_panel.h"
#include "launcher/ui/pages/settings/keyboard_profiles.h"
#include "launcher/ui/pages/settings/shortcut_bindings.h"
#include "launcher/ui/shell/binding_capture.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "mods/mod_provider.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(col(c)); }

// Also compared against the model's key labels to tell whether a key is set, so the text must stay
// equal to what those labels hold.
constexpr char kUnbound[] = "(unbound)";

// A missing profile or id becomes an empty string, which lets id_is call strcmp without a null
// check.
const char* profile_id(const LauncherModel* m) { return m->profile && m->profile->id ? m->profile->id : ""; }
bool id_is(const LauncherModel* m, const char* id) { return strcmp(profile_id(m), id) == 0; }
// The seat is zero-based and indexes the per-seat arrays, hence the clamp to 0..7. The
// launcher_binds_* calls that take a player are given seat + 1, while launcher_model_* calls are
// given the seat itself.
int32_t seat_of(const LauncherModel* m) { return std::clamp(m->configured_player, 0, 7); }
// Bounds loops over g_pads, so a count outside the array's range cannot lead past it.
int32_t pad_count() { return std::clamp(g_pad_count, 0, kLauncherGamepadMax); }

// Profiles whose stores keep a second binding per button.
int32_t slots_per_button(const LauncherModel* m) {
  // These are the profiles whose key grid shows a primary and an alternate cell. grid_of ignores
  // this count when the host holds the codes.
  for (const char* id : {"psx", "ps2", "n64", "gb", "gbc", "gba"})
    if (id_is(m, id)) return 2;
  return 1;
}
// Profiles whose grid edits pad inputs for a gamepad seat. The SNES grid
// edits keys whatever the source; its pads keep their mapping in
// [GamepadMap] and their saved profiles.
bool pad_store_profile(const LauncherModel* m) {
  for (const char* id : {"n64", "gba", "vavazir"})
    if (id_is(m, id)) return true;
  return false;
}
// "psx" is left out even when the host holds binding arrays, because it has its own grids, which
// read the model's label arrays.
bool host_held(const LauncherModel* m) { return host_array_bindings(m) && !id_is(m, "psx"); }
// Both the source and a non-empty GUID are needed. A seat set to gamepad without a GUID therefore
// gets disabled profile buttons and, in the PlayStation grids, the keyboard grid.
bool pad_selected(const LauncherModel* m, int32_t seat) {
  return m->settings.source[seat] == kLauncherSourceGamepad && m->settings.pad_guid[seat][0];
}
// Reading m->profile without a check is fine here: id_is can only match "ps2" when the profile
// exists.
bool psx_grids(const LauncherModel* m) { return id_is(m, "psx") || (id_is(m, "ps2") && m->profile->map_all); }

// The pad the seat listens to (instance id + 1, 0 none) and whether it rests.
uint32_t seat_pad(const LauncherModel* m) { return capture_seat_pad(m, g_pads, pad_count()); }
// A seat without a pad counts as at rest, since otherwise a walk or capture would wait for a
// release that cannot come. The id is stored plus one, so it is reduced again before the query.
bool seat_pad_at_rest(const LauncherModel* m) {
  const uint32_t pad = seat_pad(m);
  return pad == 0 || launcher_input_gamepad_at_rest(pad - 1);
}
// A pad capture that starts while the pad is held waits for its release.
void wait_if_held(LauncherModel* m) {
  // Call this after the capture has begun, because it reads the flags the begin call sets. Without
  // the wait, the button still held down could be taken as the new binding at once.
  if (m->capture_active && m->capture_pad && !seat_pad_at_rest(m)) m->capture_wait_release = 1;
}

// The cards other pages draw.
void pak_kind_body(LauncherModel* m, const LauncherTheme& th, int32_t seat) {
  // A pak kind may have no body function, in which case the card ends after its picker.
  const LauncherPakKind& row = pak_kind_row(launcher_model_n64_pak_kind(m, seat));
  if (row.body) row.body(m, &th, seat);
}
void keyboard_profile_row(LauncherModel* m, const LauncherTheme& th, int32_t seat) {
  draw_kb_profile_row(m, th, seat);
  draw_kb_load_file_button(m, seat);
}
void keyboard_profile_notes(LauncherModel*, const LauncherTheme& th, int32_t) { draw_kb_profile_notes(th); }
void assist_bindings_card(LauncherModel* m, const LauncherTheme& th) { draw_assist_binds_card(m, th); }

// A bordered card of the full width whose height follows its content.
struct Card {
  // The destructor ends the child whether or not it is open, so a card function can return early
  // at any point after constructing this. Widgets belong inside only when open is true.
  explicit Card(const char* id) { open = begin_fitted_child(id, 0); }
  ~Card() {
    end_fitted_child();
    // Drawn after the child has ended, so this gap lands in the parent, between two cards.
    ImGui::Dummy(ImVec2(0, 2));
  }
  bool open;
};

// The text goes through "%s", so a percent sign in a translation or a prepared line is printed and
// not read as a format.
void heading(const KvqColor& colour, const char* text) { ImGui::TextColored(col(colour), "%s", text); }

// The next row the Auto Map walk will capture, or -1 when no walk runs. While a row is being
// captured this is already one past it.
int32_t s_automap_i = -1;
// The seat the walk was started for. When another seat is shown the walk pauses, and it goes on
// once this seat is shown again.
int32_t s_automap_player = 0;

// Requests to open a rename dialog, set by open_rename and consumed by rename_dialog. Index 0 is
// SNES, 1 is N64 and 2 is PlayStation, as in s_rename_buf.
bool s_rename_open[3];
char s_rename_buf[3][64];
// ImGui times in seconds until which saved_note shows its notice. The indices differ from those of
// the rename arrays.
double s_saved_until[2];  // N64, PlayStation

// ---- Host gameplay-controller card ----

void face_buttons() {
  // The shapes go straight to the draw list, which does not move the layout cursor. The closing
  // Dummy reserves their 140 by 28 area, and y is the middle of that height, 14 below the top.
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float y = p.y + 14;
  const ImU32 teal = IM_COL32(110, 230, 210, 255), pink = IM_COL32(255, 150, 170, 255),
              blue = IM_COL32(140, 190, 255, 255), violet = IM_COL32(220, 160, 235, 255);
  d->AddTriangle(ImVec2(p.x + 14, y - 9), ImVec2(p.x + 5, y + 8), ImVec2(p.x + 23, y + 8), teal, 2);
  d->AddCircle(ImVec2(p.x + 50, y), 9, pink, 0, 2);
  d->AddLine(ImVec2(p.x + 77, y - 8), ImVec2(p.x + 93, y + 8), blue, 2);
  d->AddLine(ImVec2(p.x + 93, y - 8), ImVec2(p.x + 77, y + 8), blue, 2);
  d->AddRect(ImVec2(p.x + 113, y - 8), ImVec2(p.x + 129, y + 8), violet, 0, 0, 2);
  ImGui::Dummy(ImVec2(140, 28));
}

void host_controller_card(LauncherModel* m, const LauncherTheme& th) {
  Card card("host_controller");
  if (!card.open) return;
  ImGui::TextUnformatted(tr("Gameplay controller"));
  ImGui::SetNextItemWidth(320);
  if (ImGui::BeginCombo("##host_controller_source", host_source_preview())) {
    draw_host_sources(m);
    ImGui::EndCombo();
  }
  // Position 0 wraps at the right edge of the content region. The setting lasts until the matching
  // pop, so no return may be placed between the two.
  ImGui::PushTextWrapPos(0);
  if (host_source_label().kind == 4 && !host_selected_pad_live())
    ImGui::TextColored(col(th.warn), "%s", tr("Selected controller is disconnected. Another controller will not replace it."));
  ImGui::TextColored(col(th.text_muted), "%s",
                     tr("Choose None, Keyboard, or a connected controller by name. Only the selected device controls "
                        "gameplay."));
  // The host may supply no controls or an empty note, so each level is tested before the text is
  // drawn.
  const OstrelLauncherCHostControls* c = launcher_host_controls();
  if (c && c->note && c->note[0]) ImGui::TextUnformatted(tr(c->note));
  ImGui::PopTextWrapPos();
  if (id_is(m, "psp")) face_buttons();
}

// ---- Source card ----

void rename_dialog(LauncherModel* m, int32_t which, const char* title, const char* prompt, const char* field) {
  // The buttons only set a flag, and the popup is opened here, because ImGui needs OpenPopup and
  // BeginPopupModal to run under the same ID stack. Clearing the flag makes the request fire once.
  if (s_rename_open[which]) {
    ImGui::OpenPopup(title);
    s_rename_open[which] = false;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Centres the dialog by its midpoint, but only on the frame it appears, so the user can move it
  // afterwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::TextUnformatted(tr(prompt));
  ImGui::SetNextItemWidth(320);
  // With this flag the field returns true on Enter only. Typed text still reaches the buffer on
  // every edit.
  const bool enter = ImGui::InputText(field, s_rename_buf[which], sizeof(s_rename_buf[which]),
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  // Read once, after the field has taken this frame's input, so BeginDisabled and EndDisabled see
  // the same answer and stay paired.
  const bool empty = !s_rename_buf[which][0];
  if (empty) ImGui::BeginDisabled();
  const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
  if (empty) ImGui::EndDisabled();
  // Enter does not pass through the disabled OK button, so an empty name has to be refused here as
  // well.
  if ((ok || enter) && !empty) {
    // The seat is looked up on confirmation, not when the dialog opened, and the name goes to the
    // store that matches the index.
    const int32_t seat = seat_of(m);
    if (which == 0)
      launcher_binds_rename_snes_gamepad(m, seat + 1, s_rename_buf[which]);
    else if (which == 1)
      launcher_binds_rename_n64_gamepad(m, seat + 1, s_rename_buf[which]);
    else
      launcher_binds_rename_psx_gamepad(m, seat + 1, s_rename_buf[which]);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void open_rename(const LauncherModel* m, int32_t which) {
  // Starts the dialog with the current name, cut to 63 characters plus the terminator if it is
  // longer.
  std::snprintf(s_rename_buf[which], sizeof(s_rename_buf[which]), "%s", m->pad_label[seat_of(m)]);
  s_rename_open[which] = true;
}

// A button placed at the content's right edge unless the line is past it.
bool right_button(const char* label, float w) {
  // With a content edge at 600 and a width of 130 the button starts at 470. If the line already
  // reaches 500, it is drawn there instead of over the earlier widgets.
  const float right = ImGui::GetWindowContentRegionMax().x - w;
  ImGui::SameLine();
  if (ImGui::GetCursorPosX() < right) ImGui::SetCursorPosX(right);
  return ImGui::Button(label, ImVec2(w, 0));
}

void saved_note(const LauncherTheme& th, int32_t which) {
  // SameLine is called only while the notice shows. Outside that time it would pull the next
  // widget up onto the button row.
  if (ImGui::GetTime() < s_saved_until[which]) {
    ImGui::SameLine();
    heading(th.accent2, tr("Input Profile Saved!"));
  }
}

// Continues the line of the source combo, so it must be called straight after it. Profiles other
// than these three return before anything is drawn, and the seat needs a selected pad for the
// buttons to be usable.
void profile_buttons(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  const bool enabled = pad_selected(m, seat);
  const bool snes = id_is(m, "snes"), n64 = id_is(m, "n64"), psx = id_is(m, "psx");
  if (!snes && !n64 && !psx) return;
  if (!enabled) ImGui::BeginDisabled();
  // Works on the last submitted item, so it must directly follow its button.
  auto tip = [&](const char* text) {
    if (enabled && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(text));
  };
  if (snes) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Save Profile"))) launcher_binds_save_snes_gamepad(m, seat + 1);
    tip("Store this controller's mapping, name and deadzone so it comes back next time it is selected");
    ImGui::SameLine();
    if (ImGui::Button(tr("Rename"))) open_rename(m, 0);
    if (right_button(tr("Delete Profile"), 130)) launcher_binds_delete_snes_gamepad(m, seat + 1);
    tip("Forget this controller's saved profile. The mapping in use is not changed.");
  } else if (n64) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Save Profile"))) {
      launcher_binds_save_n64_gamepad(m, seat + 1);
      // Keeps the notice up for two and a half seconds from the click.
      s_saved_until[0] = ImGui::GetTime() + 2.5;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Rename Gamepad"))) open_rename(m, 1);
    if (right_button(tr("Delete Gamepad"), 130)) launcher_binds_delete_n64_gamepad(m, seat + 1);
    tip("Forget this controller's saved mapping, name and deadzone.");
  } else {
    ImGui::SameLine();
    if (ImGui::Button(tr("Rename Gamepad"))) open_rename(m, 2);
    ImGui::SameLine();
    if (ImGui::Button(tr("Delete Gamepad"))) launcher_binds_delete_psx_gamepad(m, seat + 1);
  }
  if (!enabled) ImGui::EndDisabled();
  // Drawn after EndDisabled so the notice is not dimmed with the buttons.
  if (n64) saved_note(th, 0);
}

void source_card(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  // Fills in the pad's stored name when a pad is selected but its label is empty. The request
  // repeats each frame for as long as the label stays empty.
  if (id_is(m, "psx") && pad_selected(m, seat) && !m->pad_label[seat][0]) launcher_binds_hydrate_psx_pad_names(m);
  Card card("cfg_src");
  if (!card.open) return;
  char title[64];
  std::snprintf(title, sizeof(title), "%s %d", tr("CONTROLLER - PLAYER"), seat + 1);
  heading(th.accent2, title);
  const bool pointer = launcher_model_mouse_source_available(m) || launcher_model_guncon_source_available(m);
  // With a "Type" row present, the controls line up in a column behind the "Input source" label.
  // Zero means no column, and each control then follows its own label.
  const float label_end = pointer ? ImGui::CalcTextSize(tr("Input source")).x + th.spacing_md : 0;
  auto row = [&](const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", tr(label));
    // A SameLine offset counts from the window's left edge, while the label starts after the
    // padding, so the padding is added.
    if (label_end > 0)
      ImGui::SameLine(label_end + ImGui::GetStyle().WindowPadding.x);
    else
      ImGui::SameLine(0, th.spacing_md);
  };
  if (pointer) {
    row("Type");
    pad_mode_combo(m, seat, 200);
  }
  row("Input source");
  ImGui::SetNextItemWidth(200);
  const char* preview = seat == 0 && host_owns_source() ? host_source_preview()
                                                         : tr(launcher_model_player_src_label(m, seat));
  if (ImGui::BeginCombo("##csrc", preview)) {
    draw_source_selectables(m, seat);
    ImGui::EndCombo();
  }
  profile_buttons(m, th);
  // All three dialogs are submitted every frame, as a popup stays open only while its Begin call
  // is made. The part after ## is not shown and keeps the two "Rename Gamepad" popups apart.
  rename_dialog(m, 0, "Rename Controller", "Display name for this controller:", "##snes_rename_pad");
  rename_dialog(m, 1, "Rename Gamepad##n64", "Display name for this gamepad:", "##n64_rename_pad");
  rename_dialog(m, 2, "Rename Gamepad##psx", "Display name for this gamepad:", "##rename_pad");
  row("Deadzone");
  // The slider's range comes from the stored value and not from the one being dragged. A stored 60
  // gives 0 to 100, and once 50 or less is stored the slider ends at 50.
  const int32_t stored = std::clamp(m->settings.deadzone_pct[seat], 0, 100);
  int value = stored;
  ImGui::SetNextItemWidth(240);
  // AlwaysClamp applies the range to numbers typed after Ctrl+click too, which a slider otherwise
  // accepts as entered.
  if (ImGui::SliderInt("##dz", &value, 0, controller_deadzone_max(stored), "%d%%", ImGuiSliderFlags_AlwaysClamp))
    launcher_model_set_deadzone(m, seat, value);
}

// ---- Pak, mouse, motion and camera cards ----

void pak_card(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  // Seats past the last pak port get no card. The test comes before the Card so that no empty
  // frame is left.
  if (seat >= launcher_model_pak_ports(m)) return;
  Card card("cfg_pak");
  if (!card.open) return;
  eyebrow_tracked(tr("CONTROLLER PAK"));
  pak_kind_picker(m, seat, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(0, 8));
  pak_kind_body(m, th, seat);
}

void mouse_card(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  // Mouse settings belong to a seat that plays by keyboard, so other sources skip the card even
  // when the host offers the mouse.
  if (!m->host.mouse_source_offered || m->settings.source[seat] != kLauncherSourceKeyboard) return;
  Card card("cfg_mouse");
  if (!card.open) return;
  eyebrow_tracked(tr("MOUSE"));
  OstrelLauncherCSettings& s = m->settings;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr("Sensitivity"));
  ImGui::SameLine(0, th.spacing_md);
  float sens = s.mouse_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
  // The checkboxes flip these copies, which are then dropped. The model call toggles the stored
  // value itself, so it must run only on a click.
  bool invert_x = s.mouse_invert_x != 0, invert_y = s.mouse_invert_y != 0;
  if (ImGui::Checkbox(tr("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(m);
  ImGui::SameLine();
  if (ImGui::Checkbox(tr("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(m);
  const char* rows[] = {"Left click", "Right click", "Middle click"};
  // Without a profile the count is 0. Each preview is then "None", and m->profile is not
  // dereferenced below.
  const int32_t buttons = m->profile ? m->profile->button_count : 0;
  for (int32_t r = 0; r < 3; ++r) {
    // The three combos share the label "##mbtn" and need the row in their ID to be told apart.
    ImGui::PushID(r);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(th.text_muted), "%s", tr(rows[r]));
    ImGui::SameLine(120);
    // An index into the profile's buttons. Values outside it read as "None": with 12 buttons, both
    // -1 and 15 do. Choosing "None" stores -1.
    const int32_t bound = s.mouse_button_bind[r];
    const char* preview = bound >= 0 && bound < buttons ? m->profile->buttons[bound].label : "None";
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##mbtn", tr(preview))) {
      if (ImGui::Selectable(tr("None"), bound < 0 || bound >= buttons)) launcher_model_set_mouse_bind(m, r, -1);
      for (int32_t b = 0; b < buttons; ++b) {
        ImGui::PushID(b);
        if (ImGui::Selectable(tr(m->profile->buttons[b].label), b == bound)) launcher_model_set_mouse_bind(m, r, b);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::PopID();
  }
}

void motion_card(LauncherModel* m, const LauncherTheme& th) {
  if (seat_of(m) != 0 || !m->host.gyro_offered) return;
  Card card("cfg_motion");
  if (!card.open) return;
  eyebrow_tracked(tr("MOTION"));
  const OstrelLauncherCSettings& s = m->settings;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr("Gyro sensitivity"));
  ImGui::SameLine(0, th.spacing_md);
  float sens = s.gyro_sensitivity;
  ImGui::SetNextItemWidth(200);
  if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
  // Takes the first listed pad that matches the seat by instance or by GUID. The instance is
  // stored plus one, so 0 means none is set, and an empty GUID is not compared.
  const LauncherGamepadInfo* pad = nullptr;
  if (s.source[0] == kLauncherSourceGamepad)
    for (int32_t i = 0; i < pad_count() && !pad; ++i)
      if ((s.pad_instance[0] != 0 && int32_t(g_pads[i].instance_id) + 1 == s.pad_instance[0]) ||
          (s.pad_guid[0][0] && strncmp(g_pads[i].guid, s.pad_guid[0], sizeof(g_pads[i].guid)) == 0))
        pad = &g_pads[i];
  const bool gyro = pad && pad->gyro_present;
  // Without a gyro the rate is 0, which leaves the meter at its centre, with its marker in the
  // warning colour.
  const float rate = gyro ? pad->gyro_value : 0.0f;
  const float out = controller_gyro_output(rate, s.gyro_sensitivity);
  if (gyro)
    ImGui::TextUnformatted(pad->name);
  else
    ImGui::TextColored(col(th.text_muted), "%s",
                       tr(pad ? "Selected controller has no gyro sensor" : "No gyro controller detected"));
  const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, h));
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(a, ImVec2(a.x + w, a.y + h), u32(th.control), th.frame_rounding);
  d->AddRect(a, ImVec2(a.x + w, a.y + h), u32(th.border), th.frame_rounding, 0, 1);
  const float centre = a.x + w / 2;
  // Five ticks, a fifth of the width apart. At 360 pixels they are 72 apart, so the outer ones sit
  // 144 from the centre, at 80 percent of full output.
  for (int k = -2; k <= 2; ++k) {
    const float x = centre + float(k) * 0.2f * w;
    d->AddLine(ImVec2(x, a.y + 7), ImVec2(x, a.y + h - 7), u32(k == 0 ? th.text_muted : th.border), k == 0 ? 2.0f : 1.0f);
  }
  // Full output of 1536 reaches the edge. At a width of 360, a rate of 2 rad/s with sensitivity 1
  // gives -256, which puts the marker 30 pixels left of the centre.
  const float at = centre + out / 1536.0f * w / 2;
  // The output can have either sign, so the two x positions are sorted to give the rectangle its
  // left and right edges.
  if (out != 0)
    d->AddRectFilled(ImVec2(std::min(centre, at), a.y + 9), ImVec2(std::max(centre, at), a.y + h - 9), u32(th.accent), 3);
  d->AddLine(ImVec2(at, a.y + 3), ImVec2(at, a.y + h - 3), u32(gyro ? th.good : th.warn), 3);
  ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(out), double(rate));
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(col(th.text_muted), "%s",
                     tr("A compatible controller motion sensor is used automatically. Mouse drag remains available "
                        "as a fallback."));
  ImGui::PopTextWrapPos();
}

bool camera_mod_enabled(const LauncherModel* m) {
  const OstrelLauncherCModProvider* p = m->host.mod_provider;
  // Both callbacks are required. A provider that lacks either one counts as having no camera mod.
  if (!p || !p->feature_count || !p->feature_get) return false;
  const int n = p->feature_count(p->user_data);
  for (int i = 0; i < n; ++i) {
    // Zeroed for each feature, so fields the provider leaves alone read as off and nothing carries
    // over from the one before.
    OstrelLauncherCModFeature f{};
    if (p->feature_get(p->user_data, i, &f) && f.enabled && f.reserved) return true;
  }
  return false;
}

void camera_card(LauncherModel* m, const LauncherTheme& th) {
  if (seat_of(m) != 0 || !camera_mod_enabled(m)) return;
  // Runs only when the card applies, and before the table reads camera_labels.
  launcher_binds_refresh_camera(m);
  Card card("cfg_camera");
  if (!card.open) return;
  eyebrow_tracked(tr("3D CAMERA"));
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(col(th.text_muted), "%s",
                     tr("Active while the enabled Revuz mod is running. Right-stick look is the gamepad default; "
                        "keyboard actions use the numpad."));
  ImGui::PopTextWrapPos();
  // The row number is also the index into camera_labels and the one handed to the capture, so this
  // order must match the model's camera keys.
  static const char* const kActions[kLauncherCameraKeyCount] = {
      "Look up",    "Look down",  "Look left",       "Look right",      "Roll left",  "Roll right",
      "Zoom in",    "Zoom out",   "Sprites smaller", "Sprites larger",  "Reset view", "Toggle Revuz 3D"};
  static const char* const kPad[4] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right"};
  if (ImGui::BeginTable("camera_binds", 3)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();
    for (int32_t r = 0; r < kLauncherCameraKeyCount; ++r) {
      ImGui::PushID(r);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(tr(kActions[r]));
      ImGui::TableNextColumn();
      // Read once before the button, as the click below can start a capture for this row. The push
      // and pop of the colour must both use the earlier value.
      const bool capturing = m->camera_capture_active && m->camera_capture_index == r;
      if (capturing) ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent));
      // A width of -FLT_MIN stretches the button to the right edge of its column.
      if (text_button(capturing ? tr("[ press a key... ]") : m->camera_labels[r], "cam", ImVec2(-FLT_MIN, 0)))
        launcher_model_begin_camera_capture(m, r);
      if (capturing) ImGui::PopStyleColor();
      ImGui::TableNextColumn();
      ImGui::TextColored(col(th.text_muted), "%s", tr(r < 4 ? kPad[r] : "-"));
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
  if (m->camera_capture_active) heading(th.warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
}

// ---- PlayStation grids ----

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " \xE2\x80\x94 Map All" : ""; }

// Measures the labels in the current language so the buttons line up. A widest label of 64 pixels
// gives the minimum of 90, one of 100 gives 120.
float psx_label_width(const LauncherModel* m) {
  float widest = 0;
  for (int32_t b = 0; b < kLauncherButtonMax; ++b)
    widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_model_button_label(m, b))).x);
  return std::max(90.0f, widest + 20);
}

// A cell's label padded to the width `width` (inside a table: no absolute x).
void cell_label(const LauncherTheme& th, const char* label, float width) {
  const char* text = tr(label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", text);
  // The gap makes up what the label leaves free: a width of 90 and a text of 50 give 40. A label
  // that is too wide still keeps 6 pixels.
  ImGui::SameLine(0, std::max(width - ImGui::CalcTextSize(text).x, 6.0f));
}

void psx_cell_label(const LauncherModel* m, const LauncherTheme& th, int32_t button, float L) {
  cell_label(th, launcher_model_button_label(m, button), L);
}

void psx_pad_grid(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  const float L = psx_label_width(m);
  if (ImGui::BeginTable("psx_pad_binds", 3)) {
    for (int32_t c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 140 + L + 16);
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t c = 0; c < 3; ++c) {
        // The table fills row by row, but the order array lists each column as a run of eight. Row
        // 2 of column 1 therefore takes entry 10, and the array needs 24 entries.
        const int32_t button = kPsxGamepadBindOrder[r + c * 8];
        ImGui::TableNextColumn();
        // Each button in the grid has the same inner ID "pad", so the button number has to keep
        // them distinct.
        ImGui::PushID(button);
        psx_cell_label(m, th, button, L);
        const bool capturing = m->capture_active && m->capture_pad && !m->capture_title_action &&
                               m->capture_row == button;
        const char* text = m->pad_labels[seat][button][0] ? m->pad_labels[seat][button] : tr(kUnbound);
        if (capturing) {
          text = tr(m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]");
          ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent));
        }
        if (text_button(text, "pad", ImVec2(140, 0))) {
          // A running capture is dropped first, so the new one starts from a clean state. The held
          // check follows last, since it needs the new capture's flags.
          launcher_model_cancel_capture(m);
          launcher_model_begin_pad_capture(m, button);
          wait_if_held(m);
        }
        if (capturing) ImGui::PopStyleColor();
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    wait_if_held(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, seat + 1);
  if (right_button(tr("Save Profile"), 120)) {
    launcher_binds_save_psx_gamepad(m, seat + 1);
    s_saved_until[1] = ImGui::GetTime() + 2.5;
  }
  saved_note(th, 1);
  // The prompt first asks for the release, then names the button to map. Rows outside 0..23 are
  // shown as "?".
  if (m->capture_active && m->capture_pad && !m->capture_title_action) {
    char line[256];
    if (m->capture_wait_release) {
      std::snprintf(line, sizeof(line), tr("Release Button (Esc cancels, Backspace unbinds)%s"), map_all_suffix(m));
    } else {
      const char* name = m->capture_row >= 0 && m->capture_row <= 23 ? launcher_model_button_label(m, m->capture_row)
                                                                      : "?";
      // The translated text serves as the format string, so each translation must keep the same %s
      // fields in the same order.
      std::snprintf(line, sizeof(line), tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"), tr(name),
                    map_all_suffix(m));
    }
    heading(th.warn, line);
  }
}

// Buttons of the seat bound to the same key as (button, slot), by name.
int32_t key_twins(const LauncherModel* m, int32_t button, int32_t slot, char* names, size_t size) {
  // Compares label text, not codes, over both slots of every button of this seat. Returns the
  // number of other cells with that key. If X is on button 2 primary and button 5 alternate,
  // asking for button 2 gives 1 and the name of button 5.
  const int32_t seat = seat_of(m);
  const char* key = slot ? m->alt_key_labels[seat][button] : m->key_labels[seat][button];
  if (names && size) names[0] = 0;
  // Cells without a key share the same text and would otherwise all count as twins of each other.
  if (!key[0] || strcmp(key, kUnbound) == 0 || strcmp(key, "-") == 0) return 0;
  int32_t twins = 0;
  for (int32_t b = 0; b < kLauncherButtonMax; ++b) {
    for (int32_t s = 0; s < 2; ++s) {
      // Only the asked cell itself is skipped. The same key in the button's other slot does count.
      if (b == button && s == slot) continue;
      const char* other = s ? m->alt_key_labels[seat][b] : m->key_labels[seat][b];
      if (strcmp(other, key) != 0) continue;
      // The button's own name is listed only if no twin came before it, though the cell is still
      // counted.
      if (names && size && !(twins > 0 && b == button)) {
        // Appends within the space left. Once the buffer is full only one byte remains, which
        // takes the terminator, so the list is cut short and cannot overflow.
        const size_t used = strlen(names);
        std::snprintf(names + used, size - used, "%s%s", used ? ", " : "", tr(launcher_model_button_label(m, b)));
      }
      ++twins;
    }
  }
  return twins;
}

void psx_key_grid(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  // Puts the hint on the line of the title that psx_grids_card has just drawn, so nothing may be
  // drawn in between.
  ImGui::SameLine();
  ImGui::TextColored(col(th.text_muted), "%s",
                     tr("  (click to rebind, right-click to clear; yellow = bound more than once)"));
  const float L = psx_label_width(m);
  if (ImGui::BeginTable("psx_key_binds", 3)) {
    for (int32_t c = 0; c < 3; ++c)
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 224 + L + 6 + 16);
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t button = kPsxGamepadBindOrder[r + c * 8];
        ImGui::TableNextColumn();
        ImGui::PushID(button);
        psx_cell_label(m, th, button, L);
        for (int32_t slot = 0; slot < 2; ++slot) {
          if (slot) ImGui::SameLine(0, 6);
          ImGui::PushID(slot);
          const char* key = slot ? m->alt_key_labels[seat][button] : m->key_labels[seat][button];
          const bool bound = key[0] && strcmp(key, kUnbound) != 0;
          const bool capturing = m->capture_active && !m->capture_pad && !m->capture_title_action &&
                                 m->capture_row == button && m->capture_slot == slot;
          char others[160];
          const bool twin = key_twins(m, button, slot, others, sizeof(others)) > 0;
          const char* text = key[0] ? key : tr(kUnbound);
          // Counts the pushed colours so the pop below matches. Capturing wins over an empty
          // alternate, which wins over a shared key, and a plain cell pushes none.
          int colours = 1;
          if (capturing) {
            text = tr("[ press... ]");
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent));
          } else if (slot == 1 && !bound) {
            text = "-";
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_muted));
          } else if (twin) {
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
          } else {
            colours = 0;
          }
          if (text_button(text, "key", ImVec2(112, 0))) {
            launcher_model_cancel_capture(m);
            launcher_model_begin_capture_slot(m, button, slot);
          }
          ImGui::PopStyleColor(colours);
          // Right-click writes code 0 to clear the slot. It is ignored while a capture runs,
          // because a mouse button can itself be the input being bound.
          if (bound && !capture_running(m) && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            launcher_binds_set_button_slot(m, seat + 1, button, slot, 0);
          if (ImGui::IsItemHovered()) {
            const char* which = tr(slot ? "Alternate" : "Primary");
            if (twin)
              ImGui::SetTooltip(tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                   "right-click to clear"),
                                which, key, others);
            else
              ImGui::SetTooltip(tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                                key);
          }
          ImGui::PopID();
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }
  if (ImGui::Button(tr("Map All Bindings"))) launcher_model_begin_map_all(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, seat + 1);
  keyboard_profile_row(m, th, seat);
  if (m->capture_active && !m->capture_pad && !m->capture_title_action) {
    char line[256];
    const char* name = m->capture_row >= 0 && m->capture_row <= 23 ? launcher_model_button_label(m, m->capture_row) : "?";
    std::snprintf(line, sizeof(line), tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                  tr(m->capture_slot ? "an alternate key / mouse button" : "a key"), tr(name), map_all_suffix(m));
    heading(th.warn, line);
  }
  keyboard_profile_notes(m, th, seat);
}

void psx_grids_card(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  const bool pad = pad_selected(m, seat);
  char title[64];
  std::snprintf(title, sizeof(title), tr(pad ? "GAMEPAD BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                seat + 1);
  heading(th.accent2, title);
  if (pad)
    psx_pad_grid(m, th);
  else
    psx_key_grid(m, th);
}

// ---- Generic grid ----

struct Grid {
  bool held = false;  // the host holds the codes
  bool pad = false;   // pad inputs, else keys
  int32_t slots = 1;
  int32_t rows = 0;
};

Grid grid_of(const LauncherModel* m) {
  Grid g;
  const int32_t seat = seat_of(m);
  g.held = host_held(m);
  // A host that holds the codes keeps one key per button, so its key grid has one cell per button.
  g.slots = g.held ? 1 : std::max(1, slots_per_button(m));
  // A gamepad seat edits pad inputs only if the host holds the codes or the profile has a pad
  // store. Otherwise the grid goes on editing keys.
  g.pad = (g.held || pad_store_profile(m)) && m->settings.source[seat] == kLauncherSourceGamepad;
  if (g.pad && id_is(m, "gba")) g.slots = 2;
  // Bounds the row index, which is used unchecked on the model's label arrays.
  g.rows = std::clamp(launcher_model_active_button_count(m, seat), 0, kLauncherButtonMax);
  return g;
}

// Returns either the caller's buffer or a string owned by the model, so the buffer must outlive
// the use of the result. Host codes are turned into names here, while other profiles have their
// labels ready in the model.
const char* cell_text(const LauncherModel* m, const Grid& g, int32_t row, int32_t slot, char* buffer, size_t size) {
  const int32_t seat = seat_of(m);
  if (g.held) {
    if (g.pad)
      settings_pad_label(m->settings.pad_binding[seat][row], buffer, size);
    else
      std::snprintf(buffer, size, "%s", settings_key_label(m->settings.key_binding[seat][row]));
    return buffer;
  }
  const char* text = g.pad ? (slot ? m->alt_pad_labels[seat][row] : m->pad_labels[seat][row])
                           : (slot ? m->alt_key_labels[seat][row] : m->key_labels[seat][row]);
  return text[0] ? text : tr(kUnbound);
}

void grid_cell(LauncherModel* m, const LauncherTheme& th, const Grid& g, int32_t row, float u) {
  cell_label(th, launcher_model_button_label(m, row), u);
  const bool two = g.slots > 1;
  for (int32_t slot = 0; slot < (two ? 2 : 1); ++slot) {
    if (slot) ImGui::SameLine(0, 6);
    ImGui::PushID(slot);
    // The slot matters only with two cells per button. The last test keeps a key capture from
    // lighting up a pad grid, and the reverse.
    const bool capturing = m->capture_active && !m->capture_title_action && m->capture_row == row &&
                           (!two || m->capture_slot == slot) && (m->capture_pad != 0) == g.pad;
    char buffer[96];
    const char* text = cell_text(m, g, row, slot, buffer, sizeof(buffer));
    if (capturing) {
      text = g.pad ? "[ press a button... ]"
                   : (!two && m->host.mouse_keys_offered ? "Press key or click" : "[ press a key... ]");
      text = tr(text);
      ImGui::PushStyleColor(ImGuiCol_Text, col(th.accent));
    }
    const bool pressed = text_button(text, "bind", ImVec2(two ? 118 : 160, 0));
    if (capturing) ImGui::PopStyleColor();
    if (g.pad && id_is(m, "gba") && ImGui::IsItemHovered())
      ImGui::SetTooltip(tr("%s binding. Both inputs can be used independently."), tr(slot ? "Alternate" : "Primary"));
    if (pressed) {
      // A click on a single cell ends the Auto Map walk, which would otherwise go on to the next
      // row after this capture.
      controller_automap_stop();
      if (g.pad) {
        launcher_model_begin_pad_capture(m, row);
        // The pad capture call takes no slot, so it is set afterwards, and only if the capture did
        // start.
        if (m->capture_active) m->capture_slot = slot;
        wait_if_held(m);
      } else if (two) {
        launcher_model_begin_capture_slot(m, row, slot);
      } else {
        launcher_model_begin_capture(m, row);
      }
    }
    ImGui::PopID();
  }
}

// Advances the walk by at most one capture per frame. It does nothing when no walk runs or when it
// belongs to another seat.
void automap_step(LauncherModel* m, const Grid& g) {
  if (s_automap_i < 0 || s_automap_player != seat_of(m)) return;
  const bool escape = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false);
  // Tested before the running capture is considered, so Escape ends the whole walk and not just
  // the current row.
  if (escape) {
    controller_automap_stop();
    return;
  }
  // Waits until the capture is over and the pad is released, or the button just pressed could be
  // bound to the next row too.
  if (m->capture_active || (g.pad && !seat_pad_at_rest(m))) return;
  if (s_automap_i >= g.rows) {
    controller_automap_stop();
    return;
  }
  // The index moves on as the capture starts, so a row that is cancelled or unbound is not asked
  // again.
  const int32_t row = s_automap_i++;
  if (g.pad)
    launcher_model_begin_pad_capture(m, row);
  else
    launcher_model_begin_capture(m, row);
}

void generic_grid_card(LauncherModel* m, const LauncherTheme& th) {
  const int32_t seat = seat_of(m);
  // Renews the stored labels before the cells read them. Codes held by the host are read from the
  // settings and need no refresh.
  if (!host_held(m)) launcher_binds_refresh(m);
  const Grid g = grid_of(m);
  const bool input_heading = g.held || (pad_store_profile(m) && m->settings.source[seat] == kLauncherSourceGamepad);
  char title[64];
  std::snprintf(title, sizeof(title), tr(input_heading ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                seat + 1);
  heading(th.accent2, title);
  automap_step(m, g);
  float widest = 0;
  for (int32_t r = 0; r < g.rows; ++r)
    widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_model_button_label(m, r))).x);
  const float u = std::max(70.0f, widest + 20);
  // Two buttons of 118 with a gap of 6 take 242 pixels, while a single one takes 160. Keep this in
  // step with the sizes in grid_cell.
  const float cell = g.slots > 1 ? 124 + 118 : 160;
  const float column = u + cell + 16;
  // With 900 pixels free and labels of 90, two cells per button make a column of 348 and fit 2
  // times. One cell makes 266 and fits 3 times. A narrow window still gets one column.
  const int32_t columns = std::clamp(int32_t(ImGui::GetContentRegionAvail().x / column), 1, 4);
  if (g.rows > 0 && ImGui::BeginTable("binds", columns)) {
    for (int32_t c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column);
    for (int32_t r = 0; r < g.rows; ++r) {
      ImGui::TableNextColumn();
      ImGui::PushID(r);
      grid_cell(m, th, g, r, u);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  // Read after the step and the cells, since both can stop the walk during this frame.
  const bool automap = s_automap_i >= 0 && s_automap_player == seat;
  if (!automap) {
    if (ImGui::Button(tr("Auto Map All"))) {
      // The walk waits for any active capture, so an earlier one is cancelled first. Its own first
      // capture begins on the next frame, in automap_step.
      launcher_model_cancel_capture(m);
      controller_automap_start(m);
    }
  } else if (ImGui::Button(tr("Cancel Auto Map"))) {
    // Stopping the walk leaves the current row's capture running, so that is cancelled separately.
    controller_automap_stop();
    launcher_model_cancel_capture(m);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) {
    // Codes held by the host are reset through the model by seat, the others through the binding
    // store by player number.
    if (g.held)
      launcher_model_reset_player_bindings(m, seat);
    else
      launcher_binds_reset_player(m, seat + 1);
  }
  const bool profiles = !g.pad && launcher_binds_kb_profiles_supported(m, seat + 1);
  if (profiles) keyboard_profile_row(m, th, seat);
  // Tested again, as the buttons above may have started or stopped the walk since.
  if (s_automap_i >= 0 && s_automap_player == seat) {
    char line[160];
    if (g.pad && !seat_pad_at_rest(m) && !m->capture_active) {
      heading(th.warn, tr("Auto Map - release the controller to continue"));
    } else {
      // While a capture runs its own row is named. Otherwise the index is the next row and can be
      // one past the last, so it is held to the final one.
      const int32_t row = m->capture_active ? m->capture_row : std::min(s_automap_i, g.rows - 1);
      // The index is already one ahead of the captured row, which makes it the number to show: the
      // first of 12 rows reads 1/12.
      std::snprintf(line, sizeof(line), tr("Auto Map %d/%d - press %s%s"), s_automap_i, g.rows,
                    tr(launcher_model_button_label(m, row)), g.pad ? tr(" on the controller") : "");
      heading(th.accent, line);
    }
  } else if (m->capture_active && !m->capture_title_action) {
    heading(th.warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
  }
  if (profiles) keyboard_profile_notes(m, th, seat);
}

void binding_card(LauncherModel* m, const LauncherTheme& th) {
  Card card("cfg_binds");
  if (!card.open) return;
  if (id_is(m, "ps2"))
    ImGui::TextUnformatted(tr("Escape opens settings. While rebinding, Escape cancels and Backspace clears the binding."));
  if (psx_grids(m))
    psx_grids_card(m, th);
  else
    generic_grid_card(m, th);
}

void zapper_card(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.zapper_offered) return;
  Card card("cfg_zapper");
  if (!card.open) return;
  heading(th.accent, tr("ZAPPER (LIGHT GUN)"));
  ImGui::TextColored(col(th.text_muted), "%s", tr("The mouse is the Zapper: move to aim, left-click to fire."));
  ImGui::Dummy(ImVec2(0, 4));
  // Local copies for the checkboxes, as on the mouse card: a click makes the model toggle its own
  // value.
  bool mouse = m->zapper_mouse != 0, crosshair = m->zapper_crosshair != 0;
  if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
  if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &crosshair)) launcher_model_toggle_zapper_crosshair(m);
}

}  // namespace

const char* settings_pad_button_label(int32_t button) {
  // SDL's name is asked for only within its button range. Anything else, or a button SDL has no
  // name for, falls back to the word "button".
  const char* s = button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX
                      ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button))
                      : nullptr;
  if (!s) return "button";
  static const struct {
    const char* sdl;
    const char* shown;
  } kRenames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
  // Swaps some SDL names for the ones shown in the grid. Button 9 is "leftshoulder" in SDL and
  // appears as "l1".
  for (const auto& r : kRenames)
    if (strcmp(s, r.sdl) == 0) return r.shown;
  return s;
}

// Writes the name of a stored pad code and returns the length kept in the buffer. Codes 1 to 99
// are a button plus one, 100 to 999 an axis with a direction, and from 1000 a set of buttons. Zero
// and negative codes are unbound.
int settings_pad_label(int32_t code, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  int n = 0;
  if (code >= 1 && code <= 99) {
    n = std::snprintf(buffer, size, "%s", settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    // Each axis has two codes, the even one for minus and the odd one for plus. Code 103 gives
    // axis 1 and prints "lefty+".
    const int32_t axis = (code - 100) / 2;
    const char* name = axis < SDL_CONTROLLER_AXIS_MAX ? SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis))
                                                      : nullptr;
    n = std::snprintf(buffer, size, "%s%c", name ? name : "axis", (code & 1) ? '+' : '-');
  } else if (code >= 1000) {
    // A chord: at most 95 characters of labels, lowest button first.
    const uint32_t mask = uint32_t(code - 1000);
    // Code 1513 leaves a mask of 513, which is bits 0 and 9, and prints "a + l1". Code 1000 leaves
    // no bits and prints as unbound.
    std::string text;
    for (int32_t b = 0; b < 31; ++b) {
      if (!(mask & (uint32_t(1) << b))) continue;
      const std::string part = (text.empty() ? "" : " + ") + std::string(settings_pad_button_label(b));
      // Stops at the first label that does not fit, so the text ends on a whole name and no later
      // button is shown out of turn.
      if (text.size() + part.size() > 95) break;
      text += part;
    }
    n = std::snprintf(buffer, size, "%s", text.empty() ? kUnbound : text.c_str());
  } else {
    n = std::snprintf(buffer, size, "%s", kUnbound);
  }
  // snprintf returns the length it wanted, not what it stored. "start" in a buffer of 4 returns 5
  // and is reported as 3, and an error becomes 0.
  return std::clamp(n, 0, int(size - 1));
}

const char* settings_key_label(int32_t code) {
  static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  // Codes 513 to 517 are mouse buttons and 1 to 511 are SDL scancodes. Code 512 lies between the
  // two and reads as unbound.
  if (code >= 513 && code <= 517) return kMouse[code - 513];
  if (code < 1 || code > 511) return kUnbound;
  const char* name = SDL_GetScancodeName(SDL_Scancode(code));
  // SDL returns an empty string for a scancode without a name, so that is shown as unbound too.
  return name && name[0] ? name : kUnbound;
}

float controller_gyro_output(float rate, float sensitivity) {
  // The sign is turned around: a rate of 2 with sensitivity 1.5 gives -384. At sensitivity 1 the
  // limit of 1536 is reached at 12 rad/s.
  const float out = -128.0f * rate * sensitivity;
  // Checked before the clamp, which would let NaN through because its comparisons are all false.
  if (std::isnan(out)) return 0;
  return std::clamp(out, -1536.0f, 1536.0f);
}

// Up to 50 the slider ends at 50. A larger stored value widens it to 100, so 51 can still be shown
// and is not pulled down.
int32_t controller_deadzone_max(int32_t stored) { return stored > 50 ? 100 : 50; }

int32_t controller_automap_index() { return s_automap_i; }
// Only ends the walk. A capture already running in the model goes on unless the caller cancels it.
void controller_automap_stop() { s_automap_i = -1; }
void controller_automap_start(const LauncherModel* m) {
  // Sets up the walk without starting a capture. The generic grid begins the first one when it is
  // next drawn for this seat.
  if (!m) return;
  s_automap_i = 0;
  s_automap_player = seat_of(m);
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  ImGui::PushID("controller_config");
  // When the host owns the source its card replaces all the others. The ID is popped here too, as
  // the early return skips the one at the end.
  if (host_owns_source()) {
    host_controller_card(m, th);
    ImGui::PopID();
    return;
  }
  source_card(m, th);
  pak_card(m, th);
  mouse_card(m, th);
  motion_card(m, th);
  camera_card(m, th);
  // A "ps2" profile without the PlayStation grids has no pad grid to offer, so a gamepad seat
  // skips the binding, zapper and assist cards.
  const bool ps2_pad_only = id_is(m, "ps2") && !psx_grids(m) && m->settings.source[seat_of(m)] == kLauncherSourceGamepad;
  if (!ps2_pad_only) {
    binding_card(m, th);
    zapper_card(m, th);
    if (m->host.title_action_count > 0) assist_bindings_card(m, th);
  }
  ImGui::PopID();
}
