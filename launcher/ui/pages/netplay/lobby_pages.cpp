/*
 * Draws the netplay pages outside the room: the choice between LAN and online, the sign-in page,
 * the lobby browser with its footer and header, the menu on player names and the moderation list.
 * Pages hand over to each other through launcher_model_set_view; an online browser without a
 * signed-in account leads to sign-in, which returns to the browser by itself. The three full pages
 * pump the engine before they use its connection or match state. Dialogs are requested by raising
 * flags in the model, and PagesState keeps the first visit and two clocks between frames.
 */
#include "launcher/ui/pages/netplay/lobby_pages.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/netplay/match_settings.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/ui/media/emoji.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pages/netplay/lobby_chat.h"
#include "launcher/ui/pages/netplay/lobby_room.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// The fallback theme is built on the first call and used only when there is neither a given nor a
// global theme.
const LauncherTheme& theme_of(const LauncherTheme* theme) {
  static LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  return theme ? *theme : g_th ? *g_th : fallback;
}
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// The style's alpha is not applied here, so colours made this way do not dim inside BeginDisabled;
// np_mode_card has its own `faded` for that.
ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(vec(c)); }

void text_in(const KvqColor& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}
// `wrap` is a width counted from the cursor, while ImGui wants a position in the window, hence the
// addition.
void wrapped_in(const KvqColor& colour, const char* text, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// An engine text, bounded: one the engine left unterminated is read no
// further than any of its fields could hold.
std::string engine_text(const char* text) { return text ? std::string(text, strnlen(text, 512)) : std::string(); }

// The text is stored as given, without translation. draw_lobby_browser later looks for the prefix
// "Connecting" in it, so the wording of that message is part of the logic.
void set_status(LauncherModel* m, const char* text) { fixed_text_copy_utf8(m->np_status, sizeof(m->np_status), text); }

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// A null table or a missing slot reads as signed out, so callers need no test of their own. The
// helpers below do require a table.
int32_t account_state(const OstrelLauncherCNetplayCallbacks* net) {
  return net && net->account_state ? net->account_state(net->user) : kNetplaySignedOut;
}
bool connected(const OstrelLauncherCNetplayCallbacks* net) { return net->is_connected && net->is_connected(net->user); }
bool connecting(const OstrelLauncherCNetplayCallbacks* net) {
  return net->is_connecting && net->is_connecting(net->user);
}
void pump(const OstrelLauncherCNetplayCallbacks* net) {
  if (net->pump) net->pump(net->user);
}
// Being able to sign in takes the state slot, the start slot and a yes from the engine; without
// the first two the flow could not be followed or begun.
bool sign_in_available(const OstrelLauncherCNetplayCallbacks* net) {
  return net->account_state && net->start_sign_in && net->sign_in_available && net->sign_in_available(net->user);
}
// When the engine can answer, its answer counts; the model's LAN flag is used only if the slot is
// missing.
bool in_lobby(const LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net) {
  return net->in_lobby ? net->in_lobby(net->user) != 0 : m->np_lan_lobby != 0;
}

void go_online(LauncherModel* m) {
  m->np_browse_mode = kNetplayBrowseOnline;
  // Zero makes the browser request the list on its next frame.
  m->np_list_requested = 0;
  set_status(m, "Connecting to lobby server…");
  launcher_model_set_view(m, kLauncherViewNetplay);
}

// Process-wide: the first browser visit and the two clocks (ImGui time;
// a new context starts its time again, so a clock ahead of it restarts).
struct PagesState {
  bool visited = false;
  double checking_since = -1, waiting_since = -1;
};
PagesState s_pages;

double clock_run(double* since) {
  const double now = ImGui::GetTime();
  if (*since < 0 || *since > now) *since = now;
  return now - *since;
}

// The Player Name dialog opens over the name's source (empty for none).
void open_player_name(LauncherModel* m) {
  fixed_text_copy(m->np_player_name_edit, np_display_name(m));
  m->np_player_name_message[0] = 0;
  m->np_player_name_open = 1;
}

}  // namespace

