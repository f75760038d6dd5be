// Debugger attachment points; empty in this build.
#pragma once
#include <cstdint>

void debug_on_block_enter();
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);
