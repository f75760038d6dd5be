// Widescreen bands resolved per layer and line: which layers reach into the
// margins, world bands and their clip bounds, and the merges that bring a
// layer drawn over its 256 columns into the widened line.
#pragma once
#include <cstdint>

#include "ppu/render/ppu_window.h"

struct Ppu;

// Whether a layer (0-3 BG1-BG4, 4 objects) has world margins on `line`; the
// BG3 widen rule can be left out.
bool PpuWsLayerHasMargins(const Ppu* ppu, int layer, int line, bool bg3_rule = true);
// First elastic slot (0..5) of a BG layer with segments holding `line`, or -1.
int PpuWsElasticSlotAt(const Ppu* ppu, int layer, int line);
// First anchor slot (0..1) of a BG layer holding `line` with 0 < left X < right X, or -1.
int PpuWsAnchorSlotAt(const Ppu* ppu, int layer, int line);

// World band slot (0 or 1) of layer 0..4 that applies on `line`, or -1.
int PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int line);
// True when a world clip band limits the layer on `line`; [left, right) is the
// screen-X interval it may cover.
bool PpuWorldClipBounds(const Ppu* ppu, int layer, int line, int32_t* left, int32_t* right);

// Merges (larger cell wins) take line buffers indexed 544 + x; `scratch` holds
// the layer drawn over its picture columns.
void PpuMergeWorldBoundedBackground(const Ppu* ppu, uint16_t* line_buf, const uint16_t* scratch, int world_x_start,
                                    int world_x_end, int scroll, bool clip, int period);
// The layer's elastic slot spread over the side spaces.
void PpuWsMergeElastic(const Ppu* ppu, int layer, int slot, uint16_t* line_buf, const uint16_t* scratch);
// The 256 columns stretched over the whole rendered line.
void PpuWsMergeStretch(const Ppu* ppu, uint16_t* line_buf, const uint16_t* scratch);
// Columns 0..255 copied, then the margins mirrored at the screen edges or
// repeated with period 256; over the render extents or the side spaces.
void PpuWsMergeMirrorRepeat(const Ppu* ppu, uint16_t* line_buf, const uint16_t* scratch, bool repeat,
                            bool render_extents);

// Run-list edits; `offsets` holds each run's source offset (source column =
// screen x + offset).
// Splits the runs at the picture's edges and moves the margin runs' sources
// outwards by the layer's margin gaps.
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuRunList* runs, int16_t* offsets);
// Replaces a single run outside any window with the five runs of the layer's
// anchor band on `line`; true when it did.
bool PpuApplyLayerAnchorBand(const Ppu* ppu, int layer, int line, PpuRunList* runs, int16_t* offsets);
// The BG3 HUD split on a HUD row: the picture's left and right HUD parts stand
// against the edges of the rendered line; true when it replaced the runs.
bool PpuWsApplyBg3HudSplit(const Ppu* ppu, int line, PpuRunList* runs, int16_t* offsets);
// Whether `line` is a HUD row (BG3 split) or a HUD sprite line, with HUD always
// visible and extra space; and the first BG layer anchored on `line` (-1: none).
bool PpuWsHudRow(const Ppu* ppu, int line);
bool PpuWsHudSpriteLine(const Ppu* ppu, int line);
int PpuWsAnchorLayer(const Ppu* ppu, int line);
