// HD Mode 7 on the GPU: a sealed HD frame redrawn at a multiple of the native
// resolution, its Mode 7 layer sampled again at sub-pixel positions and
// composed with the other layers as the PPU composed the line, optionally
// supersampled. Needs a current OpenGL 3.3 context; every operation leaves
// the GL state it touches as it found it.
#pragma once
#include <cstddef>
#include <cstdint>

struct SnesHdFrame;
struct SnesHdGpu;

struct SnesHdGpuStats {
  uint64_t draws;
  uint64_t upload_bytes;  // by the last draw
  uint64_t upload_time;   // nanoseconds, of the draw `timing_draw`
  uint64_t draw_time;
  uint32_t raster_width, raster_height;
  uint32_t output_width, output_height;
  uint64_t resident_bytes;
  uint64_t target_bytes;
  uint8_t timers_available;
  uint64_t timing_draw;  // from 1; 0 while no timing arrived
};

// What SnesHdGpuRender produced.
struct SnesHdGpuResult {
  uint32_t texture;
  uint32_t width, height;
  uint8_t visible_samples;
  uint8_t zero[3];
};

constexpr uint64_t kSnesHdGpuBudget = 134217728;

// Null when the context cannot run the renderer; prints what it found.
SnesHdGpu* SnesHdGpuCreate();
void SnesHdGpuDestroy(SnesHdGpu* gpu);
// Forgets the pictures and tilemaps kept on the GPU.
void SnesHdGpuReset(SnesHdGpu* gpu);
bool SnesHdGpuSupportsAffine(const SnesHdGpu* gpu);
// The affine program works in double precision.
bool SnesHdGpuAffineExact(const SnesHdGpu* gpu);
// The full-target size SnesHdGpuRender would choose before sampling; false for
// a width outside 1..1,024, lines outside 1..512, a scale outside 1..64, a
// budget below 4 or a size that fits nowhere.
bool SnesHdGpuAdmit(const SnesHdGpu* gpu, uint32_t width, uint32_t lines, uint32_t scale, uint64_t budget,
                    uint32_t* out_width, uint32_t* out_height);
// Renders the frame into the renderer's result texture, at the full target
// (scale x frame size, halved to fit) or, with `visible_samples`, at the
// viewport size. Native and overlay pixels, when given, replace the lines'
// own (rows of at least frame width x 4 bytes).
bool SnesHdGpuRender(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t viewport_width,
                     uint32_t viewport_height, bool visible_samples, uint64_t budget, const uint32_t* native,
                     size_t native_pitch, const uint32_t* overlay, size_t overlay_pitch, SnesHdGpuResult* result);
// Draws into the bound draw framebuffer at width x height.
bool SnesHdGpuDraw(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t width, uint32_t height);
bool SnesHdGpuDrawLayers(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t width,
                         uint32_t height, const uint32_t* native, size_t native_pitch, const uint32_t* overlay,
                         size_t overlay_pitch);
// Collects finished timings (waiting for them with `wait`) and copies the statistics.
bool SnesHdGpuReadStats(SnesHdGpu* gpu, bool wait, SnesHdGpuStats* stats);

// The GL state every operation saves and puts back.
struct HdGlState {
  int program, vertex_array, active_texture;
  int viewport[4], scissor_box[4];
  uint8_t colour_mask[4];
  int unpack_alignment, unpack_row_length, unpack_buffer, draw_framebuffer;
  uint8_t blend, depth_test, cull_face, scissor_test, srgb;
  int texture_2d[9], texture_array[9];
};
void hd_save(HdGlState* state);
void hd_restore(const HdGlState& state);

// Tests: the renderer as if no affine program had built.
void hd_gpu_drop_affine_for_test(SnesHdGpu* gpu);
// Tests: the next draw ends with a GL error.
void hd_gpu_inject_error_for_test(SnesHdGpu* gpu);
