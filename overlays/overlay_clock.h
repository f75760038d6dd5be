// The overlays' time: the monotonic clock, which a test may replace so that
// toasts, key repeats and the frame-rate meter can be driven without waiting.
#pragma once
#include <cstdint>

uint64_t snes_ovl_now_ns();
// Host milliseconds; wraps like any 32-bit tick count.
uint32_t snes_ovl_now_ms();
// Null puts the monotonic clock back.
void snes_ovl_set_clock(uint64_t (*now_ns)());
