#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "audio/dsp/dsp.h"
#include "dsp_fixture.h"

TEST_F(DspTest, EchoLengthZeroIsOneFrameAtEsa) {
  std::fill(ram.begin(), ram.end(), 0x55);
  w(0x6C, 0x00);  // echo writes on
  w(0x6D, 0x80);
  w(0x7D, 0x00);
  run(10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ram[0x8000 + i], 0) << i;
  EXPECT_EQ(ram[0x7FFF], 0x55);
  EXPECT_EQ(ram[0x8004], 0x55);
  EXPECT_EQ(dsp->echo_offset, 0);
}

TEST_F(DspTest, EchoFramesWrapAt16Bits) {
  std::fill(ram.begin(), ram.end(), 0x55);
  w(0x6C, 0x00);
  w(0x6D, 0xFF);
  w(0x7D, 0x01);  // 512 frames, taken on the next frame 0
  run(70);        // frames 0..69: 64 up to $FFFF, then 6 from $0000
  for (int a = 0xFF00; a <= 0xFFFF; ++a) ASSERT_EQ(ram[a], 0) << a;
  for (int a = 0; a < 24; ++a) ASSERT_EQ(ram[a], 0) << a;
  EXPECT_EQ(ram[24], 0x55);
  EXPECT_EQ(ram[0xFEFF], 0x55);
  EXPECT_EQ(dsp->echo_offset, 70);
}

// EDL is read on the first frame of each pass: a new length waits for the
// index to wrap, and after EDL 0 the very next frame starts the longer pass.
TEST_F(DspTest, EchoLengthIsTakenOnTheFirstFrameOfAPass) {
  std::fill(ram.begin(), ram.end(), 0x55);
  w(0x6C, 0x00);
  w(0x6D, 0x80);
  w(0x7D, 0x00);
  run(3);
  w(0x7D, 0x01);
  run(1);
  EXPECT_EQ(dsp->echo_offset, 1) << "frame 0 took the 512-frame length";
  EXPECT_EQ(ram[0x8004], 0x55);
  run(99);
  EXPECT_EQ(dsp->echo_offset, 100);
  w(0x7D, 0x00);  // mid-pass: the pass runs to its end
  run(411);
  EXPECT_EQ(dsp->echo_offset, 511);
  EXPECT_EQ(ram[0x8000 + 510 * 4], 0);
  EXPECT_EQ(ram[0x8000 + 511 * 4], 0x55);
  run(1);
  EXPECT_EQ(dsp->echo_offset, 0);
  EXPECT_EQ(ram[0x8000 + 511 * 4], 0);
  std::fill(ram.begin() + 0x8000, ram.begin() + 0x8000 + 2048, 0x55);
  run(5);
  EXPECT_EQ(dsp->echo_offset, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ram[0x8000 + i], 0) << i;
  EXPECT_EQ(ram[0x8004], 0x55) << "from the wrap on, one frame at ESA";
}

TEST_F(DspTest, FirTapsWrapAndTheNewestSaturates) {
  struct Case {
    int8_t fir[8];
    int16_t history;
    int expected_l;  // -eo with EVOL -128
  } cases[] = {
      {{127, 127, 127, 127, 127, 127, 127, 0}, 16383, -30962},  // taps 0-6 wrap at 16 bits
      {{-128, -128, -128, -128, -128, -128, -128, 0}, 16383, 32754},
      {{127, 0, 0, 0, 0, 0, 0, 127}, 16383, -32766},  // tap 7 saturates; bit 0 cleared
      {{-128, 0, 0, 0, 0, 0, 0, -128}, 16383, 32767},
      {{0, 0, 0, 0, 0, 0, 0, 64}, 1001, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_l);
    dsp_reset(dsp);
    w(0x6C, 0x20);
    w(0x6D, 0x40);
    w(0x2C, 0x80);
    for (int i = 0; i < 8; ++i) w(uint8_t(i << 4 | 0x0F), uint8_t(c.fir[i]));
    for (int16_t& h : dsp->fir_hist_l) h = c.history;
    put16(0x4000, uint16_t(c.history * 2));  // the newest entry comes from the buffer
    int l = 0, r = 0;
    dsp_handleEcho(dsp, 0, 0, &l, &r);
    EXPECT_EQ(l, c.expected_l);
    EXPECT_EQ(dsp->fir_pos, 1);
  }
}

