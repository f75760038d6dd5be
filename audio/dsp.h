// S-DSP. Neutral until the mixer lands: the register file, the output ring's
// cursors and the suppression flag that the runtime and the host read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t kDspRingFrames = 8192;

struct Dsp {
  uint8_t regs[128];
  uint8_t* apu_ram;
  uint32_t ring_write;  // free-running; fill = ring_write - ring_read
  uint32_t ring_read;
  uint8_t output_suppressed;
};

Dsp* dsp_init(uint8_t* apu_ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);

// Stereo frames queued in the output ring.
uint32_t dsp_available(const Dsp* dsp);
void dsp_set_output_suppressed(Dsp* dsp, bool suppressed);

// Clocks run by the per-clock engine.
uint64_t dsp_referenceClocks();
// Exit report line "varlune_audio_services".
void dsp_reportServices(FILE* file, uint64_t reference_clocks);

// Copy of the output ring and its two cursors, for rollback loads.
constexpr size_t kDspRingCopyBytes = 32776;
void dsp_output_ring_save(const Dsp* dsp, uint8_t* record);
void dsp_output_ring_restore(Dsp* dsp, const uint8_t* record);
