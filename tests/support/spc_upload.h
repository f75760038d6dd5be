// S-CPU code that uploads bytes from ROM to APU RAM through the boot ROM's
// port protocol ($2140-$2143), one byte per handshake, and starts the SPC700
// at an entry point; and a few hand-assembled SPC700 programs for fixtures.
#pragma once
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/rom_builder.h"

// Appends the transfer of `size` bytes at `data` (bank $00, read with the
// data bank 0) to APU RAM `dest`, then the start at `entry`. Expects 8-bit A
// and 16-bit X/Y on entry and leaves them so; labels start with `tag`.
inline void spc_ipl_upload(Asm& code, uint16_t data, uint16_t size, uint16_t dest, uint16_t entry,
                           const std::string& tag = "ipl") {
  using enum Am;
  code.label(tag + "_aa").lda(Abs, 0x2140).cmp(Imm, 0xAA).bne(tag + "_aa");
  code.label(tag + "_bb").lda(Abs, 0x2141).cmp(Imm, 0xBB).bne(tag + "_bb");
  code.lda(Imm, dest & 0xFF).sta(Abs, 0x2142).lda(Imm, dest >> 8).sta(Abs, 0x2143);
  code.lda(Imm, 0x01).sta(Abs, 0x2141);  // non-zero: a block follows
  code.lda(Imm, 0xCC).sta(Abs, 0x2140);
  code.label(tag + "_kick").cmp(Abs, 0x2140).bne(tag + "_kick");
  code.ldx(Imm, 0);
  code.label(tag + "_byte").lda(AbsX, data).sta(Abs, 0x2141);
  code.txa().sta(Abs, 0x2140);  // the low byte of the index
  code.label(tag + "_echo").cmp(Abs, 0x2140).bne(tag + "_echo");
  code.inx().cpx(Imm, size).bne(tag + "_byte");
  code.lda(Imm, entry & 0xFF).sta(Abs, 0x2142).lda(Imm, entry >> 8).sta(Abs, 0x2143);
  code.stz(Abs, 0x2141);  // zero: start at the address
  code.txa().inc(Acc);    // last index + 2
  code.sta(Abs, 0x2140);
  code.label(tag + "_go").cmp(Abs, 0x2140).bne(tag + "_go");
}

// SPC700 at $0200: copies CPU-to-APU port 0 to APU-to-CPU port 1, forever.
inline std::vector<uint8_t> spc_port_echo_program() {
  return {0xE4, 0xF4,   // MOV A,$F4
          0xC4, 0xF5,   // MOV $F5,A
          0x2F, 0xFA};  // BRA $0200
}

// SPC700 image at $0200 that plays voice 0 on a looped one-block BRR square
// wave (8 samples high, 8 low, half scale) at `pitch`, full volume, no echo; the directory
// is at $0300 and the block at $0304. The tone is 32,040 x pitch / 4,096 / 16 Hz.
inline std::vector<uint8_t> spc_square_tone_image(uint16_t pitch) {
  std::vector<uint8_t> image(0x0304 - 0x0200 + 9, 0);
  const uint8_t regs[][2] = {
      {0x6C, 0x20},  // FLG: run, unmuted, echo writes off
      {0x0C, 0x7F}, {0x1C, 0x7F}, {0x2C, 0x00}, {0x3C, 0x00},  // main and echo volumes
      {0x2D, 0x00}, {0x3D, 0x00}, {0x4D, 0x00}, {0x5C, 0x00},  // PMON, NON, EON, KOF
      {0x5D, 0x03},                                            // directory page
      {0x00, 0x7F}, {0x01, 0x7F},                              // voice 0 volume
      {0x02, uint8_t(pitch)}, {0x03, uint8_t(pitch >> 8)},
      {0x04, 0x00},  // source 0
      {0x05, 0x00},  // ADSR off: GAIN
      {0x07, 0x7F},  // direct gain, full
      {0x4C, 0x01},  // key on voice 0
  };
  size_t at = 0;
  for (const auto& r : regs) {
    const uint8_t op[] = {0x8F, r[0], 0xF2, 0x8F, r[1], 0xF3};  // MOV $F2,#reg; MOV $F3,#value
    for (uint8_t b : op) image[at++] = b;
  }
  image[at++] = 0x2F;  // BRA self
  image[at++] = 0xFE;
  const uint8_t dir[] = {0x04, 0x03, 0x04, 0x03};  // start $0304, loop $0304
  for (int i = 0; i < 4; ++i) image[0x100 + i] = dir[i];
  // Shift 12, loop, end; +4 and -4: half scale, as the chip's interpolation
  // wraps on a full-scale step.
  const uint8_t block[] = {0xC3, 0x44, 0x44, 0x44, 0x44, 0xCC, 0xCC, 0xCC, 0xCC};
  for (int i = 0; i < 9; ++i) image[0x104 + i] = block[i];
  return image;
}

