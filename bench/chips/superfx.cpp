// One emulated second of a busy Super FX job at the fast clock: a PLOT loop
// over a 128 x 160 screen at 4 bpp whose colours come from ROM-buffer reads
// and cached arithmetic, synced in slices as the S-CPU would (40 master
// clocks: about one S-CPU instruction; 1,364: one line).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chips/superfx/superfx.h"
#include "support/gsu_asm.h"

namespace {

constexpr uint64_t kSecond = 21477272;

std::vector<uint8_t> busy_rom() {
  std::vector<uint8_t> rom(0x100000);
  uint32_t x = 12345;
  for (uint8_t& b : rom) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  GsuAsm g(0x8000);
  g.cache().ibt(0, 1).romb();
  g.label("frame").iwt(14, 0x8000).ibt(2, 0).iwt(3, 160);
  g.label("row").ibt(1, 0).iwt(12, 128).iwt(13, "col");
  g.label("col").getb().inc(14).add(1).add(2).color().plot().loop().nop();
  g.inc(2).dec(3).bne("row").nop();
  g.bra("frame").nop();
  const std::vector<uint8_t> code = g.assemble();
  for (size_t i = 0; i < code.size(); ++i) rom[i] = code[i];
  return rom;
}

void BM_SuperFxBusySecond(benchmark::State& state) {
  std::vector<uint8_t> rom = busy_rom();
  std::vector<uint8_t> ram(0x10000);
  const uint64_t slice = uint64_t(state.range(0));
  uint64_t instructions = 0;
  for (auto _ : state) {
    SuperFx* s = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
    superfx_cpu_write_io(s, 0x3039, 0x01);  // fast clock
    superfx_cpu_write_io(s, 0x303A, 0x05);  // 4 bpp, 160 lines
    superfx_cpu_write_io(s, 0x301E, 0x00);
    superfx_cpu_write_io(s, 0x301F, 0x80);
    for (uint64_t clock = slice; clock <= kSecond; clock += slice) superfx_sync(s, clock);
    superfx_sync(s, kSecond);
    instructions += s->instructions;
    benchmark::DoNotOptimize(ram.data());
    superfx_destroy(s);
  }
  state.counters["gsu_instructions_per_second"] = double(instructions) / double(state.iterations());
  state.counters["realtime_factor"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_SuperFxBusySecond)->Arg(40)->Arg(1364)->Unit(benchmark::kMillisecond);
