// The launcher's interactive loop. For now it shows the window in the theme's
// background and waits: each frame waits up to 16 ms for an event (a virtual
// display ignores vertical sync), until the window is closed or
// KVQ_SMOKE_FRAMES frames have passed.
#pragma once
#include <cstdint>

#include "launcher/ui/theme.h"

struct LauncherPlatform;
struct LauncherModel;

enum LauncherBackendResult : int32_t {
  kLauncherBackendPlay = 1,
  kLauncherBackendClosed = 2,
  kLauncherBackendRebuild = 3,
};

// Play when the host says this is the in-game launcher, else closed.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
