/*
 * Draws the lobby's settings, mods and missing-files windows plus the cartridge panel, all in
 * immediate mode: values are read again on each draw and clicks go straight back through the
 * engine's, mod provider's or cartridge library's callbacks. The settings and mods windows live by
 * a flag in the model's np_dialogs, which begin_flag_modal turns into an ImGui popup; the files
 * window keeps its state in LobbyFilesWindow instead. The host gets working controls, while a
 * guest sees the settings greyed out and a download plan in place of the mod list. Failures from
 * mod actions go into np_mod_message, which the mods window prints under either list.
 */
#include "launcher/ui/pages/netplay/lobby_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/netplay/lobby_files.h"
#include "launcher/model/netplay/match_settings.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

// The result also serves as a printf format in several calls below, so a translation has to keep
// the same conversions in the same order.
const char* tr(const char* text) { return launcher_i18n_text(text); }
// Picks the caller's theme, else the global g_th, else a default built once on first need, so
// callers may pass null and still get a valid reference.
const LauncherTheme& th(const LauncherTheme* t) {
  static LauncherTheme fallback = [] {
    LauncherTheme x;
    launcher_theme_for_game(&x, nullptr);
    return x;
  }();
  return t ? *t : g_th ? *g_th : fallback;
}
// The alpha argument scales the colour's own alpha rather than replacing it: 0.5 on a colour with
// alpha 0.8 gives 0.4.
ImVec4 vec(const KvqColor& c, float alpha = 1) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }

