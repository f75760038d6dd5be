// Hands a finished frame to the host's output surface, and writes the BMP
// frame dumps that the VARLUNE_FRAME_BMP switches ask for.
#pragma once
#include <cstdint>

// Copies `height` rows of `width` pixels (0x00RRGGBB, rows packed at exactly
// `width` x 4 bytes) from `source` to `destination`, whose rows are `pitch`
// bytes apart, then writes the dumps. The result means nothing to callers.
int RtlWidescreenPresent(void* destination, int pitch, const uint32_t* source, int width, int height);
