/*
 * Draws the keyboard profile chooser with its buttons, dialogs and notes, and carries out what
 * they ask of the binding store. One global state is shared by all seats: it holds the listed
 * names, the selection, the text of the name field, the open flags of the dialogs and the last
 * results. Buttons either act at once or set an open flag, and the dialogs drawn at the end of the
 * same row pick that flag up. An operation leaves a timed note and marks the state dirty, so the
 * next draw of the row reads the list again. Typed names pass the same verdict twice, once while
 * drawn and once more when confirmed.
 */
#include "launcher/ui/pages/settings/keyboard_profiles.h"

#include <imgui.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/settings/system_settings.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

// Seat -1 equals no real seat, and the dirty mark alone already forces a read, so the row reads
// the store before it shows a name.
KbProfilesState g_kb_profiles = [] {
  KbProfilesState s{};
  s.seat = -1;
  s.dirty = true;
  return s;
}();

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
constexpr double kNoteSeconds = 3.0;
constexpr const char* kDefault = "Default";

// Null becomes an empty name and longer text is cut to fit. The source must not overlap `out`,
// since snprintf does not allow that.
void copy_name(char (&out)[kKbpNameSize], const char* text) { std::snprintf(out, sizeof(out), "%s", text ? text : ""); }

bool is_default(const char* name) { return strcasecmp(name, kDefault) == 0; }

// The listed spelling of `name` (ignoring case), or null.
const char* listed(const char* name) {
  // The result points into the shared names array, which the next kb_profile_read overwrites, so
  // callers copy it if they need it for longer.
  for (int32_t i = 0; i < g_kb_profiles.count; ++i)
    if (strcasecmp(g_kb_profiles.names[i], name) == 0) return g_kb_profiles.names[i];
  return nullptr;
}

// The text without leading and trailing spaces; false when that is longer
// than a name may be (then `out` holds its start).
bool trimmed(const char* text, char (&out)[kKbpNameSize]) {
  // Only the space character is trimmed, not tabs. For "  Pad 2 " the start moves to "Pad 2 " (6
  // characters) and the length then drops to 5.
  const char* a = text;
  while (*a == ' ') ++a;
  size_t n = std::strlen(a);
  while (n > 0 && a[n - 1] == ' ') --n;
  // Strictly less, because the terminator needs the last byte of `out`.
  const bool fits = n < sizeof(out);
  n = std::min(n, sizeof(out) - 1);
  std::memcpy(out, a, n);
  out[n] = 0;
  return fits;
}

// Shared ending of the profile operations. Failures mark the list dirty too, since a code such as
// kKbpNoSuchProfile means the names on screen are out of date.
void report(int32_t code, const char* done, const char* name) {
  kb_profile_status_text(code, done, name, g_kb_profiles.status, sizeof(g_kb_profiles.status));
  g_kb_profiles.status_failed = code != kKbpDone;
  g_kb_profiles.status_until = ImGui::GetTime() + kNoteSeconds;
  g_kb_profiles.dirty = true;
}

void begin_centred_modal() {
  // The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the centre of the viewport.
  // It is placed only when it appears, so a dialog the user has dragged stays where it was put.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
}

// Opens the popup while its flag is set; the flag drops with the close box.
bool modal(const char* title, bool* open) {
  // The flag drives the popup: while it is set, a popup that is not open is opened again. ImGui
  // clears the flag when the close box is used and then returns false, so callers owe an EndPopup
  // only after true.
  if (!*open) return false;
  if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  begin_centred_modal();
  if (ImGui::BeginPopupModal(title, open, ImGuiWindowFlags_AlwaysAutoResize)) return true;
  return false;
}

// Both steps are needed: with the flag still set, modal() would open the popup again on the next
// frame.
void close_modal(bool* open) {
  *open = false;
  ImGui::CloseCurrentPopup();
}

