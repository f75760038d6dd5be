// A busy real frame through each frame driver: a mixed program that keeps the
// S-CPU running all frame (loads, stores, 16-bit arithmetic, calls, a long
// indexed store, a status read), a Mode 1 screen of three layers with 32
// sprites whose table the NMI handler copies in by DMA every frame, and the
// APU playing a looped tone with echo. items/s is frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/frame_loop.h"
#include "ppu/ppu.h"
#include "ppu/ppu_targets.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "support/rom_builder.h"
#include "support/spc_upload.h"

namespace {

constexpr uint32_t kBg1Map = 0x1000, kBg2Map = 0x1800, kBg3Map = 0x1C00;
constexpr uint32_t kChr12 = 0x2000, kChr3 = 0x3000, kObjChr = 0x4000;
constexpr uint16_t kOamCopy = 0x0400;  // the sprite table in work RAM
constexpr uint16_t kSpcData = 0xC000;  // the APU image in bank $00

std::vector<uint8_t> bytes_of(const std::vector<uint16_t>& words, size_t first, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = first; i < first + count; ++i) {
    out.push_back(uint8_t(words[i]));
    out.push_back(uint8_t(words[i] >> 8));
  }
  return out;
}

// The tone (voice 0) with echo: 4 KiB buffer at $4000, feedback, one FIR tap.
std::vector<uint8_t> tone_with_echo() {
  std::vector<uint8_t> code;
  const uint8_t regs[][2] = {{0x6D, 0x40}, {0x7D, 0x02}, {0x0D, 0x40}, {0x0F, 0x7F}, {0x1F, 0x00},
                             {0x2F, 0x00}, {0x3F, 0x00}, {0x4F, 0x00}, {0x5F, 0x00}, {0x6F, 0x00},
                             {0x7F, 0x00}, {0x2C, 0x40}, {0x3C, 0x40}, {0x4D, 0x01}, {0x6C, 0x00}};
  for (const auto& r : regs) code.insert(code.end(), {0x8F, r[0], 0xF2, 0x8F, r[1], 0xF3});
  code.insert(code.end(), {0x2F, 0xFE});
  return spc_square_tone_then(0x0800, code);
}