// A positive wrap is a width in pixels counted from the current cursor, converted here to the
// window position ImGui expects. Zero wraps at the window's right edge.
void wrapped(const ImVec4& colour, const char* text, float wrap = 0) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Clicking does nothing; the button exists to be hovered. Its id is also its label, so text after
// "##" keeps two "?" buttons in one window apart without being shown.
void help_button(const char* id, const char* tip) {
  ImGui::SameLine();
  ImGui::Button(id, ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(tr(tip));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// The half-and-half pivot puts the window's middle, not its corner, on the viewport's centre.
// ImGuiCond_Appearing applies this only when the window appears, so it can be dragged afterwards.
// Must run just before the Begin call it is meant for.
void centre_next() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
}

// A modal bound to an open flag: opened while set, the flag cleared by its
// close box.
bool begin_flag_modal(const char* title, uint8_t* flag, float width = 0) {
  // The flag stays set for as long as the window is up, so the popup is requested only when it is
  // not already open.
  if (*flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  centre_next();
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The popup was closed from ImGui's side while the flag was still set. Without clearing it,
    // the next frame would open the window again.
    if (!ImGui::IsPopupOpen(title)) *flag = 0;
    return false;
  }
  // Covers code elsewhere clearing the flag while the popup is showing. BeginPopupModal has
  // succeeded by this point, so EndPopup is owed even on this early exit.
  if (!open || !*flag) {
    *flag = 0;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  // True leaves the popup begun: the caller draws its contents and must call ImGui::EndPopup
  // itself. After false it must not.
  return true;
}

// Limits the public address query to one per room, since the section is redrawn every frame.
// lobby_settings_reset clears it.
bool s_public_fetched = false;
char s_public_address[64];
bool s_files_open = false;

// Text only: no code here reads these figures, so a change to the real rule has to be copied in by
// hand. By the delay-sync formula 100 ms gives ceil(6) + 3 = 9 frames, 10 ms gives 1 + 3 = 4, and
// 300 ms gives 21, held to 20.
const char* kDelayTip =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(§59/§60 WAN-aware):\n  0–50 ms → 4, 50–80 → 5, 80–120 → 7,\n  120–160 → 8, 160–200 → 9, 200+ → 10.\nForced "
    "TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto D "
    "covers the input/confirmation round trip plus a 3-frame jitter pad:\n  D = ceil(RTT_ms * 60 / 1000) + 3  (min 4, "
    "max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
// By the automatic rule quoted here, D = 4 gives P = 8, D = 1 gives 5 and is raised to 6, and D =
// 13 gives 17 and is cut to 16.
const char* kPredictionTip =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";
const char* kForwardTip =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

// A LAN lobby shows the address, port and public address that others need to connect; any other
// lobby shows its server and, when the engine reports one, the match relay. The fields are
// read-only, and nothing here changes the room.
void room_section(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net) {
  ImGui::TextColored(vec(t.accent2), "%s", tr("ROOM"));
  const float w = ImGui::GetContentRegionAvail().x;
  if (m->np_lan_lobby) {
    char ip[96], port[96];
    // Split afresh on each draw into local buffers, so the two fields follow the model's endpoint.
    np_split_endpoint(m->np_lobby_endpoint, ip, sizeof(ip), port, sizeof(port));
    if (!s_public_fetched) {
      // Set before the query, so a failed attempt also counts and "Unavailable" stays until the
      // reset instead of the engine being asked on every frame.
      s_public_fetched = true;
      s_public_address[0] = 0;
      // A missing callback and a failed one end alike: the buffer is emptied, dropping anything
      // the call wrote before it failed.
      if (!net->public_address || !net->public_address(net->user, s_public_address, sizeof(s_public_address)))
        s_public_address[0] = 0;
      // Ends the text even if the engine filled all 64 bytes.
      s_public_address[sizeof(s_public_address) - 1] = 0;
      if (!s_public_address[0]) fixed_text_copy(s_public_address, "Unavailable");
      fixed_text_copy(m->np_public_address, s_public_address);
      m->np_public_address_fetched = 1;
    }
    // Both the port's label and its field start at x0 + w - 96. With w = 500 the address field is
    // 396 wide, the port starts 404 in and its 96 pixels end at 500, which leaves a gap of 8.
    const float x0 = ImGui::GetCursorPosX();
    ImGui::TextColored(vec(t.text_muted), "%s", tr("LAN IP Address"));
    ImGui::SameLine(x0 + w - 96);
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Port"));
    ImGui::SetNextItemWidth(w - 104);
    np_copyable_readonly_input("##lobby_ip", ip, sizeof(ip), &t);
    ImGui::SameLine(x0 + w - 96);
    ImGui::SetNextItemWidth(96);
    np_copyable_readonly_input("##lobby_port", port, sizeof(port), &t);
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Public IP Address"));
    // Leaves room on the same row for the square help button and the spacing before it.
    ImGui::SetNextItemWidth(w - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x);
    np_copyable_readonly_input("##lobby_public_ip", s_public_address, sizeof(s_public_address), &t);
    help_button("?", kForwardTip);
  } else {
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Lobby Server"));
    char server[256];
    const char* engine = net->lobby_server ? net->lobby_server(net->user) : nullptr;
    // The engine's server name wins, then the URL in the model, then a fixed label. It is copied
    // because ImGui's text field takes a writable buffer even when read-only.
    fixed_text_copy_utf8(server, sizeof(server),
                         engine && *engine ? engine : m->np_lobby_server_url[0] ? m->np_lobby_server_url : "lobby server");
    ImGui::SetNextItemWidth(-1);
    np_copyable_readonly_input("##lobby_server", server, sizeof(server), &t);
    char relay[200] = {};
    if (net->match_relay_text && net->match_relay_text(net->user, relay, sizeof(relay))) {
      relay[sizeof(relay) - 1] = 0;
      if (relay[0]) {
        ImGui::TextColored(vec(t.text_muted), "%s", tr("Match Relay"));
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(relay);
        ImGui::PopTextWrapPos();
      }
    }
  }
}

// Draws the same controls for host and guest, with the guest's disabled as a block. BeginDisabled
// calls nest here, so each conditional one needs its matching end under the same condition.
void match_section(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net, bool host) {
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::TextColored(vec(t.accent2), "%s", tr("MATCH SETTINGS"));
  if (!host) {
    ImGui::SameLine(0, 0);
    ImGui::TextColored(vec(t.text_muted), "%s", tr(" (set by the host)"));
  }
  // Comes before the widgets because they take their starting values from the model on each draw.
  np_lobby_settings_read(m, host);
  if (!host) ImGui::BeginDisabled();
  // The list needs all three callbacks, and with one missing the count is zero. That is why
  // connection_type and connection_type_at can be called below without another test.
  const int32_t types = net->connection_type_count && net->connection_type_at && net->connection_type
                            ? net->connection_type_count(net->user)
                            : 0;
  if (types > 0) {
    const char* label = net->connection_type_label ? net->connection_type_label(net->user) : nullptr;
    const int32_t current = net->connection_type(net->user);
    // Remains as the combo's preview when the current type's id is not among the listed ones, or
    // its name is null.
    std::string preview = tr("Unsupported connection type");
    for (int32_t i = 0; i < types && i < 64; ++i) {
      // Starts at -1 so that a row whose callback leaves the id unwritten does not reuse the
      // previous row's id.
      int32_t id = -1;
      const char* name = net->connection_type_at(net->user, i, &id);
      if (id == current && name) preview = name;
    }
    if (ImGui::BeginCombo(label && *label ? label : tr("Connection type"), preview.c_str())) {
      for (int32_t i = 0; i < types && i < 64; ++i) {
        int32_t id = -1;
        const char* name = net->connection_type_at(net->user, i, &id);
        ImGui::PushID(i);
        if (ImGui::Selectable(name ? name : "", id == current) && net->set_connection_type)
          net->set_connection_type(net->user, id);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  ImGui::TextUnformatted(tr("Manual Input Delay"));
  ImGui::SameLine();
  ImGui::TextColored(vec(t.text_muted), "%s", tr("(frames)"));
  bool manual = m->np_manual_delay != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_manual_delay = manual;
  tooltip_while_hovered(tr("Off (default): at match start the host sets input delay from the highest peer latency in "
                           "the lobby.\n\nOn: use the frame value to the right for every player."));
  ImGui::SameLine();
  // Tests the value the checkbox has just updated, so the number field unlocks in the same frame
  // as the tick.
  if (!manual) ImGui::BeginDisabled();
  int delay = m->np_input_delay;
  ImGui::SetNextItemWidth(140);
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1)) np_set_manual_delay(m, delay);
  if (ImGui::IsItemDeactivatedAfterEdit()) np_set_manual_delay(m, m->np_input_delay);
  if (!manual) ImGui::EndDisabled();
  help_button("?##input_delay_help", kDelayTip);

  ImGui::TextUnformatted(tr("Manual Input Prediction"));
  ImGui::SameLine();
  ImGui::TextColored(vec(t.text_muted), "%s", tr("(frames)"));
  const bool rollback = m->np_rollback != 0;
  // Without rollback both the checkbox and the number are locked. The inner test on manual_p then
  // locks the number alone, and the two ends below undo them in reverse order.
  if (!rollback) ImGui::BeginDisabled();
  bool manual_p = m->np_manual_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_manual_prediction = manual_p;
  tooltip_while_hovered(tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                           "use the frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
  ImGui::SameLine();
  if (!manual_p) ImGui::BeginDisabled();
  int prediction = m->np_prediction;
  ImGui::SetNextItemWidth(140);
  if (ImGui::InputInt("##lobby_input_prediction", &prediction, 1)) np_set_manual_prediction(m, prediction);
  if (!manual_p) ImGui::EndDisabled();
  if (!rollback) ImGui::EndDisabled();
  help_button("?##input_prediction_help", kPredictionTip);

  if (launcher_model_multitap_analog_available(m)) {
    // The engine's value is shown when it can report one, with the saved setting as the fallback.
    // A click writes both, so they agree afterwards.
    bool on = net->multitap_analog ? net->multitap_analog(net->user) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
      m->settings.multitap_analog = on;
      if (net->set_multitap_analog) net->set_multitap_analog(net->user, on);
    }
    tooltip_while_hovered(tr("Host-enforced DualShock sticks on multitap tap seats for this match "
                             "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host "
                             "setting at launch."));
  }
  if (!host) ImGui::EndDisabled();
}

// Falls back to a general message when the provider is null, has no last_error or returns empty
// text, so the result is never null or empty. The caller copies it at once and does not hold the
// pointer.
const char* provider_error(const OstrelLauncherCModProvider* p) {
  const char* e = p && p->last_error ? p->last_error(p->user_data) : nullptr;
  return e && *e ? e : "The mod operation failed.";
}

// Lists the features the provider offers, each with a checkbox and, while enabled, its options.
// Rows are fetched again on every draw, so a refused change shows the old state on the next frame.
void host_mod_list(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net,
                   const OstrelLauncherCModProvider* p) {
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
  const int n = p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
  int listed = 0;
  for (int i = 0; i < n && i < 4096; ++i) {
    OstrelLauncherCModFeature f{};
    if (!p->feature_get(p->user_data, i, &f)) continue;
    // Done before any of the row's text is used as a C string, in launcher_mod_feature_listed and
    // in the labels below.
    mod_row_terminate(f);
    // Skipped rows are not counted in listed, which is how the list can be empty while n is above
    // zero; the closing message tells the two cases apart.
    if (!launcher_mod_feature_listed(p, &f)) continue;
    ++listed;
    ImGui::PushID(i);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on)) {
      // The order matters: the provider must accept the change before the engine is told the
      // lobby's mods changed, and missing resources are asked for only after switching on, not
      // off.
      if (p->feature_enable && p->feature_enable(p->user_data, f.package_id, f.feature_id, on ? 1 : 0)) {
        if (net->lobby_mods_changed) net->lobby_mods_changed(net->user);
        if (on) prompt_missing_mod_resources(m, f.package_id, f.feature_id, 0);
      } else {
        fixed_text_copy_utf8(m->np_mod_message, sizeof(m->np_mod_message), provider_error(p));
      }
    }
    if (f.status[0]) {
      ImGui::SameLine();
      ImGui::TextColored(vec(t.warn), "!");
      tooltip_while_hovered(f.status);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.feature_name);
    ImGui::SameLine();
    ImGui::TextColored(vec(t.text_muted), "(%s %s)", f.package_name, f.version);
    // Uses the state fetched at the top of the row, so a feature ticked in this frame shows its
    // options on the next one.
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int o = 0; o < f.option_count && o < 256; ++o) {
        OstrelLauncherCModOption option{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.feature_id, o, &option)) continue;
        mod_row_terminate(option);
        ImGui::PushID(o);
        draw_mod_feature_option(m, f, option);
        ImGui::PopID();
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
  }
  if (listed == 0)
    ImGui::TextColored(vec(t.text_muted), "%s",
                       tr(n > 0 ? "No mods enabled — vanilla match." : "No mod features installed."));
  ImGui::EndChild();
}

