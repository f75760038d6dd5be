/*
 * Serves nanosecond and millisecond time from one replaceable source, falling back to the
 * platform's monotonic clock.
 */
#include "overlays/overlay_clock.h"

#include "platform/clock.h"

namespace {
uint64_t (*s_clock)() = nullptr;
}  // namespace

uint64_t snes_ovl_now_ns() { return s_clock ? s_clock() : platform_monotonic_ns(); }
uint32_t snes_ovl_now_ms() { return uint32_t(snes_ovl_now_ns() / 1000000u); }
void snes_ovl_set_clock(uint64_t (*now_ns)()) { s_clock = now_ns; }
