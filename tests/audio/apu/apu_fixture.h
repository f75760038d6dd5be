// An APU after reset with helpers to place SPC700 code in RAM and run it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "audio/apu/apu.h"
#include "audio/apu/spc.h"

class ApuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
    spc = apu->spc;
  }
  void TearDown() override { apu_free(apu); }

  // Copies `code` to `at` and starts the SPC700 there at an instruction boundary.
  void load(uint16_t at, std::initializer_list<uint8_t> code) {
    uint16_t a = at;
    for (uint8_t b : code) apu->ram[a++] = b;
    spc->pc = at;
    apu->cpu_cycles_left = 0;
  }

  // Runs whole instructions through the APU, one cycle at a time; returns the
  // cycles they took.
  uint64_t run_instructions(int n) {
    const uint64_t start = apu->spc_cycles;
    for (int i = 0; i < n; ++i) {
      do apu_cycle(apu);
      while (apu->cpu_cycles_left);
    }
    return apu->spc_cycles - start;
  }

  Apu* apu = nullptr;
  Spc* spc = nullptr;
};
