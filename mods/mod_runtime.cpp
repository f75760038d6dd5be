#include "mods/mod_runtime.h"

void snes_mod_runtime_frame_tick_c() {}
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) { return 0; }
uint32_t snes_mod_runtime_synthetic_sram_size_c() { return 0; }
uint16_t snes_mod_runtime_transform_input_c(uint16_t word, const RiruDurInputContext* context) { return word; }
