// Writes the small demo image that the run command shows: a LoROM program
// that draws a fixed title picture on BG1, uploads a sound program through
// the APU's boot protocol that plays a 440 Hz tone, and in its NMI handler
// keeps player 1's pad at $7E:0002 and paints the backdrop from it (dark blue
// with no button held).
//
//   make_demo_rom OUT.sfc [MODE7.sfc]
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "support/mode7_image.h"
#include "support/rom_builder.h"

namespace {

constexpr uint32_t kTiles = 0x009000;    // 2bpp characters
constexpr uint32_t kTilemap = 0x00A000;  // 32 x 32 entries
constexpr uint16_t kBackdrop = 0x2800;   // dark blue (BGR555)
constexpr uint16_t kWhite = 0x7FFF;
constexpr uint16_t kGold = 0x131F;
constexpr uint32_t kSpcData = 0x00B000;  // the sound program as uploaded
constexpr uint16_t kSpcOrigin = 0x0200;  // where it goes in audio RAM, and its entry

// 8 x 8 letters, one byte a row, bit 7 leftmost.
constexpr uint8_t kLetters[7][8] = {
    {0x7C, 0xC6, 0xC0, 0xDE, 0xC6, 0xC6, 0x7C, 0x00},  // G
    {0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x7C, 0x00},  // O
    {0xFC, 0xC6, 0xC6, 0xFC, 0xD8, 0xCC, 0xC6, 0x00},  // R
    {0xC6, 0xC6, 0xC6, 0xC6, 0x6C, 0x38, 0x10, 0x00},  // V
    {0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x00},  // A
    {0x7C, 0xC6, 0xC0, 0x7C, 0x06, 0xC6, 0x7C, 0x00},  // S
    {0xC6, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00},  // H
};

// Tile 0 blank, tile 1 a solid block of colour 2, then each letter doubled
// to 16 x 16 as four tiles of colour 1 (top left, top right, bottom left,
// bottom right).
std::vector<uint8_t> tiles() {
  std::vector<uint8_t> out(16, 0);
  for (int row = 0; row < 8; ++row) out.insert(out.end(), {0x00, 0xFF});
  for (const auto& letter : kLetters) {
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
      for (int row = 0; row < 8; ++row) {
        const uint8_t bits = letter[(quadrant / 2) * 4 + row / 2];
        const uint8_t half = quadrant % 2 ? uint8_t(bits << 4) : bits;
        uint8_t doubled = 0;
        for (int b = 0; b < 4; ++b)
          if (half & (0x80 >> b)) doubled |= uint8_t(0xC0 >> (2 * b));
        out.insert(out.end(), {doubled, 0x00});
      }
    }
  }
  return out;
}

// "GORVASH" in 16 x 16 letters on tile rows 12-13, framed by blocks.
std::vector<uint8_t> tilemap() {
  std::vector<uint16_t> map(32 * 32, 0);
  for (int col = 7; col <= 24; ++col) map[10 * 32 + col] = map[15 * 32 + col] = 1;
  for (int row = 10; row <= 15; ++row) map[row * 32 + 7] = map[row * 32 + 24] = 1;
  for (int letter = 0; letter < 7; ++letter)
    for (int quadrant = 0; quadrant < 4; ++quadrant)
      map[(12 + quadrant / 2) * 32 + 9 + letter * 2 + quadrant % 2] = uint16_t(2 + letter * 4 + quadrant);
  std::vector<uint8_t> out;
  for (uint16_t entry : map) out.insert(out.end(), {uint8_t(entry), uint8_t(entry >> 8)});
  return out;
}