void np_draw_display_combo(LauncherModel* m) {
  const int32_t count = m->host.netplay_view_count;
  const char* const* labels = m->host.netplay_view_labels;
  // With fewer than two views there is nothing to choose.
  if (count < 2 || !labels) return;
  int32_t& index = m->settings.netplay_view;
  // The stored index may lie outside the host's list; the preview is blank then instead of reading
  // past the labels.
  const char* preview = index >= 0 && index < count && labels[index] ? labels[index] : "";
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo(tr("Your display##netplay_view"), preview)) {
    for (int32_t i = 0; i < count; ++i) {
      ImGui::PushID(i);
      // `index` refers to the setting itself, so a click changes it directly.
      if (text_selectable(labels[i] ? labels[i] : "", "view_size", i == index)) index = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  tooltip_while_hovered(tr("Only changes your view. Other players can use a different size."));
}

// The result points into one static string that the next call overwrites, so callers that keep it
// copy it first, as host_action does. A signed-in account's name is cut in bytes to what the
// settings field can hold.
const char* np_display_name(const LauncherModel* m) {
  static std::string name;
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  name.clear();
  if (net && account_state(net) == kNetplaySignedIn && net->account_name)
    name = engine_text(net->account_name(net->user)).substr(0, sizeof(m->settings.netplay_name) - 1);
  // This also covers a signed-in account whose name is empty.
  if (name.empty() && m) name.assign(m->settings.netplay_name, strnlen(m->settings.netplay_name, 63));
  return name.c_str();
}

// Makes the view follow the engine's lobby membership. In a lobby, any other view is changed to
// the room; out of one, only the room view is left, so a player elsewhere in the launcher is not
// moved.
void np_presence_check(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const bool in = in_lobby(m, net);
  if (in && m->view != kLauncherViewLobby) {
    np_lobby_settings_forget();
    launcher_model_set_view(m, kLauncherViewLobby);
  } else if (!in && m->view == kLauncherViewLobby) {
    // When the engine reports membership itself, the LAN flag may still be set, so it is cleared
    // along with the room's dialogs. The zeroed request flag makes the browser fetch a fresh list.
    m->np_lan_lobby = 0;
    m->np_dialogs.lobby_settings = 0;
    m->np_dialogs.lobby_mods = 0;
    m->np_list_requested = 0;
    np_lobby_settings_forget();
    launcher_model_set_view(m, kLauncherViewNetplay);
  }
}

bool np_mode_card(const LauncherTheme* theme, const char* id, const char* title, const char* text, float width,
                  bool highlighted) {
  const LauncherTheme& t = theme_of(theme);
  ImGui::PushID(id);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // ImGui asserts on an invisible button of zero size, so a narrow window still gets a width of 1.
  const ImVec2 size(std::max(width, 1.0f), 150);
  const bool clicked = ImGui::InvisibleButton("##card", size);
  // Hover and focus belong to the last item, so both are read before anything else is submitted.
  // The card's look is then painted over the button through the draw list.
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  const ImVec2 b(a.x + size.x, a.y + size.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, packed(hovered || focused ? t.panel_hovered : t.panel), 10);
  if (hovered)
    dl->AddRect(a, b, packed(highlighted ? t.accent : t.focus_ring), 10, 0, 2);
  else
    dl->AddRect(a, b, packed(t.border), 10, 0, 1);
  ImFont* font = ImGui::GetFont();
  const float fs = ImGui::GetFontSize();
  const float alpha = ImGui::GetStyle().Alpha;
  // Draw list text ignores the style's alpha. Multiplying it in makes the texts fade when the card
  // is drawn inside BeginDisabled.
  auto faded = [&](const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha)); };
  const char* shown_title = title ? title : "";
  const char* shown_text = text ? text : "";
  dl->AddText(font, fs, ImVec2(a.x + 20, a.y + 18), faded(highlighted ? t.accent2 : t.text), shown_title);
  // The text starts 20 in and wraps at width - 48, which leaves 28 at the right: on a card of 420
  // it runs from 20 to 392.
  dl->AddText(font, fs, ImVec2(a.x + 20, a.y + 50), faded(t.text_muted), shown_text, nullptr,
              std::max(width - 48, 1.0f));
  // Puts the cursor 14 below the card. The empty Dummy then submits an item there, so that the
  // window's content size takes the move into account.
  ImGui::SetCursorScreenPos(ImVec2(a.x, b.y + 14));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::PopID();
  return clicked;
}

// Draws nothing and leaves the cursor alone unless the code begins with two letters. The second
// letter is read only after the first has passed, so an empty code is fine. On success the cursor
// stays on the line, ready for the name.
void np_draw_country_flag(const LauncherTheme* theme, const char* code) {
  if (!code || !isalpha(static_cast<unsigned char>(code[0])) || !isalpha(static_cast<unsigned char>(code[1]))) return;
  const char a = char(toupper(static_cast<unsigned char>(code[0])));
  const char b = char(toupper(static_cast<unsigned char>(code[1])));
  const char* backend = ostrel_emoji_backend_name();
  // A flag is drawn when there is one for this pair, or when an emoji backend other than
  // "directwrite" is available; otherwise the code appears in brackets, such as [FR].
  const bool as_emoji = ostrel_emoji_flags_has(a, b) ||
                        (ostrel_emoji_backend_available() && !(backend && strcmp(backend, "directwrite") == 0));
  char label[8];
  // Each indicator is four UTF-8 bytes of which only the last varies: F is 5 after A and gives
  // 0xAB, and Z gives 0xBF, the highest value a continuation byte can take, so no carry is needed.
  if (as_emoji) {
    // The two regional indicators, U+1F1E6 + letter.
    const char pair[9] = {'\xF0', '\x9F', '\x87', char(0xA6 + (a - 'A')), '\xF0', '\x9F', '\x87', char(0xA6 + (b - 'A')), 0};
    char shown[32];
    emoji_display(pair, shown, sizeof(shown));
    ImGui::TextUnformatted(shown);
    snprintf(label, sizeof(label), "%c%c", a, b);
    tooltip_while_hovered(label);
  } else {
    snprintf(label, sizeof(label), "[%c%c]", a, b);
    text_in(theme_of(theme).text_muted, label);
  }
  ImGui::SameLine(0, 6);
}

// Reads key=value lines and gives true only when a lobby_url line was taken and the address is not
// empty. Address and port preferences are stored even when the result is false.
bool np_read_network_settings(LauncherModel* m) {
  // The path is relative, so it depends on the process's working directory. A missing file changes
  // nothing.
  FILE* f = fopen("saves/netplay/network settings", "rb");
  if (!f) return false;
  bool url = false;
  std::string line;
  bool too_long = false;
  // Judges one finished line. Lines that are too long, have no "=" or have nothing after it are
  // dropped. The split is at the first "=", so a value may contain more of them; blanks are not
  // trimmed, so "lobby_url =x" is not recognised.
  auto take = [&] {
    const size_t eq = line.find('=');
    if (too_long || eq == std::string::npos || eq + 1 == line.size()) return;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "lobby_url") {
      fixed_text_copy(m->np_lobby_server_url, value.c_str());
      url = true;
    } else if (key == "preferred_ip") {
      // One preference fills both the advertised and the preferred address.
      fixed_text_copy(m->np_advertised_ip, value.c_str());
      fixed_text_copy(m->np_preferred_ip, value.c_str());
    } else if (key == "preferred_port") {
      fixed_text_copy(m->np_port, value.c_str());
    }
  };
  for (int c = getc(f);; c = getc(f)) {
    // The end of the file closes a line too, so a last line without a newline still counts.
    if (c == EOF || c == '\n') {
      take();
      line.clear();
      too_long = false;
      if (c == EOF) break;
    } else if (c == '\r') {
      continue;
    } else if (line.size() < 319) {
      line.push_back(char(c));
    } else {
      // A line holds up to 319 bytes. One more marks it, and `take` then drops the line as a
      // whole, so a cut-off address is not stored.
      too_long = true;
    }
  }
  fclose(f);
  return url && m->np_lobby_server_url[0];
}