void save_dialog(LauncherModel* m, const LauncherTheme& t, int32_t seat) {
  if (!modal(tr("Save keyboard profile"), &g_kb_profiles.save_open)) return;
  char line[128];
  // The translated text is itself the format string, so a translation has to keep the %d.
  std::snprintf(line, sizeof(line), tr("Save Player %d's keys as a profile. Every game lists it."), seat + 1);
  ImGui::TextUnformatted(line);
  char name[kKbpNameSize];
  const bool usable = kb_profile_name_box(t, "##kb_profile_save", name,
                                          tr("A profile of that name exists. Saving replaces its keys."), true);
  // Looks up the trimmed name, as kb_profile_save does, so the button reads Replace exactly when
  // the save would go over a listed profile.
  const char* existing = listed(name);
  ImGui::BeginDisabled(!usable);
  const bool confirm = ImGui::Button(existing ? tr("Replace") : tr("Save"), ImVec2(120, 0)) && usable;
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = ImGui::Button(tr("Cancel"), ImVec2(120, 0));
  if (confirm) {
    // Passes the raw field, because kb_profile_save trims and checks it again. The dialog closes
    // whatever the result; a failure is shown by the status note.
    kb_profile_save(m, seat, g_kb_profiles.name_field);
    close_modal(&g_kb_profiles.save_open);
  } else if (cancel) {
    close_modal(&g_kb_profiles.save_open);
  }
  ImGui::EndPopup();
}

void rename_dialog(LauncherModel* m, const LauncherTheme& t) {
  if (!modal(tr("Rename keyboard profile"), &g_kb_profiles.rename_open)) return;
  char line[128];
  std::snprintf(line, sizeof(line), tr("New name for the profile \"%s\":"), g_kb_profiles.selected);
  ImGui::TextUnformatted(line);
  char name[kKbpNameSize];
  // With replacing off, the name of another listed profile leaves the Rename button disabled.
  const bool usable = kb_profile_name_box(t, "##kb_profile_rename", name, tr("A profile of that name exists."), false);
  ImGui::BeginDisabled(!usable);
  const bool confirm = ImGui::Button(tr("Rename"), ImVec2(120, 0)) && usable;
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = ImGui::Button(tr("Cancel"), ImVec2(120, 0));
  if (confirm) {
    kb_profile_rename(m, g_kb_profiles.name_field);
    close_modal(&g_kb_profiles.rename_open);
  } else if (cancel) {
    close_modal(&g_kb_profiles.rename_open);
  }
  ImGui::EndPopup();
}

// Works on the selection and needs no name check: the row sets this dialog's flag only while the
// selection is not Default.
void delete_dialog(LauncherModel* m, const LauncherTheme& t) {
  if (!modal(tr("Delete keyboard profile?"), &g_kb_profiles.delete_open)) return;
  char line[128];
  std::snprintf(line, sizeof(line), tr("Delete the profile \"%s\"? Every game loses it."), g_kb_profiles.selected);
  ImGui::TextUnformatted(line);
  ImGui::TextColored(col(t.text_muted), "%s", tr("The keys in use do not change."));
  const bool confirm = ImGui::Button(tr("Delete"), ImVec2(120, 0));
  ImGui::SameLine();
  const bool cancel = ImGui::Button(tr("Cancel"), ImVec2(120, 0));
  if (confirm) {
    kb_profile_delete(m);
    close_modal(&g_kb_profiles.delete_open);
  } else if (cancel) {
    close_modal(&g_kb_profiles.delete_open);
  }
  ImGui::EndPopup();
}

float button_width(const char* label) {
  return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
}

}  // namespace

// Also drops running notes and open dialogs, since their end times and flags go back to zero.
void kb_profiles_reset() {
  g_kb_profiles = KbProfilesState{};
  g_kb_profiles.seat = -1;
  g_kb_profiles.dirty = true;
}

// The verb and name are used only for success; the other codes have fixed texts, and a code not
// listed here reads as a file error.
void kb_profile_status_text(int32_t code, const char* done, const char* name, char* out, size_t size) {
  switch (code) {
    case kKbpDone: std::snprintf(out, size, "%s: %s", tr(done), name ? name : ""); break;
    case kKbpInvalidName: std::snprintf(out, size, "%s", tr("Not a profile name.")); break;
    case kKbpReservedName:
      std::snprintf(out, size, "%s", tr("Default is built in. It cannot be replaced, renamed or deleted."));
      break;
    case kKbpExists: std::snprintf(out, size, "%s", tr("A profile of that name exists.")); break;
    case kKbpNoSuchProfile: std::snprintf(out, size, "%s", tr("That profile is no longer in the folder.")); break;
    case kKbpNotAProfile: std::snprintf(out, size, "%s", tr("That file holds no keys; keys unchanged.")); break;
    default: std::snprintf(out, size, "%s", tr("The profile could not be read or written.")); break;
  }
}

