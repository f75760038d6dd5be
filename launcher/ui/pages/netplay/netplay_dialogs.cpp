/*
 * Draws the netplay popups in immediate mode. Each dialog function runs every frame, asks
 * begin_dialog whether its flag in the model is set, binds its fields straight to the model's
 * buffers and hands decisions to the np_ actions. The flag is the single source of truth: buttons
 * and actions clear it, and end_dialog then closes the popup in the same frame. Match found
 * differs, since its flag is recomputed from the provider's match state each frame. Provider
 * callbacks are optional, so a slot is tested before it is called, and a missing one counts as
 * zero, unsupported or failed.
 */
#include "launcher/ui/pages/netplay/netplay_dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/netplay_dialog_actions.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/model/netplay/network_settings.h"
#include "launcher/ui/media/emoji.h"
#include "launcher/ui/pages/netplay/lobby_pages.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
// Resolves the theme in order: the caller's, then the global g_th, then a default built once on
// first use. The result is a reference, so it is good only as long as the theme it came from.
const LauncherTheme& th(const LauncherTheme* t) {
  static LauncherTheme fallback = [] {
    LauncherTheme x;
    launcher_theme_for_game(&x, nullptr);
    return x;
  }();
  return t ? *t : g_th ? *g_th : fallback;
}
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Makes text from other players fit to draw on one line. Control characters, including line breaks
// and tabs, become spaces, and emoji_display then writes its form into a buffer of `size` bytes. A
// null text gives an empty string.
std::string shown(const char* text, size_t size) {
  std::string clean(text ? text : "");
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  std::string out(size, '\0');
  emoji_display(clean.c_str(), out.data(), size);
  // Cuts the zero-filled buffer back to the text written. A std::string keeps a terminator after
  // its last byte, so strlen stops even if the buffer is full.
  out.resize(strlen(out.c_str()));
  return out;
}

