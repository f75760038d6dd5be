// Frame presentation: binds the PPU's output frame before a drawn frame,
// captures the frame after the guest ran, and presents it through the active
// renderer (the PPU's picture, the game's own drawing, an enhanced field or a
// hi-res composition), with frame blending, screenshots and the presentation log.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/render/hires_compose.h"

struct SnesHdFrame;

// Widescreen columns on each side of the native 256 and whether there are any.
extern int g_ws_extra;
extern bool g_ws_active;
// PPU draw flags: 1 the span renderer, plus 8 without sprite limits.
extern int g_ppu_render_flags;
// The PPU's output frame (0x00RRGGBB) and its pitch in bytes.
extern uint32_t* g_my_pixels;
extern int g_my_pixels_pitch;
// Interpolation factor of the picture being presented, and 2 while it is a
// hi-res picture of twice the native width.
extern double g_present_alpha;
extern int g_present_horizontal_scale;
// The last composition came from the game rather than the PPU.
extern bool g_custom_frame;
extern bool g_enhanced_field_valid;

// Enhanced-field request handed to the game info's present callback.
struct RtlPresentSurface {
  uint32_t* pixels;
  uint64_t pitch;  // bytes
  int32_t width, height;
  int32_t render_flags;
  int16_t extra;  // columns per side
  int32_t version;  // 1
};

// A picture the game's `present` hook fills.
struct SnesHostSurface {
  uint32_t* pixels;
  uint64_t pitch;  // bytes
  int32_t width, height;
};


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

// Frame size, widescreen columns and the PPU's bindings for the next frame.
void PreparePpuFrame();
// Draws the frame that just ran into the output frame (and the enhanced field).
void CaptureSimulationFrame(uint32_t frame);
// Run-ahead's capture: a visible frame is captured, a hidden one only drawn
// without pixels.
void RunaheadCapture(uint32_t* frames, int visible);
// Hands the frame to the save-state menu and rewind.
void NoteStateFrame();
// The picture at native width for a save-state thumbnail; 0 when it does not fit.
int ComposeStateThumbnail(uint32_t* destination, size_t capacity, int* width, int* height);
// One presentation through the active renderer.
void DrawPpuFrameWithPerf();
// The picture into `destination`: hi-res, enhanced field, the game's drawing or the PPU's.
void RtlDrawPpuFrame(uint32_t* destination, int pitch);
// The hi-res picture at twice the width; 0 when the surfaces do not allow it.
int ComposeHiresFrame(uint32_t* destination, int pitch);
// Binary PPM of a picture; breadcrumbs say what happened when `announce` is set
// (an unopenable file always says so); false when it was not written.
bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame,
              bool announce);
// [Graphics] FrameBlend (unless the game forbids it): the blender is made on
// first need, and reset with the held-frame marker.
void FrameBlendConfigure();
// After a reset or a state load: the next picture is not blended.
void host_frame_blend_reset();
void host_frame_blend_shutdown();
// The on-screen display's pictures blended into a picture, scaled down by `divisor`.
void ComposeOsd(uint32_t* pixels, int pitch, int width, int height, int divisor);
// The HD on-screen-display layer for this presentation: active with
// Mode7Enabled and no frame blending when the HD frame is width x height
// (rows start from its lines' overlays) or, without a frame, when the game
// draws HD surfaces itself (rows start cleared).
void PrepareHdOsd(const SnesHdFrame* frame, int width, int height);
// `image` scaled (nearest) into (x, y, width, height) of the layer, clipped,
// blended by its alpha over the layer's premultiplied pixels.
void HdOsdRect(uint32_t* layer, const uint32_t* image, int image_width, int image_height, int x, int y, int width,
               int height, int layer_width, int layer_height);
// The HD layer of this presentation with its size; null while none is active.
const uint32_t* host_hd_osd(int* width, int* height);
// After a state load or reset: the captured HD frames lead nowhere.
void host_hd_capture_reset();
// Shutdown: the HD capture and the on-screen-display layer.
void host_hd_shutdown();
// The last presented picture (packed rows) kept for frozen presentations; null when none.
const uint32_t* host_presentation_kept(int* width, int* height);
// Shutdown: frees the buffers and resets the horizontal scale.
void host_presentation_shutdown();
