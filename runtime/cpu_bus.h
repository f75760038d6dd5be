// CPU memory bus for translated code. Neutral until the bus lands: work RAM
// only (banks $7E-$7F and the low 8 KiB mirror of the system banks).
#pragma once
#include <cstdint>

struct CpuState;

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address);
void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value);
uint16_t cpu_read16(CpuState* cpu, uint8_t bank, uint16_t address);
void cpu_write16(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value);
// Fast ROM-only read for plain LoROM and HiROM cartridges; false when the
// address is not plain ROM.
bool cpu_read8_plain_rom(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t* out);
// Master clocks of one bus cycle at a 24-bit address (6, 8 or 12).
uint32_t cpu_region_speed(uint32_t address24);
