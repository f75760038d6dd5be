// The lobby side of netplay in the main frame: the netplay mode view (8),
// the sign-in view (9), the lobby browser (3) with its lobby table, the
// players online and the server chat, the browser's footer actions, the
// player-name button in the header, the switch into and out of the lobby
// room (7), the right-click player menu and the "Ignored & Blocked" dialog
// over the moderation list. Everything goes through the engine's table; none
// of it draws or calls anything unless netplay is on for the run. Engine
// texts are drawn as text, never used as a format or a widget id.
//
// The first-visit flag and the checking and waiting clocks are process-wide.
// Main thread only.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// Every frame before the view is drawn: in a lobby shows the room (7),
// leaving one while on the room shows the browser (3).
void np_presence_check(LauncherModel* model);

void draw_netplay_mode(LauncherModel* model, const LauncherTheme* theme);  // view 8
void draw_sign_in(LauncherModel* model, const LauncherTheme* theme);       // view 9
void draw_lobby_browser(LauncherModel* model, const LauncherTheme* theme); // view 3
// The browser's footer actions from the footer's left x, width and control
// row y.
void draw_lobby_browser_footer(LauncherModel* model, const LauncherTheme* theme, float left, float width, float y);
// The header's right side on the netplay views: the player-name button
// (views 3 and 8) at `right` - 286, or on the room the mods summary
// right-aligned at `right`.
void draw_netplay_header(LauncherModel* model, const LauncherTheme* theme, float right, float y);

// "Your display" when the host offers two sizes or more (the settings keep
// the choice); nothing otherwise.
void np_draw_display_combo(LauncherModel* model);

// The name the header button shows: the signed-in account's name, else the
// settings' player name; empty when neither is set.
const char* np_display_name(const LauncherModel* model);

// The right-click menu of the player name just drawn (online browsing only):
// ignore, block, report the message, open the moderation list. A null or
// empty account id says why a signed-out player cannot be listed.
void np_player_menu(LauncherModel* model, const LauncherTheme* theme, const char* account_id, const char* name,
                    const char* message_id);
// "Ignored & Blocked", opened by its dialog flag (netplay on only).
void draw_moderation_modal(LauncherModel* model, const LauncherTheme* theme);

// A two-letter country code as a flag (the flag sheet's sprite) or "[XY]";
// nothing unless both characters are letters. The cursor stays on the line.
void np_draw_country_flag(const LauncherTheme* theme, const char* code);
// A mode card 150 high; true when clicked.
bool np_mode_card(const LauncherTheme* theme, const char* id, const char* title, const char* text, float width,
                  bool highlighted);

// Reads "saves/netplay/network settings" (relative to the working folder)
// into the lobby URL, the advertised and preferred IP and the port text;
// true when it gave a lobby URL.
bool np_read_network_settings(LauncherModel* model);
// A new process's state: the first visit to come, the clocks stopped.
void np_lobby_pages_reset();
