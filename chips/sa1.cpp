/*
 * Holds an object that keeps the ROM and BW-RAM pointers, a bus address and a clock position, and
 * runs no instructions. sa1_sync only moves the position forward, CPU reads hand back the caller's
 * open-bus value, and writes have no effect. A null object is accepted throughout.
 */
#include "chips/sa1.h"

#include <new>

struct Sa1 {
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* bwram;
  uint32_t bwram_size;
  uint32_t cpu_bus_address;
  uint64_t position;
};

Sa1* sa1_create(uint8_t* rom, uint32_t rom_size, uint8_t* bwram, uint32_t bwram_size) {
  Sa1* sa1 = new (std::nothrow) Sa1{};
  if (!sa1) return nullptr;
  sa1->rom = rom;
  sa1->rom_size = rom_size;
  sa1->bwram = bwram;
  sa1->bwram_size = bwram_size;
  return sa1;
}
void sa1_reset(Sa1* sa1) {
  if (!sa1) return;
  sa1->cpu_bus_address = 0;
  sa1->position = 0;
}
void sa1_set_master_clock(Sa1* sa1, uint64_t master_clock) {
  if (sa1) sa1->position = master_clock;
}
// The ROM and BW-RAM stay the caller's; only the object itself is freed.
void sa1_destroy(Sa1* sa1) { delete sa1; }
// No bytes move: a null object counts as success, while an existing object without a stream
// returns 0.
int sa1_saveload(Sa1* sa1, RtlStateStream* stream) {
  if (!sa1) return 1;
  return stream ? 1 : 0;
}
void sa1_sync(Sa1* sa1, uint64_t master_clock) {
  if (sa1 && master_clock > sa1->position) sa1->position = master_clock;
}
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus) { return open_bus; }
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value) {}
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address) { return nullptr; }
int sa1_cpu_irq_pending(Sa1* sa1) { return 0; }
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address) {
  if (sa1) sa1->cpu_bus_address = address & 0xFFFFFF;
}
bool sa1_timing_is_hybrid() { return false; }
uint64_t sa1_instructions_executed(Sa1* sa1) { return 0; }
uint64_t sa1_master_clock(Sa1* sa1) { return sa1 ? sa1->position : 0; }