TEST_F(DspTest, FirTapZeroIsTheOldestEntry) {
  w(0x6C, 0x20);
  w(0x2C, 0x80);
  dsp->fir_pos = 3;
  for (int i = 0; i < 7; ++i) dsp->fir_hist_l[(3 + 1 + i) & 7] = int16_t((i + 1) * 100);
  for (int tap = 0; tap < 7; ++tap) {
    for (int i = 0; i < 8; ++i) dsp->fir[i] = int8_t(i == tap ? 64 : 0);
    dsp->fir_pos = 3;
    int l = 0, r = 0;
    dsp_handleEcho(dsp, 0, 0, &l, &r);
    EXPECT_EQ(l, -(tap + 1) * 100) << tap;
  }
}

TEST_F(DspTest, EchoFeedbackIsWrittenWithBitZeroClearedUnlessFlgBlocksIt) {
  std::fill(ram.begin(), ram.end(), 0x55);
  w(0x6D, 0x40);
  w(0x0D, 0x40);  // EFB 0.5
  w(0x7F, 0x40);  // C7 1.0
  put16(0x4000, 2000);
  put16(0x4002, 2000);  // eo 1000 on both sides

  w(0x6C, 0x20);
  int l = 0, r = 0;
  dsp_handleEcho(dsp, 1001, -3001, &l, &r);
  EXPECT_EQ(ram[0x4000], 0xD0);  // untouched: 2000 = $07D0
  EXPECT_EQ(ram[0x4004], 0x55);

  w(0x6C, 0x00);
  dsp->fir_pos = 0;
  dsp_handleEcho(dsp, 1001, -3001, &l, &r);
  EXPECT_EQ(ram[0x4000] | ram[0x4001] << 8, 1500);            // 1001 + 500, bit 0 cleared
  EXPECT_EQ(int16_t(ram[0x4002] | ram[0x4003] << 8), -2502);  // -3001 + 500 = -2501
}

TEST(DspVoiceFilter, OutputHearsOnlyTheMaskedVoicesWithTheirOwnEcho) {
  std::vector<uint8_t> ram_a(0x10000), ram_b(0x10000);
  Dsp* a = dsp_init(ram_a.data());
  Dsp* b = dsp_init(ram_b.data());
  dsp_reset(a);
  dsp_reset(b);
  dsp_set_output_voices(a, 0xFF);
  EXPECT_EQ(a->voice_filter, nullptr);  // nothing to filter yet
  dsp_set_output_voices(a, 0x01);
  ASSERT_NE(a->voice_filter, nullptr);
  dsp_cycle(a);  // FLG reset puts every voice into release
  dsp_cycle(b);

  play_two_with_echo(a, ram_a.data(), 0x03);
  play_two_with_echo(b, ram_b.data(), 0x01);
  for (int i = 0; i < 3000; ++i) {
    dsp_cycle(a);
    dsp_cycle(b);
  }
  ASSERT_EQ(a->ring_write, b->ring_write);
  bool heard = false;
  for (uint32_t k = 0; k < 3001; ++k) {
    ASSERT_EQ(a->ring[k][0], b->ring[k][0]) << k;
    ASSERT_EQ(a->ring[k][1], b->ring[k][1]) << k;
    heard |= a->ring[k][0] != 0;
  }
  EXPECT_TRUE(heard);

  // Suspended, the whole mix is heard again.
  dsp_suspend_output_filter(a, true);
  dsp_cycle(a);
  dsp_cycle(b);
  EXPECT_NE(a->ring[3001][0], b->ring[3001][0]);
  dsp_free(a);
  dsp_free(b);
}