// After this the next browser visit reads the settings file again, and both clocks are stopped.
void np_lobby_pages_reset() { s_pages = PagesState{}; }

// View 8.
void draw_netplay_mode(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = theme_of(theme);
  np_draw_display_combo(m);
  pump(net);
  text_in(t.accent2, tr("NETPLAY"));
  const float avail = ImGui::GetContentRegionAvail().x;
  wrapped_in(t.text_muted, tr("How do you want to play? You can change this any time by coming back here."),
             std::min(760.0f, avail));
  gap(18);

  // Above 900 pixels the cards are 420 wide; below that they share the room: 700 available gives
  // 335 each, and with the gap of 24 between them 694 in all.
  const float card = avail > 900 ? 420 : (avail - 30) / 2;
  // Each card moves the cursor below itself, so the second card and the status text are placed
  // from this remembered corner.
  const ImVec2 top = ImGui::GetCursorPos();
  if (np_mode_card(theme, "lan", tr("LAN / Direct IP"),
                   tr("Play with someone on your network, or connect straight to an address they give you. No "
                      "account, no lobby server."),
                   card, false)) {
    m->np_browse_mode = kNetplayBrowseLan;
    m->np_list_requested = 0;
    m->np_status[0] = 0;
    launcher_model_set_view(m, kLauncherViewNetplay);
    // The view has changed, so the rest of this page is not drawn.
    return;
  }

  const bool sign_in = sign_in_available(net);
  const int32_t state = account_state(net);
  bool checking_fresh = false;
  double checking = 0;
  // For the first five seconds of a running sign-in the online card is disabled, as a saved
  // session may still be confirmed. After that it can be clicked and leads to the sign-in page.
  if (state == kNetplaySigningIn && sign_in) {
    checking = clock_run(&s_pages.checking_since);
    checking_fresh = checking <= 5;
  } else {
    // Stopping the clock gives a later check its full five seconds.
    s_pages.checking_since = -1;
  }
  // The first reason that applies wins: a build without online play is named before a missing
  // sign-in, and that before a check in progress.
  const char* text = !net->connect ? "Online play is not available in this build."
                     : !sign_in    ? "Online play requires Discord sign-in. Sign-in is currently unavailable."
                     : checking_fresh
                         ? "Checking your saved sign-in…"
                         : "Find players on the lobby server. Sign in with Discord so your name is yours across "
                           "sessions.";
  ImGui::SetCursorPos(ImVec2(top.x + card + 24, top.y));
  const bool disabled = checking_fresh || !net->connect;
  if (disabled) ImGui::BeginDisabled();
  const bool online = np_mode_card(theme, "online", tr("Online Netplay"), tr(text), card, true);
  if (disabled) ImGui::EndDisabled();
  if (online && !disabled) {
    // A signed-in player goes straight to the browser; everyone else passes through the sign-in
    // page.
    if (state == kNetplaySignedIn)
      go_online(m);
    else
      launcher_model_set_view(m, kLauncherViewSignIn);
    return;
  }

  // The cards are 150 high and leave the cursor 14 below, at 164, so the account line at 190
  // stands 26 lower.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
  if (state == kNetplaySignedIn && sign_in) {
    text_in(t.text_muted, tr("Signed in as"));
    char name[96];
    emoji_display(engine_text(net->account_name ? net->account_name(net->user) : nullptr).c_str(), name,
                  sizeof(name));
    text_in(t.good, name);
  } else if (state == kNetplaySigningIn && sign_in) {
    text_in(t.text_muted, checking <= 5 ? tr("Checking your saved sign-in…")
                                        : tr("Still checking your saved sign-in. Online play requires sign-in."));
  } else if (state == kNetplaySignInFailed && sign_in) {
    const std::string why = engine_text(net->sign_in_error ? net->sign_in_error(net->user) : nullptr);
    const std::string line = std::string(tr("Not signed in")) + (why.empty() ? "" : " — " + why);
    wrapped_in(t.warn, line.c_str(), 760);
  }
}

// View 9.
void draw_sign_in(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = theme_of(theme);
  pump(net);
  const int32_t state = account_state(net);
  // This is how the page moves on by itself: the pump above lets the engine make progress, and the
  // first frame that sees a signed-in account leaves for the browser.
  if (state == kNetplaySignedIn) return go_online(m);
  text_in(t.accent2, tr("SIGN IN"));
  wrapped_in(t.text,
             tr("Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
                "and any other that uses it."),
             640);
  wrapped_in(t.text_muted,
             tr("Online play on this server needs an account. LAN and Direct IP do not — go back and pick those to "
                "play without signing in."),
             640);
  gap(16);
  if (state != kNetplaySigningIn) {
    // Stopped whenever no sign-in is running, so that each attempt counts its wait from zero.
    s_pages.waiting_since = -1;
    if (ImGui::Button(tr("Sign in with Discord"), ImVec2(240, 40)) && net->start_sign_in)
      net->start_sign_in(net->user);
    if (state == kNetplaySignInFailed) {
      const std::string why = engine_text(net->sign_in_error ? net->sign_in_error(net->user) : nullptr);
      if (!why.empty()) wrapped_in(t.warn, why.c_str(), 640);
    }
  } else {
    const double waited = clock_run(&s_pages.waiting_since);
    text_in(t.accent2, tr("Waiting for Discord…"));
    text_in(t.text_muted,
            tr("Finish signing in on the page that opened in your browser. This screen will move on by itself."));
    if (waited > 10) {
      text_in(t.text_muted,
              tr("Still waiting. If the browser never opened, or you closed the page, start again:"));
      if (ImGui::Button(tr("Retry Discord Sign In"), ImVec2(240, 36))) {
        // Starting the clock again hides this button for another ten seconds while the new attempt
        // runs.
        s_pages.waiting_since = ImGui::GetTime();
        if (net->start_sign_in) net->start_sign_in(net->user);
      }
    }
  }
  gap(20);
  if (ImGui::Button(tr("Back"), ImVec2(120, 34))) launcher_model_set_view(m, kLauncherViewNetplayMode);
}

