// SA-1 function units acting on the register file: the shared conversion and
// DMA registers, normal DMA, character conversion, the arithmetic unit, the
// variable-length bit reader and the H/V timer. Each unit acts at once,
// inside the register access that triggers it.
#pragma once
#include <cstdint>

struct Sa1;

// $2231-$2237, written by either processor; may start DMA or type-1 conversion.
void io_write_shared(Sa1* sa1, uint16_t address, uint8_t value);
void dma_normal(Sa1* sa1);
// Converts the bitmap line just completed in $2240-$224F (type 2).
void dma_cc2_line(Sa1* sa1);
// The byte that an S-CPU read of BW-RAM offset `offset` sees while type-1
// conversion is active (converting the tile first at a tile's start).
uint8_t sa1_cc1_read(Sa1* sa1, uint32_t offset);
// $2250-$2254: mode and operands; the $2254 write computes.
void sa1_arith_write(Sa1* sa1, uint16_t address, uint8_t value);
// $2258-$225B, and the $230C/$230D ports.
void sa1_bitread_write(Sa1* sa1, uint16_t address, uint8_t value);
uint8_t sa1_bitread_port(Sa1* sa1, bool high);
// One byte for the bit reader: no side effects, no timing.
uint8_t variable_read(Sa1* sa1, uint32_t address24);

// Advances the timer by `master_clocks` on lines of `line_length` clocks,
// `line_count` lines a frame, raising the timer flag when the compare point
// is passed. Constant time, whatever the span.
void timer_advance_span(Sa1* sa1, uint64_t master_clocks, uint32_t line_length, uint32_t line_count);
// Master clocks until an advance would raise the timer flag (the advance of
// that many clocks raises it), or UINT64_MAX when it never would.
uint64_t sa1_timer_clocks_to_flag(const Sa1* sa1, uint32_t line_length, uint32_t line_count);
// The timer's geometry follows its mode: 1,364 x 262 (H/V) or 2,048 x 512.
void sa1_timer_advance(Sa1* sa1, uint64_t master_clocks);
uint64_t sa1_timer_clocks_until_flag(const Sa1* sa1);

// Memory of the SA-1 for the units (in sa1.cpp). ROM through the block
// registers, with or without the S-CPU vector replacement; BW-RAM by offset,
// wrapped, writes under the write protection. Absent memories and unmapped
// addresses read the open-bus byte.
uint8_t sa1_rom_read(const Sa1* sa1, uint8_t bank, uint16_t address, bool vector_replacement);
uint8_t sa1_bwram_read(const Sa1* sa1, uint32_t offset);
void sa1_bwram_write(Sa1* sa1, uint32_t offset, uint8_t value);
