// What the runtime calls of the SNES mod runtime. No mod is active until the
// mod runtime lands: frame ticks and filters have nothing to run.
#pragma once
#include <cstdint>

// Runs each per-frame callback of the active mods, in registration order.
void snes_mod_runtime_frame_tick_c();
// 1 when a mod consumed the APU port write.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Battery-RAM size an active mod asks for; 0 for none.
uint32_t snes_mod_runtime_synthetic_sram_size_c();
