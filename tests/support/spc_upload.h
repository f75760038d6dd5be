// S-CPU code that uploads bytes from ROM to APU RAM through the boot ROM's
// port protocol ($2140-$2143), one byte per handshake, and starts the SPC700
// at an entry point; and a few hand-assembled SPC700 programs for fixtures.
#pragma once
#include <cstdint>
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
