// The yes-or-no gates before Play, the Mods page and a netplay match, and the
// launch state that holds the blocking launch work back by one frame so the
// window can show the launch under way: 0 none, 1 requested, 2 one frame
// drawn, 3 launched.
#pragma once
#include "launcher/model/launcher_model.h"

bool launcher_model_can_launch(const LauncherModel* model);
bool launcher_model_can_open_mods(const LauncherModel* model);
bool launcher_model_netplay_disc_ok(const LauncherModel* model);
// 0 -> 1; any other state stays.
void launcher_model_launch_request(LauncherModel* model);
// Once per frame: true exactly once per request, never on the request's own
// frame nor while an exit action is set.
bool launcher_model_launch_due(LauncherModel* model);
// 3 when the launch work succeeded, else 0 so that Play may be pressed again.
void launcher_model_launch_finish(LauncherModel* model, bool succeeded);
