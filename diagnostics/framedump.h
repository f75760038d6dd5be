// Frame observer: set by the frame dumper, told of every frame after it ran.
#pragma once
#include <cstdint>

using FrameDumpCallback = void (*)(uint32_t frame, uint8_t* wram);
// Null when frame dumps are off.
extern FrameDumpCallback g_framedump_callback;