// The sound program: S-DSP set-up, then voice 0 keyed on to loop a one-block
// BRR square wave (8 samples high, 8 low) at pitch $0385, 440 Hz at 32 kHz.
// The sample directory sits at $0300, the sample after it.
std::vector<uint8_t> spc_program() {
  std::vector<uint8_t> code;
  auto dsp = [&](uint8_t reg, uint8_t value) { code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3}); };
  dsp(0x6C, 0x20);  // FLG: out of reset, unmuted, echo writes off
  dsp(0x5C, 0x00);  // KOFF
  dsp(0x0C, 0x50);  // main volume
  dsp(0x1C, 0x50);
  dsp(0x2C, 0x00);  // echo volume
  dsp(0x3C, 0x00);
  dsp(0x2D, 0x00);  // no pitch modulation, noise or echo
  dsp(0x3D, 0x00);
  dsp(0x4D, 0x00);
  dsp(0x5D, 0x03);  // sample directory at $0300
  dsp(0x00, 0x40);  // voice 0 volume
  dsp(0x01, 0x40);
  dsp(0x02, 0x85);  // pitch $0385
  dsp(0x03, 0x03);
  dsp(0x04, 0x00);  // sample 0
  dsp(0x05, 0x00);  // envelope by GAIN
  dsp(0x07, 0x7F);  // direct gain, full
  dsp(0x4C, 0x01);  // key on voice 0
  code.insert(code.end(), {0x2F, 0xFE});  // bra self
  std::vector<uint8_t> image(0x0300 - kSpcOrigin, 0);
  std::copy(code.begin(), code.end(), image.begin());
  const uint16_t sample = 0x0304;
  image.insert(image.end(), {uint8_t(sample), uint8_t(sample >> 8), uint8_t(sample), uint8_t(sample >> 8)});
  image.insert(image.end(), {0xB3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88});  // range 11, loop, end
  return image;
}

