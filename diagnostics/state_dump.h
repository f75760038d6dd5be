// The machine-state dump an input script's "dump" line asks for: one set of
// files named folder/name + suffix (name + suffix with an empty folder): the
// frame picture (".fb.bgrx", ".fb.bmp"), every memory (".wram.bin",
// ".vram.bin", ".cgram.bin", ".oam.bin", ".sram.bin"), the PPU and DMA
// registers (".regs.json"), the frame's PPU writes and DMA transfers
// (".ppuw.tsv", ".dma.tsv"), the Super FX jobs (".gsu.tsv"), the APU port
// events (".apu.tsv") and a summary (".info.json"). A file that cannot be
// opened prints "state_dump: cannot open '<path>'" and the dump goes on.
#pragma once
#include <cstddef>
#include <cstdint>

// 0, or -1 when a memory file or ".fb.bgrx" was not written whole, a buffer
// could not be allocated, or ".fb.bmp" or ".apu.tsv" failed. `fb` rows are
// `pitch` bytes apart; 256 pixels are taken from column `first_column`; no
// frame files without a buffer or with a height of 0 or less.
int snes_state_dump(const char* folder, const char* name, const uint32_t* fb, int pitch, int first_column,
                    int fb_height, uint32_t frame);

// One file of the dump (mode "wb"); 0 or -1.
int write_blob(const char* folder, const char* name, const char* suffix, const void* data, size_t size);
