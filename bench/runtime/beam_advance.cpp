// The beam is brought up to the CPU after every interpreted instruction:
// measure a field of small syncs, with and without IRQ and HDMA stops.
#include <benchmark/benchmark.h>

#include "runtime/machine/snes_fixture.h"

static void run_field(benchmark::State& state, bool irq) {
  SnesFixture f;
  if (irq) {
    f.s->h_irq_enabled = 1;
    f.s->htime = 100;
  }
  const uint64_t step = state.range(0);
  for (auto _ : state) {
    uint64_t end = f.s->master_clock + kFieldClocks;
    while (f.s->master_clock < end) {
      snes_sync_master_clock(f.s, f.s->master_clock + step);
      f.s->irq_flag = 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * (kFieldClocks / step));
}

static void BM_SyncPerInstruction(benchmark::State& state) { run_field(state, false); }
static void BM_SyncPerInstructionHIrq(benchmark::State& state) { run_field(state, true); }
BENCHMARK(BM_SyncPerInstruction)->Arg(44)->Arg(1364);
BENCHMARK(BM_SyncPerInstructionHIrq)->Arg(44);

static void BM_BeamAtClock(benchmark::State& state) {
  SnesFixture f;
  f.place(700, 100, 1000000);
  uint64_t clock = 1000000;
  for (auto _ : state) {
    uint16_t h, v;
    snes_beam_at_clock(f.s, clock, &h, &v, nullptr);
    benchmark::DoNotOptimize(h + v);
    clock += 97;
    if (clock > 1000000 + 3 * kFieldClocks) clock = 1000000;
  }
}
BENCHMARK(BM_BeamAtClock);
