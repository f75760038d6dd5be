/*
 * Draws the system and input controls and carries file choices back to the model.
 * draw_system_controls first lists the host's system files, if it offers them, and then shows one
 * further block: console key, folder rows or BIOS card. Select buttons build a PickRequest and
 * send it through settings_pages_pick, which prefers an installed hook over ui_pick. The request's
 * callback applies the chosen path through the launcher model, and a null path changes nothing.
 * Callbacks hold the plain model pointer, so the model must outlive an open picker.
 */
#include "launcher/ui/pages/settings/system_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
bool has_text(const char* s) { return s && *s; }

// Shared by all picks made through settings_pages_pick; null means the normal picker is used.
SettingsPickHook g_pick_hook = nullptr;

bool profile_is(const LauncherModel* m, const char* id) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Prints unformatted, so a percent sign in host text or a path is shown as it is. Both pushes must
// be popped here, or the colour and wrapping would spread to later items.
void wrapped(const char* text, const KvqColor& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The text shortened from the left to `width`, in `colour`, with the whole
// text as its tooltip when asked.
void elided(const char* text, float width, const KvqColor& colour, bool tip) {
  char shown[1100];
  elide_left(text, width, shown, sizeof(shown));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(colour), "%s", shown);
  if (tip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Places the next item of width `w` against the right edge of the line.
void at_right_edge(float w) {
  ImGui::SameLine();
  const float right = ImGui::GetWindowContentRegionMax().x;
  // The larger position wins, so an item is not pulled back over what precedes it. With the edge
  // at 600 and a width of 104 it starts at 496, but after text that ends at 520 it starts just
  // behind that text.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - w));
}

// The console-key block belongs to the game media page; its stand-in draws
// nothing until that page's block is in.
void system_media_keys_block(LauncherModel*, const LauncherTheme&) {}

bool console_key_host(const LauncherModel* m) { return m->host.system_key_required != 0; }

// Null covers a host without controls, without a row table or with no rows, so callers need one
// test only.
const OstrelLauncherCHostControls* folder_rows_table() {
  const OstrelLauncherCHostControls* c = launcher_host_controls();
  return c && c->folder_rows && c->folder_row_count > 0 ? c : nullptr;
}

void pick_system_file(LauncherModel* m, const OstrelLauncherCSystemFile& row, const char* label) {
  PickRequest req;
  req.kind = kPickOpen;
  req.title = std::string("Select ") + label;
  req.patterns = system_file_patterns(row.patterns);
  req.filter_description = label;
  req.start_path = row.path;
  // The row is a local of the caller and may be gone when the picker finishes, so the callback
  // carries its own copy of the id.
  const std::string id = row.id;
  req.on_pick = [m, id](const char* path) {
    if (path) launcher_model_set_system_file(m, id.c_str(), path);
  };
  settings_pages_pick(m, std::move(req));
}

void system_file_rows(LauncherModel* m, const LauncherTheme& t) {
  const int32_t count = launcher_model_system_file_count(m);
  // A negative count means the list could not be read and gives a warning; zero simply draws no
  // rows.
  if (count < 0) {
    wrapped(tr("System file information is unavailable."), t.warn);
    return;
  }
  // Files stay fixed while a job runs, during a game and once a launch is announced. The lock
  // spans all rows, including Select and Clear.
  const bool locked = m->job_running || m->host.in_game || launcher_model_launch_announced(m);
  ImGui::BeginDisabled(locked);
  for (int32_t i = 0; i < count; ++i) {
    OstrelLauncherCSystemFile row;
    // A row that cannot be read costs only itself. The skip comes before PushID, which keeps the
    // id stack balanced.
    if (!launcher_model_system_file_get(m, i, &row)) {
      wrapped(tr("System file information is unavailable."), t.warn);
      continue;
    }
    ImGui::PushID(i);
    const char* label = row.label[0] ? row.label : tr("System file");
    wrapped(label, t.text);
    const bool set = row.path[0] != 0;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Leaves room for the 104-wide button beside the path: 400 available and a spacing of 8 leave
    // 288. The floor of 50 keeps the width positive in a narrow card.
    elided(set ? row.path : tr("Not selected"), std::max(50.0f, avail - 104 - t.spacing_sm), set ? t.text : t.text_muted,
           set);
    at_right_edge(104);
    if (ImGui::Button(tr("Select..."), ImVec2(104, 34))) request_system_file_picker(m, i);
    // The host's own status text wins over the built-in words, while the colour is worked out
    // separately. A chosen file that is neither ready nor required therefore reads "Optional" in
    // the warning colour.
    const char* status = row.status[0]                ? row.status
                         : set && row.ready           ? tr("Ready")
                         : row.required               ? tr("Required")
                                                      : tr("Optional");
    const KvqColor& tone = set && row.ready ? t.good : (row.required || set) ? t.warn : t.text_muted;
    wrapped(status, tone);
    // Clearing is done by setting an empty path for the same id.
    if (set && ImGui::SmallButton(tr("Clear"))) launcher_model_set_system_file(m, row.id, "");
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PopID();
  }
  ImGui::EndDisabled();
}

void original_options_switch(LauncherModel* m, const LauncherTheme& t) {
  int32_t* value = m->host.original_system_options;
  if (!value) return;
  ImGui::Dummy(ImVec2(0, 12));
  // The checkbox edits a copy that is read anew each frame, so after a refused change the box
  // falls back to the host's value. Without a setter the value is written directly and cannot
  // fail.
  bool on = *value != 0;
  if (ImGui::Checkbox(tr("Show original system options"), &on)) {
    if (m->host.set_original_system_options) {
      // The host keeps the value; a refusal leaves it as it was.
      m->original_options_unsaved =
          m->host.set_original_system_options(m->host.original_system_options_user, on ? 1 : 0) == 0;
    } else {
      *value = on ? 1 : 0;
      m->original_options_unsaved = 0;
    }
  }
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  tooltip_while_hovered(tr("Show the original system-data import controls and file details. This is optional; a "
                           "standalone game needs only its WAD and common key."));
  if (m->original_options_unsaved) wrapped(tr("This setting could not be saved."), t.warn);
}

void folder_rows(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCHostControls* c) {
  if (has_text(c->title)) ImGui::TextColored(col(t.accent2), "%s", c->title);
  if (has_text(c->description)) wrapped(c->description, t.text_muted);
  // The limit of 16 is repeated in system_folder_row_picked; both must agree, or a drawn row would
  // ignore its input.
  const int32_t n = std::min(c->folder_row_count, 16);
  for (int32_t i = 0; i < n; ++i) {
    OstrelLauncherCHostFolderRow& row = c->folder_rows[i];
    // The row is skipped without a label, which also serves as the widget's id, or without a
    // buffer of 2 to 65536 bytes, since the text field writes straight into that buffer.
    if (!has_text(row.input_label) || !row.buffer || row.buffer_size < 2 || row.buffer_size > 65536) continue;
    ImGui::PushID(i);
    if (has_text(row.description)) wrapped(row.description, t.text_muted);
    ImGui::BeginDisabled(row.disabled != 0);
    // True only when Enter is pressed. The typed text is already in the host's buffer by then, so
    // null is passed to say there is nothing to copy.
    if (ImGui::InputText(row.input_label, row.buffer, size_t(row.buffer_size), ImGuiInputTextFlags_EnterReturnsTrue))
      system_folder_row_picked(m, i, nullptr);
    if (ImGui::Button(tr("Choose folder"))) {
      PickRequest req;
      req.kind = kPickFolder;
      req.title = row.input_label;
      req.start_path = row.buffer;
      // Captures the index and not the row, because system_folder_row_picked fetches the table
      // again and repeats the checks when the picker finishes.
      req.on_pick = [m, i](const char* path) {
        if (path) system_folder_row_picked(m, i, path);
      };
      settings_pages_pick(m, std::move(req));
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// For hosts that name their BIOS. An empty path is not yet a failure: bios_ready may be set by a
// file found without a choice, so the path decides the text shown and whether Clear appears, while
// readiness decides the status.
void named_bios(LauncherModel* m, const LauncherTheme& t) {
  const char* name = m->host.bios_label;
  const char* path = m->settings.bios_path;
  const bool set = path[0] != 0;
  const bool found = m->bios_ready != 0;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(t.text_muted), "%s", tr("BIOS"));
  ImGui::SameLine(0, t.spacing_md);
  const char* shown = set ? path : found ? tr("Found automatically") : tr("Not selected");
  elided(shown, std::max(50.0f, ImGui::GetContentRegionAvail().x - 120 - t.spacing_sm), set ? t.text : t.text_muted,
         set);
  at_right_edge(120);
  if (ImGui::Button(tr("Select BIOS..."), ImVec2(120, 34))) {
    char title[256];
    // The translated text is itself the format string, so a translation must keep exactly one %s.
    // The same holds for the tooltip of Clear below.
    std::snprintf(title, sizeof(title), tr("Select %s"), name);
    request_bios_picker(m, title, false);
  }
  char status[300];
  // A message from the model replaces the plain "OK" or "required" line, but not the colour.
  if (m->bios_message[0])
    std::snprintf(status, sizeof(status), "%s", m->bios_message);
  else
    std::snprintf(status, sizeof(status), "%s %s", name, found ? tr("OK") : tr("required"));
  // A found file that still needs preparing is the search's problem kind.
  const bool problem = m->bios_needs_prepare != 0;
  wrapped(status, found && !problem ? t.good : t.warn);
  if (set) {
    if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    char tip[300];
    std::snprintf(tip, sizeof(tip),
                  tr("Forget this file and look for %s automatically (beside the game, then in bios/)."), name);
    tooltip_while_hovered(tip);
  }
}

void generic_bios(LauncherModel* m, const LauncherTheme& t) {
  const bool gba = profile_is(m, "gba"), psx = profile_is(m, "psx");
  const bool bundled = launcher_model_bundled_bios_offered(m);
  const char* path = m->settings.bios_path;
  const bool set = path[0] != 0;
  ImGui::AlignTextToFramePadding();
  const float label_w = ImGui::CalcTextSize(tr("BIOS")).x;
  ImGui::TextColored(col(t.text_muted), "%s", tr("BIOS"));
  ImGui::SameLine(0, t.spacing_md);
  // The first match wins: a chosen path, then the GBA demand, then the bundled BIOS. A GBA profile
  // is thus told that a file is required before any bundled one is considered.
  const char* shown = set      ? path
                      : gba     ? tr("Retail GBA BIOS required")
                      : bundled ? tr("OpenBIOS")
                                : tr("(none selected)");
  elided(shown, std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - t.spacing_sm), set ? t.text : t.text_muted,
         true);
  at_right_edge(96);
  if (ImGui::Button(tr("Browse"), ImVec2(96, 34)))
    request_bios_picker(m, gba ? tr("Select Game Boy Advance BIOS (gba_bios.bin)") : tr("Select BIOS file"), false);

  // On "psx" this row depends on the bundled BIOS being offered, and its button stays visible but
  // disabled until a file is set. Other profiles get the row only while there is a file to clear.
  if (psx ? bundled : set) {
    // Indents by the width of the label measured above, so the button lines up under the path.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + label_w + t.spacing_md);
    if (psx) {
      ImGui::BeginDisabled(!set);
      if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34)) && set) launcher_model_request_bios_path(m, "");
      ImGui::EndDisabled();
      tooltip_while_hovered(set ? tr("Switch to bundled OpenBIOS (no rebuild).") : tr("OpenBIOS is already selected."));
    } else {
      if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      tooltip_while_hovered(gba ? tr("Remove this selection. A retail GBA BIOS is required before the game can launch.")
                                : tr("Stop using this BIOS and go back to the one included with this build."));
    }
  }
}

