/*
 * Exercises the controller ports through $4016/$4017 for serial reads and $4218-$421F for the
 * automatic read, and checks the bits that come back. Button state enters through the machine's
 * pad words or through joypad_set_pad, and a strobe or joypad_auto_read then decides what the
 * registers show. Serial position and latched words live in Snes, while multitap, plug and
 * auto-read state belongs to the joypad module, so some tests look at both.
 */
#include "runtime/machine/joypad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/snes_fixture.h"

namespace {

// Bit n of a pad word is sent n-th after a strobe, so B, at bit 0, comes first. The automatic-read
// registers hold the same word with its bits reversed.
constexpr uint16_t kB = 1 << 0, kY = 1 << 1, kStart = 1 << 3, kRight = 1 << 7, kA = 1 << 8, kR = 1 << 11;

// Serial bits of one data line, `n` reads after a strobe.
std::vector<int> read_serial(Snes* s, uint16_t port_reg, int n, int line = 0) {
  // Strobing high then low restarts the serial position at B. Each read advances both data lines
  // of the port, so reading the other line from its start takes another call.
  snes_writeReg(s, 0x4016, 1);
  snes_writeReg(s, 0x4016, 0);
  std::vector<int> bits;
  for (int i = 0; i < n; i++) bits.push_back((snes_readReg(s, port_reg) >> line) & 1);
  return bits;
}

// A plain pad sends its 16 bits and then ones: kY with n = 20 gives 0, 1, fourteen zeros and four
// ones.
std::vector<int> expected_serial(uint16_t word, int n) {
  std::vector<int> bits;
  for (int i = 0; i < n; i++) bits.push_back(i < 16 ? (word >> i) & 1 : 1);
  return bits;
}

TEST(Joypad, AutoReadOfBAlone) {
  SnesFixture f;
  f.s->pad1_word = kB;
  // Before any automatic read the host's words show through.
  EXPECT_EQ(snes_readReg(f.s, 0x4218), 0x00);
  EXPECT_EQ(snes_readReg(f.s, 0x4219), 0x80);
  f.s->pad1_word = kB | kA;
  joypad_auto_read(f.s);
  f.s->pad1_word = 0;  // later host changes wait for the next read
  // A is bit 8 of the pad word and becomes bit 7 when reversed, so it shows in the low register; B
  // goes from bit 0 to bit 15, the top of the high one.
  EXPECT_EQ(snes_readReg(f.s, 0x4218), 0x80);
  EXPECT_EQ(snes_readReg(f.s, 0x4219), 0x80);
  for (uint16_t reg = 0x421A; reg <= 0x421F; reg++) EXPECT_EQ(snes_readReg(f.s, reg), 0) << std::hex << reg;
  EXPECT_EQ(f.s->joy_latched[0], kB | kA);
  EXPECT_EQ(f.s->joy_serial_count[0], 16);
  // The port's serial position is spent: the next reads give ones.
  EXPECT_EQ(snes_readReg(f.s, 0x4016) & 1, 1);
}

TEST(Joypad, SerialReadsAfterStrobe) {
  SnesFixture f;
  const uint16_t word = kB | kStart | kRight | kA | kR;
  f.s->pad1_word = word;
  f.s->pad2_word = kY;
  EXPECT_EQ(read_serial(f.s, 0x4016, 20), expected_serial(word, 20));
  EXPECT_EQ(f.s->joy_serial_count[0], 16);
  EXPECT_EQ(read_serial(f.s, 0x4017, 20), expected_serial(kY, 20));
  // Port 2 drives bits 2-4; D1 of a plain port stays 0.
  EXPECT_EQ(snes_readReg(f.s, 0x4017) & 0x1E, 0x1C);

  // While the strobe is high each read gives B of the live pad.
  snes_writeReg(f.s, 0x4016, 1);
  for (int i = 0; i < 3; i++) EXPECT_EQ(snes_readReg(f.s, 0x4016), 1);
  // The new word shows without another strobe, and the count stays 0 because reads made during the
  // strobe do not advance it.
  f.s->pad1_word = kY;
  EXPECT_EQ(snes_readReg(f.s, 0x4016), 0);
  EXPECT_EQ(f.s->joy_serial_count[0], 0);
}

TEST(Joypad, UnpluggedPlainPadReadsZero) {
  SnesFixture f;
  // All twelve buttons are held, so the zeros below come from the pad being unplugged, even past
  // bit 16 where a plugged pad sends ones.
  f.s->pad1_word = 0xFFF;
  joypad_set_connected(0, false);
  EXPECT_FALSE(joypad_get_connected(0));
  EXPECT_EQ(read_serial(f.s, 0x4016, 20), std::vector<int>(20, 0));
  snes_writeReg(f.s, 0x4016, 1);
  EXPECT_EQ(snes_readReg(f.s, 0x4016) & 3, 0);
  f.s->autojoy_enabled = 1;
  joypad_auto_read(f.s);
  EXPECT_EQ(snes_readReg(f.s, 0x4218), 0);
  EXPECT_EQ(snes_readReg(f.s, 0x4219), 0);
}

TEST(Joypad, MultitapOnPort2SelectsPairsByIoLine) {
  SnesFixture f;
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 5);
  const uint16_t words[5] = {0x001, 0x0A5, 0x35A, 0x0F0, 0x70F};
  for (int n = 0; n < 5; n++) joypad_set_pad(n, words[n]);

