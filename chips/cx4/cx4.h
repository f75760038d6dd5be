// Cx4 coprocessor (HG51B169): a 20 MHz signal processor running 16-bit
// instructions from a two-page cache, with 3 KiB of data RAM, a 1,024-entry
// data ROM of 24-bit constants, DMA and background bus accesses.
//
// Life cycle: cx4_create, cx4_load_firmware, cx4_reset, cx4_destroy. The
// cartridge syncs the chip to the master clock before every S-CPU access and
// routes $6000-$7FFF of the system banks to cx4_read/cx4_write. Every
// operation accepts a null object and then does nothing (or returns 0).
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Cx4;

// Size of the snapshot chunk moved by cx4_saveload.
constexpr uint32_t kCx4ChunkBytes = 4337;

// `rom` and `ram` stay owned by the caller; either may be absent (null or 0).
Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size);
void cx4_reset(Cx4* cx4);
// Puts the chip's master-clock position at `master_clock` without running it.
void cx4_set_master_clock(Cx4* cx4, uint64_t master_clock);
void cx4_destroy(Cx4* cx4);
// Builds the data ROM and cross-checks it against an optional user file
// (VARLUNE_CX4_ROM, "cx4.rom", "cx4.data.rom", "firmware/cx4.rom", then
// "cx4.rom" beside `rom_path` when given). Returns 1 (0 for a null object).
int cx4_load_firmware(Cx4* cx4, const char* rom_path);
// The 1,024 data-ROM entries from their closed forms.
void cx4_synthesize_data_rom(uint32_t table[1024]);

// The chip state (kCx4ChunkBytes); a load refuses a damaged chunk and leaves
// the chip as it was. Returns 1 on success.
int cx4_saveload(Cx4* cx4, RtlStateStream* stream);
// The 8-byte master-clock position, kept in the execution state.
int cx4_saveload_clock(Cx4* cx4, RtlStateStream* stream);

// Runs the chip until its position reaches `master_clock`.
void cx4_sync(Cx4* cx4, uint64_t master_clock);

// S-CPU view of $6000-$7FFF: data RAM and its mirror, and the register file.
uint8_t cx4_read(Cx4* cx4, uint16_t address);
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value);
// Direct pointer to the data-RAM byte behind an S-CPU address, else null.
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address);
// True while a cache load, a DMA or a bus access is in progress; the S-CPU
// then reads its vectors ($FFC0-$FFFF of banks $00/$80) from the chip.
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address);
int cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);

// Called for every data-RAM write: the address of the writing instruction
// ($FFFFFFFF for writes from the S-CPU or the bus), the data-RAM offset, the
// byte index 0-2 and the value (the byte, or the whole RAM register for a
// chip store).
using Cx4RamWriteObserver = void (*)(void* user, uint32_t instruction_address, uint32_t offset, uint8_t byte_index,
                                     uint32_t value);
void cx4_set_ram_write_observer(Cx4* cx4, Cx4RamWriteObserver callback, void* user);

// Diagnostics.
struct Cx4RunRingEntry {
  uint32_t sequence;
  uint16_t program_bank;
  uint8_t pc;
  uint8_t zero;
  uint32_t cache_base;
};
static_assert(sizeof(Cx4RunRingEntry) == 12);

// Process-wide count of Cx4 instructions run, reported at exit.
uint64_t cx4_interpreted_instructions();
uint64_t cx4_instructions_executed(Cx4* cx4);
int cx4_locked(Cx4* cx4);
int cx4_firmware_loaded(Cx4* cx4);
uint32_t cx4_run_ring_count(Cx4* cx4);
// The most recent min(max, count, 4,096) program starts, oldest first.
uint32_t cx4_run_ring_copy(Cx4* cx4, Cx4RunRingEntry* out, uint32_t max);
uint32_t cx4_rdrom_hits(Cx4* cx4);
uint32_t cx4_rdrom_block_hits(Cx4* cx4, uint32_t block);
uint32_t cx4_rdrom_distinct(Cx4* cx4);
// Lowest and highest data-ROM index read (0 and 0 before any read).
void cx4_rdrom_index_range(Cx4* cx4, uint32_t* lowest, uint32_t* highest);
