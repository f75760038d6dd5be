// S-DD1: maps 1 MiB ROM pages into banks $C0-$FF, narrows the LoROM banks,
// and decompresses ROM data on its way to the S-CPU, through a DMA channel or
// through plain reads of the source address written into a channel's
// registers. It has no clock: each block is decoded whole when its first byte
// is asked for.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Sdd1;
struct Dma;

constexpr uint32_t kSdd1ChunkBytes = 118;

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size);
void sdd1_reset(Sdd1* sdd1);
void sdd1_destroy(Sdd1* sdd1);
// The DMA unit whose channel registers rebuild the CPU-read slots and the
// streams in flight after a state load (null: none).
void sdd1_attach_dma(Sdd1* sdd1, const Dma* dma);
int sdd1_saveload(Sdd1* sdd1, RtlStateStream* stream);
void sdd1_sync();

// $4800-$4807 (by address & $F).
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value);
// A write to $4300-$437F, after the DMA unit has taken it.
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value);

// A channel started towards the B bus from bank $C0 or above.
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t address24, uint16_t size);
// Whether the channel's bytes come from the decompressor.
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel);
// A CPU read of banks $C0-$FF: true with the next decoded byte when the
// address is exactly an enabled channel's source address.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out);

// ROM through the bank mapping: the byte (0 beyond the ROM) or the offset
// (0xFFFFFFFF beyond the ROM or without one). `sdd1_mmc_read` is the CPU's
// read, which the debug switch traces.
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24);
uint8_t sdd1_mmc_read_byte(Sdd1* sdd1, uint32_t address24);
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24);
// ROM offset of a LoROM access, or 0xFFFFFFFF where the chip does not answer.
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address);

// Decodes `length` bytes (0: 65,536) from `in_size` bytes of input; input
// past them reads 0.
void sdd1_decompress(uint8_t* out, const uint8_t* in, size_t in_size, uint16_t length);
// Decodes min(count, capacity, 65,535) bytes from the ROM through the bank
// mapping and returns that number (0 for a zero or null argument or no ROM).
uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t address24, uint32_t count, uint8_t* out, uint32_t capacity);
// The same from a copy of the ROM taken at the mapped address.
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t address24, uint32_t count, uint8_t* out, uint32_t capacity);

// The register decoder: x86-64 with BMI1 and BMI2, used by default where the
// CPU has them. Turning it off runs the portable decoder (for tests).
bool sdd1_register_decoder_available();
void sdd1_use_register_decoder(bool on);

// The decoder's 256-entry table of MPS run lengths by codeword.
const uint8_t* sdd1_run_count_table();
// VARLUNE_SDD1_DEBUG, read once per process.
bool sdd1_debug_enabled();
