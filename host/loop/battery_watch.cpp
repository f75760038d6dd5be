#include "host/loop/battery_watch.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio_output.h"
#include "host/game_host.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/saves.h"

namespace {

constexpr double kQuietSeconds = 2.0;
// After failed writes the wait doubles, up to this many quiet periods, so a
// full disk is not hit (and reported) every two seconds.
constexpr uint32_t kBackoffMax = 32;

struct BatteryWatch {
  std::vector<uint8_t> seen;    // the battery RAM at the last look
  const uint8_t* ram = nullptr;  // which battery RAM `seen` belongs to
  bool dirty = false;            // changed since the last write
  uint32_t quiet = 0;            // frames since the last change
  uint32_t quiet_needed = 120;
  uint32_t wait = 120;           // quiet frames before the next try
};

BatteryWatch s_watch;

void take_current() {
  s_watch.ram = g_sram;
  s_watch.seen.assign(g_sram, g_sram + (g_sram ? g_sram_size : 0));
  s_watch.dirty = false;
  s_watch.quiet = 0;
  s_watch.wait = s_watch.quiet_needed;
}

}  // namespace

void host_battery_watch_start(double frame_rate) {
  const double frames = std::ceil((frame_rate > 0 ? frame_rate : 60.0) * kQuietSeconds);
  s_watch.quiet_needed = uint32_t(frames < 1 ? 1 : frames);
  take_current();
}

uint32_t host_battery_watch_quiet_frames() { return s_watch.quiet_needed; }

bool host_battery_watch_frame() {
  if (!g_sram || g_sram_size == 0) return false;
  if (RtlSpeculativeFrame() || RtlGuestScopeActive()) return false;
  if (g_sram != s_watch.ram || g_sram_size != s_watch.seen.size()) {
    // Another cartridge or machine: its RAM starts as loaded.
    take_current();
    return false;
  }
  if (memcmp(s_watch.seen.data(), g_sram, g_sram_size) != 0) {
    memcpy(s_watch.seen.data(), g_sram, g_sram_size);
    s_watch.dirty = true;
    s_watch.quiet = 0;
    return false;
  }
  if (!s_watch.dirty || ++s_watch.quiet < s_watch.wait) return false;
  s_watch.quiet = 0;
  // A game that declines now is asked again after the next quiet period.
  if (g_game && g_game->before_sram_write && !g_game->before_sram_write()) return false;
  if (!RtlWriteSram()) {
    if (s_watch.wait < s_watch.quiet_needed * kBackoffMax) s_watch.wait *= 2;
    return false;
  }
  s_watch.dirty = false;
  s_watch.wait = s_watch.quiet_needed;
  return true;
}
