// The built-in hi-res composition: a frame with hi-res lines at twice its
// width, from the PPU's frame and its hi-res companion surface.
#pragma once
#include <cstdint>

// What `compose_hires` and the built-in composition read.
struct SnesHostHiresSources {
  const uint32_t* main;
  const uint32_t* companion;
  const uint8_t* line_flags;  // screen line n at index n % 240
  int32_t main_pitch, companion_pitch;  // bytes
  int32_t source_width, height;
};

// Each source pixel becomes two: the companion pixel on flagged lines (else
// the main one), then the main one. 0 when the surfaces do not allow it.
int host_compose_hires(uint32_t* destination, int pitch, const SnesHostHiresSources* sources, int width, int height);
