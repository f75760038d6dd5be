// Super FX coprocessor: life cycle and S-CPU side. Neutral until the Super FX
// lands: the GSU never runs, so the S-CPU sees plain ROM and RAM and registers
// that read 0.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct SuperFx;

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void superfx_reset(SuperFx* sfx);
// Puts the chip's master-clock position at `master_clock` without running it.
void superfx_set_master_clock(SuperFx* sfx, uint64_t master_clock);
void superfx_destroy(SuperFx* sfx);
int superfx_saveload(SuperFx* sfx, RtlStateStream* stream);
void superfx_sync(SuperFx* sfx, uint64_t master_clock);
uint8_t superfx_cpu_read_io(SuperFx* sfx, uint16_t address);
void superfx_cpu_write_io(SuperFx* sfx, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* sfx, uint32_t offset);
uint8_t superfx_cpu_read_ram(SuperFx* sfx, uint32_t offset, uint8_t open_bus);
void superfx_cpu_write_ram(SuperFx* sfx, uint32_t offset, uint8_t value);
int superfx_is_running(SuperFx* sfx);
// The IRQ line to the S-CPU (SFR bit 15 raised by STOP); 0 for null.
int superfx_irq_line(const SuperFx* sfx);

// Process-wide counts reported at exit: GSU instructions run and native PC-hook entries.
uint64_t superfx_interpreted_instructions();
uint64_t superfx_native_hook_entries();
