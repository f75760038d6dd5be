// Widescreen settings carried by every PPU record, and the sprite placement
// operations that the line jobs call.
#pragma once
#include <cstdint>

struct Ppu;

// One piece of an elastic band: picture columns [src_start, src_end) drawn over
// screen columns [dst_start, dst_end).
struct PpuElasticSegment {
  int16_t src_start, src_end;
  int16_t dst_start, dst_end;
};
static_assert(sizeof(PpuElasticSegment) == 8);

// Caller-owned object composed into the sprite line beside the real sprites.
struct PpuExtraObject {
  int32_t x, y;
  uint16_t width, height, pitch;
  uint8_t priority;
  uint8_t color_math;
  int8_t order_slot;
  uint8_t reserved[3];
  uint32_t order;
  const int16_t* pixels;  // bit 15 set: opaque BGR555
};
static_assert(sizeof(PpuExtraObject) == 32);

// Per-layer band settings; cleared as one block whenever the extra space changes.
struct PpuWsBands {
  uint8_t clamp_bits, mirror_bits, repeat_bits;
  uint8_t clamp_start[4], clamp_end[4];
  uint8_t repeat_start[4], repeat_end[4];
  uint8_t stretch_start[4], stretch_end[4];
  uint8_t anchor_start[2][4], anchor_end[2][4], anchor_left[2][4], anchor_right[2][4];
  uint8_t gap_left[4], gap_right[4];
  uint8_t world_start[2][5], world_end[2][5];
  uint16_t world_x_start[2][5], world_x_end[2][5];
  uint8_t world_clip_bits[2];
  uint16_t world_period[2][5];
  uint8_t world_clip_source[2][5];
  uint8_t elastic_start[6][4], elastic_end[6][4], elastic_count[6][4];
  PpuElasticSegment elastic[6][4][8];
  uint8_t inset_left[4], inset_right[4];
  uint8_t window_expand_layers, window_expand_windows;
};

struct PpuWidescreenConfig {
  uint16_t left_space, right_space;
  uint16_t extra;  // per side, at most 272
  uint8_t margin;
  uint8_t view_anchor;
  uint16_t left_extent, right_extent;
  uint8_t hud_flags;  // bit 7 HUD always visible, bits 0-6 BG3 HUD split line
  uint8_t hud_left, hud_right;
  uint8_t hud_oam1_first, hud_oam1_count;
  uint8_t hud_oam_line_limit;
  uint8_t hud_oam2_first, hud_oam2_count;
  uint8_t bg3_widen_line;
  uint8_t layer_mask;
  uint8_t mode2_capture;
  uint8_t layer_capture[224][256];
  uint8_t bg1_palette_capture[224][256];
  PpuWsBands bands;
  uint8_t left_hints_on, left_hints[16];
  uint8_t right_hints_on, right_hints[16];
  uint8_t full_x_on;
  int16_t full_x[128];
  uint8_t full_x_valid[16];
};

// Per-frame motion history of the 128 sprites; part of the rollback residue.
struct PpuWsOamHistory {
  uint8_t on;
  uint16_t last_line;  // 0xFFFF: first use
  int16_t last_x[128];
  uint32_t last_identity[128];
  uint8_t seen[16];
  uint8_t motion[128];
};

// Called by the line jobs for every line they run; acts once per frame.
void PpuUpdateWidescreenOamHistory(Ppu* ppu, int line);
