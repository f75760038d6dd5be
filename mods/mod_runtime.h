// What the runtime and the host call of the SNES mod runtime. No mod is
// active until the mod runtime lands: frame ticks, filters and input
// transforms have nothing to run.
#pragma once
#include <cstdint>

// Runs each per-frame callback of the active mods, in registration order.
void snes_mod_runtime_frame_tick_c();
// 1 when a mod consumed the APU port write.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Battery-RAM size an active mod asks for; 0 for none.
uint32_t snes_mod_runtime_synthetic_sram_size_c();

// What an input transform sees of one player besides the buttons.
struct RiruDurInputContext {
  int player;          // 0 or 1
  const uint8_t* wram;  // work RAM
  int16_t right_x, right_y;
  int16_t trigger_l, trigger_r;
};
// Player's 12-bit pad word through the mods' input transforms, in the order
// they registered.
uint16_t snes_mod_runtime_transform_input_c(uint16_t word, const RiruDurInputContext* context);
