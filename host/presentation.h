// Frame presentation state that start-up sets and the presentation reads.
#pragma once
#include <cstdint>

// Widescreen columns on each side of the native 256 and whether there are any.
extern int g_ws_extra;
extern bool g_ws_active;
// PPU draw flags: 1 the span renderer, plus 8 without sprite limits.
extern int g_ppu_render_flags;

// What the presentation produced over the run, reported at exit.
struct HostFrameOutputs {
  uint64_t enhanced_fields_produced;
  uint64_t enhanced_compositions;
  uint64_t game_compositions;
  uint64_t ppu_compositions;
  uint64_t external_compositions;
  uint64_t hires_compositions;
};
HostFrameOutputs host_frame_outputs();
