// The netplay dialogs of the main frame's modal stack, in its order: "Player
// Name", "Network Settings", "Host Lobby", "Join Lobby", "Join Direct",
// "Automatch" and "Match found" (netplay on only), then, after the lobby
// pages' "Ignored & Blocked", "Report Message". Each opens on the frame its
// flag is set, centred, and sizes itself to its content; its buttons run the
// model's dialog actions. Main thread only.
#pragma once
#include "launcher/model/launcher_model.h"
#include "launcher/ui/theme.h"

void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme* theme);
void draw_report_message_dialog(LauncherModel* model, const LauncherTheme* theme);
