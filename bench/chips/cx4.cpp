// One emulated second of a busy Cx4 (20,000,000 chip clocks): a loop of ALU
// work, multiplies, data-ROM reads, data-RAM moves and ROM bus reads waited
// on, brought up to the master clock by one sync per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "chips/cx4/cx4.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;

const uint16_t kProgram[] = {
    0x6260,  // MAR = GPR0
    0x612E,  // bus read of MAR into MDR, in the background
    0x8401,  // A = A + 1
    0x9860,  // MUL = A x GPR0
    0x7000,  // ROM register = data ROM[A]
    0xA960,  // A = A<<1 XOR GPR0
    0xA960,  // ...
    0x6001,  // A = MUL high
    0x1C00,  // WAIT for the bus read
    0xE10C,  // RAM register = MDR
    0xE868,  // data RAM[A] = RAM register byte 0
    0x6C10,  // RAM register byte 0 = data RAM[$10 + DPR]
    0x8260,  // A = A<<8 + GPR0
    0xB5FF,  // A = A<<1 AND $FF
    0xC404,  // A = A >> 4
    0x4000,  // MAR += 1
    0xE062,  // GPR2 = A
    0x8061,  // A = A + GPR1
    0x2400,  // SKIP when V clear
    0x0000,
    0x0800,  // JMP 0
};

struct BusyCx4 {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x20000);
  Cx4* cx4 = nullptr;

  BusyCx4() {
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + (i >> 9));
    for (size_t i = 0; i < sizeof(kProgram) / sizeof(kProgram[0]); ++i) {
      rom[2 * i] = uint8_t(kProgram[i]);
      rom[2 * i + 1] = uint8_t(kProgram[i] >> 8);
    }
    cx4 = cx4_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
    cx4_load_firmware(cx4, nullptr);
    auto w = [&](uint16_t address, uint8_t value) { cx4_write(cx4, address, value); };
    w(0x7F49, 0x00);  // program at $00:8000
    w(0x7F4A, 0x80);
    w(0x7F4B, 0x00);
    w(0x7F4D, 0);
    w(0x7F4E, 0);
    w(0x7F50, 0x23);  // ROM wait 2, RAM wait 3
    w(0x7F80, 0x00);  // GPR0 = $01A000: ROM
    w(0x7F81, 0xA0);
    w(0x7F82, 0x01);
    w(0x7F83, 0x35);  // GPR1
    w(0x7F4F, 0);
  }
  ~BusyCx4() { cx4_destroy(cx4); }
};

void BM_Cx4OneSecondBusyProgram(benchmark::State& state) {
  BusyCx4 busy;
  uint64_t now = 0;
  const uint64_t before = cx4_instructions_executed(busy.cx4);
  for (auto _ : state) {
    now += kMasterHz;
    cx4_sync(busy.cx4, now);
  }
  const double instructions = double(cx4_instructions_executed(busy.cx4) - before);
  state.counters["insns_per_second"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  state.counters["insns_per_emulated_second"] = instructions / double(state.iterations());
  if (cx4_irq_pending(busy.cx4)) state.SkipWithError("the program halted");
}
BENCHMARK(BM_Cx4OneSecondBusyProgram)->Unit(benchmark::kMillisecond);

}  // namespace
