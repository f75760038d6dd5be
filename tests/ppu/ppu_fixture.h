// A machine's worth of PPU context: one main PPU on a bare machine record and a
// beam hook whose answer each test sets.
#pragma once
#include <gtest/gtest.h>

#include "ppu/ppu.h"
#include "runtime/machine/snes.h"

struct BeamAnswer {
  bool known = true;
  uint16_t h = 0;
  uint16_t line = 0;
};
inline BeamAnswer g_test_beam;

inline bool test_beam_hook(uint16_t, uint16_t* h, uint16_t* line) {
  if (!g_test_beam.known) return false;
  *h = g_test_beam.h;
  *line = g_test_beam.line;
  return true;
}

class PpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snes = Snes{};
    ppu = ppu_init();
    ASSERT_NE(ppu, nullptr);
    snes.ppu = ppu;
    snes.ppu_beam_enabled = 1;
    snes.wrio_latch = 1;
    g_snes = &snes;
    ppu_reset(ppu);
    g_test_beam = BeamAnswer{};
    g_ppu_beam_hook = nullptr;
    g_ppu_latch_position_hook = nullptr;
    g_ppu_wlog_src = 0;
  }
  void TearDown() override {
    g_snes = nullptr;
    g_ppu_beam_hook = nullptr;
    g_ppu_latch_position_hook = nullptr;
    g_ppu_wlog_src = 0;
    ppu_setGuestScope(0);
    ppu_free(ppu);
  }
  void w(uint8_t adr, uint8_t v) { ppu_write(ppu, adr, v); }
  uint8_t r(uint8_t adr) { return ppu_read(ppu, adr); }
  // Active display on line `line`, as the beam reports it.
  void beam_at(uint16_t line, uint16_t h = 500) {
    g_ppu_beam_hook = test_beam_hook;
    g_test_beam = BeamAnswer{true, h, line};
  }

  Snes snes{};
  Ppu* ppu = nullptr;
};