std::vector<uint8_t> busy_frame_image() {
  std::mt19937 rng(43);
  auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
  std::vector<uint16_t> vram(0x8000), cgram(256), oam(256);
  std::vector<uint8_t> oam_high(32);
  auto chars = [&](uint32_t base, int count, int depth) {
    for (int t = 0; t < count; ++t)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const int c = rnd(3) ? 1 + rnd((1 << depth) - 1) : 0;
          for (int p = 0; p < depth; ++p) {
            uint16_t& v = vram[base + t * depth * 4 + (p / 2) * 8 + y];
            v = uint16_t(v | ((c >> p) & 1) << ((p & 1 ? 8 : 0) + 7 - x));
          }
        }
    return std::make_pair(base, uint32_t(count * depth * 4));
  };
  auto map = [&](uint32_t base, int entries, int tiles) {
    for (int i = 0; i < entries; ++i) vram[base + i] = uint16_t(rnd(tiles) | rnd(8) << 10 | rnd(4) << 14);
    return std::make_pair(base, uint32_t(entries));
  };
  const std::pair<uint32_t, uint32_t> blocks[] = {chars(kChr12, 64, 4), chars(kChr3, 64, 2), chars(kObjChr, 256, 4),
                                                  map(kBg1Map, 2048, 64), map(kBg2Map, 1024, 64),
                                                  map(kBg3Map, 1024, 64)};
  for (uint16_t& c : cgram) c = uint16_t(rnd(0x8000));
  // 32 sprites over the picture, a quarter of them 16x16; the rest parked below it.
  for (int i = 0; i < 128; ++i) {
    const bool shown = i < 32;
    oam[2 * i] = uint16_t(shown ? (rnd(256) | rnd(208) << 8) : 0xE000);
    oam[2 * i + 1] = uint16_t(shown ? (rnd(256) | rnd(8) << 9 | rnd(4) << 12) : 0);
    if (shown && i < 8) oam_high[i >> 2] = uint8_t(oam_high[i >> 2] | 2 << ((i & 3) * 2));
  }
  std::vector<uint8_t> oam_bytes = bytes_of(oam, 0, 256);
  oam_bytes.insert(oam_bytes.end(), oam_high.begin(), oam_high.end());

  RomBuilder rom(RomMap::kLoRom, 0x20000);
  uint32_t next = 0x018000;
  auto place = [&](const std::vector<uint8_t>& bytes) {
    const uint32_t at = next;
    rom.put(at, bytes);
    next += uint32_t(bytes.size());
    return at;
  };
  const std::vector<uint8_t> spc = tone_with_echo();
  rom.put(kSpcData, spc);

  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs();
  code.lda(Imm, 0x80).sta(Abs, 0x2100);
  code.stz(Abs, 0x2106).ldx(Imm, 0x2123).label("clear").stz(AbsX, 0).inx().cpx(Imm, 0x2134).bne("clear");
  code.lda(Imm, 0x80).sta(Abs, 0x2115);
  for (const auto& [base, words] : blocks) {
    const uint32_t at = place(bytes_of(vram, base, words));
    code.ldx(Imm, base).stx(Abs, 0x2116);
    asm_dma_channel0(code, 0x01, 0x18, at, uint16_t(words * 2));
  }
  code.stz(Abs, 0x2121);
  asm_dma_channel0(code, 0x00, 0x22, place(bytes_of(cgram, 0, 256)), 512);
  const uint32_t oam_at = place(oam_bytes);
  const std::pair<uint16_t, uint8_t> settings[] = {{0x2101, 0x02}, {0x2105, 0x01}, {0x2107, kBg1Map >> 8 | 1},
                                                   {0x2108, kBg2Map >> 8}, {0x2109, kBg3Map >> 8},
                                                   {0x210B, 0x22}, {0x210C, 0x03}, {0x212C, 0x17}};
  for (const auto& [port, value] : settings) code.lda(Imm, value).sta(Abs, port);
  // The sprite table into work RAM, where the program moves sprites.
  code.rep(0x20).lda(Imm, uint32_t(oam_bytes.size() - 1)).ldx(Imm, oam_at & 0xFFFF).ldy(Imm, kOamCopy);
  code.mvn(0x00, uint8_t(oam_at >> 16)).sep(0x20);
  spc_ipl_upload(code, kSpcData, uint16_t(spc.size()), 0x0200, 0x0200, "spc");
  code.lda(Imm, 0x0F).sta(Abs, 0x2100).lda(Imm, 0x80).sta(Abs, 0x4200);
  // On in fast ROM, through the bank $80 mirror.
  code.lda(Imm, 0x01).sta(Abs, 0x420D);
  code.jml(0x800000 | (code.pc() + 4));

  code.label("outer").ldx(Imm, 0);
  code.label("inner")
      .lda(Abs, 0x0010)
      .clc()
      .adc(Imm, 0x03)
      .sta(Abs, 0x0010)
      .sta(LongX, 0x7E2000)
      .rep(0x20)
      .lda(Abs, 0x0012)
      .adc(Imm, 0x0101)
      .sta(Abs, 0x0012)
      .sep(0x20)
      .jsr("mix")
      .tay()
      .xba()
      .asl(Acc)
      .tya()
      .xba()
      .ror(Acc)
      .clc()
      .iny()
      .tya()
      .dey()
      .xba()
      .nop()
      .jsr("shuffle")
      .inx()
      .cpx(Imm, 0x0100)
      .bne("inner");
  code.lda(Abs, 0x4212).inc(Abs, kOamCopy).inc(Abs, kOamCopy + 4).bra("outer");
  code.label("mix").lda(Abs, 0x0011).eor(Imm, 0x5A).sta(Abs, 0x0011).rts();
  // Register arithmetic, as a routine unpacking a value would do it.
  code.label("shuffle");
  for (int i = 0; i < 4; ++i) code.asl(Acc).rol(Acc).tay().xba().lsr(Acc).iny().tya().inc(Acc).sec().ror(Acc).dey().xba().dec(Acc);
  code.clc().rts();

  // NMI: the sprite table to OAM.
  code.label("nmi").php().rep(0x30).pha().phx().sep(0x20);
  code.stz(Abs, 0x2102).stz(Abs, 0x2103);
  asm_dma_channel0(code, 0x00, 0x04, kOamCopy, uint16_t(oam_bytes.size()));
  code.lda(Abs, 0x4210).rep(0x30).plx().pla().plp().rti();
  rom.fast().reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code);
  return rom.title("BUSY FRAME").build();
}

// Frames until the APU image is uploaded and the tone and its echo are going.
constexpr int kWarmUpFrames = 30;

void run_busy_frames(benchmark::State& state, const SnesGameInfo* info, bool draw) {
  bench_run_frames(state, busy_frame_image(), info, draw, kWarmUpFrames);
}

void BM_BusyRealFrameGeneric(benchmark::State& state) {
  run_busy_frames(state, snes_generic_frame_driver_game_info("busy"), state.range(0) != 0);
}
BENCHMARK(BM_BusyRealFrameGeneric)->ArgName("drawn")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BusyRealFrameBeam(benchmark::State& state) {
  run_busy_frames(state, snes_beam_frame_driver_game_info("busy", "save"), state.range(0) != 0);
}
BENCHMARK(BM_BusyRealFrameBeam)->ArgName("drawn")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
