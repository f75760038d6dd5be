/*
 * Starts the achievements client on the first frame, then drives it once per frame. The
 * state-loaded slot only raises a flag; the next frame combines it with the state generation and,
 * if a report is due, sends it before the client's own frame runs. Everything shares one static
 * record without a lock, so frames and state loads must not overlap.
 */
#include "game/achievements_hook.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "game/achievements.h"
#include "game/game_module.h"
#include "platform/fs.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"

namespace {

struct Hook {
  bool started;
  bool on;
  bool load_flagged;
  uint64_t generation;  // the state generation the last frame saw
};
Hook s_hook;

// Leaves unset or empty values, absolute paths and the exact texts "0" and "1" as they are, so
// those two are never turned into file paths.
void pin(const char* name) {
  const char* value = getenv(name);
  if (!value || !*value || value[0] == '/' || !strcmp(value, "0") || !strcmp(value, "1")) return;
  char* full = platform_full_path(value);
  if (full) setenv(name, full, 1);
  free(full);
}

}  // namespace

void GorvAchievementsPinPaths() {
  pin("ZL_ACH_TEST");
  pin("ZL_ACH_TEST_LOG");
}

void GorvAchievementsFrame() {
  if (!s_hook.started) {
    s_hook.started = true;
    const char* off = getenv("GORV_ACHIEVEMENTS");
    s_hook.on = !(off && off[0] == '0');
    if (!s_hook.on) return;
    zl_ach_set_info("", kGameHost.version);
    zl_ach_init("snes", ReadRam, nullptr);
    // Lives outside the hook record, so a restart after GorvAchievementsHookReset does not
    // register the exit handler a second time; a failed atexit is tried again at the next start.
    static bool registered = false;
    if (!registered) registered = atexit(zl_ach_shutdown) == 0;
    s_hook.generation = RtlStateGeneration();
  }
  if (!s_hook.on) return;
  const uint64_t generation = RtlStateGeneration();
  if (s_hook.load_flagged && generation != s_hook.generation) {
    zl_ach_save_loaded();
    zl_ach_casual("save_state");
  }
  // Cleared even when the generation stood still, so a rollback's flag cannot pair with a later,
  // unrelated generation change.
  s_hook.load_flagged = false;
  s_hook.generation = generation;
  zl_ach_frame();
}

void GorvAchievementsStateLoaded(int version) {
  snes_beam_frame_driver_state_loaded(version);
  s_hook.load_flagged = true;
}

void GorvAchievementsHookReset() {
  zl_ach_shutdown();
  s_hook = Hook{};
}
