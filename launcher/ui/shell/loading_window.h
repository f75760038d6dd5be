// A small window of the launcher's look for a host's wait between the
// launcher and its own game window: the box art, the title, a status line
// the host writes, an endless bar and Cancel. The host drives it through
// one callback polled once a frame. Main thread only.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_records.h"

constexpr int32_t kLauncherLoadingStatusSize = 256;

// cancel is 1 once the player asked to stop (Cancel, a window close or a
// quit); `status` (emptied before each call, `size` bytes) may receive the
// line to show. 0 keeps the window; any other value ends it.
using OstrelLauncherLoadingPollFn = int32_t (*)(void* user, int32_t cancel, char* status, int32_t size);

// The callback's first non-zero answer, or -1 for a null callback or when no
// window could be opened (the callback is then polled with cancel = 1 every
// 16 ms until it answers). The title may be null; host and assets folder too.
// KVQ_LOADING_SCRIPT drives the window with the test driver's model-free
// commands; its end or "quit" cancels.
int32_t ostrel_launcher_run_loading(const char* title, const OstrelLauncherCHost* host, const char* assets_dir,
                                    OstrelLauncherLoadingPollFn poll, void* user);