void kb_profile_read(LauncherModel* m, int32_t seat) {
  KbProfilesState& s = g_kb_profiles;
  // The count bounds the loops over `names`, so a negative or too large answer is forced into 0 to
  // 64.
  s.count = std::clamp(launcher_binds_kb_profile_list(m, s.names, kKbProfileListed), 0, kKbProfileListed);
  launcher_binds_kb_profile_in_use(m, seat + 1, s.in_use, sizeof(s.in_use));
  // Must run before s.seat is overwritten below: the selection survives only for the same seat and
  // only if it is still listed. Otherwise the choice falls back to the profile in use, or to
  // Default when the keys match none.
  const char* kept = s.seat == seat && s.selected[0] ? listed(s.selected) : nullptr;
  if (kept) {
    char spelling[kKbpNameSize];
    copy_name(spelling, kept);
    // Takes over the listed spelling, so a selected "arcade" becomes "Arcade" if that is how the
    // list has it.
    copy_name(s.selected, spelling);
  } else {
    copy_name(s.selected, s.in_use[0] ? s.in_use : kDefault);
  }
  s.seat = seat;
  // draw_kb_profile_row compares this stamp with the store's on each draw, which is how key
  // changes made elsewhere lead to a new read.
  s.stamp = launcher_binds_kb_keys_stamp(m, seat + 1);
  s.dirty = false;
}

bool kb_profile_name_verdict(const char* typed, const char* conflict_message, bool replacing_allowed,
                             char (&name)[kKbpNameSize], const char** message) {
  // The checks run in a fixed order: empty, too long or invalid, reserved, then conflict. The
  // message starts as one space so the line below the field keeps its height, and an empty name is
  // refused without a complaint.
  const bool fits = trimmed(typed ? typed : "", name);
  *message = " ";
  if (!name[0]) return false;
  // A name that was cut counts as invalid without asking the checker, which would otherwise judge
  // only its first part.
  const int verdict = fits ? ovu_kbp_check_name(name) : 1;
  if (verdict == 2) {
    *message = tr("Default is built in and cannot be replaced.");
    return false;
  }
  if (verdict != 0) {
    *message = tr("Use letters, digits, spaces and - _ . ( ) +  (32 at most).");
    return false;
  }
  const char* same = listed(name);
  // Renaming the selected profile to another case of its own name is no conflict.
  if (same && !replacing_allowed && strcasecmp(same, g_kb_profiles.selected) == 0) same = nullptr;
  if (!same) return true;
  *message = conflict_message;
  // The conflict message is set either way. Saving shows it as a notice and still allows the name,
  // while renaming refuses.
  return replacing_allowed;
}

bool kb_profile_name_box(const LauncherTheme& t, const char* field_id, char (&out)[kKbpNameSize],
                         const char* conflict_message, bool replacing_allowed) {
  // Focus is requested only on the dialog's first frame; asking on later frames would keep pulling
  // it away from the buttons.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(field_id, g_kb_profiles.name_field, sizeof(g_kb_profiles.name_field));
  const char* message = " ";
  const bool usable = kb_profile_name_verdict(g_kb_profiles.name_field, conflict_message, replacing_allowed, out, &message);
  ImGui::TextColored(col(usable ? t.text_muted : t.warn), "%s", message);
  return usable;
}

void kb_profile_load_selected(LauncherModel* m, int32_t seat) {
  char name[kKbpNameSize];
  copy_name(name, g_kb_profiles.selected);
  // Loading leaves the selection alone; the read that follows the dirty mark updates the name of
  // the profile in use.
  report(launcher_binds_kb_profile_load(m, seat + 1, name), "Profile loaded", name);
}