void playback_optimisation(LauncherModel* m, const LauncherTheme& t) {
  ImGui::Dummy(ImVec2(0, 14));
  wrapped(tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback "
             "netplay — each peer may optimize independently."),
          t.text_muted);
  ImGui::Dummy(ImVec2(0, 8));
  // An adopted image whose size text is still "--" does not count as a disc.
  const bool disc = m->image_adopted && std::strcmp(m->image_size_text, "--") != 0;
  const bool enabled = disc && !m->job_running;
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34)) && enabled) launcher_model_request_pgo_optimize(m);
  ImGui::EndDisabled();
  // The running job is checked before the disc, so when both stand in the way the tooltip names
  // the job.
  tooltip_while_hovered(enabled ? tr("Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no "
                                     "setup wizard).")
                        : m->job_running ? tr("A build job is already running.")
                                         : tr("Select a disc image first."));
}

// The larger frame padding applies to both BIOS layouts and the playback button. Neither layout
// may skip the pop at the end, or the padding would leak into later cards.
void bios_card(LauncherModel* m, const LauncherTheme& t) {
  eyebrow_tracked(tr("SYSTEM"));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  if (has_text(m->host.bios_label))
    named_bios(m, t);
  else
    generic_bios(m, t);
  if (profile_is(m, "psx") && m->host.optimize_playback) playback_optimisation(m, t);
  ImGui::PopStyleVar();
}

