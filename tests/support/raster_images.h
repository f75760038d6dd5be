// Images whose picture depends on the beam: colours and tables changed while
// the picture is drawn. The runner's tests check their rows; the game's
// program must show exactly what the runner shows.
#pragma once
#include <cstdint>
#include <vector>

#include "support/rom_builder.h"

// Code at $00:8000 for native mode, 8-bit registers, stack at $1FFF, NMI and
// IRQs off, the screen forced blank with colour 0 black.
Asm raster_image_prologue();

// An H+V IRQ at line 40, dot 60, then an H-IRQ every line writes the next
// colour 0 until line 201 puts black back; the NMI arms it again.
std::vector<uint8_t> raster_image_hirq_bars();

// HDMA channel 0 writes colour 0 on every line: black for the table's first
// 100 lines, then a new colour every line.
std::vector<uint8_t> raster_image_hdma_gradient();

// Hi-colour: BG1 (mode 0) shows tiles of colours 1-3 in stripes; an H-IRQ
// at dot 10 of lines 8, 16, ... 216 rewrites those three colours, so each of
// the 28 tile rows has its own palette.
std::vector<uint8_t> raster_image_hicolour_tiles();
