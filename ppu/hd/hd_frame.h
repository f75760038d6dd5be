// HD Mode 7 frame records: one record per visible line, the distinct VRAM
// pictures the lines refer to and optional replacement tilemaps. The records
// are read as they are by the GPU renderer, so their layout is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSnesHdMaxWidth = 1024;
constexpr uint32_t kSnesHdMaxLines = 512;
constexpr uint32_t kSnesHdMaxPictures = 512;
constexpr uint32_t kSnesHdMaxTilemaps = 16;
constexpr uint32_t kSnesHdMaxSampling = 4;

// Line kinds.
enum : uint8_t {
  kSnesHdUnset = 0,
  kSnesHdPlain = 1,     // the native pixels only
  kSnesHdFixed = 2,     // fixed-point transform
  kSnesHdExplicit = 3,  // explicit transform and its change across the line
  kSnesHdMode7 = 4,     // Mode 7 registers
};

struct SnesHdLine {
  uint32_t native[1024];   // 0x00RRGGBB from the record's first column
  uint32_t overlay[1024];  // premultiplied, alpha in bits 24-31 (0 = none)
  uint16_t cells[1024];    // sprite line cell per column
  uint16_t colours[1024];  // BGR555 per column for object cells
  uint16_t cgram[256];
  // Bit 0 BG1 main, 1 BG1 sub, 2 objects main, 3 objects sub, 4 inside the
  // colour window, 5 BG2 main, 6 BG2 sub (EXTBG).
  uint8_t masks[1024];
  uint8_t native_mask[1024];  // non-zero: the column shows the native pixel
  int32_t fixed[6];           // s0, t0, ds/dx, dt/dx, ds/dy, dt/dy in texels x 256
  int16_t x_origin;           // screen X of column 0
  int16_t left_edge, right_edge;  // [left, right) covered by the Mode 7 layer
  uint16_t picture;
  uint16_t fixed_colour;  // BGR555
  uint8_t kind;
  uint8_t m7sel;
  uint8_t brightness;
  uint8_t cgwsel, cgadsub;
  uint8_t reserved0;
  // Kind 3: s0, t0, ds/dx, dt/dx at the line's top (texels x 256), then their
  // change across the line.
  double explicit_transform[8];
  double registers[8];  // kind 4: M7A, M7B, M7C, M7D, M7X, M7Y, M7HOFS, M7VOFS
  double fit[8];        // M7A..M7D: intercepts (or constants), then slopes
  uint16_t line;
  int16_t group_key;  // lines with different keys are never blended or fitted together
  uint8_t fit_bits;   // bit i: register i (M7A..M7D) follows the fit
  uint8_t mode_bits;  // bit 0 direct colour, bit 1 EXTBG
  uint8_t reserved1[2];
  uint32_t tilemap_x, tilemap_y;  // added to texel coordinates before the tilemap lookup
  uint16_t tilemap;               // index + 1, 0 = the VRAM tilemap
  uint8_t reserved2[6];
};
static_assert(sizeof(SnesHdLine) == 15104);
static_assert(offsetof(SnesHdLine, overlay) == 4096);
static_assert(offsetof(SnesHdLine, cells) == 8192);
static_assert(offsetof(SnesHdLine, colours) == 10240);
static_assert(offsetof(SnesHdLine, cgram) == 12288);
static_assert(offsetof(SnesHdLine, masks) == 12800);
static_assert(offsetof(SnesHdLine, native_mask) == 13824);
static_assert(offsetof(SnesHdLine, fixed) == 14848);
static_assert(offsetof(SnesHdLine, x_origin) == 14872);
static_assert(offsetof(SnesHdLine, picture) == 14878);
static_assert(offsetof(SnesHdLine, kind) == 14882);
static_assert(offsetof(SnesHdLine, reserved0) == 14887);
static_assert(offsetof(SnesHdLine, explicit_transform) == 14888);
static_assert(offsetof(SnesHdLine, registers) == 14952);
static_assert(offsetof(SnesHdLine, fit) == 15016);
static_assert(offsetof(SnesHdLine, line) == 15080);
static_assert(offsetof(SnesHdLine, fit_bits) == 15084);
static_assert(offsetof(SnesHdLine, tilemap_x) == 15088);
static_assert(offsetof(SnesHdLine, tilemap) == 15096);

struct SnesHdPicture {
  uint64_t hash;
  uint16_t vram[0x8000];
};
static_assert(sizeof(SnesHdPicture) == 65544);

struct SnesHdTilemap {
  uint64_t hash;
  uint32_t width, height;          // powers of two, at most 1,024 x 512
  uint8_t tiles[1024 * 512];       // width x height tile numbers, row by row
};
static_assert(sizeof(SnesHdTilemap) == 524304);