// The callback only flips the model's value and takes no target, so it is called just when the box
// differs from the value passed in; an extra call would undo the change.
void input_switch(const char* label, bool enabled, void (*toggle)(LauncherModel*), LauncherModel* m,
                  const char* tip) {
  bool on = enabled;
  if (ImGui::Checkbox(tr(label), &on) && on != enabled) toggle(m);
  if (tip && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(320);
    ImGui::TextUnformatted(tr(tip));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

}  // namespace

// Reads the row again by index, and does nothing if that index no longer gives one.
void request_system_file_picker(LauncherModel* model, int index) {
  OstrelLauncherCSystemFile row;
  if (!launcher_model_system_file_get(model, index, &row)) return;
  pick_system_file(model, row, row.label[0] ? row.label : tr("System file"));
}

// Splits at commas and semicolons, trims spaces and tabs and drops empty parts: "*.bin; *.rom,,"
// gives "*.bin" and "*.rom". Null or blank text gives "*", so the result is never empty.
std::vector<std::string> system_file_patterns(const char* text) {
  std::vector<std::string> out;
  const std::string s = text ? text : "";
  size_t start = 0;
  // The end position itself is allowed, which lets a trailing separator yield one empty part that
  // is dropped. Moving to end + 1 then passes the size and ends the loop.
  while (start <= s.size()) {
    size_t end = s.find_first_of(",;", start);
    if (end == std::string::npos) end = s.size();
    size_t a = start, b = end;
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    if (b > a) out.push_back(s.substr(a, b - a));
    start = end + 1;
  }
  if (out.empty()) out.push_back("*");
  return out;
}

// Takes a typed folder (null path, buffer already changed) or a picked one. The row is checked in
// full again, because a pick can finish well after the row was drawn.
void system_folder_row_picked(LauncherModel* model, int row, const char* path) {
  const OstrelLauncherCHostControls* c = folder_rows_table();
  if (!model || !c || row < 0 || row >= std::min(c->folder_row_count, 16)) return;
  OstrelLauncherCHostFolderRow& r = c->folder_rows[row];
  if (!r.buffer || r.buffer_size < 2 || r.buffer_size > 65536) return;
  if (path) {
    const size_t n = std::strlen(path);
    // The terminator needs a byte as well: a buffer of 260 takes at most 259 characters.
    if (n >= size_t(r.buffer_size)) return;  // too long: the row keeps its text and the host is not asked
    std::memcpy(r.buffer, path, n + 1);
  }
  if (!c->folder_rom_path) return;
  // The host receives only the row number, so the new text must be in the buffer before this call.
  // An empty or null answer leaves the current ROM alone.
  const char* rom = c->folder_rom_path(c->user, row);
  if (has_text(rom)) launcher_model_set_rom(model, rom);
}

void request_bios_picker(LauncherModel* model, const char* title, bool embedded) {
  if (!model) return;
  const OstrelLauncherCHost& h = model->host;
  PickRequest req;
  req.kind = kPickOpen;
  req.title = has_text(title) ? title : tr("Select BIOS file");
  if (h.bios_patterns && h.bios_pattern_count > 0) {
    for (int32_t i = 0; i < h.bios_pattern_count; ++i)
      if (has_text(h.bios_patterns[i])) req.patterns.push_back(h.bios_patterns[i]);
    req.filter_description = has_text(h.bios_file_description) ? h.bios_file_description : "BIOS image";
  }
  // Reached with no patterns when the host gives none or only blank ones. The description is
  // replaced along with them, so it always fits the filter in use.
  if (req.patterns.empty()) {
    req.patterns = {"*.bin", "*.rom"};
    req.filter_description = "BIOS image (.bin .rom)";
  }
  if (model->settings.bios_path[0]) req.start_path = model->settings.bios_path;
  req.embedded = embedded;
  req.on_pick = [model](const char* path) {
    if (path) launcher_model_request_bios_path(model, path);
  };
  settings_pages_pick(model, std::move(req));
}

void draw_system_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  const OstrelLauncherCHostControls* rows = folder_rows_table();
  if (m->host.system_files) {
    system_file_rows(m, t);
    if (m->system_file_message[0]) wrapped(m->system_file_message, t.warn);
    // With system files listed, the rest is drawn only if there is a console key, a folder table
    // or a BIOS that applies; otherwise the card ends without a separator.
    if (!console_key_host(m) && !rows && !launcher_model_bios_applies(m)) return;
    ImGui::Separator();
  }
  // The console key takes precedence over folder rows, and these over the BIOS card. The options
  // switch sits outside the disabled block, so it still works during a job or a game.
  if (console_key_host(m)) {
    ImGui::BeginDisabled(m->job_running || m->host.in_game);
    system_media_keys_block(m, t);
    ImGui::EndDisabled();
    original_options_switch(m, t);
    return;
  }
  if (rows) {
    folder_rows(m, t, rows);
    return;
  }
  bios_card(m, t);
}

