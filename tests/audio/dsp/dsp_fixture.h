// An S-DSP over exactly 64 KiB of APU RAM (so that the address sanitizer sees
// any access past it), driven sample by sample through its registers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "audio/dsp/dsp.h"

struct DspTest : testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  Dsp* dsp = nullptr;

  void SetUp() override {
    dsp = dsp_init(ram.data());
    ASSERT_NE(dsp, nullptr);
    dsp_reset(dsp);
  }
  void TearDown() override { dsp_free(dsp); }

  void w(uint8_t reg, uint8_t value) { dsp_write(dsp, reg, value); }
  void run(int samples) {
    for (int i = 0; i < samples; ++i) dsp_cycle(dsp);
  }
  // Key events are taken on even samples: the next dsp_cycle is one.
  void to_even() {
    if (!dsp->even_sample) dsp_cycle(dsp);
  }

  void put16(uint16_t at, uint16_t value) {
    ram[at] = uint8_t(value);
    ram[uint16_t(at + 1)] = uint8_t(value >> 8);
  }
  // Directory page `page`, entry `srcn`.
  void dir_entry(uint8_t page, uint8_t srcn, uint16_t start, uint16_t loop) {
    w(0x5D, page);
    put16(uint16_t(page * 256 + srcn * 4), start);
    put16(uint16_t(page * 256 + srcn * 4 + 2), loop);
  }
  // A BRR block whose eight data bytes are all `data`.
  void block(uint16_t at, uint8_t header, uint8_t data) {
    ram[at] = header;
    for (int i = 1; i < 9; ++i) ram[uint16_t(at + i)] = data;
  }
  // FLG without reset and mute, echo writes off; full master volume.
  void unmute() {
    w(0x6C, 0x20);
    w(0x0C, 127);
    w(0x1C, 127);
  }
  // Voice v at `pitch` with full volume and an ADSR attack of rate 15.
  void voice_setup(int v, uint16_t pitch, uint8_t srcn) {
    const uint8_t base = uint8_t(v << 4);
    w(base | 0, 127);
    w(base | 1, 127);
    w(base | 2, uint8_t(pitch));
    w(base | 3, uint8_t(pitch >> 8));
    w(base | 4, srcn);
    w(base | 5, 0x8F);
    w(base | 6, 0xE0);
  }
  // Keys the voices on; the next dsp_cycle takes the key-on.
  void key_on(uint8_t mask) {
    w(0x4C, mask);
    to_even();
  }
  int16_t ring_left(uint32_t frame) const { return dsp->ring[frame & (kDspRingFrames - 1)][0]; }
};

// Voices 0 and 1 on one-block looped samples, echo with feedback from both
// (a 512-frame buffer at $6000, tap 7 only); keys on `voices`.
inline void play_two_with_echo(Dsp* d, uint8_t* ram, uint8_t voices) {
  auto w = [&](uint8_t reg, uint8_t value) { dsp_write(d, reg, value); };
  w(0x5D, 0x02);
  for (int v = 0; v < 2; ++v) {
    const uint16_t start = uint16_t(0x0300 + 0x10 * v);
    ram[0x200 + 4 * v] = uint8_t(start);
    ram[0x201 + 4 * v] = uint8_t(start >> 8);
    ram[0x202 + 4 * v] = uint8_t(start);
    ram[0x203 + 4 * v] = uint8_t(start >> 8);
    ram[start] = 0xC3;
    for (int i = 1; i < 9; ++i) ram[start + i] = uint8_t(v ? 0x2E : 0x71);
    const uint8_t base = uint8_t(v << 4);
    w(base | 0, 100);
    w(base | 1, uint8_t(-60));
    w(base | 2, 0x00);
    w(base | 3, uint8_t(v ? 0x0C : 0x08));
    w(base | 4, uint8_t(v));
    w(base | 5, 0x8F);
    w(base | 6, 0xE0);
  }
  w(0x6C, 0x00);
  w(0x0C, 127);
  w(0x1C, 127);
  w(0x2C, 0x40);
  w(0x3C, 0x40);
  w(0x0D, 0x30);
  w(0x4D, 0x03);
  w(0x6D, 0x60);
  w(0x7D, 0x01);
  w(0x7F, 0x40);
  w(0x4C, voices);
}