std::vector<uint8_t> demo_image() {
  using enum Am;
  const std::vector<uint8_t> tile_data = tiles();
  const std::vector<uint8_t> map_data = tilemap();
  const std::vector<uint8_t> spc = spc_program();
  Asm code(0x008000);
  code.label("reset")
      .sei()
      .clc()
      .xce()
      .rep(0x10)
      .sep(0x20)
      .ldx(Imm, 0x1FFF)
      .txs()
      .lda(Imm, 0x80)
      .sta(Abs, 0x2100)  // forced blank while the picture is loaded
      .stz(Abs, 0x2105)  // mode 0
      .lda(Imm, 0x04)
      .sta(Abs, 0x2107)  // BG1 map at word $0400
      .stz(Abs, 0x210B)  // BG1 characters at word 0
      .lda(Imm, 0x80)
      .sta(Abs, 0x2115)  // VRAM address steps after the high byte
      .lda(Imm, 0x01)
      .sta(Abs, 0x4300)  // DMA 0: two registers, $2118/$2119
      .lda(Imm, 0x18)
      .sta(Abs, 0x4301)
      .stz(Abs, 0x4304)  // source bank $00
      .ldx(Imm, 0x0000)
      .stx(Abs, 0x2116)
      .ldx(Imm, kTiles & 0xFFFF)
      .stx(Abs, 0x4302)
      .ldx(Imm, uint32_t(tile_data.size()))
      .stx(Abs, 0x4305)
      .lda(Imm, 0x01)
      .sta(Abs, 0x420B)
      .ldx(Imm, 0x0400)
      .stx(Abs, 0x2116)
      .ldx(Imm, kTilemap & 0xFFFF)
      .stx(Abs, 0x4302)
      .ldx(Imm, uint32_t(map_data.size()))
      .stx(Abs, 0x4305)
      .lda(Imm, 0x01)
      .sta(Abs, 0x420B)
      .lda(Imm, 0x00)
      .sta(Abs, 0x2121)  // colours 0-2
      .lda(Imm, kBackdrop & 0xFF)
      .sta(Abs, 0x2122)
      .lda(Imm, kBackdrop >> 8)
      .sta(Abs, 0x2122)
      .lda(Imm, kWhite & 0xFF)
      .sta(Abs, 0x2122)
      .lda(Imm, kWhite >> 8)
      .sta(Abs, 0x2122)
      .lda(Imm, kGold & 0xFF)
      .sta(Abs, 0x2122)
      .lda(Imm, kGold >> 8)
      .sta(Abs, 0x2122)
      .lda(Imm, 0x01)
      .sta(Abs, 0x212C)  // BG1 on the main screen
      .lda(Imm, 0x0F)
      .sta(Abs, 0x2100)  // screen on, full brightness
      .lda(Imm, 0x81)
      .sta(Abs, 0x4200)  // NMI and auto-joypad read on
      // The APU's boot protocol: wait for $BBAA, name the destination, then
      // each byte with its index echoed back, then the entry point.
      .ldx(Imm, 0xBBAA)
      .label("apu_ready")
      .cpx(Abs, 0x2140)
      .bne("apu_ready")
      .ldx(Imm, kSpcOrigin)
      .stx(Abs, 0x2142)
      .lda(Imm, 0x01)
      .sta(Abs, 0x2141)
      .lda(Imm, 0xCC)
      .sta(Abs, 0x2140)
      .label("apu_start")
      .cmp(Abs, 0x2140)
      .bne("apu_start")
      .ldy(Imm, 0x0000)
      .label("apu_byte")
      .lda(AbsY, kSpcData & 0xFFFF)
      .sta(Abs, 0x2141)
      .tya()
      .sta(Abs, 0x2140)
      .label("apu_echo")
      .cmp(Abs, 0x2140)
      .bne("apu_echo")
      .iny()
      .cpy(Imm, uint32_t(spc.size()))
      .bne("apu_byte")
      .ldx(Imm, kSpcOrigin)
      .stx(Abs, 0x2142)
      .stz(Abs, 0x2141)  // no further block: run from the entry point
      .tya()
      .inc(Acc)
      .sta(Abs, 0x2140)
      .label("idle")
      .wai()
      .bra("idle");
  // Backdrop: dark blue, or with any button held that colour XOR the pad
  // word with full red.
  // The upload loop keeps its index in A, so the handler saves it.
  code.label("nmi")
      .rep(0x20)
      .pha()
      .sep(0x20)
      .lda(Abs, 0x4210)  // acknowledge
      .rep(0x20)
      .lda(Abs, 0x4218)
      .sta(Abs, 0x0002)
      .beq("released")
      .eor(Imm, kBackdrop)
      .ora(Imm, 0x001F)
      .bra("paint")
      .label("released")
      .lda(Imm, kBackdrop)
      .label("paint")
      .sep(0x20)
      .stz(Abs, 0x2121)
      .sta(Abs, 0x2122)
      .xba()
      .and_(Imm, 0x7F)
      .sta(Abs, 0x2122)
      .rep(0x20)
      .pla()
      .rti();
  return RomBuilder()
      .title("GORVASH DEMO")
      .reset(0x8000)
      .nmi(uint16_t(code.address_of("nmi")))
      .code(code)
      .put(kTiles, tile_data)
      .put(kTilemap, map_data)
      .put(kSpcData, spc)
      .build();
}

bool write_image(const char* path, const std::vector<uint8_t>& image) {
  FILE* file = fopen(path, "wb");
  bool ok = file && fwrite(image.data(), 1, image.size(), file) == image.size();
  if (file && fclose(file) != 0) ok = false;
  if (!ok) fprintf(stderr, "make_demo_rom: cannot write %s\n", path);
  return ok;
}

}  // namespace

// The demo image, and with a second path the Mode 7 plane image (a rotated
// plane to try the HD Mode 7 path on).
int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: make_demo_rom OUT.sfc [MODE7.sfc]\n");
    return 2;
  }
  std::vector<uint8_t> image, mode7;
  try {
    image = demo_image();
    if (argc == 3) mode7 = mode7_plane_image();
  } catch (const std::exception& e) {
    fprintf(stderr, "make_demo_rom: %s\n", e.what());
    return 1;
  }
  if (!write_image(argv[1], image)) return 1;
  if (argc == 3 && !write_image(argv[2], mode7)) return 1;
  return 0;
}
