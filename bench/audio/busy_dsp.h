// An S-DSP playing all eight voices, for the S-DSP benchmarks: looped
// multi-block BRR samples at different pitches, one voice modulated and one on
// noise, echo with feedback and all eight FIR taps on.
#pragma once
#include <cstdint>
#include <vector>

#include "audio/dsp/dsp.h"

namespace bench_dsp {

constexpr int kSamplesPerSecond = 32040;

struct BusyDsp {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  Dsp* dsp = nullptr;

  BusyDsp() {
    dsp = dsp_init(ram.data());
    dsp_reset(dsp);
    dsp_cycle(dsp);
    uint32_t x = 0x13579BDFu;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    auto w = [&](uint8_t reg, uint8_t value) { dsp_write(dsp, reg, value); };

    // Directory at $0200; voice v's sample: 40 blocks from $1000 + v * $400.
    w(0x5D, 0x02);
    for (int v = 0; v < 8; ++v) {
      const uint16_t start = uint16_t(0x1000 + v * 0x400);
      ram[0x200 + 4 * v] = uint8_t(start);
      ram[0x201 + 4 * v] = uint8_t(start >> 8);
      ram[0x202 + 4 * v] = uint8_t(start + 9 * 4);
      ram[0x203 + 4 * v] = uint8_t((start + 9 * 4) >> 8);
      for (int b = 0; b < 40; ++b) {
        const uint16_t at = uint16_t(start + 9 * b);
        const uint8_t shift = uint8_t(8 + (next() >> 28) % 4);
        const uint8_t filter = uint8_t(b == 0 ? 0 : (next() >> 30));
        ram[at] = uint8_t(shift << 4 | filter << 2 | (b == 39 ? 3 : 0));
        for (int i = 1; i < 9; ++i) ram[at + i] = uint8_t(next() >> 24);
      }
      const uint8_t base = uint8_t(v << 4);
      const uint16_t pitch = uint16_t(0x0600 + v * 0x0310);
      w(base | 0, uint8_t(60 + v * 5));
      w(base | 1, uint8_t(100 - v * 7));
      w(base | 2, uint8_t(pitch));
      w(base | 3, uint8_t(pitch >> 8));
      w(base | 4, uint8_t(v));
      w(base | 5, uint8_t(0x80 | 0x0E | (v & 7) << 4));
      w(base | 6, 0xC0);
      w(base | 0xF, uint8_t(v == 7 ? 0x50 : int8_t(10 - 3 * v)));
    }
    w(0x0C, 100);
    w(0x1C, 100);
    w(0x2C, 0x40);
    w(0x3C, 0x38);
    w(0x0D, 0x50);
    w(0x2D, 0x08);  // voice 3 modulated by voice 2
    w(0x3D, 0x40);  // voice 6 on noise
    w(0x4D, 0xFF);
    w(0x6D, 0xB0);
    w(0x7D, 0x04);  // 8 KiB echo buffer at $B000
    w(0x6C, 0x1A);  // echo writes on, noise rate 26
    w(0x4C, 0xFF);
    for (int i = 0; i < 64; ++i) dsp_cycle(dsp);
  }
  ~BusyDsp() { dsp_free(dsp); }
};

}  // namespace bench_dsp