// Shows the mods the host offers, whether this player has each one, and the ways to fetch them
// singly or all together. The warning and the download controls below the list depend on the
// engine's own missing count, not on the rows drawn.
void guest_plan(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net,
                const OstrelLauncherCModProvider* p) {
  (void)p;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
  const int32_t rows = net->offered_mod_count && net->offered_mod_at ? net->offered_mod_count(net->user) : 0;
  // An engine without this callback counts as able to download; only an explicit zero disables the
  // buttons.
  const bool downloads = !net->downloads_supported || net->downloads_supported(net->user) != 0;
  int shown = 0;
  bool other_dump = false;
  for (int32_t i = 0; i < rows && i < 256; ++i) {
    OstrelLauncherCOfferedMod row{};
    if (!net->offered_mod_at(net->user, i, &row)) continue;
    fixed_text_end(row.package_id), fixed_text_end(row.version), fixed_text_end(row.display_name);
    fixed_text_end(row.status_note), fixed_text_end(row.host_runs), fixed_text_end(row.features);
    // An excluded package is hidden only when it is installed. One that is missing still shows,
    // since it can hold up the match.
    if (row.installed && launcher_mod_package_excluded(row.package_id)) continue;
    ++shown;
    ImGui::PushID(i);
    // The values used below are -2 for a failed download and 0 to 99 for a percentage in progress.
    // Anything else, including the -1 for a missing callback, shows the download button.
    const int32_t state = net->mod_download_state ? net->mod_download_state(net->user, i) : -1;
    ImGui::TextColored(vec(row.installed ? t.good : t.warn), "%s", row.installed ? "OK" : "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(row.display_name);
    // The first match wins: a failed download hides the engine's note, and the note in turn hides
    // the plain "not installed". An installed row without a note gets no text.
    const char* note = state == -2           ? tr("download failed")
                       : row.status_note[0]  ? row.status_note
                       : row.installed       ? ""
                                             : tr("not installed");
    // Depends on the wording of the engine's note: a missing mod whose note contains "image"
    // brings up the disc image warning below the list.
    if (!row.installed && std::strstr(row.status_note, "image")) other_dump = true;
    ImGui::SameLine();
    ImGui::TextColored(vec(t.text_muted), "%s%s%s%s", row.version, note[0] ? "  — " : "", note,
                       row.built_in ? "  [built-in]" : "");
    const float side = ImGui::GetTextLineHeight() + 4;
    // Places a square of this side against the window's right edge, so the progress bar and the
    // button that takes its place line up across rows.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - side);
    if (state >= 0 && state <= 99) {
      ImGui::ProgressBar(float(state) / 100.0f, ImVec2(side, side), "");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Downloading… %d%%"), state);
    } else {
      if (!downloads) ImGui::BeginDisabled();
      const bool click = ImGui::Button("v##get", ImVec2(side, side));
      if (!downloads) ImGui::EndDisabled();
      // ImGui reports no hover on disabled items by default; the flag lets the greyed button still
      // explain why it cannot be used.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        if (!downloads)
          ImGui::SetTooltip(tr("%s %s cannot be downloaded from the host in this build"), row.display_name, row.version);
        else if (row.installed)
          ImGui::SetTooltip(tr("Get %s %s from the host again (replaces your copy — use this if the mod is not working)"),
                            row.display_name, row.version);
        else
          ImGui::SetTooltip(tr("Download %s %s from the host"), row.display_name, row.version);
      }
      if (click && downloads) {
        // Zero means started and clears the old message, -2 means another download is running, and
        // any other value, or a missing callback, is reported as a failure to start.
        const int32_t r = net->download_mod ? net->download_mod(net->user, i) : -1;
        char text[256];
        if (r == -2)
          std::snprintf(text, sizeof(text), tr("Already downloading — let it finish, then get %s."), row.display_name);
        else if (r != 0)
          std::snprintf(text, sizeof(text), tr("Could not start the download for %s."), row.display_name);
        else
          text[0] = 0;
        fixed_text_copy_utf8(m->np_mod_message, sizeof(m->np_mod_message), text);
      }
    }
    if (row.host_runs[0]) {
      ImGui::Indent(24);
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
      const char* line = row.host_runs;
      // Draws one line per newline-separated entry without changing the buffer. For "ab\ncde" the
      // first pass prints 2 characters and steps past the newline; the second prints 3 and stops
      // on the terminator. The %.*s length is needed because inner entries do not end in a zero.
      while (*line) {
        const char* end = std::strchr(line, '\n');
        const int len = end ? int(end - line) : int(std::strlen(line));
        ImGui::TextColored(vec(t.text_muted), tr("host runs: %.*s"), len, line);
        line = end ? end + 1 : line + len;
      }
      ImGui::PopTextWrapPos();
      ImGui::Unindent(24);
    }
    ImGui::PopID();
  }
  if (shown == 0) ImGui::TextUnformatted(tr("The host has not enabled any mods — vanilla match."));
  ImGui::EndChild();

  const int32_t missing = net->missing_mod_count ? net->missing_mod_count(net->user) : 0;
  char text[512];
  if (missing > 0) {
    std::snprintf(text, sizeof(text), tr("%d mod(s) unavailable. The match cannot start until they are."), missing);
    wrapped(vec(t.warn), text, 520);
    if (other_dump)
      wrapped(vec(t.warn), tr("One or more mods target a different dump of this game than yours. Downloading will not "
                              "help — the host and you need the same disc image."), 520);
    if (downloads) {
      std::snprintf(text, sizeof(text),
                    tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                       "just that one. Downloading runs the host's code on your machine — only accept mods from a "
                       "host you trust."),
                    missing);
      wrapped(vec(t.text_muted), text, 520);
      const int32_t progress = net->download_progress ? net->download_progress(net->user) : -1;
      // Outside 0 to 99 no batch is running, so the button is offered; inside it the bar and
      // Cancel take its place.
      if (progress < 0 || progress > 99) {
        if (ImGui::Button(tr(missing == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
          // Here a non-zero result means failure, as with download_mod, unlike the provider calls
          // in host_mod_list, where non-zero means success.
          if (!net->download_all || net->download_all(net->user) != 0)
            fixed_text_copy_utf8(m->np_mod_message, sizeof(m->np_mod_message),
                                 tr("The download did not start. Leave and re-join to be offered these mods, or "
                                    "install them yourself."));
          else
            m->np_mod_message[0] = 0;
        }
      } else {
        ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        if (ImGui::Button(tr("Cancel"), ImVec2(100, 0)) && net->cancel_downloads) net->cancel_downloads(net->user);
      }
    } else {
      wrapped(vec(t.text_muted), tr("This build cannot download mods from the host yet. Install them yourself to play. "
                                    "You can stay in the lobby — the match simply will not start until every player "
                                    "has them."), 520);
    }
  }
  char error[256] = {};
  if (net->transfer_error && net->transfer_error(net->user, error, sizeof(error))) {
    error[sizeof(error) - 1] = 0;
    if (error[0]) ImGui::TextColored(vec(t.warn), tr("Transfer failed: %s"), error);
  }
  // Needs at least one visible row, so a vanilla lobby gets only its own message inside the list.
  if (missing <= 0 && shown > 0) ImGui::TextColored(vec(t.good), "%s", tr("You have every mod this lobby needs."));
}

}  // namespace