void kb_profile_save(LauncherModel* m, int32_t seat, const char* typed) {
  char name[kKbpNameSize];
  const char* message = nullptr;
  if (!kb_profile_name_verdict(typed, "", true, name, &message)) {
    // The verdict gives no code, so the reason is told by its text. This literal must stay
    // identical to the one in kb_profile_name_verdict, or a reserved name would be reported as
    // invalid.
    const bool reserved = std::strcmp(message, tr("Default is built in and cannot be replaced.")) == 0;
    report(reserved ? kKbpReservedName : kKbpInvalidName, "Profile saved", name);
    return;
  }
  const char* existing = listed(name);
  char keep[kKbpNameSize];
  // Saves under the listed spelling: typing "ARCADE" while "Arcade" is listed replaces "Arcade",
  // with the last argument of the store call set to 1.
  copy_name(keep, existing ? existing : name);
  const int32_t code = launcher_binds_kb_profile_save_as(m, seat + 1, keep, existing ? 1 : 0);
  if (code == kKbpDone) copy_name(g_kb_profiles.selected, keep);
  report(code, "Profile saved", keep);
}

void kb_profile_rename(LauncherModel* m, const char* typed) {
  char name[kKbpNameSize];
  const char* message = nullptr;
  if (!kb_profile_name_verdict(typed, "", false, name, &message)) {
    const bool reserved = std::strcmp(message, tr("Default is built in and cannot be replaced.")) == 0;
    // The empty string passed as conflict message marks a conflict here. An empty field leaves the
    // message as one space instead, so it ends up as kKbpInvalidName.
    const bool conflict = std::strcmp(message, "") == 0;
    report(reserved ? kKbpReservedName : conflict ? kKbpExists : kKbpInvalidName, "Profile renamed", name);
    return;
  }
  char old_name[kKbpNameSize];
  copy_name(old_name, g_kb_profiles.selected);
  const int32_t code = launcher_binds_kb_profile_rename(m, old_name, name);
  // Moves the selection along with the profile; under the old name the next read would not find it
  // and would fall back.
  if (code == kKbpDone) copy_name(g_kb_profiles.selected, name);
  report(code, "Profile renamed", name);
}

void kb_profile_delete(LauncherModel* m) {
  char name[kKbpNameSize];
  copy_name(name, g_kb_profiles.selected);
  // The selection still holds the deleted name at this point. The next read no longer finds it
  // listed and picks the profile in use or Default.
  report(launcher_binds_kb_profile_delete(m, name), "Profile deleted", name);
}

void kb_profile_load_file(LauncherModel* m, int32_t seat, const char* path) {
  if (!path) return;
  // File loads have their own result and timer, so this note can show next to a profile status.
  g_kb_profiles.file_loaded = launcher_binds_load_keyboard_file(m, seat + 1, path) != 0;
  g_kb_profiles.file_until = ImGui::GetTime() + kNoteSeconds;
  g_kb_profiles.dirty = true;
}

