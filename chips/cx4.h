// Cx4 coprocessor: life cycle and S-CPU side. Neutral until the Cx4 lands:
// it never owns the bus and its window reads 0.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Cx4;

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void cx4_reset(Cx4* cx4);
// Puts the chip's master-clock position at `master_clock` without running it.
void cx4_set_master_clock(Cx4* cx4, uint64_t master_clock);
void cx4_destroy(Cx4* cx4);
int cx4_load_firmware(Cx4* cx4, const char* rom_path);
int cx4_saveload(Cx4* cx4, RtlStateStream* stream);
int cx4_saveload_clock(Cx4* cx4, RtlStateStream* stream);
void cx4_sync(Cx4* cx4, uint64_t master_clock);
uint8_t cx4_read(Cx4* cx4, uint16_t address);
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address);
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address);
int cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);

// Process-wide count of Cx4 instructions run, reported at exit.
uint64_t cx4_interpreted_instructions();