// `wrap` is a width measured from the cursor, while ImGui wants a position inside the window,
// hence the added cursor X. Zero wraps at the window's right edge. The text is drawn unformatted,
// so a "%" in a provider's message stays a plain character.
void wrapped(const ImVec4& colour, const char* text, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// ImGui drops a character when its filter returns non-zero. The filter sees one character at a
// time, so it keeps letters and signs out of a port but puts no limit on the number.
int digits_only(ImGuiInputTextCallbackData* data) { return data->EventChar < '0' || data->EventChar > '9'; }

// Opens `title` while `*flag` is set; false when it is not drawn this frame.
bool begin_dialog(const char* title, uint8_t* flag, float width = 0) {
  // The title is the popup's ID as well as its caption, so it must be unique among these dialogs
  // and reach this call under the same ID stack each frame. OpenPopup runs only while the popup is
  // closed; repeating it each frame would treat an open dialog as newly opened.
  if (*flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
  // The flag was cleared outside the dialog while the popup was still up. Closing works only
  // between Begin and End, and a BeginPopupModal that returned true needs its EndPopup, so both
  // happen here before the caller is told to draw nothing.
  if (!*flag) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
  }
  return true;
}

// Must follow each begin_dialog that returned true, and no other. A button drawn this frame may
// have cleared the flag; the close has to come before EndPopup, while this popup is still the
// current one.
void end_dialog(uint8_t* flag) {
  if (!*flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Throws the edit away by copying the name in force back into the field. With no name in force
// there is nothing to play under, so cancelling also leaves the netplay view for the dashboard.
void player_name_cancel(LauncherModel* m) {
  const std::string name = np_display_name(m);
  fixed_text_copy_utf8(m->np_player_name_edit, sizeof(m->np_player_name_edit), name.c_str());
  m->np_player_name_open = 0;
  if (name.empty()) {
    m->np_player_name_auto_opened = 0;
    launcher_model_set_view(m, kLauncherViewDashboard);
  }
}

// The account block needs account_state as well as a yes from the provider, because the state
// decides which of its three branches is drawn.
bool sign_in_available(const OstrelLauncherCNetplayCallbacks* net) {
  return net->account_state && net->sign_in_available && net->sign_in_available(net->user) != 0;
}

// Draws the account block, if sign-in is offered, above a name field that is there in every state.
// The state is read once at the top, so a sign-in or sign-out started here changes the layout on
// the next frame.
void player_name(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net) {
  if (!begin_dialog("Player Name", &m->np_player_name_open)) return;
  const int32_t state = net->account_state ? net->account_state(net->user) : 0;
  if (sign_in_available(net)) {
    if (state == kNetplaySignedIn) {
      ImGui::TextColored(vec(t.text_muted), "%s", tr("Signed in as"));
      const char* name = net->account_name ? net->account_name(net->user) : nullptr;
      // The string from shown() is a temporary that lives until the end of this call, which is
      // just long enough for its c_str(). Storing that pointer for a later line would leave it
      // dangling.
      ImGui::TextColored(vec(t.good), "%s", name && *name ? shown(name, 128).c_str() : tr("Signed in"));
      const char* handle = net->account_handle ? net->account_handle(net->user) : nullptr;
      if (handle && *handle) ImGui::TextColored(vec(t.text_muted), "@%s", handle);
      if (ImGui::Button(tr("Sign out"), ImVec2(120, 0))) {
        if (net->sign_out) net->sign_out(net->user);
        m->np_player_name_message[0] = 0;
      }
    } else if (state == kNetplaySigningIn) {
      ImGui::TextColored(vec(t.accent2), "%s", tr("Waiting for Discord…"));
      wrapped(vec(t.text_muted), tr("Finish signing in on the page that opened in your browser, then come back here."),
              360);
    } else {
      wrapped(vec(t.text_muted),
              tr("Sign in with Discord so your name is yours across sessions. Online play requires sign-in; LAN does "
                 "not."),
              360);
      if (ImGui::Button(tr("Sign in with Discord"), ImVec2(200, 0))) {
        // Zero means the sign-in started; a missing slot is treated like a refusal. The error goes
        // into the same message buffer that name errors use, so it appears under the name field
        // and is wiped by the next edit.
        if (!net->start_sign_in || net->start_sign_in(net->user) != 0) {
          const char* e = net->sign_in_error ? net->sign_in_error(net->user) : nullptr;
          fixed_text_copy_utf8(m->np_player_name_message, sizeof(m->np_player_name_message),
                               e && *e ? e : tr("Could not start the sign-in."));
        } else {
          m->np_player_name_message[0] = 0;
        }
      }
      // A sign-in that started and failed later shows up as a state, not as a return value. Its
      // text is asked for again each frame and goes away once the state changes.
      if (state == kNetplaySignInFailed) {
        const char* e = net->sign_in_error ? net->sign_in_error(net->user) : nullptr;
        if (e && *e) wrapped(vec(t.warn), e, 360);
      }
    }
    ImGui::Separator();
  }
  ImGui::TextColored(vec(t.text_muted), "%s",
                     tr(np_signed_in(m) ? "Display name (other players see this)" : "Player name"));
  ImGui::SetNextItemWidth(320);
  // With EnterReturnsTrue the call reports only the Enter key, not edits. That is why the stale
  // message below is cleared through IsItemEdited, which must directly follow the field.
  const bool enter = ImGui::InputText("##player_name", m->np_player_name_edit, sizeof(m->np_player_name_edit),
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::IsItemEdited()) m->np_player_name_message[0] = 0;
  if (m->np_player_name_message[0]) wrapped(vec(t.warn), m->np_player_name_message, 320);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) player_name_cancel(m);
  ImGui::SameLine();
  // Taken once, so BeginDisabled and EndDisabled stay paired. Disabling Save does not stop Enter
  // in the field, so the save condition tests for an empty name again.
  const bool empty = !m->np_player_name_edit[0];
  if (empty) ImGui::BeginDisabled();
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  if (empty) ImGui::EndDisabled();
  if ((save || enter) && !empty) np_player_name_save(m);
  end_dialog(&m->np_player_name_open);
}

// The field edits the model's own URL buffer, so typed text is in the model before Save. Cancel
// therefore goes through np_network_settings_cancel instead of only clearing the flag.
void network_settings(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_dialog("Network Settings", &m->np_dialogs.network_settings, 520)) return;
  ImGui::TextColored(vec(t.text_muted), "%s", tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440);
  const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_server_url, sizeof(m->np_lobby_server_url),
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) np_network_settings_cancel(m);
  ImGui::SameLine();
  const bool empty = !m->np_lobby_server_url[0];
  if (empty) ImGui::BeginDisabled();
  const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
  if (empty) ImGui::EndDisabled();
  if ((save || enter) && !empty) np_network_settings_save(m);
  end_dialog(&m->np_dialogs.network_settings);
}