struct SnesHdFrame {
  uint32_t width;
  uint32_t line_count;
  uint32_t picture_count;
  uint32_t sampling;
  uint8_t sealed;
  uint8_t failed;
  SnesHdLine* lines;
  SnesHdPicture* pictures[kSnesHdMaxPictures];
  uint32_t tilemap_count;
  SnesHdTilemap* tilemaps[kSnesHdMaxTilemaps];
  // Picture reuse by the capture: the VRAM and its change count behind the last picture.
  const uint16_t* last_source;
  uint32_t last_change_count;
  uint32_t last_picture;
};
static_assert(sizeof(SnesHdFrame) == 4280);
static_assert(offsetof(SnesHdFrame, lines) == 24);
static_assert(offsetof(SnesHdFrame, pictures) == 32);
static_assert(offsetof(SnesHdFrame, tilemap_count) == 4128);
static_assert(offsetof(SnesHdFrame, tilemaps) == 4136);
static_assert(offsetof(SnesHdFrame, last_source) == 4264);

struct SnesHdView {
  uint32_t width;
  uint32_t line_count;
  uint32_t picture_count;
  uint32_t zero0;
  const SnesHdLine* lines;
  const SnesHdPicture* const* pictures;
  uint64_t total_bytes;
  uint32_t tilemap_count;
  uint32_t zero1;
  const SnesHdTilemap* const* tilemaps;
  uint32_t sampling;
  uint32_t zero2;
};
static_assert(sizeof(SnesHdView) == 64);
static_assert(offsetof(SnesHdView, lines) == 16);
static_assert(offsetof(SnesHdView, total_bytes) == 32);
static_assert(offsetof(SnesHdView, tilemaps) == 48);
static_assert(offsetof(SnesHdView, sampling) == 56);

// Texture position and its change along a line, in texels x 256. The frame
// transform fills the first four values (s0 and t0 at screen x = 0, adjusted
// to the pixel centre); the Mode 7 transform of the capture fills all six (in
// texels) and the M7SEL byte.
struct SnesHdLineTransform {
  double s0, t0;
  double ds_dx, dt_dx;
  double ds_dy, dt_dy;
  uint8_t m7sel;
  uint8_t zero[7];
};
static_assert(sizeof(SnesHdLineTransform) == 56);

// Null unless 1 <= lines <= 512 and 1 <= width <= 1,024; sampling 1.
SnesHdFrame* SnesHdFrameCreate(uint32_t width, uint32_t lines);
// Frees the frame and everything it holds; null is accepted.
void SnesHdFrameDestroy(SnesHdFrame* frame);
bool SnesHdFrameSetSampling(SnesHdFrame* frame, uint32_t n);

// Index of an equal picture or a new one; -1 on refusal. A 513th picture or a
// failed allocation marks the frame failed.
int SnesHdFrameAddPicture(SnesHdFrame* frame, const uint16_t* vram);
// Power-of-two sizes up to 1,024 x 512; at most 16 per frame (a refusal never
// marks the frame failed).
int SnesHdFrameAddTilemap(SnesHdFrame* frame, const uint8_t* tiles, uint32_t width, uint32_t height);

// Validates and copies one record; its fit bits are cleared.
bool SnesHdFrameSetLine(SnesHdFrame* frame, uint32_t index, const SnesHdLine* record);
// Needs every record set; fits runs of Mode 7 lines and seals the frame.
bool SnesHdFrameSeal(SnesHdFrame* frame);
// Transform of a kind-3 or kind-4 line at position x (0 <= x < 1) inside the line.
bool SnesHdFrameTransform(const SnesHdFrame* frame, uint32_t index, double x, SnesHdLineTransform* out);
bool SnesHdFrameView(const SnesHdFrame* frame, SnesHdView* out);

// Copies record `source_index` of a sealed frame, starting at its column
// `first_column`, into an open frame.
bool SnesHdFrameCopyLine(SnesHdFrame* frame, uint32_t index, const SnesHdFrame* source, uint32_t source_index,
                         uint32_t first_column);
// Copies every record of a sealed frame of the same width from line `first_line` on.
bool SnesHdFrameCopyRows(SnesHdFrame* frame, uint32_t first_line, const SnesHdFrame* source);
// Width pixels of each row into every record's overlay or native pixels.
bool SnesHdFrameSetOverlay(SnesHdFrame* frame, const uint32_t* pixels, uint32_t pitch);
bool SnesHdFrameSetNative(SnesHdFrame* frame, const uint32_t* pixels, uint32_t pitch, const uint8_t* mask,
                          uint32_t mask_pitch);

// Screen offset clip of the Mode 7 registers: the low 10 bits, less 1,024 when
// bit 13 of the difference is set.
inline int64_t SnesHdClip(int64_t difference) {
  return (difference & 0x3FF) - ((difference & 0x2000) ? 1024 : 0);
}
