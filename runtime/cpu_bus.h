// CPU memory bus for translated code. Neutral until the bus lands: work RAM
// only (banks $7E-$7F and the low 8 KiB mirror of the system banks).
#pragma once
#include <cstdint>

struct CpuState;

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address);
void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value);
