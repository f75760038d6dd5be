// DSP-1 coprocessor: life cycle and host port. Neutral until the DSP-1 lands:
// its port reads 0 and ignores writes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/state/state_stream.h"

struct Dsp1;

Dsp1* dsp1_create();
void dsp1_reset(Dsp1* dsp1);
// Puts the chip's master-clock position at `master_clock` without running it.
void dsp1_set_master_clock(Dsp1* dsp1, uint64_t master_clock);
void dsp1_destroy(Dsp1* dsp1);
int dsp1_load_firmware(Dsp1* dsp1, const char* path);
int dsp1_saveload(Dsp1* dsp1, RtlStateStream* stream);
int dsp1_saveload_clock(Dsp1* dsp1, RtlStateStream* stream);
void dsp1_sync(Dsp1* dsp1, uint64_t master_clock);
// Register bit 0: 1 status, 0 data.
uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg);
void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value);

// Exit report line "varlune_dsp1": commands refused, by command value.
void dsp1_report_unsupported(FILE* file);
