// Beam timing and master-clock advance. Neutral until the beam lands: only
// what the machine record and the frame entry call.
#pragma once
#include <cstdint>

struct Snes;

// The machine whose beam the PPU's latch and beam hooks read.
void snes_set_latch_snes(Snes* snes);

void snes_latch_position(uint16_t* dot, uint16_t* line);
bool snes_ppu_beam(uint16_t reg, uint16_t* h, uint16_t* v);

void snes_rebase_master_clock(Snes* snes, uint64_t clock);