void host_lobby(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net) {
  if (!begin_dialog("Host Lobby", &m->np_dialogs.host_lobby, 520)) {
    // begin_dialog also returns false when the popup merely is not drawn this frame. The create
    // error is dropped only once the flag is off, so reopening the dialog does not show the
    // previous attempt's failure.
    if (!m->np_dialogs.host_lobby) np_host_lobby_message()[0] = 0;
    return;
  }
  ImGui::TextColored(vec(t.text_muted), "%s", tr("Lobby name"));
  ImGui::SetNextItemWidth(430);
  if (ImGui::InputText("##host_lobby_name", m->np_lobby_name, sizeof(m->np_lobby_name)))
    m->np_lobby_name_message[0] = 0;
  if (m->np_lobby_name_message[0]) wrapped(vec(t.warn), m->np_lobby_name_message, 430);
  // Where the provider has lobby kinds, the kind fixes the room size: kind 1 gives 4 seats and any
  // other value gives 2. The combo index is `kind == 1`, so an unexpected kind shows the first
  // label instead of reading past the array.
  const bool kinds = net->lobby_kinds_supported && net->lobby_kinds_supported(net->user) != 0;
  if (kinds) {
    ImGui::TextUnformatted(tr("Lobby Type"));
    const int32_t kind = net->lobby_kind ? net->lobby_kind(net->user) : 0;
    const char* labels[2] = {tr("Standard — 1 console, 2 players"), tr("VIV-Evav — 2 consoles, 4 players")};
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", labels[kind == 1])) {
      for (int k = 0; k < 2; ++k)
        if (ImGui::Selectable(labels[k], kind == k) && net->set_lobby_kind) net->set_lobby_kind(net->user, k);
      ImGui::EndCombo();
    }
    // Read again because the combo above may just have changed it. Using the earlier value would
    // leave the hint and the room size one frame behind the choice.
    const int32_t now = net->lobby_kind ? net->lobby_kind(net->user) : 0;
    if (now == 1) ImGui::TextColored(vec(t.text_muted), "%s", tr("P1/P2 on console A, P3/P4 on console B"));
    m->np_host_room_size = now == 1 ? 4 : 2;
  }
  const int32_t max = np_host_room_max(m);
  // The upper bound is raised to at least 2 because std::clamp is undefined when the high end is
  // below the low one. With a maximum of 4 a stored size of 6 becomes 4; with a maximum of 0 it
  // becomes 2.
  m->np_host_room_size = std::clamp(m->np_host_room_size, 2, std::max(max, 2));
  ImGui::TextUnformatted(tr("Max Players"));
  // The list is locked when the lobby kind decides the size, or when a maximum below 3 leaves 2 as
  // the only choice.
  const bool disabled = kinds || max < 3;
  if (disabled) ImGui::BeginDisabled();
  char preview[16];
  std::snprintf(preview, sizeof(preview), "%d", m->np_host_room_size);
  ImGui::SetNextItemWidth(140);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int32_t n = 2; n <= max; ++n) {
      char item[16];
      std::snprintf(item, sizeof(item), "%d", n);
      if (ImGui::Selectable(item, n == m->np_host_room_size)) {
        m->np_host_room_size = n;
        // The rollback default can depend on the number of players, so it is asked for again on
        // each pick. A negative answer leaves np_rollback as it was, 0 turns it off and a positive
        // one turns it on.
        if (net->rollback_default) {
          const int32_t r = net->rollback_default(net->user, n);
          if (r >= 0) m->np_rollback = r > 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  if (disabled) ImGui::EndDisabled();
  // The hint beside the list explains a limit. Hosting on LAN with a maximum of 2 where online
  // allows 4 shows both numbers. The translated strings serve as the formats, so a translation
  // must keep its %d.
  const int32_t online_max = launcher_model_netplay_room_max_players(m, 0);
  ImGui::SameLine();
  if (m->np_hosting_lan && max < online_max && !kinds) {
    ImGui::TextColored(vec(t.text_muted), tr("(LAN / Direct IP rooms are %d-player)"), max);
    ImGui::TextColored(vec(t.text_muted), tr("Host online for up to %d players."), online_max);
  } else if (disabled) {
    ImGui::TextColored(vec(t.text_muted), "%s",
                       tr(!kinds ? "(this game is 2-player)"
                                 : m->np_host_room_size == 4 ? "(set by lobby type)" : "(one console seats 2)"));
  } else {
    // Ends the line that SameLine left open. Without it, the next widget would land beside the
    // list when there is no hint to draw.
    ImGui::NewLine();
  }
  // Shown for online rooms only, and only when the value can be both read and written. The
  // checkbox works on a local copy; the provider holds the setting and is asked again next frame.
  if (!m->np_hosting_lan && net->spectators_allowed && net->set_spectators_allowed) {
    bool allow = net->spectators_allowed(net->user) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &allow)) net->set_spectators_allowed(net->user, allow);
    ImGui::SameLine();
    ImGui::TextColored(vec(t.text_muted), tr("up to %d, on top of the players"), 4);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Advertised IP Address"));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With no choice to make, the advertised address is shown read-only. Two or more addresses
    // turn the field into a list.
    if (m->np_host_address_count < 2) {
      ImGui::InputText("##host_ip", m->np_advertised_ip, sizeof(m->np_advertised_ip), ImGuiInputTextFlags_ReadOnly);
    } else {
      // Starts at the first entry so the preview has a valid row even when the advertised address
      // is not in the list. Rows are later compared by pointer, so if two entries share an address
      // only one is marked.
      const OstrelLauncherCHostAddress* chosen = &m->np_host_addresses[0];
      for (int32_t i = 0; i < m->np_host_address_count; ++i)
        if (!std::strcmp(m->np_host_addresses[i].address, m->np_advertised_ip)) chosen = &m->np_host_addresses[i];
      if (ImGui::BeginCombo("##host_ip", chosen->address)) {
        for (int32_t i = 0; i < m->np_host_address_count; ++i) {
          const OstrelLauncherCHostAddress& a = m->np_host_addresses[i];
          char item[160];
          if (a.label[0])
            std::snprintf(item, sizeof(item), "%s (%s)", a.address, a.label);
          else
            std::snprintf(item, sizeof(item), "%s", a.address);
          // The rows all use the ID "##addr", so the pushed index is what tells them apart.
          ImGui::PushID(i);
          if (text_selectable(item, "##addr", &a == chosen)) np_host_choose_address(m, i);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->np_port, sizeof(m->np_port), ImGuiInputTextFlags_CallbackCharFilter,
                     digits_only);
    // Saves once the player leaves the port field after a change, not on each keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  ImGui::TextUnformatted(tr("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->np_host_password, sizeof(m->np_host_password), ImGuiInputTextFlags_Password);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) np_host_lobby_close(m);
  ImGui::SameLine();
  // Worked out after the fields, so this frame's typing counts, and kept in a local so the
  // disabled pair stays balanced.
  const bool can = np_host_lobby_can_create(m);
  if (!can) ImGui::BeginDisabled();
  const bool create = ImGui::Button(tr("Create Lobby"), ImVec2(150, 0));
  if (!can) ImGui::EndDisabled();
  if (!launcher_model_netplay_disc_ok(m)) tooltip_while_hovered(tr("Mount the supported .cue dump for netplay."));
  if (create && can) np_host_lobby_create(m);
  // Read after the create call, so a failure it reports is visible in the same frame.
  if (np_host_lobby_message()[0]) wrapped(vec(t.warn), np_host_lobby_message(), 430);
  end_dialog(&m->np_dialogs.host_lobby);
}

// Shares np_join_password and the np_status line with Join Direct, so a password typed in one
// dialog is in the buffer of the other.
void join_lobby(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_dialog("Join Lobby", &m->np_dialogs.join_lobby)) return;
  ImGui::TextUnformatted(tr("Password"));
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("##join_password", m->np_join_password, sizeof(m->np_join_password), ImGuiInputTextFlags_Password);
  if (m->np_status[0]) wrapped(vec(t.warn), m->np_status, 320);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) m->np_dialogs.join_lobby = 0;
  ImGui::SameLine();
  if (ImGui::Button(tr("Join"), ImVec2(120, 0))) np_join_lobby_with_password(m);
  end_dialog(&m->np_dialogs.join_lobby);
}

void join_direct(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_dialog("Join Direct", &m->np_dialogs.join_direct)) return;
  wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text),
          tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts announce "
             "via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room "
             "open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. "
             "Online (Vesk) lobbies: join from the server list instead."),
          460);
  ImGui::TextUnformatted(tr("Host IP"));
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("##direct_ip", m->np_direct_ip, sizeof(m->np_direct_ip));
  ImGui::TextUnformatted(tr("Port"));
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("##direct_port", m->np_direct_port, sizeof(m->np_direct_port), ImGuiInputTextFlags_CallbackCharFilter,
                   digits_only);
  ImGui::TextUnformatted(tr("Password (optional)"));
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("##direct_password", m->np_join_password, sizeof(m->np_join_password), ImGuiInputTextFlags_Password);
  if (m->np_status[0]) wrapped(vec(t.warn), m->np_status, 460);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) m->np_dialogs.join_direct = 0;
  ImGui::SameLine();
  // Kept in a local because np_join_direct runs before EndDisabled and may change what the check
  // depends on; asking a second time could unbalance the pair.
  const bool can = np_join_direct_can(m);
  if (!can) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Join Direct"), ImVec2(140, 0)) && can) np_join_direct(m);
  if (!can) ImGui::EndDisabled();
  end_dialog(&m->np_dialogs.join_direct);
}

