// SA-1 coprocessor: life cycle and S-CPU side. Neutral until the SA-1 lands:
// the object only remembers its memories and answers every access with the
// open bus.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Sa1;

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size);
void sa1_reset(Sa1* sa1);
// Puts the chip's master-clock position at `master_clock` without running it.
void sa1_set_master_clock(Sa1* sa1, uint64_t master_clock);
void sa1_destroy(Sa1* sa1);
int sa1_saveload(Sa1* sa1, RtlStateStream* stream);
void sa1_sync(Sa1* sa1, uint64_t master_clock);
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
int sa1_cpu_irq_pending(Sa1* sa1);
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);
bool sa1_timing_is_hybrid();
uint64_t sa1_instructions_executed(Sa1* sa1);
uint64_t sa1_master_clock(Sa1* sa1);
