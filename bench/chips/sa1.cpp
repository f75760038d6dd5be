// SA-1: one emulated second of a realistic loop (I-RAM and BW-RAM loads and
// stores, 16-bit arithmetic, branches, ROM table reads), and the function
// units. The timing mode is process-wide; run once per mode:
//
//   build-rel/bench_sa1
//   VARLUNE_SA1_TIMING=fast build-rel/bench_sa1
//   VARLUNE_SA1_TIMING=hybrid build-rel/bench_sa1
//
// The Sa1Second figures are the time of one emulated second (10,738,636
// SA-1 cycles); the target is under 50 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chips/sa1/sa1.h"
#include "chips/sa1/sa1_units.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

constexpr uint64_t kSecond = 21'477'272;

struct Machine {
  std::vector<uint8_t> rom = std::vector<uint8_t>(1u << 20, 0xDB);
  std::vector<uint8_t> bwram = std::vector<uint8_t>(1u << 17);
  Sa1* s = nullptr;

  Machine() {
    // Native mode, 16-bit registers; a table in ROM at $00:9000.
    Asm code(0x008000);
    code.clc().xce().rep(0x30);
    code.lda(Imm, 0x00FF).sta(Abs, 0x222A).sta(Abs, 0x2227);
    code.label("frame").ldx(Imm, 0x0000);
    code.label("loop");
    code.lda(AbsX, 0x6000).clc().adc(AbsX, 0x3000).sta(AbsX, 0x3200);  // BW-RAM, I-RAM
    code.lda(AbsX, 0x9000).eor(Imm, 0x5A5A).sta(AbsX, 0x6400);         // ROM table, BW-RAM
    code.inx().inx().cpx(Imm, 0x0100).bne("loop");
    code.inc(Dp, 0x10).bra("frame");
    std::vector<uint8_t> bytes = code.assemble();
    for (size_t i = 0; i < bytes.size(); ++i) rom[i] = bytes[i];
    for (uint32_t i = 0; i < 0x100; ++i) rom[0x1000 + i] = uint8_t(i * 7);
    s = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
    sa1_cpu_write(s, 0x00, 0x2203, 0x00);
    sa1_cpu_write(s, 0x00, 0x2204, 0x80);
    sa1_cpu_write(s, 0x00, 0x2200, 0x00);
  }
  ~Machine() { sa1_destroy(s); }
};

std::string mode_label() {
  const char* v = getenv("VARLUNE_SA1_TIMING");
  if (sa1_timing_is_hybrid()) return "hybrid";
  if (v && std::string(v) == "fast") return "fast";
  return "exact";
}

// The S-CPU out of the cartridge (work RAM), touching it once a line.
void BM_Sa1SecondSyncedPerLine(benchmark::State& state) {
  Machine m;
  sa1_set_cpu_bus_address(m.s, 0x7E0100);
  uint64_t clock = 0;
  for (auto _ : state) {
    uint64_t end = clock + kSecond;
    for (; clock < end; clock += 1364) sa1_sync(m.s, clock);
    clock = end;
  }
  state.SetLabel(mode_label());
  state.counters["sa1_instructions_per_second"] =
      benchmark::Counter(double(sa1_instructions_executed(m.s)) / double(state.iterations()));
}
BENCHMARK(BM_Sa1SecondSyncedPerLine)->Unit(benchmark::kMillisecond);

// The S-CPU running from ROM and syncing the SA-1 at every fetch (8 master
// clocks, each holding ROM), as the cartridge does: most SA-1 instructions
// span several syncs.
void BM_Sa1SecondSyncedPerFetch(benchmark::State& state) {
  Machine m;
  sa1_set_cpu_bus_address(m.s, 0x008000);
  uint64_t clock = 0;
  for (auto _ : state) {
    uint64_t end = clock + kSecond;
    for (; clock < end; clock += 8) sa1_cpu_access(m.s, 0x008000, clock, 8, false);
    sa1_master_clock(m.s);  // the last waiting accesses run
    clock = end;
  }
  state.SetLabel(mode_label());
}
BENCHMARK(BM_Sa1SecondSyncedPerFetch)->Unit(benchmark::kMillisecond);

// A normal DMA of 65,536 bytes (count 0), ROM to BW-RAM, started by the
// S-CPU's write of $2237.
void BM_Sa1Dma64K(benchmark::State& state) {
  Machine m;
  sa1_cpu_write(m.s, 0x00, 0x2226, 0x80);
  Sa1Regs& r = m.s->regs;
  for (auto _ : state) {
    r.dma_enable = 1;
    r.cc_enable = 0;
    r.dma_source = 0;
    r.dma_dest_bwram = 1;
    r.dma_count = 0;
    sa1_cpu_write(m.s, 0x00, 0x2232, 0x00);
    sa1_cpu_write(m.s, 0x00, 0x2233, 0x00);
    sa1_cpu_write(m.s, 0x00, 0x2234, 0xC1);
    sa1_cpu_write(m.s, 0x00, 0x2235, 0x00);
    sa1_cpu_write(m.s, 0x00, 0x2236, 0x00);
    sa1_cpu_write(m.s, 0x00, 0x2237, 0x00);
    benchmark::DoNotOptimize(m.bwram.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_Sa1Dma64K)->Unit(benchmark::kMicrosecond);

// Type-1 conversion of a 256 x 256 bitmap at 4 bpp: the S-CPU reads every
// byte of its 1,024 tiles from BW-RAM.
void BM_Sa1Type1Conversion256x256(benchmark::State& state) {
  Machine m;
  for (size_t i = 0; i < 0x8000; ++i) m.bwram[i] = uint8_t(i * 13 + (i >> 7));
  Sa1Regs& r = m.s->regs;
  r.dma_enable = 1;
  r.cc_enable = 1;
  r.cc_type1 = 1;
  sa1_cpu_write(m.s, 0x00, 0x2231, 0x15);  // 4 bpp, 32 tiles a line
  sa1_cpu_write(m.s, 0x00, 0x2232, 0x00);
  sa1_cpu_write(m.s, 0x00, 0x2233, 0x00);
  sa1_cpu_write(m.s, 0x00, 0x2234, 0x00);
  sa1_cpu_write(m.s, 0x00, 0x2235, 0x00);
  sa1_cpu_write(m.s, 0x00, 0x2236, 0x01);
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < 0x8000; ++offset)
      sum += sa1_cpu_read(m.s, 0x40, uint16_t(offset), 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 0x8000);
}
BENCHMARK(BM_Sa1Type1Conversion256x256)->Unit(benchmark::kMicrosecond);

// The timer across a whole frame in one call costs what one clock does.
void BM_Sa1TimerAdvance(benchmark::State& state) {
  Machine m;
  Sa1Regs& r = m.s->regs;
  r.timer_h_enable = 1;
  r.timer_v_enable = 1;
  r.timer_h_compare = 100;
  r.timer_v_compare = 200;
  const uint64_t span = uint64_t(state.range(0));
  for (auto _ : state) {
    timer_advance_span(m.s, span, 1364, 262);
    r.flag_timer = 0;
    benchmark::DoNotOptimize(m.s->timer_h);
  }
  state.SetLabel(span == 1 ? "one clock" : "one frame");
}
BENCHMARK(BM_Sa1TimerAdvance)->Arg(1)->Arg(357368);

}  // namespace
