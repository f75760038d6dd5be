// Neutral until the bus lands.
#include "runtime/cpu_bus.h"

#include "runtime/guest_call.h"

namespace {
// Maps a bus address to its work-RAM byte, or to null for anything else, including a missing CPU
// or RAM pointer. Bit 0 of the bank picks the 64 KiB half: $7F:1234 gives offset $11234.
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

// The second address wraps to 16 bits, so a word at $7E:FFFF takes its high byte from $7E:0000,
// not from $7F:0000.
uint16_t cpu_read16(CpuState* cpu, uint8_t bank, uint16_t address) {
  return (uint16_t)(cpu_read8(cpu, bank, address) | cpu_read8(cpu, bank, (uint16_t)(address + 1)) << 8);
}

void cpu_write16(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value) {
  cpu_write8(cpu, bank, address, (uint8_t)value);
  cpu_write8(cpu, bank, (uint16_t)(address + 1), (uint8_t)(value >> 8));
}

// Refuses without writing `out`, so a caller must not use that byte after false.
bool cpu_read8_plain_rom(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t* out) { return false; }

// Neutral: the memory-speed select is never on, so FastROM areas run at 8.
uint32_t cpu_region_speed(uint32_t address24) {
  uint8_t bank = (uint8_t)(address24 >> 16);
  uint16_t address = (uint16_t)address24;
  // Bit 6 covers banks $40-$7F and $C0-$FF, which have no I/O window to tell apart.
  if (bank & 0x40) return 8;
  if (address >= 0x8000 || address < 0x2000) return 8;
  if (address < 0x4000) return 6;
  if (address < 0x4200) return 12;
  if (address < 0x6000) return 6;
  return 8;
}