void automatch(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net) {
  if (!begin_dialog("Automatch", &m->np_dialogs.automatch)) return;
  wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text),
          tr("Pick a queue. The server owns these settings for the whole match -- both players agreed to them by "
             "queueing here, so neither side can change them once a pair is found."),
          460);
  // Both slots are needed to list queues. If either is missing the count is 0 and the dialog says
  // there are none.
  const int32_t n = net->queue_count && net->queue_at ? net->queue_count(net->user) : 0;
  int shown_rows = 0;
  // At most 64 rows are drawn, whatever count the provider returns.
  for (int32_t i = 0; i < n && i < 64; ++i) {
    OstrelLauncherCMatchQueue q{};
    // Each record starts zeroed, so fields the provider leaves alone read as blank. The text
    // arrays go through fixed_text_end before they are used as C strings.
    if (!net->queue_at(net->user, i, &q)) continue;
    fixed_text_end(q.id), fixed_text_end(q.label), fixed_text_end(q.description), fixed_text_end(q.release_note);
    ++shown_rows;
    ImGui::PushID(i);
    // A queue without a label shows its id. The button's identity comes from the pushed index, so
    // two queues with equal labels remain separate buttons.
    if (text_button(q.label[0] ? q.label : q.id, "##queue", ImVec2(280, 34))) {
      np_join_queue(m, q.id);
      m->np_dialogs.automatch = 0;
    }
    if (q.description[0]) ImGui::TextColored(vec(t.text_muted), "%s", q.description);
    if (q.release_note[0]) ImGui::TextColored(vec(t.text_muted), tr("Release %s"), q.release_note);
    ImGui::PopID();
  }
  // Counts rows drawn, not rows announced: if queue_at fails for each of 3 queues, the player
  // still sees this line instead of an empty dialog.
  if (shown_rows == 0) ImGui::TextColored(vec(t.warn), "%s", tr("This server has no automatch queues."));
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) m->np_dialogs.automatch = 0;
  end_dialog(&m->np_dialogs.automatch);
}