  snes_writeReg(f.s, 0x4201, 0x80);  // port 2 I/O line high: pads 2 and 3
  EXPECT_EQ(read_serial(f.s, 0x4017, 16, 0), expected_serial(words[1], 16));
  EXPECT_EQ(read_serial(f.s, 0x4017, 16, 1), expected_serial(words[2], 16));
  snes_writeReg(f.s, 0x4201, 0x00);  // low: pads 4 and 5
  EXPECT_EQ(read_serial(f.s, 0x4017, 16, 0), expected_serial(words[3], 16));
  EXPECT_EQ(read_serial(f.s, 0x4017, 16, 1), expected_serial(words[4], 16));

  // The 17th bit tells whether a pad is plugged in; ones follow.
  joypad_set_connected(4, false);
  // Sixteen reads use up the button bits. The I/O line is still low, so the next read shows pad 4
  // (plugged, 1) on D0 and pad 5 (unplugged, 0) on D1.
  read_serial(f.s, 0x4017, 16);
  EXPECT_EQ(snes_readReg(f.s, 0x4017) & 3, 0x1);
  EXPECT_EQ(snes_readReg(f.s, 0x4017) & 3, 0x3);

  // While strobing, D0 reads 0 and D1 reads 1.
  snes_writeReg(f.s, 0x4016, 1);
  EXPECT_EQ(snes_readReg(f.s, 0x4017) & 3, 0x2);
  // Port 1 stays a plain port and serves pad 1.
  snes_writeReg(f.s, 0x4016, 0);
  EXPECT_EQ(snes_readReg(f.s, 0x4016) & 3, 1);
}

TEST(Joypad, MultitapAutoReadFillsAllEightRegisters) {
  SnesFixture f;
  joypad_set_multitap(0, true);
  joypad_set_multitap(1, true);
  EXPECT_EQ(joypad_player_count(), 8);
  EXPECT_EQ(snes_readReg(f.s, 0x4218), 0) << "nothing before the first automatic read";
  for (int n = 0; n < 8; n++) joypad_set_pad(n, 1 << n);
  snes_writeReg(f.s, 0x4201, 0xC0);  // both I/O lines high: first pairs
  joypad_auto_read(f.s);
  // Port 1 line 0, port 2 line 0, port 1 line 1, port 2 line 1.
  const int pads[4] = {0, 4, 1, 5};
  for (int i = 0; i < 4; i++) {
    // Pad n holds only bit n. For i = 1 that is index 4: 0x0010 reversed is 0x0800, so $421A reads
    // 0x00 and $421B reads 0x08.
    uint16_t reversed = joypad_auto_read_word(1 << pads[i]);
    EXPECT_EQ(snes_readReg(f.s, 0x4218 + 2 * i), reversed & 0xFF) << i;
    EXPECT_EQ(snes_readReg(f.s, 0x4219 + 2 * i), reversed >> 8) << i;
  }
}

