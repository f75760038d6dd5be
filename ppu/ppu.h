// Picture processing unit. Neutral until the PPU lands: it keeps the exact
// snapshot chunk shape so that snapshot bodies already have their final form.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

constexpr uint32_t kPpuChunkPayload = 66656;  // after "PPU0" and the u32 length
constexpr uint32_t kPpuRbResidueSize = 956;

struct Ppu {
  uint8_t chunk[kPpuChunkPayload];
  uint8_t residue[kPpuRbResidueSize];
};

extern Ppu* g_ppu;

// Beam position of the current access (master clocks into the line, line);
// false when it cannot be given.
using PpuBeamHook = bool (*)(uint16_t reg, uint16_t* h, uint16_t* line);
// Fills the H and V counters that a $2137 read latches.
using PpuLatchPositionHook = void (*)(uint16_t* h, uint16_t* v);
extern PpuBeamHook g_ppu_beam_hook;
extern PpuLatchPositionHook g_ppu_latch_position_hook;

Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_saveload(Ppu* ppu, RtlStateStream* stream);
void ppu_rb_residue_get(const Ppu* ppu, uint8_t out[kPpuRbResidueSize]);
void ppu_rb_residue_set(Ppu* ppu, const uint8_t in[kPpuRbResidueSize]);

// Raster record: disarm and forget recorded fields.
void ppu_rasterReset();