// Forgets the cached public address, so the next LAN room drawn asks the engine again.
void lobby_settings_reset() {
  s_public_fetched = false;
  s_public_address[0] = 0;
  s_files_open = false;
}

// Read-only still allows selecting and copying, and a click selects the whole text. The background
// is darkened to 65 percent to set it apart from editable fields. Capacity is the full size of the
// buffer, terminator included.
void np_copyable_readonly_input(const char* id, char* text, size_t capacity, const LauncherTheme* theme) {
  const LauncherTheme& t = th(theme);
  const ImVec4 bg = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(bg.x * 0.65f, bg.y * 0.65f, bg.z * 0.65f, bg.w));
  ImGui::InputText(id, text, capacity, ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
  ImGui::PopStyleColor(2);
}

void draw_lobby_settings_window(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = th(theme);
  if (!begin_flag_modal("Lobby Settings", &m->np_dialogs.lobby_settings, 520)) return;
  // Without an is_host callback the player is treated as a guest, so the settings are locked.
  const bool host = net->is_host && net->is_host(net->user) != 0;
  room_section(m, t, net);
  match_section(m, t, net, host);
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    // Both steps are needed: a flag left set would reopen the popup on the next frame. EndPopup
    // still runs below, since the popup is begun.
    m->np_dialogs.lobby_settings = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_lobby_mods_window(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  const OstrelLauncherCModProvider* p = m ? m->host.mod_provider : nullptr;
  // While the file picker is up the window is not drawn, but its flag is left alone, so it comes
  // back when the picker closes.
  if (!net || !p || g_picker.open) return;
  const LauncherTheme& t = th(theme);
  if (!begin_flag_modal("Lobby Mods", &m->np_dialogs.lobby_mods)) return;
  const bool host = net->is_host && net->is_host(net->user) != 0;
  wrapped(vec(t.text_muted),
          tr(host ? "Everyone in this lobby runs the mods you pick here."
                  : "The host picks this lobby's mods. You will run this set when the match starts."),
          520);
  if (host)
    host_mod_list(m, t, net, p);
  else
    guest_plan(m, t, net, p);
  if (m->np_mod_message[0]) wrapped(vec(t.warn), m->np_mod_message, 520);
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    m->np_dialogs.lobby_mods = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Rebuilds the list of missing files on each draw and hands it to lobby_files_window_update before
// looking at wants_open, so the decision to open rests on this frame's files.
void draw_mod_files_needed(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = th(theme);
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m);
  lobby_files_window_update(files);
  LobbyFilesWindow& w = lobby_files_window();
  const char* title = "Mod files needed";
  // A request made while the picker is open waits: wants_open is cleared only when the popup is
  // really opened.
  if (w.wants_open && !g_picker.open && !ImGui::IsPopupOpen(title)) {
    w.wants_open = false;
    w.open = true;
    ImGui::OpenPopup(title);
  }
  centre_next();
  bool open = true;
  if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The window also closes by itself once no missing files are left, without the user pressing
  // anything.
  if (!open || !w.open || files.empty()) {
    w.open = false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const bool host = net->is_host && net->is_host(net->user) != 0;
  wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text),
          tr(host ? "Mods enabled for this lobby use files from your own copy of other games. Select them before you "
                    "start the match."
                  : "The host enabled mods that use files from your own copy of other games. Select them so the match "
                    "can start."),
          520);
  for (size_t i = 0; i < files.size(); ++i) {
    const LobbyMissingFile& f = files[i];
    ImGui::PushID(int(i));
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    ImGui::TextColored(vec(t.text_muted), "(%s)", f.mod_name.c_str());
    if (f.resource.description[0]) wrapped(vec(t.text_muted), f.resource.description, 520);
    if (f.resource.path[0])
      ImGui::TextUnformatted(f.resource.path);
    else
      ImGui::TextColored(vec(t.warn), "%s", tr("Not selected"));
    if (ImGui::Button(tr(f.resource.path[0] ? "Change file" : "Select file"))) {
      const std::string package = f.package_id, feature = f.feature_id;
      // The callback is empty because nothing here needs updating after a pick; the list built on
      // the next draw shows the result.
      pick_mod_feature_resource(m, package.c_str(), feature.c_str(), f.resource, [](const char*, bool) {});
    }
    ImGui::PopID();
  }
  ImGui::Separator();
  if (ImGui::Button(tr("Later"), ImVec2(120, 0))) {
    // Closes the window without touching the files. It appears again only when wants_open is next
    // set.
    w.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Draws each cartridge slot with a Browse button, then either the engine's own text or a chooser
// for this player's game and save. always_open drops the collapsing header and shows the contents
// directly.
void draw_cartridge_library(LauncherModel* m, bool always_open) {
  const OstrelLauncherCCartridgeLibrary* lib = np_cartridge_library(m);
  if (!lib) return;
  ImGui::PushID("room_cartridges");
  if (!always_open && !ImGui::CollapsingHeader(tr("Cartridges"), ImGuiTreeNodeFlags_DefaultOpen)) {
    ImGui::PopID();
    return;
  }
  const bool busy = lib->busy && lib->busy(lib->user) != 0;
  if (busy) ImGui::BeginDisabled();
  // Bounds the loops and the names vector: a negative count becomes 0, and anything above 64 is
  // cut to 64.
  const int32_t count = std::clamp(lib->entry_count, 0, 64);
  std::string current_name = tr("No cartridge");
  // Counts from 1, with 0 meaning no cartridge, while the loops count from 0. A current of 2 is
  // therefore entry 1, and choose is given i + 1.
  const int32_t current = lib->current ? lib->current(lib->user) : 0;
  // Filled in the first loop and reused by the combo. An entry that could not be read keeps an
  // empty name, which the combo leaves out.
  std::vector<std::string> names(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    char name[96] = {}, path[4096] = {};
    int32_t verified = 0;
    if (!lib->entry(lib->user, i, name, sizeof(name), path, sizeof(path), &verified)) continue;
    name[sizeof(name) - 1] = 0;
    names[size_t(i)] = name;
    if (current == i + 1) current_name = name;
    ImGui::PushID(i);
    ImGui::Text("%s: %s", name, tr(verified ? "Verified" : "Select cartridge"));
    if (lib->set_cartridge) {
      ImGui::SameLine();
      if (ImGui::SmallButton(tr("Browse"))) {
        PickRequest request;
        request.title = name;
        request.patterns = {"*.gb", "*.gbc"};
        request.filter_description = "Game Boy cartridge";
        // Runs after this function has returned, so it captures the library pointer and the index
        // by value; the library must outlive the open picker. A null or empty choice changes
        // nothing.
        request.on_pick = [lib, i](const char* chosen) {
          if (chosen && *chosen) lib->set_cartridge(lib->user, i, chosen);
        };
        ui_pick(m, std::move(request));
      }
    }
    ImGui::PopID();
  }
  // An engine that supplies this text replaces the whole chooser, including the save button.
  if (lib->game_and_save_text) {
    ImGui::TextUnformatted(tr("My game and save"));
    const char* text = lib->game_and_save_text(lib->user);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text ? text : "");
    ImGui::PopTextWrapPos();
  } else if (lib->choose && lib->current) {
    if (ImGui::BeginCombo(tr("My game"), current_name.c_str())) {
      if (ImGui::Selectable(tr("No cartridge"), current == 0)) lib->choose(lib->user, 0);
      for (int32_t i = 0; i < count; ++i) {
        ImGui::PushID(i);
        if (!names[size_t(i)].empty() && text_selectable(names[size_t(i)].c_str(), "##cart", current == i + 1))
          lib->choose(lib->user, i + 1);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    // A save is offered only once a game is chosen. Transfer Pak mode changes the wording alone:
    // both forms go through set_save.
    if (current > 0) {
      const char* save = lib->save_text ? lib->save_text(lib->user) : nullptr;
      const bool tpak = lib->transfer_pak_mode != 0;
      if (tpak) {
        ImGui::TextUnformatted(tr("My Transfer Pak cartridge save"));
        ImGui::TextUnformatted(save && *save ? save : tr("Select your Game Boy cartridge's battery save"));
      } else {
        ImGui::Text(tr("My save: %s"), save && *save ? save : tr("Select a battery save"));
      }
      if (lib->set_save && ImGui::Button(tr(tpak ? "Select Transfer Pak save" : "Select my save"))) {
        PickRequest request;
        request.title = tpak ? "Select your Transfer Pak cartridge save" : "Select your battery save";
        request.patterns = {"*.sav", "*.srm"};
        request.filter_description = "Game Boy battery save";
        request.on_pick = [lib](const char* chosen) {
          if (chosen && *chosen) lib->set_save(lib->user, chosen);
        };
        ui_pick(m, std::move(request));
      }
    }
  }
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(tr("Cartridge saves are updated only when you disconnect."));
  if (lib->note && *lib->note) ImGui::TextUnformatted(lib->note);
  ImGui::PopTextWrapPos();
  // Ends before the status text, so that a message shown while the library is busy is not greyed
  // out with the controls.
  if (busy) ImGui::EndDisabled();
  if (lib->status_text) {
    const char* text = lib->status_text(lib->user);
    if (text && *text) ImGui::TextWrapped("%s", text);
  }
  ImGui::PopID();
}