void draw_input_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  eyebrow_tracked(tr("INPUT"));
  bool first = true;
  // Adds space before each switch but the first one shown. Any of the three may be absent, so the
  // first cannot be known in advance.
  auto gap = [&] {
    if (!first) ImGui::Dummy(ImVec2(0, t.spacing_sm));
    first = false;
  };
  if (launcher_model_multitap_available(m)) {
    gap();
    input_switch("Multitap", launcher_model_multitap_enabled(m), launcher_model_toggle_multitap, m,
                 "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                 "ports. Netplay lobbies with 3 or more players always use multitap.");
  }
  if (launcher_model_multitap_analog_available(m)) {
    gap();
    input_switch("Multitap analog (hack)", launcher_model_multitap_analog_enabled(m),
                 launcher_model_toggle_multitap_analog, m,
                 "Allow DualShock sticks on multitap tap seats (not faithful — many titles expect digital taps). "
                 "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
  }
  if (launcher_model_virtual_stylus_available(m)) {
    gap();
    input_switch("Virtual Stylus", launcher_model_virtual_stylus_enabled(m), launcher_model_toggle_virtual_stylus, m,
                 nullptr);
  }
}

void panel_system_draw(LauncherModel* model, const LauncherTheme* theme) {
  if (!theme) theme = g_th;
  // The child is begun before the theme is tested, so end_fitted_child has its matching begin even
  // if both the argument and the global theme are null.
  if (begin_fitted_child("system", 0) && theme) draw_system_controls(model, *theme);
  end_fitted_child();
}

void panel_input_draw(LauncherModel* model, const LauncherTheme* theme) {
  if (!theme) theme = g_th;
  if (begin_fitted_child("input", 0) && theme) draw_input_controls(model, *theme);
  end_fitted_child();
}

// Passing null brings back the normal picker.
void settings_pages_set_pick_hook(SettingsPickHook hook) { g_pick_hook = hook; }

// Takes the request by value and moves it on, so callers hand over their patterns and callback.
void settings_pages_pick(LauncherModel* model, PickRequest request) {
  if (g_pick_hook)
    g_pick_hook(model, std::move(request));
  else
    ui_pick(model, std::move(request));
}
