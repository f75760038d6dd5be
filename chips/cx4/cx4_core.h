// Cx4 internals shared by the S-CPU side (cx4.cpp) and the clocked core
// (cx4_core.cpp): the chip record, its bus, the clock loop and the
// instruction set. Tests reach registers through it as well.
#pragma once
#include <cstdint>

#include "chips/cx4/cx4.h"

constexpr uint32_t kCx4MasterHz = 21477272;
constexpr uint32_t kCx4Hz = 20000000;
constexpr uint32_t kCx4RunRingSize = 4096;

struct Cx4 {
  uint16_t cache[2][256];
  uint32_t data_rom[1024];
  uint8_t data_ram[3072];

  // Registers.
  uint16_t pb;  // program bank, 15 bits
  uint8_t pc;
  uint8_t n, z, c, v, i;
  uint32_t a;
  uint16_t p;  // page register, 15 bits
  uint64_t mul;  // 48 bits
  uint32_t mdr, rom_reg, ram_reg, mar, dpr;
  uint32_t gpr[16];

  // Control.
  uint8_t lock, halt, irq_disable, rom_config;
  uint8_t vectors[32];
  uint8_t rom_wait, ram_wait;
  uint8_t suspend_enable, suspend_duration;
  uint8_t cache_enable, cache_page, page_lock[2];
  uint32_t page_address[2];
  uint32_t cache_base;
  uint16_t cache_pb;
  uint8_t cache_pc;
  uint8_t dma_enable;
  uint32_t dma_source, dma_target;
  uint16_t dma_length;
  uint8_t bus_enable, bus_reading, bus_writing, bus_countdown;
  uint32_t bus_address;

  uint32_t stack[8];

  // Cartridge memories, not owned.
  const uint8_t* rom;
  uint32_t rom_size;
  uint8_t* ram;
  uint32_t ram_size;

  uint8_t irq_line;
  uint32_t data_rom_ready;

  // Clock.
  uint64_t position;  // master clocks
  int64_t budget;     // Cx4 clocks
  uint64_t remainder;  // below kCx4MasterHz
  uint32_t in_sync;

  // Tests: every instruction through the general step, the reference the
  // fast step is held to.
  uint8_t general_step_only;

  Cx4RamWriteObserver observer;
  void* observer_user;
  uint32_t instruction_address;

  Cx4RunRingEntry run_ring[kCx4RunRingSize];
  uint32_t run_ring_count;

  // Diagnostics.
  uint64_t instructions;
  uint32_t rdrom_reads;
  uint32_t rdrom_unready_reported;
  uint64_t rdrom_seen[16];  // 1,024 bits
  uint32_t rdrom_block[4];
  uint32_t rdrom_lowest, rdrom_highest, rdrom_range_valid;
};

// Register file of the S-CPU view (address & $3FF), also reached from the
// chip's own bus. Reads have no side effects.
uint8_t cx4_register_read(const Cx4* cx4, uint16_t reg);
void cx4_register_write(Cx4* cx4, uint16_t reg, uint8_t value);
uint8_t cx4_status(const Cx4* cx4);

// Chip bus at a 24-bit address, untimed (no clocks spent).
uint8_t cx4_bus_read(Cx4* cx4, uint32_t address);
void cx4_bus_write(Cx4* cx4, uint32_t address, uint8_t value);
// Cx4 clocks one access to `address` takes.
uint32_t cx4_access_time(const Cx4* cx4, uint32_t address);

// Loads the cache page for PB; false when the load fails.
bool cx4_cache(Cx4* cx4);
void cx4_dma(Cx4* cx4);
// One instruction (fetch included).
void cx4_execute(Cx4* cx4);
void cx4_halt(Cx4* cx4);
// The repetition of the clock loop, bounded by `max_iterations`; reports and
// drops the budget when the bound is reached with budget left.
void cx4_run(Cx4* cx4, uint64_t max_iterations);
