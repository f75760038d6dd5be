// End to end: a ROM scrolls BG1 over a world wider than its 32-column tilemap,
// streaming each column as it comes into view. A pre-frame hook hands the
// world shadow the camera; after the camera went 256 pixels right and half
// of that back, both margins show the world's columns, not the wrapped VRAM.
#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

constexpr uint32_t kMap = 0x1000;  // BG1SC 0x10: 32 x 32
constexpr uint32_t kChr = 0x2000;  // BG12NBA 0x02
constexpr int kWorldLeft = 512;   // world X of the game's column 0

// World column c: a solid tile whose colour and palette name it.
uint16_t entry(int c) { return static_cast<uint16_t>((1 + c % 15) | (c / 15) << 10); }
int colour_index(int c) { return (c / 15) * 16 + 1 + c % 15; }
uint16_t colour(int index) { return static_cast<uint16_t>((index * 131 + 7) & 0x7FFF); }

std::vector<uint8_t> bytes_of(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

// Work RAM: $10 step, $12 the scroll the next NMI applies, $16 the column it
// uploads when $18 is set. Steps 1..32 move right 8 pixels each and bring in
// the column at the right edge; steps 33..48 move back left, bringing in the
// column at the left edge; then the camera stays.
std::vector<uint8_t> streaming_rom() {
  std::vector<uint16_t> chars(16 * 16), map(1024), cgram(256), entries(64);
  for (int k = 1; k < 16; ++k)
    for (int y = 0; y < 8; ++y) {
      chars[k * 16 + y] = static_cast<uint16_t>(((k & 1) ? 0x00FF : 0) | ((k & 2) ? 0xFF00 : 0));
      chars[k * 16 + 8 + y] = static_cast<uint16_t>(((k & 4) ? 0x00FF : 0) | ((k & 8) ? 0xFF00 : 0));
    }
  for (int i = 0; i < 1024; ++i) map[i] = entry(i & 31);
  for (int i = 0; i < 256; ++i) cgram[i] = colour(i);
  for (int c = 0; c < 64; ++c) entries[c] = entry(c);

  RomBuilder rom(RomMap::kLoRom, 0x10000);
  uint32_t next = 0x018000;
  auto place = [&](const std::vector<uint16_t>& words) {
    const uint32_t at = next;
    rom.put(at, bytes_of(words));
    next += static_cast<uint32_t>(words.size() * 2);
    return at;
  };
  const uint32_t chars_at = place(chars), map_at = place(map), cgram_at = place(cgram), entries_at = place(entries);

  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10);
  code.lda(Imm, 0x80).sta(Abs, 0x2100).sta(Abs, 0x2115);
  code.ldx(Imm, kChr).stx(Abs, 0x2116);
  asm_dma_channel0(code, 0x01, 0x18, chars_at, 512);
  code.ldx(Imm, kMap).stx(Abs, 0x2116);
  asm_dma_channel0(code, 0x01, 0x18, map_at, 2048);
  code.stz(Abs, 0x2121);
  asm_dma_channel0(code, 0x00, 0x22, cgram_at, 512);
  code.lda(Imm, 0x01).sta(Abs, 0x2105).sta(Abs, 0x212C);
  code.lda(Imm, kMap >> 8).sta(Abs, 0x2107);
  code.lda(Imm, kChr >> 12).sta(Abs, 0x210B);
  code.lda(Imm, 0x81).sta(Abs, 0x2115);  // columns: step 32
  code.stz(Abs, 0x210D).stz(Abs, 0x210D).stz(Abs, 0x210E).stz(Abs, 0x210E);
  code.lda(Imm, 0x0F).sta(Abs, 0x2100).lda(Imm, 0x80).sta(Abs, 0x4200);

  code.label("main").wai().rep(0x20);
  code.inc(Dp, 0x10).lda(Dp, 0x10);
  code.cmp(Imm, 49).bcs("hold");
  code.cmp(Imm, 33).bcs("left");
  code.clc().adc(Imm, 31).sta(Dp, 0x16);
  code.lda(Dp, 0x10).asl(Acc).asl(Acc).asl(Acc).sta(Dp, 0x12).bra("set");
  code.label("left").lda(Imm, 64).sec().sbc(Dp, 0x10).sta(Dp, 0x16);
  code.asl(Acc).asl(Acc).asl(Acc).sta(Dp, 0x12);
  code.label("set").lda(Imm, 1).sta(Dp, 0x18);
  code.label("hold").sep(0x20).bra("main");

  code.label("nmi").rep(0x30).lda(Abs, 0x4210);
  code.sep(0x20).lda(Imm, 0x80).sta(Abs, 0x2100).rep(0x20);
  code.lda(Dp, 0x18).beq("apply");
  code.lda(Dp, 0x16).and_(Imm, 31).clc().adc(Imm, kMap).sta(Abs, 0x2116);
  code.lda(Dp, 0x16).asl(Acc).tax().lda(LongX, entries_at);
  code.ldy(Imm, 32).label("column").sta(Abs, 0x2118).dey().bne("column");
  code.stz(Dp, 0x18);
  code.label("apply").sep(0x20);
  code.lda(Dp, 0x12).sta(Abs, 0x210D).lda(Dp, 0x13).sta(Abs, 0x210D);
  code.lda(Imm, 0x0F).sta(Abs, 0x2100).rti();

  const uint16_t nmi = static_cast<uint16_t>(code.address_of("nmi"));
  return rom.reset(0x8000).nmi(nmi).emu_nmi(nmi).code(code).build();
}