namespace {

// Runs once until np_lobby_pages_reset. draw_lobby_browser calls it before it requests a list, so
// a server address from the settings file reaches the engine first; without such an address the
// engine keeps its own.
void first_visit(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net) {
  if (s_pages.visited) return;
  s_pages.visited = true;
  if (np_read_network_settings(m) && net->set_lobby_server) net->set_lobby_server(net->user, m->np_lobby_server_url);
  if (net->engine_switch_a) net->engine_switch_a(net->user, 1);
  if (net->engine_switch_b) net->engine_switch_b(net->user, 1);
  np_refresh_host_ip(m);
}

// A note that comes with the disc information takes the place of the general text.
const char* disc_note(const LauncherModel* m, const char* fallback) {
  return m->disc_info.netplay_note[0] ? m->disc_info.netplay_note : fallback;
}

// The row's text: the name and its marks, cut to 95 characters.
void lobby_title(const OstrelLauncherCLobbyEntry& row, char (&out)[96]) {
  // Both marks can appear together: a lobby of kind 1 with a password gets the tag and then
  // "[locked]".
  const char* suffix = row.kind == 1 && row.password_required ? "  [VIV-Evav] [locked]"
                       : row.kind == 1                        ? "  [VIV-Evav]"
                       : row.password_required                ? "  [locked]"
                                                              : "";
  const std::string text = std::string(row.name[0] ? row.name : "Unnamed lobby") + suffix;
  fixed_text_copy_utf8(out, sizeof(out), text.c_str());
}

void lobby_latency(const OstrelLauncherCLobbyEntry& row, char (&out)[32], bool* muted) {
  *muted = true;
  // A negative value is unknown and shows a dash, an estimate of 40 shows "~40 ms", and a measured
  // 40 shows "40 ms". Only the measured one is drawn in the normal text colour.
  if (row.latency_ms < 0) {
    snprintf(out, sizeof(out), "%s", "—");
  } else if (row.latency_estimated) {
    snprintf(out, sizeof(out), "~%d ms", row.latency_ms);
  } else {
    snprintf(out, sizeof(out), "%d ms", row.latency_ms);
    *muted = false;
  }
}

// Text drawn vertically centred in a row of `height` that began at `row_y`.
void centre_in_row(float row_y, float height) {
  ImGui::SetCursorPosY(row_y + (height - ImGui::GetTextLineHeight()) / 2);
}

// Each way to join from the table ends here, so the disc check cannot be passed by. On a refusal
// the selection stays as it was. Otherwise the row is selected first, because np_join_selected
// takes no index.
void join_row(LauncherModel* m, int32_t index) {
  if (!launcher_model_netplay_disc_ok(m)) {
    set_status(m, disc_note(m, "Mount the supported .cue dump before joining."));
    return;
  }
  m->np_selected_lobby = index;
  m->np_status[0] = 0;
  np_join_selected(m);
}

void draw_lobby_table(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net) {
  // Any mode other than LAN is passed on as online. The scope is set before the lobbies are
  // counted, so that the engine knows which ones are wanted.
  if (net->set_browse_scope)
    net->set_browse_scope(net->user, m->np_browse_mode == kNetplayBrowseLan ? kNetplayBrowseLan : kNetplayBrowseOnline);
  const int32_t count = launcher_model_netplay_lobby_count(m);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerH;
  if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    // Set by rows that could be read rather than by the count, so the "No lobbies" line also
    // appears when each read fails.
    bool any = false;
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    for (int32_t i = 0; i < count; ++i) {
      OstrelLauncherCLobbyEntry row;
      if (!launcher_model_netplay_lobby_at(m, i, &row)) continue;
      any = true;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      // The row's top, kept because every cell is centred from it. The row is 32 high and the
      // padding of 3 above and below leaves the 26 used below.
      const float y = ImGui::GetCursorPosY();
      const ImGuiSelectableFlags select_flags = ImGuiSelectableFlags_SpanAllColumns |
                                                ImGuiSelectableFlags_AllowItemOverlap |
                                                ImGuiSelectableFlags_AllowDoubleClick;
      // The selectable covers the whole row, and AllowItemOverlap lets the Join button on top of
      // it still take its own clicks. With AllowDoubleClick it also fires on the second click,
      // which joins.
      if (ImGui::Selectable("##lobby_row", m->np_selected_lobby == i, select_flags, ImVec2(0, 32 - 6))) {
        m->np_selected_lobby = i;
        m->np_status[0] = 0;
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) join_row(m, i);
      }
      ImGui::SameLine(0, 0);
      centre_in_row(y, 26);
      np_draw_country_flag(&t, row.country);
      centre_in_row(y, 26);
      char title[96], shown[192];
      lobby_title(row, title);
      emoji_display(title, shown, sizeof(shown));
      ImGui::TextUnformatted(shown);

      char cell[48];
      ImGui::TableSetColumnIndex(1);
      centre_in_row(y, 26);
      snprintf(cell, sizeof(cell), "%d/%d", row.players, row.capacity);
      ImGui::TextUnformatted(cell);

      ImGui::TableSetColumnIndex(2);
      centre_in_row(y, 26);
      // Lobbies that allow spectators but have no places read the same as those that forbid them.
      if (!row.spectators_allowed || row.spectator_places <= 0) {
        text_in(t.text_muted, tr("No"));
      } else {
        snprintf(cell, sizeof(cell), "%d/%d", row.spectators_present, row.spectator_places);
        ImGui::TextUnformatted(cell);
      }

      ImGui::TableSetColumnIndex(3);
      centre_in_row(y, 26);
      char latency[32];
      bool muted = false;
      lobby_latency(row, latency, &muted);
      if (muted)
        text_in(t.text_muted, latency);
      else
        ImGui::TextUnformatted(latency);

      ImGui::TableSetColumnIndex(4);
      // The button is 24 high in a space of 26, so it starts 1 lower; sideways it is centred in
      // what the column leaves.
      ImGui::SetCursorPosY(y + (26 - 24) / 2.0f);
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 64) / 2));
      if (!disc_ok) ImGui::BeginDisabled();
      const bool join = ImGui::Button(tr("Join"), ImVec2(64, 24));
      if (!disc_ok) ImGui::EndDisabled();
      // A disabled button reports no clicks, so one on it is detected by hand. It goes to join_row
      // as well, which then tells the player what disc is needed.
      const bool refused = !disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
                           ImGui::IsMouseClicked(ImGuiMouseButton_Left);
      if (join || refused) join_row(m, i);
      ImGui::PopID();
    }
    if (!any) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      centre_in_row(ImGui::GetCursorPosY(), 26);
      ImGui::TextUnformatted(tr("No lobbies yet - host one."));
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

