// Neutral until the bus lands.
#include "runtime/cpu_bus.h"

#include "runtime/guest_call.h"

namespace {
uint8_t* wram_byte(CpuState* cpu, uint8_t bank, uint16_t address) {
  if (!cpu || !cpu->ram) return nullptr;
  if ((bank & 0xFE) == 0x7E) return cpu->ram + ((bank & 1) << 16 | address);
  if (!(bank & 0x40) && address < 0x2000) return cpu->ram + address;
  return nullptr;
}
}  // namespace

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address) {
  uint8_t* p = wram_byte(cpu, bank, address);
  return p ? *p : 0;
}

void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value) {
  if (uint8_t* p = wram_byte(cpu, bank, address)) *p = value;
}
