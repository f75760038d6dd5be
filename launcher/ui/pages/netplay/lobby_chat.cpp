/*
 * Draws one chat panel over a small set of function pointers and binds it twice, to the room's
 * slots and to the server's. draw_chat_panel reads the lines, passes them through shown for
 * display, then draws the input and gives a finished message to send_typed. The input text, the
 * last sequence number and the focus flag live in the model, one set for each channel, so the two
 * never share a draft.
 */
#include "launcher/ui/pages/netplay/lobby_chat.h"
#include "launcher/ui/pages/netplay/lobby_pages.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/netplay/lobby_chat_state.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/ui/media/emoji.h"
#include "launcher/ui/shell/frontend_host.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
// The given theme wins, then the global one, then a default that is built on the first call and
// kept.
const LauncherTheme& theme_or_default(const LauncherTheme* t) {
  static LauncherTheme fallback = [] {
    LauncherTheme th;
    launcher_theme_for_game(&th, nullptr);
    return th;
  }();
  return t ? *t : g_th ? *g_th : fallback;
}
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// An engine text as drawn: control bytes become blanks, emoji their sprites.
void shown(const char* text, char* out, size_t size) {
  std::string clean(text ? text : "");
  // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so this cannot split one.
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  emoji_display(clean.c_str(), out, size);
}

// Blank input is neither sent nor cleared. A missing send slot is treated like a refusal, and the
// box is emptied only after the channel accepts.
void send_typed(LauncherModel* m, const ChatPanelIo& io, const ChatPanelText& text, char* input, size_t input_size) {
  const std::string trimmed = np_chat_trimmed(input);
  if (trimmed.empty()) return;
  char plain[1024];
  emoji_restore(trimmed.c_str(), plain, sizeof(plain));
  if (!io.send || io.send(io.user, plain) != 0) {
    fixed_text_copy_utf8(m->np_status, sizeof(m->np_status), tr(text.failure));
    return;
  }
  if (input_size) input[0] = 0;
}

// The order must follow the fields of ChatPanelIo: user, send, count, line.
ChatPanelIo lobby_io(const OstrelLauncherCNetplayCallbacks* net) {
  return {net->user, net->chat_send, net->chat_count, net->chat_line};
}

}  // namespace

void draw_chat_panel(LauncherModel* m, const LauncherTheme* theme, const ChatPanelIo& io, const ChatPanelText& text,
                     char* input, size_t input_size, int32_t* last_shown, uint8_t* keep_focus) {
  if (!m || !input || input_size == 0) return;
  const LauncherTheme& t = theme_or_default(theme);
  // Both channels use the same widget names, so this id keeps their log and input state apart.
  ImGui::PushID(text.id);
  if (text.heading && *text.heading) {
    ImGui::TextColored(vec(t.accent2), "%s", tr(text.heading));
    ImGui::Dummy(ImVec2(0, 4));
  }
  // Leaves one input row and 10 pixels below the log: 300 available with a frame height of 20
  // gives 270. The log never goes under 80.
  const float log_h = std::max(ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight() - 10, 80.0f);
  ImGui::BeginChild("##chat_log", ImVec2(ImGui::GetContentRegionAvail().x, log_h), true);
  ImGui::PushTextWrapPos(0);
  const int32_t n = io.count ? io.count(io.user) : 0;
  if (n <= 0) ImGui::TextColored(vec(t.text_muted), "%s", tr(text.empty));
  bool any = false;
  int32_t last = 0;
  char name[128], body[640];
  for (int32_t i = 0; i < n; ++i) {
    OstrelLauncherCChatLine line{};
    if (!io.line || !io.line(io.user, i, &line)) continue;
    fixed_text_end(line.sender);
    fixed_text_end(line.message_id);
    fixed_text_end(line.account_id);
    fixed_text_end(line.text);
    any = true;
    // Noted before the moderation filter, so a hidden line also counts as the newest.
    last = line.sequence;
    if (line.system) {
      shown(line.text, body, sizeof(body));
      ImGui::TextColored(vec(t.text_muted), "%s", body);
      continue;
    }
    if (!np_chat_line_shown(line)) continue;
    ImGui::PushID(i);
    shown(line.sender[0] ? line.sender : "?", name, sizeof(name));
    ImGui::TextColored(vec(line.own ? t.good : t.accent), "%s", name);
    // The menu attaches to the item drawn last, so this must directly follow the name. The index
    // pushed above gives each line its own menu.
    if (!line.own) np_player_menu(m, theme, line.account_id, line.sender, line.message_id);
    ImGui::SameLine(0, 6);
    shown(line.text, body, sizeof(body));
    ImGui::TextUnformatted(body);
    ImGui::PopID();
  }
  // Scrolling only when the newest number changes lets a player read back undisturbed until
  // another line arrives. It must happen before EndChild, while the log is the current window.
  if (any && last_shown && last != *last_shown) {
    ImGui::SetScrollHereY(1.0f);
    *last_shown = last;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();

  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 80, 40.0f));
  // Enter takes the focus from the field, so the flag set by the last Enter gives it back here.
  // The call applies to the next item and must stand just before the input.
  if (keep_focus && *keep_focus) {
    ImGui::SetKeyboardFocusHere();
    *keep_focus = 0;
  }
  const bool entered = ImGui::InputTextWithHint(
      "##chat_edit", tr(text.hint), input, input_size,
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit, emoji_input_callback);
  if (entered && keep_focus) *keep_focus = 1;
  ImGui::SameLine(0, 8);
  const bool pressed = ImGui::Button(tr("Send"), ImVec2(72, 0));
  if (entered || pressed) send_typed(m, io, text, input, input_size);
  ImGui::PopID();
}

void draw_lobby_chat(LauncherModel* m, const LauncherTheme* theme, bool in_tab) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  // All three slots are required; otherwise a notice replaces the panel, with its heading even in
  // the tab.
  if (!net->chat_send || !net->chat_count || !net->chat_line) {
    const LauncherTheme& t = theme_or_default(theme);
    ImGui::TextColored(vec(t.accent2), "%s", tr("CHAT"));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
    ImGui::TextWrapped("%s", tr("This build does not have lobby chat."));
    ImGui::PopStyleColor();
    return;
  }
  const ChatPanelText text{"lobby_chat", in_tab ? nullptr : "CHAT", "Say hello — everyone in the room sees this.",
                           "Message the lobby…", "Chat is not available in this room."};
  draw_chat_panel(m, theme, lobby_io(net), text, m->np_lobby_chat_input, sizeof(m->np_lobby_chat_input),
                  &m->np_lobby_chat_shown_seq, &m->np_lobby_chat_keep_focus);
}

void draw_server_chat(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !net->server_chat_send || !net->server_chat_count || !net->server_chat_line) return;
  const ChatPanelIo io{net->user, net->server_chat_send, net->server_chat_count, net->server_chat_line};
  const ChatPanelText text{"server_chat", "SERVER CHAT",
                           "Everyone online for this game sees this — no history, only what is said while you are "
                           "here.",
                           "Message everyone playing this game…", "Server chat is not available right now."};
  draw_chat_panel(m, theme, io, text, m->np_server_chat_input, sizeof(m->np_server_chat_input),
                  &m->np_server_chat_shown_seq, &m->np_server_chat_keep_focus);
}
