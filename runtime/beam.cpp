#include "runtime/beam.h"

#include "runtime/snes.h"

static Snes* s_latch_snes = nullptr;

void snes_set_latch_snes(Snes* snes) { s_latch_snes = snes; }

void snes_latch_position(uint16_t* dot, uint16_t* line) {
  if (dot) *dot = 0;
  if (line) *line = 0;
}

bool snes_ppu_beam(uint16_t reg, uint16_t* h, uint16_t* v) { return false; }

void snes_rebase_master_clock(Snes* snes, uint64_t clock) {
  if (snes) snes->master_clock = clock;
}
