// Native dispatch lookups: a hit, a miss with the mirror retry, and a guarded
// work-RAM entry, over a table of generated size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guest_call.h"

namespace {

// Measures address lookups in a generated program table whose rows all point at one stub that does
// nothing, so the time is that of the lookup. A Tables object installs the rows and guards before
// the loop starts and deselects them when destroyed, so it must outlive the lookups.
int native_stub(CpuState*) { return 0; }

struct Tables {
  std::vector<CpuDispatchEntry> rows;
  std::vector<CpuRamRoutineGuard> guards;
  explicit Tables(uint32_t count) {
    rows.push_back({0x7E2000, {native_stub, native_stub, native_stub, native_stub}, 0});
    for (uint32_t i = 0; i < count; i++) {
      // Rows sit 16 bytes apart: with 8,192 of them the last is at $827FF0.
      rows.push_back({0x808000 + i * 16, {native_stub, native_stub, native_stub, native_stub}, 0});
    }
    uint32_t fnv = kFnv1aBasis;
    // Hashes the 32 bytes now at $7E2000, so the guard matches while they stay unchanged.
    for (int i = 0; i < 32; i++) fnv = (fnv ^ g_ram[0x2000 + i]) * kFnv1aPrime;
    guards.push_back({0x7E2000, 32, fnv});
    cpu_select_program(rows.data(), uint32_t(rows.size()), guards.data(), uint32_t(guards.size()));
  }
  ~Tables() { cpu_select_program(nullptr, 0, nullptr, 0); }
};

CpuState make_cpu() {
  CpuState cpu;
  cpu_state_init(&cpu, g_ram);
  return cpu;
}

void BM_DispatchHit(benchmark::State& state) {
  Tables tables(uint32_t(state.range(0)));
  CpuState cpu = make_cpu();
  uint32_t i = 0;
  for (auto _ : state) {
    // Walks the rows in order and wraps: with 256 rows, call 256 is back at $808000.
    benchmark::DoNotOptimize(cpu_dispatch_pc_paired(&cpu, 0x808000 + (i++ % state.range(0)) * 16, 2));
  }
}

void BM_DispatchMirroredMiss(benchmark::State& state) {
  Tables tables(uint32_t(state.range(0)));
  CpuState cpu = make_cpu();
  // The mirror $808004 falls between the rows at $808000 and $808010, so the retry misses too.
  for (auto _ : state) benchmark::DoNotOptimize(cpu_dispatch_has_entry(&cpu, 0x008004));
}

void BM_DispatchGuardedWorkRam(benchmark::State& state) {
  Tables tables(uint32_t(state.range(0)));
  CpuState cpu = make_cpu();
  for (auto _ : state) benchmark::DoNotOptimize(cpu_dispatch_has_entry(&cpu, 0x7E2000));
}

}  // namespace

BENCHMARK(BM_DispatchHit)->Arg(256)->Arg(8192);
BENCHMARK(BM_DispatchMirroredMiss)->Arg(8192);
BENCHMARK(BM_DispatchGuardedWorkRam)->Arg(8192);
