// Debugger attachment points; empty in this build.
#pragma once
#include <cstdint>

// Whether a debugger is attached to debug_on_block_enter (which may then
// change registers before an interpreted instruction); none in this build.
inline constexpr bool kDebugHooksAttached = false;

inline void debug_on_block_enter() {}
inline void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
inline void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