// The game module's part: the camera the next NMI applies is the world origin.
bool hand_over_camera(uint32_t*) {
  const int scroll = g_ram[0x12] | g_ram[0x13] << 8;
  WsShadowSetWorld(0, kWorldLeft + scroll, 0);
  WsShadowSetScroll(0, scroll, 0);
  WsShadowFrame(g_ppu);
  return true;
}

TEST(ShadowRom, MarginsRememberColumnsTheTilemapNoLongerHolds) {
  BootedMachine machine(streaming_rom());
  ASSERT_NE(machine.snes, nullptr);
  WsShadowReset();
  WsShadowUseVram(0);
  WsShadowSetRetainHistory(0, 0);
  WsShadowSetBlankTile(0, 0x10000);
  WsShadowSetRespectGameWrites(0, 0);
  uint64_t before[kWsStatCount], after[kWsStatCount];
  WsShadowGetMarginStats(0, before);

  SnesGameInfo info = *snes_generic_frame_driver_game_info(nullptr);
  info.pre_frame = hand_over_camera;
  g_rtl_game_info = &info;
  snes_generic_frame_driver_set_boot_policy(nullptr);
  snes_generic_frame_driver_reset();
  PpuSetExtraSpace(g_ppu, 64);
  const int cols = 256 + g_ppu->ws.left_extent + g_ppu->ws.right_extent;
  ASSERT_EQ(cols, 384);
  std::vector<uint32_t> frame(static_cast<size_t>(cols) * 240);
  PpuBeginDrawing(g_ppu, frame.data(), static_cast<uint32_t>(cols * 4), 0);

  // Boot, the first NMI, then one frame per step.
  constexpr int kFrames = 50;
  const uint8_t pixels = PpuSetPixelsRequested(0);
  for (int n = 0; n < kFrames; ++n) {
    PpuSetPixelsRequested(n == kFrames - 1);
    RtlRunFrame(0);
    info.draw_ppu_frame();
  }
  PpuSetPixelsRequested(pixels);
  g_rtl_game_info = nullptr;
  WsShadowGetMarginStats(0, after);

  ASSERT_EQ(g_ppu->regs.bg_hofs[0], 128) << "the camera came back to column 16";
  const int line = 100;
  auto at = [&](int x) { return frame[static_cast<size_t>(line - 1) * cols + x + 64]; };
  auto rgb = [](uint16_t c) {
    auto full8 = [](int v) { return static_cast<uint32_t>(v << 3 | v >> 2); };
    return full8(c & 31) << 16 | full8((c >> 5) & 31) << 8 | full8((c >> 10) & 31);
  };
  for (int x = -64; x < 320; x += 4) {
    const int c = 16 + (x >> 3);
    EXPECT_EQ(at(x), rgb(colour(colour_index(c)))) << "x " << x << " column " << c;
  }
  // The tilemap slots under both margins hold other columns by now.
  for (int c : {8, 15, 48, 55}) EXPECT_NE(g_ppu->vram[kMap + (c & 31)], entry(c)) << c;
  EXPECT_GE(after[kWsLeftMapHits] - before[kWsLeftMapHits], 8u);
  EXPECT_GE(after[kWsRightMapHits] - before[kWsRightMapHits], 8u);

  WsShadowReset();
  WsShadowUseVram(0);
}

}  // namespace
