// The CPU side of the HD Mode 7 GPU renderer: target sizes under the texture
// limit and the memory budget, the picture and tilemap caches that decide what
// to upload, and the planes of one frame (pixels, cells, palettes, per-line
// metadata, per-row mappings and the CPU coordinate plane).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ppu/hd/hd_frame.h"

// Full-target size of a frame W x L at `scale` (1..64), halved until it fits
// the maximum texture size and the budget; false when even 1 x 1 does not.
bool hd_full_target(uint32_t width, uint32_t lines, uint32_t scale, uint64_t budget, uint32_t max_texture,
                    uint32_t* out_width, uint32_t* out_height);
// The whole target choice: full target or the viewport, then halved for the
// sampling factor. False when refused.
bool hd_target_size(uint32_t width, uint32_t lines, uint32_t scale, uint32_t viewport_width,
                    uint32_t viewport_height, bool visible_samples, uint64_t budget, uint32_t max_texture,
                    uint32_t sampling, uint32_t* out_width, uint32_t* out_height);

// Raster row of output row `row` of `height` rows for `lines` lines at scale
// `scale` with sampling `sampling` (a divisor of the scale).
uint32_t hd_raster_row(uint32_t row, uint32_t lines, uint32_t scale, uint32_t height, uint32_t sampling);

constexpr uint32_t kHdMetadataValues = 24;
constexpr uint32_t kHdTilemapSlots = 16;
constexpr size_t kHdPictureBytes = 65536;

// CPU copies of one frame's planes for W x L and `rows` output rows.
struct HdPlanes {
  uint32_t width, lines, rows;
  uint32_t* native;      // W x L
  uint32_t* overlay;     // W x L
  uint16_t* object;      // 4 per pixel: main cell, cell colour, window mask, native mask
  uint16_t* palette;     // 256 per line
  int32_t* metadata;     // 24 per line
  double* affine;        // 4 per output row: origin u, origin v, du, dv
  float* affine_single;  // 8 per output row, the last 4 zero
  int32_t* coordinates;  // 4 per column, W + 1 columns per output row
};

// Sizes the line planes for W x L and the row planes for `rows`; a plane group
// whose size is unchanged is kept. All or nothing: false leaves no planes.
bool hd_planes_size(HdPlanes* planes, uint32_t width, uint32_t lines, uint32_t rows);
void hd_planes_free(HdPlanes* planes);

// Per output row the frame transform of its raster row (zero for lines
// without an affine mapping), in double and single precision.
void hd_affine_rows(const SnesHdFrame* frame, HdPlanes* planes, uint32_t scale, uint32_t sampling);

// Pixels, cells, palettes and metadata of every line. `picture_layers` and
// `tilemap_layers` give each frame picture's and tilemap's texture layer.
// Replacement rows (null: the lines' own) must hold W pixels each.
struct HdLineInputs {
  const uint16_t* picture_layers;
  const uint16_t* tilemap_layers;
  bool affine_program;
  uint32_t scale;
  const uint32_t* native;
  size_t native_pitch;  // bytes
  const uint32_t* overlay;
  size_t overlay_pitch;
};
void hd_fill_lines(const SnesHdView& view, HdPlanes* planes, const HdLineInputs& in);

// The coordinate plane on the CPU, from the double rows of hd_affine_rows.
void hd_cpu_planes(const SnesHdView& view, HdPlanes* planes, uint32_t scale, uint32_t sampling);

// Pictures and tilemaps kept on the GPU: one slot per texture layer, matched
// by hash and content, stamped with the draw generation that used it.
struct HdCacheSlot {
  uint64_t hash;
  uint64_t stamp;
  uint32_t width, height;  // tilemaps only
  uint8_t* copy;
};
struct HdCaches {
  uint32_t picture_slots;  // source layers
  HdCacheSlot* pictures;
  HdCacheSlot tilemaps[kHdTilemapSlots];
};

bool hd_caches_init(HdCaches* caches, uint32_t picture_slots);
// Frees the copies and forgets every slot.
void hd_caches_free(HdCaches* caches);
// Assigns every frame picture and tilemap a layer for this generation; the
// changed ones (to upload) are flagged. False (and nothing changed) when a
// frame needs more layers than there are or a copy cannot be allocated.
bool hd_caches_match(HdCaches* caches, const SnesHdView& view, uint64_t generation, uint16_t* picture_layers,
                     uint8_t* picture_changed, uint16_t* tilemap_layers, uint8_t* tilemap_changed);