void match_found(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net) {
  const int32_t state = net->match_state ? net->match_state(net->user) : 0;
  // Overwritten each frame, so clearing the flag by hand has no lasting effect. The dialog stays
  // up through both the offered and the accepted state and closes when the provider leaves them,
  // which is why Accept and Decline do not touch the flag.
  m->np_dialogs.match_found = state == kNetplayMatchOffered || state == kNetplayMatchAccepted;
  if (!begin_dialog("Match found", &m->np_dialogs.match_found)) return;
  OstrelLauncherCMatchOpponent o{};
  // Opponent details may be unavailable. The record is zeroed first, so its strings are then
  // blank, and `filled` keeps a zero latency or countdown from being shown as real.
  const bool filled = net->match_opponent && net->match_opponent(net->user, &o) != 0;
  fixed_text_end(o.name), fixed_text_end(o.handle), fixed_text_end(o.country), fixed_text_end(o.queue_name);
  if (filled) {
    np_draw_country_flag(&t, o.country);
    ImGui::TextUnformatted(o.name[0] ? shown(o.name, 96).c_str() : tr("Opponent"));
    if (o.handle[0]) ImGui::TextColored(vec(t.text_muted), "@%s", o.handle);
    if (o.queue_name[0]) ImGui::TextColored(vec(t.text_muted), tr("Queue: %s"), o.queue_name);
    if (o.latency_ms >= 0)
      ImGui::TextColored(vec(t.text_muted), tr("Estimated latency: ~%d ms"), o.latency_ms);
    else
      ImGui::TextColored(vec(t.text_muted), "%s", tr("Estimated latency: unknown"));
  } else {
    ImGui::TextUnformatted(tr("An opponent is ready."));
  }
  if (state == kNetplayMatchOffered) {
    // The countdown turns to the warning colour below 6, so 6 is still normal and 5 is not.
    if (filled)
      ImGui::TextColored(o.seconds_left < 6 ? vec(t.warn) : vec(t.text), tr("Auto-declines in %ds"), o.seconds_left);
    if (ImGui::Button(tr("Accept"), ImVec2(140, 34)) && net->answer_match) net->answer_match(net->user, 1);
    ImGui::SameLine();
    if (ImGui::Button(tr("Decline"), ImVec2(140, 34)) && net->answer_match) net->answer_match(net->user, 0);
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Declining or letting this lapse puts you on a short queue cooldown."));
  } else {
    ImGui::TextColored(vec(t.accent2), tr("Waiting for %s to accept..."),
                       filled && o.name[0] ? o.name : tr("the other player"));
    ImGui::TextColored(vec(t.text_muted), "%s",
                       tr("If they decline you go back to the front of the queue, not the back."));
  }
  end_dialog(&m->np_dialogs.match_found);
}

}  // namespace

