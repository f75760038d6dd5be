// Writes the small demo image that the run command shows until the desktop
// host exists: a LoROM program that turns the screen on and, in its NMI
// handler, counts frames at $7E:0000, keeps player 1's pad at $7E:0002 and
// paints the backdrop from both.
//
//   make_demo_rom OUT.sfc
#include <cstdio>
#include <exception>
#include <vector>

#include "support/rom_builder.h"

namespace {

std::vector<uint8_t> demo_image() {
  using enum Am;
  Asm code(0x008000);
  code.label("reset")
      .sei()
      .clc()
      .xce()
      .rep(0x10)
      .ldx(Imm, 0x1FFF)
      .txs()
      .sep(0x30)
      .lda(Imm, 0x0F)
      .sta(Abs, 0x2100)  // screen on, full brightness
      .stz(Abs, 0x212C)  // no layers: the backdrop fills the screen
      .lda(Imm, 0x81)
      .sta(Abs, 0x4200)  // NMI and auto-joypad read on
      .label("idle")
      .wai()
      .bra("idle");
  code.label("nmi")
      .sep(0x20)
      .lda(Abs, 0x4210)  // acknowledge
      .rep(0x20)
      .inc(Abs, 0x0000)
      .lda(Abs, 0x4218)
      .sta(Abs, 0x0002)
      .eor(Abs, 0x0000)
      .sep(0x20)
      .stz(Abs, 0x2121)
      .sta(Abs, 0x2122)
      .xba()
      .and_(Imm, 0x7F)
      .sta(Abs, 0x2122)
      .rti();
  return RomBuilder()
      .title("GORVASH DEMO")
      .reset(0x8000)
      .nmi(uint16_t(code.address_of("nmi")))
      .code(code)
      .build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_demo_rom OUT.sfc\n");
    return 2;
  }
  std::vector<uint8_t> image;
  try {
    image = demo_image();
  } catch (const std::exception& e) {
    fprintf(stderr, "make_demo_rom: %s\n", e.what());
    return 1;
  }
  FILE* file = fopen(argv[1], "wb");
  bool ok = file && fwrite(image.data(), 1, image.size(), file) == image.size();
  if (file && fclose(file) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "make_demo_rom: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
