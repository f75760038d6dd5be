// Frame dumps ("--framedump DIR"): for every frame inside a window, the work
// RAM and its CRC-32 (through the runtime's frame-dump hook), and on request
// the presented picture as a BMP and the PPU's video memory, palette and
// main registers. Switches (with the host's prefix): FRAMEDUMP_PIXELS and
// FRAMEDUMP_VIDEO (exactly "1"), FRAMEDUMP_START and FRAMEDUMP_END (the
// inclusive window; decimal, 0x hexadecimal or 0 octal). Files that cannot
// be written are skipped; the game goes on.
#pragma once
#include <cstdint>

struct Ppu;

// Reads the switches (under the game's environment prefix too, when it has
// one), creates the folder (one level) and installs the frame-dump hook;
// prints "framedump: writing to '<folder>' frames <start>..<end>". A folder
// that is too long (over 511 characters) or cannot be made is reported and
// leaves frame dumps off.
void FrameDump_Init(const char* folder, const char* env_prefix);
// Whether frame dumps are on.
bool FrameDump_Active();
// Switches frame dumps off again (the observer and the folder are forgotten).
void FrameDump_Shutdown();

// "<folder>/frame_NNNNNN.json" and "_wram.bin" for frames inside the window.
void framedump_callback(uint32_t frame, uint8_t* wram);
// "<folder>/frame_NNNNNN.bmp": a top-down 32-bit BMP of the presented
// picture, with pixels on, 1..16,384 in each direction and a pitch of at
// least 4 * width bytes.
void FrameDump_Present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height);
// "_vram.bin", "_cgram.bin" and "_ppu.json" with pixels and video on.
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu);
