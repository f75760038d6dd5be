// A machine for register and beam tests, built and reset as the runtime does,
// with its clock and the CPU's clock under the test's control.
#pragma once
#include <vector>

#include "runtime/machine/beam.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/snes.h"

struct SnesFixture {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize);
  Snes* s = nullptr;

  SnesFixture() {
    s = snes_init(wram.data());
    snes_reset(s, true);
    g_snes = s;
    g_cpu.master_clock = 0;
  }
  ~SnesFixture() {
    snes_set_latch_snes(nullptr);
    snes_free(s);
  }

  // Places the beam at (h, v) with the machine's and the CPU's clock at `clock`.
  void place(uint16_t h, uint16_t v, uint64_t clock, uint8_t odd = 0) {
    s->beam_h = h;
    s->beam_v = v;
    s->odd_field = odd;
    s->in_vblank = v >= kVblankLine;
    s->master_clock = clock;
    g_cpu.master_clock = clock;
  }

  // The CPU's clock, which register accesses take as "now".
  void set_cpu_clock(uint64_t clock) { g_cpu.master_clock = clock; }
};
