// Guest instructions per second through the whole interpreter run core: a
// fixture loop in slow LoROM with work-RAM loads and stores, a subroutine
// call and branches, every step going through the bus callbacks, the timing,
// the beam and the APU accounting.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"
#include "bench/alloc_count.h"

namespace {

// 1,000 rounds of 18 instructions, then RTS past the entry level.
const uint8_t kLoop[] = {
    0xC2, 0x30,              // 8000 REP #$30
    0xA2, 0x00, 0x00,        // 8002 LDX #$0000
    0xA0, 0xE8, 0x03,        // 8005 LDY #1000
    0xA5, 0x10,              // 8008 loop: LDA $10
    0x18,                    // 800A CLC
    0x69, 0x01, 0x00,        // 800B ADC #$0001
    0x85, 0x10,              // 800E STA $10
    0xBF, 0x00, 0x20, 0x7E,  // 8010 LDA $7E2000,X
    0x85, 0x12,              // 8014 STA $12
    0xE8,                    // 8016 INX
    0xE8,                    // 8017 INX
    0xE0, 0x00, 0x01,        // 8018 CPX #$0100
    0xD0, 0x03,              // 801B BNE skip
    0xA2, 0x00, 0x00,        // 801D LDX #$0000
    0x20, 0x30, 0x80,        // 8020 skip: JSR $8030
    0x88,                    // 8023 DEY
    0xD0, 0xE2,              // 8024 BNE loop
    0x60,                    // 8026 RTS
};
// The until-quiescent benchmark calls the loop over and over.
const uint8_t kCaller[] = {
    0x20, 0x00, 0x80,  // 8040 JSR $8000
    0x80, 0xFB,        // 8043 BRA $8040
};
const uint8_t kSub[] = {
    0xA5, 0x14,        // 8030 LDA $14
    0x49, 0xFF, 0xFF,  // 8032 EOR #$FFFF
    0x85, 0x14,        // 8035 STA $14
    0x60,              // 8037 RTS
};

// A 32 KiB LoROM image with a valid header and the loop at $00:8000.
std::vector<uint8_t> fixture_image() {
  std::vector<uint8_t> image(0x8000, 0);
  memcpy(&image[0], kLoop, sizeof kLoop);
  memcpy(&image[0x30], kSub, sizeof kSub);
  memcpy(&image[0x40], kCaller, sizeof kCaller);
  uint8_t* h = &image[0x7FC0];
  memcpy(h, "RUN CORE BENCH       ", 21);
  h[21] = 0x20;  // slow LoROM
  h[23] = 5;     // 32 KiB
  h[25] = 1;
  h[26] = 1;
  image[0x7FFC] = 0x00;  // reset vector $8000
  image[0x7FFD] = 0x80;
  h[28] = 0xFF;
  h[29] = 0xFF;
  uint16_t sum = 0;
  for (uint8_t b : image) sum = uint16_t(sum + b);
  h[28] = uint8_t(~sum);
  h[29] = uint8_t(~sum >> 8);
  h[30] = uint8_t(sum);
  h[31] = uint8_t(sum >> 8);
  return image;
}

void BM_RunCorePlainLoop(benchmark::State& state) {
  const std::vector<uint8_t> image = fixture_image();
  Snes* snes = SnesInit(image.data(), image.size());
  if (!snes) {
    state.SkipWithError("fixture image did not load");
    return;
  }
  const uint64_t steps0 = g_interp_bridge_steps;
  const uint64_t allocations0 = g_bench_allocations;
  for (auto _ : state) {
    g_cpu.emulation = 0;
    g_cpu.S = 0x1FF0;
    g_ram[0x1FF0] = 0x90;  // return address $9003 - 1
    g_ram[0x1FEF] = 0x02;
    g_cpu.S = 0x1FEE;
    benchmark::DoNotOptimize(interp_bridge_run(&g_cpu, 0x008000));
  }
  state.SetItemsProcessed(int64_t(g_interp_bridge_steps - steps0));
  state.counters["guest_mips"] =
      benchmark::Counter(double(g_interp_bridge_steps - steps0) / 1e6, benchmark::Counter::kIsRate);
  state.counters["allocations"] = double(g_bench_allocations - allocations0);
}

// The frame drivers' kind of run: until the guest idles or a deadline, here
// one field of guest time per iteration.
void BM_RunCoreUntilQuiescent(benchmark::State& state) {
  const std::vector<uint8_t> image = fixture_image();
  Snes* snes = SnesInit(image.data(), image.size());
  if (!snes) {
    state.SkipWithError("fixture image did not load");
    return;
  }
  g_cpu.emulation = 0;
  g_cpu.S = 0x1FF0;
  const uint64_t steps0 = g_interp_bridge_steps;
  const uint64_t allocations0 = g_bench_allocations;
  for (auto _ : state) {
    interp_bridge_set_master_deadline(g_cpu.master_clock + 357368);
    benchmark::DoNotOptimize(interp_bridge_run_until_quiescent(&g_cpu, 0x008040));
  }
  interp_bridge_set_master_deadline(0);
  state.SetItemsProcessed(int64_t(g_interp_bridge_steps - steps0));
  state.counters["allocations"] = double(g_bench_allocations - allocations0);
}

}  // namespace

BENCHMARK(BM_RunCorePlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCoreUntilQuiescent)->Unit(benchmark::kMillisecond);
