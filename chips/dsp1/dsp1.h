// DSP-1 coprocessor: the host port through which the S-CPU sends a command
// and its input words and reads the results, answered by the built-in command
// engine, with the chip's busy times counted in cycles of its 7.6 MHz clock.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/state/state_stream.h"

struct Dsp1;

constexpr uint32_t kDsp1ChunkBytes = 716;

Dsp1* dsp1_create();
void dsp1_reset(Dsp1* dsp1);
// Puts the chip's master-clock position at `master_clock` without running it.
void dsp1_set_master_clock(Dsp1* dsp1, uint64_t master_clock);
void dsp1_destroy(Dsp1* dsp1);
// The engine needs no firmware: the path is ignored and the chip is reset.
int dsp1_load_firmware(Dsp1* dsp1, const char* path);
int dsp1_saveload(Dsp1* dsp1, RtlStateStream* stream);
// The master-clock position, which travels with the execution state.
int dsp1_saveload_clock(Dsp1* dsp1, RtlStateStream* stream);
// Runs the chip's clock up to `master_clock`; an earlier time only moves the
// position back.
void dsp1_sync(Dsp1* dsp1, uint64_t master_clock);
uint64_t dsp1_master_clock(const Dsp1* dsp1);
// Register bit 0: 1 status, 0 data.
uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg);
void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value);

// The chip's 512-byte data RAM, words little-endian.
uint8_t dsp1_read_data_ram(const Dsp1* dsp1, uint16_t address);
void dsp1_write_data_ram(Dsp1* dsp1, uint16_t address, uint8_t value);

// Queries; 0 for a null object.
uint32_t dsp1_firmware_loaded(const Dsp1* dsp1);
uint32_t dsp1_hle_active(const Dsp1* dsp1);
bool dsp1_hle_failed(const Dsp1* dsp1);
uint8_t dsp1_hle_failed_command(const Dsp1* dsp1);
uint64_t dsp1_instructions_executed(const Dsp1* dsp1);
uint64_t dsp1_host_reads(const Dsp1* dsp1);
uint64_t dsp1_host_writes(const Dsp1* dsp1);
uint64_t dsp1_command_count(const Dsp1* dsp1, uint8_t command);
// Busy time left, in DSP cycles.
uint32_t dsp1_busy_cycles(const Dsp1* dsp1);

const char* dsp1_build_implementation();

// Process-wide count of refused commands with one value, all instances.
uint64_t dsp1_unsupported_count(uint8_t command);
// Exit report line "varlune_dsp1": commands refused, by command value.
void dsp1_report_unsupported(FILE* file);