TEST(Joypad, InputUpdateRepeatsTheAutoRead) {
  SnesFixture f;
  f.s->autojoy_enabled = 1;
  f.s->pad1_word = kB;
  joypad_input_updated(f.s);
  EXPECT_EQ(g_jp.auto_read_valid, 0) << "no read has happened yet";
  joypad_auto_read(f.s);
  // Once an automatic read has been made, an input update repeats it with the new word, so Y (bit
  // 1, reversed to bit 14) appears as 0x40 in the high register.
  f.s->pad1_word = kY;
  joypad_input_updated(f.s);
  EXPECT_EQ(snes_readReg(f.s, 0x4219), 0x40);
}

TEST(Joypad, MultitapSettingAndReset) {
  SnesFixture f;
  joypad_set_connected(3, false);
  joypad_set_multitap(0, true);
  EXPECT_TRUE(joypad_get_connected(3)) << "pads 1-5 become plugged in";
  joypad_set_connected(3, false);
  joypad_set_multitap(0, true);
  EXPECT_FALSE(joypad_get_connected(3)) << "an unchanged setting does nothing";

  joypad_set_pad(2, 0xFFFF);
  EXPECT_EQ(joypad_get_pad(2), 0xFFF);
  EXPECT_EQ(joypad_get_pad(8), 0);
  // Reset clears the pad words but keeps the multitap and plug settings, including pad 4 unplugged
  // above.
  joypad_reset_state();
  EXPECT_TRUE(joypad_get_multitap(0));
  EXPECT_FALSE(joypad_get_multitap(1));
  EXPECT_EQ(joypad_get_pad(2), 0);
  EXPECT_EQ(g_jp.connected[3], 0);
  EXPECT_EQ(g_jp.connected[2], 1);
  EXPECT_FALSE(joypad_get_multitap(2));
  EXPECT_FALSE(joypad_get_connected(9));
}

TEST(Joypad, StateChunkRoundTrips) {
  SnesFixture f;
  joypad_set_multitap(1, true);
  joypad_set_pad(3, 0x123);
  f.s->pad1_word = kB;
  joypad_auto_read(f.s);
  size_t size = 0;
  const uint8_t* blob = joypad_state_blob(&size);
  ASSERT_EQ(size, 58u);
  std::vector<uint8_t> saved(blob, blob + size);

  uint8_t buffer[64] = {};
  RtlStateStream out = rtl_memory_stream(buffer, sizeof(buffer), true);
  joypad_saveload(&out);
  EXPECT_EQ(out.position, 58u);
  // Reset leaves the multitap setting alone, so it is switched off separately; otherwise the load
  // could not be seen to restore it.
  joypad_reset_state();
  joypad_set_multitap(1, false);
  RtlStateStream in = rtl_memory_stream(buffer, sizeof(buffer), false);
  joypad_saveload(&in);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + size), saved);
}

TEST(Joypad, BitReversal) {
  EXPECT_EQ(joypad_auto_read_word(0x0001), 0x8000);
  EXPECT_EQ(joypad_auto_read_word(0x0F01), 0x80F0);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, 1), 0x80);
  EXPECT_EQ(joypad_auto_read_reg(0x0001, 0), 0x00);
  EXPECT_EQ(SwapInputBits(0x8000), 0x0001);
}

}  // namespace