// The tone image whose final spin jumps to $0280 instead, where `code` (at
// most 128 bytes, up to the directory at $0300) takes over.
inline std::vector<uint8_t> spc_square_tone_then(uint16_t pitch, const std::vector<uint8_t>& code) {
  std::vector<uint8_t> image = spc_square_tone_image(pitch);
  size_t spin = 0;
  while (!(image[spin] == 0x2F && image[spin + 1] == 0xFE)) ++spin;
  const uint8_t jump[] = {0x5F, 0x80, 0x02};  // JMP $0280
  for (int i = 0; i < 3; ++i) image[spin + i] = jump[i];
  for (size_t i = 0; i < code.size() && i < 0x80; ++i) image[0x80 + i] = code[i];
  return image;
}

// SPC700 image at $0200, a small music driver: timer 0 ticks at 500 Hz and
// the driver waits for each tick on its counter (MOV Y,$FD / BEQ); at a tick
// it echoes a new CPU port 0 value on APU port 0 and steps four voices of
// looped 16-block BRR samples (vibrato on each pitch, a new note and key-on
// when a voice's length at $30+X runs out), echo on with feedback into 8 KiB
// at $8000. Directory at $0500, tables at $0580, samples from $0600.
inline std::vector<uint8_t> spc_music_driver_image() {
  std::vector<uint8_t> ram(0x0A00 - 0x0200, 0);
  std::vector<uint8_t> code;
  auto dsp = [&](uint8_t reg, uint8_t value) { code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3}); };
  dsp(0x6C, 0x20);
  dsp(0x0C, 0x60);
  dsp(0x1C, 0x60);
  dsp(0x2C, 0x30);
  dsp(0x3C, 0x30);
  dsp(0x5D, 0x05);  // directory $0500
  dsp(0x6D, 0x80);  // echo buffer $8000
  dsp(0x7D, 0x04);  // 8 KiB
  dsp(0x0D, 0x40);  // feedback
  dsp(0x0F, 0x50);
  dsp(0x1F, 0x20);
  dsp(0x4D, 0x0F);  // voices 0-3 into the echo
  for (uint8_t v = 0; v < 4; ++v) {
    const uint8_t base = uint8_t(v << 4);
    dsp(base | 0x0, 0x40);
    dsp(base | 0x1, 0x40);
    dsp(base | 0x4, v);
    dsp(base | 0x5, 0x8F);  // ADSR: fast attack, decay
    dsp(base | 0x6, 0xE8);
  }
  dsp(0x6C, 0x00);  // echo writes on
  for (uint8_t v = 0; v < 4; ++v) code.insert(code.end(), {0x8F, uint8_t(1 + 3 * v), uint8_t(0x30 + v)});  // note lengths
  const uint8_t rest[] = {
      0x8F, 0x10, 0xFA,  // MOV $FA,#$10: timer 0 at 500 Hz
      0x8F, 0x01, 0xF1,  // MOV $F1,#$01
      // main:
      0xEB, 0xFD,        // MOV Y,$FD
      0xF0, 0xFC,        // BEQ main
      0xE4, 0xF4,        // MOV A,$F4: a command?
      0x64, 0x20,        // CMP A,$20
      0xF0, 0x04,        // BEQ voices
      0xC4, 0x20,        // MOV $20,A
      0xC4, 0xF4,        // MOV $F4,A: echoed
      // voices:
      0xCD, 0x03,        // MOV X,#3
      // voice:
      0xF4, 0x38,        // MOV A,$38+X: vibrato phase
      0x60,              // CLC
      0x88, 0x05,        // ADC A,#5
      0xD4, 0x38,        // MOV $38+X,A
      0x28, 0x0F,        // AND A,#$0F
      0xC4, 0x22,        // MOV $22,A
      0x7D,              // MOV A,X
      0x9F,              // XCN A
      0x08, 0x02,        // OR A,#2
      0xC4, 0xF2,        // MOV $F2,A: pitch low
      0xF4, 0x3C,        // MOV A,$3C+X
      0x60,              // CLC
      0x84, 0x22,        // ADC A,$22
      0xC4, 0xF3,        // MOV $F3,A
      0x9B, 0x30,        // DEC $30+X: note length
      0xD0, 0x1F,        // BNE next
      0xE8, 0x0C,        // MOV A,#12
      0xD4, 0x30,        // MOV $30+X,A
      0xBB, 0x34,        // INC $34+X
      0xF4, 0x34,        // MOV A,$34+X
      0x28, 0x07,        // AND A,#7
      0xFD,              // MOV Y,A
      0xF6, 0x80, 0x05,  // MOV A,$0580+Y: pitch low
      0xD4, 0x3C,        // MOV $3C+X,A
      0xAB, 0xF2,        // INC $F2: pitch high
      0xF6, 0x88, 0x05,  // MOV A,$0588+Y
      0xC4, 0xF3,        // MOV $F3,A
      0x8F, 0x4C, 0xF2,  // MOV $F2,#$4C
      0xF5, 0x90, 0x05,  // MOV A,$0590+X: key on
      0xC4, 0xF3,        // MOV $F3,A
      // next:
      0x1D,              // DEC X
      0x10, 0xC2,        // BPL voice
      0x2F, 0xB0,        // BRA main
  };
  code.insert(code.end(), std::begin(rest), std::end(rest));
  memcpy(ram.data(), code.data(), code.size());
  // Pitch table, key-on masks, note lengths staggered per voice.
  const uint16_t pitches[8] = {0x0800, 0x08FA, 0x0A14, 0x0AAB, 0x0BF6, 0x0D6E, 0x0F1A, 0x1000};
  for (int i = 0; i < 8; ++i) {
    ram[0x380 + i] = uint8_t(pitches[i]);
    ram[0x388 + i] = uint8_t(pitches[i] >> 8);
  }
  for (int v = 0; v < 4; ++v) ram[0x390 + v] = uint8_t(1 << v);
  // Four looped samples of 16 blocks each from $0600.
  uint32_t x = 0x2468ACE1u;
  for (int v = 0; v < 4; ++v) {
    const uint16_t start = uint16_t(0x0600 + v * 16 * 9);
    ram[0x300 + 4 * v] = uint8_t(start);
    ram[0x301 + 4 * v] = uint8_t(start >> 8);
    ram[0x302 + 4 * v] = uint8_t(start + 4 * 9);
    ram[0x303 + 4 * v] = uint8_t((start + 4 * 9) >> 8);
    for (int b = 0; b < 16; ++b) {
      uint8_t* block = &ram[start - 0x0200 + 9 * b];
      block[0] = uint8_t((9 + (b & 1)) << 4 | (b ? 1 : 0) << 2 | (b == 15 ? 3 : 0));
      for (int i = 1; i < 9; ++i) block[i] = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    }
  }
  return ram;
}
