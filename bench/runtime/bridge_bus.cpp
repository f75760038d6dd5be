// Every interpreted bus cycle passes through the bridge callbacks: measure the
// timed byte read of work RAM, of a polled register and a work-RAM write.
#include <benchmark/benchmark.h>

#include <cstring>

#include "runtime/bridge/bridge_bus.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/snes.h"

namespace {

struct Machine {
  Machine() {
    memset(g_ram, 0, kWramSize);
    cpu_state_init(&g_cpu, g_ram);
    g_snes = snes_init(g_ram);
  }
  ~Machine() {
    snes_free(g_snes);
    g_snes = nullptr;
  }
};

void read_loop(benchmark::State& state, uint32_t base) {
  Machine m;
  uint32_t offset = 0;
  for (auto _ : state) {
    // A new instruction every 8 accesses keeps the cycle records in range.
    if ((offset & 7) == 0) bridge_bus_timing_begin();
    benchmark::DoNotOptimize(bridge_bus_read(&g_cpu, base + (offset & 0xFF)));
    ++offset;
  }
  bridge_bus_timing_end();
  state.SetItemsProcessed(state.iterations());
}

void BM_BridgeReadWorkRam(benchmark::State& state) { read_loop(state, 0x7E1000); }
void BM_BridgeReadLowMirror(benchmark::State& state) { read_loop(state, 0x000100); }

void BM_BridgeWriteWorkRam(benchmark::State& state) {
  Machine m;
  uint32_t offset = 0;
  for (auto _ : state) {
    if ((offset & 7) == 0) bridge_bus_timing_begin();
    bridge_bus_write(&g_cpu, 0x7E2000 + (offset & 0xFF), (uint8_t)offset);
    ++offset;
  }
  bridge_bus_timing_end();
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BridgeReadWorkRam);
BENCHMARK(BM_BridgeReadLowMirror);
BENCHMARK(BM_BridgeWriteWorkRam);
