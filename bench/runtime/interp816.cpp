// Interpreter throughput: instructions per second over flat memory on a
// loop that mixes the common instruction classes (items/s is the figure).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/cpu/interp816.h"

namespace {

struct Flat {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  uint64_t idles = 0;
};

uint8_t flat_read(void* user, uint32_t a) { return static_cast<Flat*>(user)->mem[a & 0xFFFFFF]; }
void flat_write(void* user, uint32_t a, uint8_t v) { static_cast<Flat*>(user)->mem[a & 0xFFFFFF] = v; }
void flat_idle(void* user) { static_cast<Flat*>(user)->idles++; }

// 16-bit arithmetic over an indexed table, a pointer load, a call, a
// read-modify-write and a counted loop, then an 8-bit tail with stack traffic.
const uint8_t kProgram[] = {
    0xC2, 0x30,        // 8000 REP #$30
    0xA2, 0x10, 0x00,  // 8002 LDX #$0010
    0xA0, 0x02, 0x00,  // 8005 LDY #$0002
    0xA9, 0x00, 0x00,  // 8008 LDA #$0000     loop
    0x18,              // 800B CLC
    0x75, 0x10,        // 800C ADC $10,X
    0x9D, 0x00, 0x20,  // 800E STA $2000,X
    0xB1, 0x20,        // 8011 LDA ($20),Y
    0x20, 0x40, 0x80,  // 8013 JSR $8040
    0xE6, 0x30,        // 8016 INC $30
    0xCA,              // 8018 DEX
    0xD0, 0xED,        // 8019 BNE loop
    0xE2, 0x20,        // 801B SEP #$20
    0xA5, 0x32,        // 801D LDA $32
    0x48,              // 801F PHA
    0x68,              // 8020 PLA
    0x29, 0x0F,        // 8021 AND #$0F
    0x4C, 0x00, 0x80,  // 8023 JMP $8000
};
const uint8_t kSubroutine[] = {
    0xC9, 0x34, 0x12,  // 8040 CMP #$1234
    0xF0, 0x01,        // 8043 BEQ +1
    0xEA,              // 8045 NOP
    0x60,              // 8046 RTS
};

void BM_Interp816Mix(benchmark::State& state) {
  Flat flat;
  for (size_t k = 0; k < sizeof(kProgram); ++k) flat.mem[0x8000 + k] = kProgram[k];
  for (size_t k = 0; k < sizeof(kSubroutine); ++k) flat.mem[0x8040 + k] = kSubroutine[k];
  flat.mem[0x0020] = 0x00;
  flat.mem[0x0021] = 0x30;
  flat.mem[0xFFFC] = 0x00;
  flat.mem[0xFFFD] = 0x80;
  Interp816* p = interp816_init(&flat, flat_read, flat_write);
  interp816_set_idle_handler(p, flat_idle);
  interp816_reset(p);
  p->e = 0;
  p->S = 0x01FF;
  constexpr int kSteps = 10000;
  uint64_t cycles = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSteps; ++k) cycles += interp816_runOpcode(p);
    benchmark::DoNotOptimize(cycles);
  }
  state.SetItemsProcessed(state.iterations() * kSteps);
  state.counters["cycles/insn"] = static_cast<double>(cycles) / static_cast<double>(state.iterations() * kSteps);
  interp816_free(p);
}
BENCHMARK(BM_Interp816Mix);

}  // namespace