// The number beside the heading is the engine's count. It includes the player and anyone blocked,
// so it can be higher than the rows drawn below.
void draw_online_panel(LauncherModel* m, const LauncherTheme& t, float height) {
  if (!ImGui::BeginChild("netplay_online", ImVec2(300, height), false)) {
    // ImGui wants EndChild even when BeginChild returns false, unlike tables and popups.
    ImGui::EndChild();
    return;
  }
  text_in(t.accent2, tr("PLAYERS ONLINE"));
  const int32_t count = launcher_model_netplay_online_count(m);
  ImGui::SameLine();
  char number[16];
  snprintf(number, sizeof(number), "%d", count);
  text_in(t.text_muted, number);
  tooltip_while_hovered(tr("Players on the lobby server for this game."));
  if (count <= 0) {
    text_in(t.text_muted, tr("Nobody else is online for this game."));
  } else {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
      for (int32_t i = 0; i < count; ++i) {
        OstrelLauncherCOnlinePlayer p;
        if (!launcher_model_netplay_online_at(m, i, &p)) continue;
        // Blocked players are left out; ignored ones stay and are marked. The player's own row is
        // not filtered.
        if (!p.self && ostrel_moderation_is_blocked(p.account_id)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow(0, 26);
        ImGui::TableSetColumnIndex(0);
        np_draw_country_flag(&t, p.country);
        char name[96];
        emoji_display(p.name[0] ? p.name : "Player", name, sizeof(name));
        if (p.self) {
          text_in(t.accent2, name);
          ImGui::SameLine();
          text_in(t.text_muted, tr("(you)"));
        } else {
          ImGui::TextUnformatted(name);
          // Must directly follow the name, since the menu attaches to the last item. The empty
          // message id leaves out the report entry, as there is no chat line here.
          np_player_menu(m, &t, p.account_id, p.name, "");
          if (ostrel_moderation_is_ignored(p.account_id)) {
            ImGui::SameLine();
            text_in(t.text_muted, tr("(ignored)"));
          }
        }
        ImGui::TableSetColumnIndex(1);
        if (p.in_lobby) {
          if (p.hosting)
            text_in(t.good, tr("Hosting"));
          else
            ImGui::TextUnformatted(tr("In lobby"));
          if (p.lobby_name[0]) {
            char lobby[128];
            emoji_display(p.lobby_name, lobby, sizeof(lobby));
            tooltip_while_hovered(lobby);
          }
        } else {
          text_in(t.text_muted, tr("Browsing"));
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
  }
  ImGui::EndChild();
}

}  // namespace

// View 3.
void draw_lobby_browser(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = theme_of(theme);
  // Any mode that is not LAN is treated as online, here and in the footer.
  const bool online = m->np_browse_mode != kNetplayBrowseLan;
  // This is tested each frame, so losing the account while browsing also leads back to the sign-in
  // page.
  if (online && account_state(net) != kNetplaySignedIn) {
    launcher_model_set_view(m, kLauncherViewSignIn);
    return;
  }
  np_draw_display_combo(m);
  first_visit(m, net);
  // The name dialog opens by itself only once. The flag keeps it from coming back each frame after
  // a player closes it without giving a name.
  if (!np_display_name(m)[0] && !m->np_player_name_open && !m->np_player_name_auto_opened) {
    m->np_player_name_auto_opened = 1;
    open_player_name(m);
  }
  if (!m->np_list_requested) np_refresh_lobby_list(m);
  pump(net);
  np_ingest_last_error(m);
  // While the engine says a match is starting, each frame tries the launch.
  if (net->match_starting && net->match_starting(net->user)) np_try_launch(m);

  const bool is_connected = connected(net);
  // Settles the "Connecting" status: it is cleared once connected, and becomes the failure text
  // when the engine is neither connected nor trying although a list was requested. The new text
  // lacks the prefix, so this does not repeat.
  if (starts_with(m->np_status, "Connecting")) {
    if (is_connected)
      m->np_status[0] = 0;
    else if (!connecting(net) && m->np_list_requested)
      set_status(m, "Could not reach lobby server.");
  }

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const bool panel_possible = online && net->online_count && net->online_player_at;
  // Below 880 pixels the player list is dropped and the lobbies take the full width. Otherwise it
  // costs 320, its own 300 and a gap of 20: 1000 available leaves 680 for the table.
  const bool panel = panel_possible && avail.x >= 880;
  const bool chat = online && net->server_chat_send && net->server_chat_count && net->server_chat_line && is_connected;
  const float gap_y = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
  float height = avail.y;
  // The chat takes 230, the gap and 2 more from the lobby list: 700 available with a gap of 10
  // leaves 458. At 430 or less the list keeps its full height and the chat is placed below it,
  // beyond the available area.
  if (chat && avail.y > 430) height = avail.y - 230 - gap_y - 2;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = panel ? avail.x - 320 : avail.x;

  if (ImGui::BeginChild("netplay_lobbies", ImVec2(width, height), false)) {
    text_in(t.accent2, tr("LOBBIES"));
    if (m->np_status[0]) text_in(t.warn, m->np_status);
    np_send_blocked_list(m);
    draw_lobby_table(m, t, net);
  }
  ImGui::EndChild();
  if (panel) {
    ImGui::SameLine(0, 20);
    draw_online_panel(m, t, height);
  }
  if (chat) {
    // The gap counted in the table's height, in place of the item spacing.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height + gap_y));
    if (ImGui::BeginChild("netplay_server_chat", ImVec2(avail.x, 230), false)) draw_server_chat(m, &t);
    ImGui::EndChild();
  }
}

namespace {

// What the footer needs to know about the queue, read once per frame so that label, tip and
// enabled state agree. `slot` says the engine has the callback and `available` that it answered
// yes; `tip` points to an untranslated literal.
struct Automatch {
  bool slot, available, queued, offer;
  char label[80];
  const char* tip;
};

Automatch automatch_of(const OstrelLauncherCNetplayCallbacks* net) {
  Automatch a{};
  a.slot = net->automatch_available != nullptr;
  a.available = a.slot && net->automatch_available(net->user);
  const int32_t state = net->match_state ? net->match_state(net->user) : kNetplayMatchIdle;
  a.queued = state == kNetplayMatchQueued;
  // An offer counts as open even after this player has accepted it. The footer disables the button
  // then, so the queue cannot be changed meanwhile.
  a.offer = state == kNetplayMatchOffered || state == kNetplayMatchAccepted;
  char label[80];
  if (a.queued) {
    const int32_t seconds = std::max(net->queue_seconds ? net->queue_seconds(net->user) : 0, 0);
    // Time in the queue as minutes and seconds: 125 gives "2:05". A negative time counts as 0.
    snprintf(label, sizeof(label), "⚡ %s %d:%02d", tr("Queued"), seconds / 60, seconds % 60);
  } else {
    snprintf(label, sizeof(label), "⚡ %s", tr("Automatch"));
  }
  emoji_display(label, a.label, sizeof(a.label));
  const int32_t waiting = net->queue_waiting ? net->queue_waiting(net->user) : 0;
  a.tip = !a.slot        ? "This build has no automatch support yet"
          : !a.available ? "This lobby server does not offer automatch"
          : a.offer      ? "Answer the match offer to continue"
          : !a.queued    ? "Queue for a match against anyone else waiting"
          : waiting >= 1 ? "Others are waiting in this queue - click to leave"
                         : "Nobody else is waiting yet - click to leave";
  return a;
}

// While queued, the button leaves the queue. Otherwise two or more queues open the dialog to
// choose one, and fewer join at once with an empty queue name.
void automatch_action(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net, const Automatch& a) {
  if (a.queued) {
    if (net->leave_queue) net->leave_queue(net->user);
    return;
  }
  if (net->queue_count && net->queue_count(net->user) >= 2) {
    m->np_dialogs.automatch = 1;
    return;
  }
  if (!net->join_queue) return;
  // Zero means accepted. On a refusal the engine's own reason is shown if it has one.
  if (net->join_queue(net->user, "") != 0) {
    const std::string why = engine_text(net->matchmaking_status ? net->matchmaking_status(net->user) : nullptr);
    set_status(m, why.empty() ? "Could not join the automatch queue." : why.c_str());
  } else {
    m->np_status[0] = 0;
  }
}

void host_action(LauncherModel* m) {
  if (!launcher_model_netplay_disc_ok(m)) {
    set_status(m, disc_note(m, "Mount the supported .cue dump before hosting."));
    return;
  }
  // Copied at once, because np_display_name reuses its buffer and the calls below could overwrite
  // it.
  const std::string name = np_display_name(m);
  if (name.empty()) {
    open_player_name(m);
    return;
  }
  m->np_hosting_lan = m->np_browse_mode == kNetplayBrowseLan;
  // A LAN lobby does not need the server, so only online hosting connects.
  if (!m->np_hosting_lan) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // A lobby name already entered is kept, while the password is emptied each time the dialog is
  // opened from here.
  if (!m->np_lobby_name[0]) snprintf(m->np_lobby_name, sizeof(m->np_lobby_name), "%s's Lobby", name.c_str());
  m->np_host_password[0] = 0;
  m->np_dialogs.host_lobby = 1;
}

void network_settings_action(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net) {
  // Shows the address the engine is using; without the slot the dialog keeps what the model holds.
  if (net->lobby_server)
    fixed_text_copy_utf8(m->np_lobby_server_url, sizeof(m->np_lobby_server_url),
                         engine_text(net->lobby_server(net->user)).c_str());
  m->np_dialogs.network_settings = 1;
}

const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

}  // namespace

void draw_lobby_browser_footer(LauncherModel* m, const LauncherTheme* theme, float left, float width, float y) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = theme_of(theme);
  const bool online = m->np_browse_mode != kNetplayBrowseLan;
  const Automatch a = automatch_of(net);
  const bool automatch_enabled = a.available && !a.offer;
  // The three buttons at the left take 190 + 12 + 170 + 12 + 120 = 504 and the one at the right
  // 190, together 694. 708 leaves at least 14 between them; narrower windows get the menu below.
  if (width >= 708) {
    ImGui::SetCursorScreenPos(ImVec2(left, y));
    if (neon_cta("##np_host", tr("Host Lobby"), ImVec2(190, 46), true, false)) host_action(m);
    ImGui::SameLine(0, 12);
    if (ImGui::Button(tr("Network Settings"), ImVec2(170, 46))) network_settings_action(m, net);
    ImGui::SameLine(0, 12);
    if (ImGui::Button(tr("Refresh"), ImVec2(120, 46))) np_refresh_lobby_list(m);
    tooltip_while_hovered(tr(kRefreshTip));
    ImGui::SetCursorScreenPos(ImVec2(left + width - 190, y));
    if (online) {
      if (neon_cta("##np_automatch", a.label, ImVec2(190, 46), automatch_enabled, false)) automatch_action(m, net, a);
      tooltip_while_hovered(tr(a.tip));
      if (a.queued) {
        char waiting[32];
        snprintf(waiting, sizeof(waiting), tr("%d waiting"), net->queue_waiting ? net->queue_waiting(net->user) : 0);
        // Centres the count under the button: a text 60 wide starts 65 from its left edge.
        const float w = ImGui::CalcTextSize(waiting).x;
        ImGui::SetCursorScreenPos(ImVec2(left + width - 190 + (190 - w) / 2, y + 46 + 2));
        text_in(t.text_muted, waiting);
      }
    } else if (ImGui::Button(tr("Join Direct"), ImVec2(190, 46))) {
      m->np_dialogs.join_direct = 1;
    }
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(left, y));
  if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
  if (ImGui::BeginPopup("##netplay_footer_menu")) {
    if (ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false)) {
      if (ImGui::Selectable(tr("Host Lobby"))) host_action(m);
      if (ImGui::Selectable(tr("Network Settings"))) network_settings_action(m, net);
      if (ImGui::Selectable(tr("Refresh"))) np_refresh_lobby_list(m);
      tooltip_while_hovered(tr(kRefreshTip));
      if (online) {
        if (!automatch_enabled) ImGui::BeginDisabled();
        const bool pressed = text_selectable(a.label, "np_automatch_item", false);
        if (!automatch_enabled) ImGui::EndDisabled();
        if (pressed && automatch_enabled) automatch_action(m, net, a);
        tooltip_while_hovered(tr(a.tip));
      } else if (ImGui::Selectable(tr("Join Direct"))) {
        m->np_dialogs.join_direct = 1;
      }
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
}

// Draws at the right end of the header: the player's name as a button on the mode page and in the
// browser, a summary of the active mods in the room, and nothing in other views.
void draw_netplay_header(LauncherModel* m, const LauncherTheme* theme, float right, float y) {
  if (!launcher_model_netplay(m)) return;
  const LauncherTheme& t = theme_of(theme);
  if (m->view == kLauncherViewNetplay || m->view == kLauncherViewNetplayMode) {
    const std::string source = np_display_name(m);
    char shown[96];
    emoji_display(source.empty() ? tr("Set player name") : source.c_str(), shown, sizeof(shown));
    // A name wider than the button ends in "…" inside it.
    const float room = 170 - 2 * ImGui::GetStyle().FramePadding.x;
    if (ImGui::CalcTextSize(shown).x > room) {
      const char* end = nullptr;
      // Finds in `end` the first character that no longer fits once the width of "…" is set aside.
      ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), room - ImGui::CalcTextSize("…").x, 0, shown, nullptr,
                                      &end);
      size_t at = size_t(end - shown);
      // "…" takes three bytes and the terminator one, so the cut must lie at 92 or less in the 96
      // byte buffer. Stepping back passes over continuation bytes, so that no UTF-8 character is
      // split.
      while (at > 0 && sizeof(shown) - at < sizeof("…")) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) --at;
      }
      snprintf(shown + at, sizeof(shown) - at, "%s", "…");
    }
    ImGui::SetCursorPos(ImVec2(right - 286, y));
    // A fixed id: the name is drawn as text, so a "##" in it hides nothing.
    if (text_button(shown, "np_player_name", ImVec2(170, 34))) open_player_name(m);
    return;
  }
  if (m->view != kLauncherViewLobby) return;
  std::string summary = tr("LOBBY");
  const OstrelLauncherCModProvider* mods = m->host.mod_provider;
  if (mods && mods->feature_count && mods->feature_get) {
    std::string first;
    int more = 0;
    const int count = mods->feature_count(mods->user_data);
    for (int i = 0; i < count; ++i) {
      OstrelLauncherCModFeature f{};
      if (!mods->feature_get(mods->user_data, i, &f)) continue;
      fixed_text_end(f.feature_name);
      // Only enabled features that the list would show are counted. With three of them the summary
      // names the first and adds "+2 more".
      if (!f.enabled || !launcher_mod_feature_listed(mods, &f)) continue;
      if (first.empty())
        first = f.feature_name;
      else
        ++more;
    }
    char text[256];
    if (first.empty())
      snprintf(text, sizeof(text), "%s", tr("Mods: vanilla match"));
    else if (more)
      snprintf(text, sizeof(text), tr("Mods: %s +%d more"), first.c_str(), more);
    else
      snprintf(text, sizeof(text), tr("Mods: %s"), first.c_str());
    summary = text;
  }
  const ImVec2 size = ImGui::CalcTextSize(summary.c_str());
  // Aligned to end at `right` and centred in the 34 pixels that the name button takes in the other
  // views.
  ImGui::SetCursorPos(ImVec2(right - size.x, y + (34 - size.y) / 2));
  text_in(t.accent2, summary.c_str());
}

