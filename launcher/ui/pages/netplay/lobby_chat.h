// The chat panel that serves the lobby room's chat and the lobby browser's
// server chat: the history filtered through the moderation list, the player
// menu on other players' names, and the input that sends the plain form of
// what the player typed. The panel reads the whole history each frame it is
// drawn; a refused send keeps the text and puts the channel's failure text
// in the lobby status line. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/theme.h"

struct ChatPanelIo {
  void* user;
  int32_t (*send)(void* user, const char* text);  // 0 accepted
  int32_t (*count)(void* user);
  int32_t (*line)(void* user, int32_t index, OstrelLauncherCChatLine* out);  // non-zero when filled
};

struct ChatPanelText {
  const char* id;
  const char* heading;  // none when null or empty
  const char* empty;
  const char* hint;
  const char* failure;
};

void draw_chat_panel(LauncherModel* model, const LauncherTheme* theme, const ChatPanelIo& io,
                     const ChatPanelText& text, char* input, size_t input_size, int32_t* last_shown,
                     uint8_t* keep_focus);
// The room's channel; `in_tab` drops the heading (the room's Chat tab).
void draw_lobby_chat(LauncherModel* model, const LauncherTheme* theme, bool in_tab);
// The browser's channel over the server chat slots; nothing without them.
void draw_server_chat(LauncherModel* model, const LauncherTheme* theme);
