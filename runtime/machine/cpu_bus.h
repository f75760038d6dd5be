// CPU memory bus of translated code and of the interpreter bridge: maps a bank
// and a 16-bit address to work RAM, the I/O register bus, a coprocessor, the
// battery RAM or the ROM, keeps the CPU's open bus, and (paced variants)
// charges the access time in master clocks.
#pragma once
#include <cstdint>

#include "runtime/machine/wlog.h"

struct CpuState;
struct Cart;

using CpuStageWindowStoreHook = void (*)(uint32_t wram_offset, uint32_t interp_pc);
using CpuAotInstructionBoundaryHook = void (*)(CpuState* cpu);
using CpuAotMasterCreditHook = void (*)(CpuState* cpu, uint32_t clocks, uint32_t address, uint32_t extra);

extern CpuAotInstructionBoundaryHook g_cpu_aot_instruction_boundary_hook;
extern CpuAotMasterCreditHook g_cpu_aot_master_credit_hook;
// Set through cpu_set_stage_window_store_hook.
extern CpuStageWindowStoreHook g_cpu_stage_window_store_hook;

uint8_t cpu_read8(CpuState* cpu, uint8_t bank, uint16_t address);
uint16_t cpu_read16(CpuState* cpu, uint8_t bank, uint16_t address);
void cpu_write8(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value);
void cpu_write16(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value);

uint8_t cpu_read8_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint32_t extra);
uint16_t cpu_read16_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint32_t extra);
void cpu_write8_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t value, uint32_t extra);
void cpu_write16_paced(CpuState* cpu, uint8_t bank, uint16_t address, uint16_t value, uint32_t extra);

// Fast ROM-only read for plain LoROM and HiROM cartridges; false when the
// address is not plain ROM (the caller then takes the full path).
bool cpu_read8_plain_rom(CpuState* cpu, uint8_t bank, uint16_t address, uint8_t* out);
// Offset into `g_sram`, or -1.
int32_t cpu_sram_offset(uint8_t bank, uint16_t address);
// Master clocks of one bus cycle at a 24-bit address (6, 8 or 12).
uint32_t cpu_region_speed(uint32_t address24);

void cpu_aot_instruction_boundary(CpuState* cpu);
void cpu_add_aot_master_cycles(CpuState* cpu, uint32_t clocks, uint32_t address, uint32_t extra);
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook fn);
void cpu_dbg_funcname();