// Adds the right-click menu to the item drawn just before the call. The popup's name is fixed, so
// callers push an id of their own for each player. It exists only in online mode.
void np_player_menu(LauncherModel* m, const LauncherTheme* theme, const char* account_id, const char* name,
                    const char* message_id) {
  if (!m || m->np_browse_mode != kNetplayBrowseOnline) return;
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  const LauncherTheme& t = theme_of(theme);
  // This label is also what is stored with the account, so the moderation list has a name to show
  // later.
  const std::string label = name && name[0] ? std::string(name, strnlen(name, 63)) : std::string("Player");
  char shown[96];
  emoji_display(label.c_str(), shown, sizeof(shown));
  text_in(t.text_muted, shown);
  ImGui::Separator();
  if (account_id && account_id[0]) {
    const int32_t level = ostrel_moderation_level(account_id);
    const bool blocked = level == kModerationBlocked;
    // Blocking includes ignoring, so the entry is ticked at either level but cannot be clicked
    // while the player is blocked. Otherwise it switches between ignored and none.
    if (ImGui::MenuItem(tr("Ignore Player"), nullptr, level != kModerationNone, !blocked))
      ostrel_moderation_set(account_id, label.c_str(), level == kModerationIgnored ? kModerationNone : kModerationIgnored);
    tooltip_while_hovered(blocked ? tr("Already blocked, which includes this")
                                  : tr("Hide their chat. They can still be in your lobby."));
    // Unblocking goes back to none, even if the player was ignored before being blocked.
    if (ImGui::MenuItem(tr("Block Player"), nullptr, blocked))
      ostrel_moderation_set(account_id, label.c_str(), blocked ? kModerationNone : kModerationBlocked);
    tooltip_while_hovered(tr("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
    // A report needs the id of a message, so the entry appears on chat lines and not in the player
    // list.
    if (message_id && message_id[0] && net && net->report_messages) {
      ImGui::Separator();
      if (ImGui::MenuItem(tr("Report Message..."))) {
        // The form is filled and its old reason, note and error are cleared before the flag asks
        // for the dialog, so nothing carries over from an earlier report.
        fixed_text_copy(m->np_report_message_id, message_id);
        fixed_text_copy_utf8(m->np_report_sender, sizeof(m->np_report_sender), label.c_str());
        m->np_report_reason = 0;
        m->np_report_note[0] = 0;
        m->np_report_error[0] = 0;
        m->np_dialogs.report_message = 1;
      }
      tooltip_while_hovered(tr("Send this line to the server's moderation queue. The server records what IT relayed, "
                               "not text from here."));
    }
    ImGui::Separator();
    if (ImGui::MenuItem(tr("Moderation list..."))) m->np_dialogs.moderation = 1;
  } else {
    text_in(t.text_muted, tr("Signed-out players cannot be ignored:"));
    text_in(t.text_muted, tr("there is no account to remember."));
  }
  ImGui::EndPopup();
}

void draw_moderation_modal(LauncherModel* m, const LauncherTheme* theme) {
  if (!launcher_model_netplay(m)) return;
  const char* title = "Ignored & Blocked";
  // The menu only raises the flag, since a popup has to be opened at the id level where it is
  // begun. While the flag is set the popup is opened again whenever it is not up, so closing it
  // for good means clearing the flag, as the Close button does.
  if (m->np_dialogs.moderation && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) return;
  const LauncherTheme& t = theme_of(theme);
  const int32_t count = ostrel_moderation_count();
  if (count == 0) {
    ImGui::TextUnformatted(tr("Nobody is ignored or blocked."));
    text_in(t.text_muted, tr("Right-click a player's name to add one."));
  } else {
    wrapped_in(t.text_muted,
               tr("Names are only labels -- the list follows the account, so renaming does not escape it."),
               ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn(tr("State"), ImGuiTableColumnFlags_WidthFixed, 90);
      ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
      for (int32_t i = 0; i < count; ++i) {
        char id[kModerationIdMax + 1], label[kModerationLabelMax + 1];
        int32_t level = 0;
        // Entries that cannot be read are skipped. The buffers have one byte more than the limits,
        // for the terminator.
        if (!ostrel_moderation_get(i, id, sizeof(id), label, sizeof(label), &level)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        char shown[96];
        emoji_display(label[0] ? label : "(unknown)", shown, sizeof(shown));
        ImGui::TextUnformatted(shown);
        ImGui::TableSetColumnIndex(1);
        if (level == kModerationBlocked)
          text_in(t.warn, tr("Blocked"));
        else
          text_in(t.text_muted, tr("Ignored"));
        ImGui::TableSetColumnIndex(2);
        const bool remove = ImGui::Button(tr("Remove"), ImVec2(84, 0));
        ImGui::PopID();
        if (remove) {
          // Setting the level to none takes the entry off the list; no label is needed for that.
          ostrel_moderation_set(id, nullptr, kModerationNone);
          // The count and indices were taken before the removal and may no longer fit, so the loop
          // ends here and the next frame draws the rest. PopID has already run, and EndTable still
          // follows.
          break;
        }
      }
      ImGui::EndTable();
    }
  }
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    m->np_dialogs.moderation = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