// Must run each frame with netplay on, even when no dialog is open: begin_dialog needs a call to
// notice a cleared flag and close its popup, and match_found needs one to notice a new offer.
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = th(theme);
  player_name(m, t, net);
  network_settings(m, t);
  host_lobby(m, t, net);
  join_lobby(m, t);
  join_direct(m, t);
  automatch(m, t, net);
  match_found(m, t, net);
}

void draw_report_message_dialog(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = th(theme);
  if (!begin_dialog("Report Message", &m->np_dialogs.report_message, 520)) return;
  ImGui::TextColored(vec(t.text_muted), "%s", tr("Reporting a message from"));
  ImGui::TextUnformatted(shown(m->np_report_sender, 96).c_str());
  // The index is taken before the list is drawn, so a reason picked now shows in the preview from
  // the next frame.
  const int32_t reason = np_report_reason(m);
  ImGui::TextUnformatted(tr("Reason"));
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", tr(kNpReportReasons[reason].label))) {
    for (int32_t i = 0; i < kNpReportReasonCount; ++i)
      if (ImGui::Selectable(tr(kNpReportReasons[i].label), i == reason)) m->np_report_reason = i;
    ImGui::EndCombo();
  }
  ImGui::TextUnformatted(tr("Anything to add (optional)"));
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", tr("What happened, in a sentence"), m->np_report_note,
                           sizeof(m->np_report_note));
  wrapped(vec(t.text_muted),
          tr("The server already has the message and records its own copy, along with a little of the conversation "
             "around it. Nothing is sent from here except the reason and your note."),
          460);
  if (m->np_report_error[0]) ImGui::TextColored(vec(t.warn), "%s", m->np_report_error);
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) m->np_dialogs.report_message = 0;
  ImGui::SameLine();
  // Held in a local because np_report_send runs before EndDisabled and may change the state that
  // the check reads.
  const bool can = np_report_can_send(m);
  if (!can) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Send Report"), ImVec2(150, 0)) && can) np_report_send(m);
  if (!can) ImGui::EndDisabled();
  end_dialog(&m->np_dialogs.report_message);
}
