// Constant tables of the S-DSP: the Gaussian interpolation table as dumped from
// the chip, and the envelope/noise rate periods with their phases against the
// global counter.
#pragma once
#include <cstdint>

extern const uint16_t kDspGauss[512];

// Rate periods in samples (rate 0 never fires) and their counter offsets.
inline constexpr uint16_t kDspRatePeriods[32] = {
    0,  2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 80,
    64, 48,   40,   32,   24,   20,  16,  12,  10,  8,   6,   5,   4,   3,   2,  1,
};
inline constexpr uint16_t kDspRateOffsets[32] = {
    0, 0,    1040, 536, 0,    1040, 536, 0,    1040, 536, 0,    1040, 536, 0,    1040, 536,
    0, 1040, 536,  0,   1040, 536,  0,   1040, 536,  0,   1040, 536,  0,   1040, 0,    0,
};

// States of the global counter: 30,719 down to 0.
constexpr int32_t kDspCounterStates = 30720;

constexpr uint16_t kDspMaxPeriod = 2048;

struct DspRates {
  // Bit r of due[c]: rate r fires on a sample whose global counter is c.
  uint32_t due[kDspCounterStates];
  // Rate index of a period; 32 for a value that is no period.
  uint8_t index[kDspMaxPeriod + 1];

  bool fires(uint32_t due_mask, uint16_t period) const {
    return period <= kDspMaxPeriod && ((uint64_t(due_mask) >> index[period]) & 1);
  }
};

// Built on first use.
const DspRates& dsp_rates();
