// The chat panels' rules that need no drawing: what a send carries, which
// lines a player sees (the moderation list hides ignored and blocked
// senders, never the player's own lines nor the engine's notices), and the
// lobby chat's unread marker, which a new room's restarted sequence numbers
// cannot keep lit. Main thread only.
#pragma once
#include <string>

#include "launcher/model/launcher_model.h"

// The typed text without leading and trailing blanks.
std::string np_chat_trimmed(const char* text);
bool np_chat_line_shown(const OstrelLauncherCChatLine& line);
// Reads the whole lobby chat: true while a line from someone else, not
// ignored, is newer than the last one shown. Keeps the frame's last sequence.
bool np_lobby_chat_unread(LauncherModel* model);
