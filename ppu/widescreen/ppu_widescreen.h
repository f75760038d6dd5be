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

constexpr int kPpuWsMaxExtra = 272;
constexpr int kPpuWsMaxSide = 544;

// "VARLUNE_WS_EXTRA", read once: -1 when unset or empty, else its value capped at 272.
int PpuWsExtraOverride();

// Extra space: both sides get `extra` (at most 272); the band settings are
// cleared, the view anchor and the full-X overrides turned off. The centred
// form renders the margins while showing none of them.
void PpuSetExtraSpace(Ppu* ppu, uint16_t extra);
void PpuSetExtraSpaceCentered(Ppu* ppu, uint16_t extra);
// Shown margins per side within the budget; with the view anchor the budget may
// be split unevenly.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int margin);
void PpuSetWidescreenViewAnchor(Ppu* ppu, int anchor);

// HUD: the BG3 split line and the screen thresholds outside which HUD parts
// stand against the edges; HUD sprites by line and OAM range.
void PpuSetWidescreenHudSplit(Ppu* ppu, uint8_t line, uint8_t left, uint8_t right);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on);
void PpuSetWsHudOamBand(Ppu* ppu, uint8_t limit, uint8_t left, uint8_t right);
void PpuSetWsHudOamShift(Ppu* ppu, uint8_t count);
int PpuSetWsHudOamShiftRange(Ppu* ppu, uint8_t first, uint8_t count);
int PpuSetWsHudOamShiftRange2(Ppu* ppu, uint8_t first, uint8_t count);

void PpuSetWidescreenBg3Widen(Ppu* ppu, uint8_t line);
void PpuSetWidescreenLayerMask(Ppu* ppu, int mask);
// 0 -> capture BG1, 1 -> BG2, anything else off; returns the stored selector.
int PpuSetMode2LayerCapture(Ppu* ppu, int which);
uint8_t* PpuGetMode2LayerCapture(Ppu* ppu);  // 224 rows of 256, null while off
uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu);    // 224 rows of 256

// Per-layer margin fills (bit n = BG n+1) and line bands [start, end).
void PpuSetWidescreenLayerClamp(Ppu* ppu, uint8_t bits);
void PpuSetWidescreenLayerMirror(Ppu* ppu, uint8_t bits);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, uint8_t bits);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, int layers, int windows);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, uint8_t start, uint8_t end);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, uint8_t start, uint8_t end);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, uint8_t start, uint8_t end);
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, uint8_t left_x,
                                     uint8_t right_x);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, uint8_t left_x,
                                         uint8_t right_x);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, uint8_t left, uint8_t right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, uint8_t left, uint8_t right);

// World bands: a layer's margins follow a range of the game world (X in world
// pixels) instead of the tilemap; layer 4 (objects) takes clip bands only.
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, uint16_t x_start,
                                          uint16_t x_end);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end,
                                              uint16_t x_start, uint16_t x_end);
void PpuSetWidescreenLayerWorldClipBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, int source,
                                        uint16_t x_start, uint16_t x_end);
void PpuSetWidescreenLayerWorldClipBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, int source,
                                            uint16_t x_start, uint16_t x_end);
void PpuSetWidescreenLayerWorldRepeatBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, uint16_t x_start,
                                          uint16_t x_end, uint16_t period);
void PpuSetWidescreenLayerWorldRepeatBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end,
                                              uint16_t x_start, uint16_t x_end, uint16_t period);

// Elastic bands: the 256 columns spread over the widened line piece by piece.
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, uint8_t start, uint8_t end,
                                      const PpuElasticSegment* segments, int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end,
                                          const PpuElasticSegment* segments, int count);
int PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, uint16_t a,
                                              uint16_t b, uint16_t c, uint16_t d);

// Sprites in the margins.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* bits);   // 16 bytes, null turns them off
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* bits);  // 16 bytes, null turns them off
void PpuWsSetOamFullX(Ppu* ppu, int index, int16_t x);
void PpuWsEnableOamFullX(Ppu* ppu, int on);
void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, uint32_t count);

// Called by the line jobs for every line they run; acts once per frame.
void PpuUpdateWidescreenOamHistory(Ppu* ppu, int line);
