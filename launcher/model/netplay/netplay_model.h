// The launcher model's side of netplay: what the model takes from the engine
// at start, the guarded calls the lobby pages make through it, and the page
// actions that change only model state. Nothing here runs unless the host
// offers netplay with a table; then every slot is tested before it is called
// and a missing one answers its fallback. Records come back zero-filled
// first and with every text ended inside its field, whatever the engine
// wrote; rows the engine does not fill, or fills with a seat no room has,
// count as absent. Failures of the page actions are texts in the model's
// lobby status line (or a dialog's message), never a crash. Main thread only.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

// Players' seats of a room; a member seated at or past it is no player.
constexpr int32_t kNetplaySeatMax = 8;

// The engine's table while netplay is on for this run, else null.
const OstrelLauncherCNetplayCallbacks* launcher_model_netplay(const LauncherModel* model);

// Model start-up, in the order launcher_model_init calls them: the texts and
// the player name; the room sizes and the rollback default (after the player
// count is known); and, when the host asks to return to the lobby, the
// browser with the live lobby's settings.
void lm_netplay_defaults(LauncherModel* model);
void lm_netplay_room(LauncherModel* model);
void lm_netplay_return_to_lobby(LauncherModel* model);
// Before a view change: a room's cartridge library forgets the side tab and
// the chat marker once the engine reports no lobby.
void lm_netplay_view_changing(LauncherModel* model);

// Rows as the engine reports them; a count below 0 is 0.
int32_t launcher_model_netplay_lobby_count(const LauncherModel* model);
bool launcher_model_netplay_lobby_at(const LauncherModel* model, int32_t index, OstrelLauncherCLobbyEntry* out);
int32_t launcher_model_netplay_member_count(const LauncherModel* model);
// False also for a member with a negative seat, and for a player (not a
// spectator) seated at kNetplaySeatMax or beyond.
bool launcher_model_netplay_member_at(const LauncherModel* model, int32_t index, OstrelLauncherCNetplayMember* out);
int32_t launcher_model_netplay_online_count(const LauncherModel* model);
bool launcher_model_netplay_online_at(const LauncherModel* model, int32_t index, OstrelLauncherCOnlinePlayer* out);
// The room chat, or the server chat with `server`.
int32_t launcher_model_netplay_chat_count(const LauncherModel* model, bool server);
bool launcher_model_netplay_chat_at(const LauncherModel* model, bool server, int32_t index,
                                    OstrelLauncherCChatLine* out);

// Asks for the lobby list, connecting first when the engine is neither
// connected nor connecting ("Connecting to lobby server…" then stands in
// the status line).
void np_connect_and_list(LauncherModel* model);
// The browser's Refresh: the LAN scope's list at once, or online the steps
// above; no row stays selected.
void np_refresh_lobby_list(LauncherModel* model);
// Joins the selected lobby row: a vanished row, a row that needs a password
// (the Join Lobby dialog opens), no free guest port and the engine's refusal
// each end in the status line; a join sets the LAN-lobby flag and endpoint
// for a "lan:" id and takes the row's capacity as the room size.
void np_join_selected(LauncherModel* model);
// Rebuilds the host address list from the engine, the local address as the
// fallback, and picks the advertised address ("Unavailable" without one).
void np_refresh_host_ip(LauncherModel* model);
// Turns the engine's pending error code into text (the status line, or the
// Player Name or Host Lobby dialog's message) and clears it in the engine.
void np_ingest_last_error(LauncherModel* model);
// Hands the blocked accounts to the engine while it is connected: again
// after every reconnect and whenever the list changed; all of them, however
// long the list. Process-wide memory of what was sent.
void np_send_blocked_list(const LauncherModel* model);
// Forgets what np_send_blocked_list sent (a new process's state).
void np_reset_blocked_list_memory();