void draw_kb_profile_row(LauncherModel* m, const LauncherTheme& t, int32_t seat) {
  if (!m) return;
  KbProfilesState& s = g_kb_profiles;
  // Reads only after an operation, a change of seat or a changed key stamp, not on each frame.
  if (s.dirty || s.seat != seat || s.stamp != launcher_binds_kb_keys_stamp(m, seat + 1)) kb_profile_read(m, seat);
  ImGui::PushID("kb_profiles");
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* labels[] = {tr("Load"), tr("Save as..."), tr("Rename"), tr("Delete")};
  // Width of the whole group: six items (label, combo, four buttons) with five gaps, the combo
  // being 220 wide.
  float needed = 5 * style.ItemSpacing.x + ImGui::CalcTextSize(tr("Profile")).x + 220;
  for (const char* l : labels) needed += button_width(l);
  // SameLine comes first so that the space measured next is what remains on the current line; if
  // the group does not fit there, it moves to a new one.
  ImGui::SameLine(0, 18);
  if (ImGui::GetContentRegionAvail().x < needed) ImGui::NewLine();

  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(t.text_muted), "%s", tr("Profile"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (ImGui::BeginCombo("##kb_profile", s.selected)) {
    if (ImGui::IsWindowAppearing()) {
      // The folder may have changed behind the launcher's back.
      ovu_kbp_invalidate();
      kb_profile_read(m, seat);
    }
    for (int32_t i = 0; i < s.count; ++i) {
      const bool chosen = strcasecmp(s.names[i], s.selected) == 0;
      // Picking an entry only changes the selection. The player's keys stay as they are until Load
      // is pressed.
      if (text_selectable(s.names[i], "##kb_profile_entry", chosen)) {
        char pick[kKbpNameSize];
        copy_name(pick, s.names[i]);
        copy_name(s.selected, pick);
      }
      if (chosen) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  char tip[1200];
  ImGui::SameLine();
  if (ImGui::Button(labels[0])) kb_profile_load_selected(m, seat);
  std::snprintf(tip, sizeof(tip), tr("Put the keys of \"%s\" on Player %d."), s.selected, seat + 1);
  tooltip_while_hovered(tip);
  ImGui::SameLine();
  if (ImGui::Button(labels[1])) {
    // Default cannot be saved over, so the field starts empty for it; other selections are offered
    // as the name to replace.
    copy_name(s.name_field, is_default(s.selected) ? "" : s.selected);
    s.save_open = true;
  }
  std::snprintf(tip, sizeof(tip), tr("Save Player %d's keys under a name. Every game lists it.\n%s"), seat + 1,
                launcher_binds_kb_profiles_dir(m));
  tooltip_while_hovered(tip);
  const bool builtin = is_default(s.selected);
  ImGui::SameLine();
  ImGui::BeginDisabled(builtin);
  if (ImGui::Button(labels[2]) && !builtin) {
    copy_name(s.name_field, s.selected);
    s.rename_open = true;
  }
  ImGui::SameLine();
  if (ImGui::Button(labels[3]) && !builtin) s.delete_open = true;
  ImGui::EndDisabled();
  if (builtin) tooltip_while_hovered(tr("Default is built in. It cannot be renamed or deleted."));

  char in_use[96];
  if (s.in_use[0])
    std::snprintf(in_use, sizeof(in_use), tr("Keys in use: %s"), s.in_use);
  else
    std::snprintf(in_use, sizeof(in_use), "%s", tr("Keys in use: not saved as a profile"));
  ImGui::SameLine(0, 18);
  if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(in_use).x) ImGui::NewLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(t.text_muted), "%s", in_use);

  // The dialogs are drawn on each frame under the row's ID scope, because ImGui derives popup IDs
  // from the ID stack. A flag set by a button above takes effect in this same frame.
  save_dialog(m, t, seat);
  rename_dialog(m, t);
  delete_dialog(m, t);
  ImGui::PopID();
}

void draw_kb_load_file_button(LauncherModel* m, int32_t seat) {
  if (!m) return;
  const float x = ImGui::GetWindowContentRegionMax().x - 140;
  ImGui::SameLine();
  // Right-aligns the 140 wide button, or starts a new line when the row already reaches past that
  // position.
  if (ImGui::GetCursorPosX() > x) ImGui::NewLine();
  else ImGui::SetCursorPosX(x);
  if (!ImGui::Button(tr("Load from file"), ImVec2(140, 0))) return;
  PickRequest req;
  req.kind = kPickOpen;
  req.title = tr("Load keyboard profile");
  req.patterns = {"*.ini"};
  req.filter_description = tr("Keybinds profile (*.ini)");
  // The callback keeps the model pointer and the seat of the moment of the click, so the model has
  // to outlive the pick.
  req.on_pick = [m, seat](const char* path) { kb_profile_load_file(m, seat, path); };
  settings_pages_pick(m, std::move(req));
}

void draw_kb_profile_notes(const LauncherTheme& t) {
  const double now = ImGui::GetTime();
  const KbProfilesState& s = g_kb_profiles;
  // Both end times are zero in a fresh state, so nothing is drawn until an operation sets one.
  if (now < s.status_until) ImGui::TextColored(col(s.status_failed ? t.warn : t.accent2), "%s", s.status);
  if (now < s.file_until) {
    if (s.file_loaded)
      ImGui::TextColored(col(t.accent2), "%s", tr("Input Profile Loaded!"));
    else
      ImGui::TextColored(col(t.warn), "%s", tr("Not a keybinds profile; keys unchanged."));
  }
}
