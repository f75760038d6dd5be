// What the netplay dialogs' buttons do, apart from drawing them: the player
// name, the lobby server address, hosting a lobby (its address, port and
// size), joining with a password or by address, the automatch queue and a
// report. Each action answers whether its dialog closes; a refusal is a
// text in the dialog's message line or the lobby status line, and the
// dialog stays. Every engine slot is tested before it is called. Main
// thread only.
#pragma once
#include <cstdint>
#include <string>

#include "launcher/model/launcher_model.h"

// The account is signed in (the engine's account state 2).
bool np_signed_in(const LauncherModel* model);
bool np_player_name_save(LauncherModel* model);

// Network Settings: Save sends the address, stores the file and lists.
bool np_network_settings_save(LauncherModel* model);
void np_network_settings_cancel(LauncherModel* model);

// Host Lobby's own message line (160 bytes, process-wide).
char* np_host_lobby_message();
// The largest room the host may open now (2..8).
int32_t np_host_room_max(const LauncherModel* model);
bool np_host_lobby_can_create(const LauncherModel* model);
// Picks one of the host's addresses (the file is stored).
void np_host_choose_address(LauncherModel* model, int32_t index);
bool np_host_lobby_create(LauncherModel* model);
void np_host_lobby_close(LauncherModel* model);

bool np_join_lobby_with_password(LauncherModel* model);
bool np_join_direct_can(const LauncherModel* model);
bool np_join_direct(LauncherModel* model);

// Joins an automatch queue ("" the server's only one).
bool np_join_queue(LauncherModel* model, const char* queue_id);

struct NpReportReason {
  const char* label;
  const char* key;
};
constexpr int32_t kNpReportReasonCount = 7;
extern const NpReportReason kNpReportReasons[kNpReportReasonCount];
// The reason shown and sent: an index outside the list is the first.
int32_t np_report_reason(LauncherModel* model);
bool np_report_can_send(const LauncherModel* model);
bool np_report_send(LauncherModel* model);
