// Generic frame driver: a complete game info for images that have no frame
// driver of their own. Each frame boots the cartridge (first frame) or takes
// NMI, then interprets the guest for one field's worth of master clocks; the
// picture is drawn line by line with a small HDMA engine of its own.
#pragma once
#include <cstdint>

#include "runtime/rtl.h"

struct CpuState;

constexpr uint32_t kGenericBootPokeMax = 8;

struct SnesGenericBootPoke {
  uint32_t address;  // 24-bit
  uint8_t value;
};

// Bytes written before the first instruction, and where that instruction is.
struct SnesGenericBootPolicy {
  SnesGenericBootPoke pokes[kGenericBootPokeMax];
  uint32_t poke_count;  // larger values are cut to 8
  uint32_t entry;       // 24-bit; 0 = the reset vector
};

// Copies the policy (null clears it).
void snes_generic_frame_driver_set_boot_policy(const SnesGenericBootPolicy* policy);
const SnesGenericBootPolicy* snes_generic_frame_driver_boot_policy();
// The next frame boots again.
void snes_generic_frame_driver_reset();
// Fills and returns the driver's static game info; a non-empty `name` becomes
// the title (at most 63 characters), otherwise the title stays as it was.
const SnesGameInfo* snes_generic_frame_driver_game_info(const char* name);
void snes_generic_frame_driver_run_frame();
uint8_t snes_generic_frame_driver_draw_ppu_frame();

// Pushes an interrupt frame returning to the 24-bit `return_address` on the
// guest stack (program bank in native mode only, then the address and P),
// then sets I and clears D.
void cpu_push_interrupt_frame_at(CpuState* cpu, uint32_t return_address);

// One channel of the draw's HDMA engine.
struct SimpleHdmaState {
  const uint8_t* table;     // null: inactive
  const uint8_t* indirect;  // indirect-mode data
  uint8_t line_counter;     // bit 7 repeat, bits 0-6 lines left
  uint8_t control;          // bit 6 indirect, bits 0-2 mode
  uint8_t b_register;
  uint8_t indirect_bank;
};

struct DmaChannel;
void SimpleHdma_Init(SimpleHdmaState* state, const DmaChannel* channel);
// Host pointer of a table or data address: work RAM for banks $7E/$7F and the
// low mirror, otherwise ROM.
const uint8_t* SimpleHdma_GetPtr(uint32_t address);
void SimpleHdma_DoLine(SimpleHdmaState* state);
