/*
 * Trims what the player types, filters chat lines by sender and works out the lobby's unread
 * marker from sequence numbers kept in the model.
 */
#include "launcher/model/netplay/lobby_chat_state.h"

#include <algorithm>

#include "launcher/model/netplay/moderation.h"
#include "launcher/model/netplay/netplay_model.h"

std::string np_chat_trimmed(const char* text) {
  if (!text) return {};
  std::string s(text);
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool np_chat_line_shown(const OstrelLauncherCChatLine& line) {
  return line.system || line.own || !ostrel_moderation_is_ignored(line.account_id);
}

bool np_lobby_chat_unread(LauncherModel* m) {
  const int32_t n = launcher_model_netplay_chat_count(m, false);
  bool filled = false, candidates = false;
  int32_t e = 0, h = 0;
  for (int32_t i = 0; i < n; ++i) {
    OstrelLauncherCChatLine line;
    if (!launcher_model_netplay_chat_at(m, false, i, &line)) continue;
    filled = true;
    e = line.sequence;
    if (!line.own && !line.system && !ostrel_moderation_is_ignored(line.account_id)) {
      h = line.sequence;
      candidates = true;
    }
  }
  if (!filled || e < m->np_lobby_chat_previous_seq) m->np_lobby_chat_shown_seq = 0;
  m->np_lobby_chat_previous_seq = e;
  return candidates && h > m->np_lobby_chat_shown_seq;
}
