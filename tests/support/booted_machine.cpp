/*
 * Ties a running machine to the lifetime of one object; when SnesInit gives null, the destructor
 * and cart() do nothing with it.
 */
#include "support/booted_machine.h"

#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"

BootedMachine::BootedMachine(const std::vector<uint8_t>& rom) { snes = SnesInit(rom.data(), rom.size()); }

BootedMachine::~BootedMachine() {
  if (!snes) return;
  // If another machine has become current, the battery RAM globals are left alone.
  if (g_snes == snes) {
    g_sram = nullptr;
    g_sram_size = 0;
  }
  snes_free(snes);
}

Cart* BootedMachine::cart() const { return snes ? snes->cart : nullptr; }
