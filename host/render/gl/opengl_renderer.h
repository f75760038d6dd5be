// The OpenGL 3.3 core presentation back end: the frame is uploaded into one
// texture and drawn into the presentation rectangle by a blit program or the
// shader-preset chain; it also reads frames back for headless capture and
// writes BMP screenshots with a short white flash. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/render/gl/hd_gpu.h"

struct RendererFuncs;

// The descriptor's HD hooks: the observer learns the requested and the
// achieved HD scale each frame; the surface hook may draw the HD picture into
// the result's texture (non-zero when it did).
using VarluneOpenGLHdObserver = void (*)(uint32_t requested_scale, uint32_t achieved_scale);
using VarluneOpenGLHdSurface = int (*)(SnesHdGpu* gpu, uint32_t requested_scale, int width, int height,
                                       int visible_samples, SnesHdGpuResult* result);
using VarluneOpenGLViewport = void (*)(int frame_width, int frame_height, int output_width, int output_height,
                                       int* x, int* y, int* w, int* h);

extern const RendererFuncs kOpenGLRendererFuncs;

// Asks for a 3.3 core context for the window about to be created and copies
// the OpenGL table into `funcs`.
void OpenGLRenderer_Create(RendererFuncs* funcs);
// A BMP screenshot at the next EndDraw.
void OpenGLRenderer_RequestScreenshot();

void varlune_opengl_set_horizontal_scale(int scale);
int varlune_opengl_shader_loaded();
void varlune_opengl_set_hd_observer(VarluneOpenGLHdObserver observer);
void varlune_opengl_set_hd_surface(VarluneOpenGLHdSurface hook);
// This frame's sealed HD frame and overlay (premultiplied, alpha in the top
// byte), valid until the next BeginDraw.
void varlune_opengl_set_hd(const SnesHdFrame* frame, const uint32_t* overlay, int overlay_pitch);
// The frame number headless capture gets at the next EndDraw.
void varlune_opengl_capture_frame(uint32_t frame);
void varlune_opengl_set_viewport(VarluneOpenGLViewport hook);
// The swap interval from now on.
void varlune_opengl_set_vsync(int interval);
// The GL strings and the current swap interval; false when the interval could not be read.
bool varlune_opengl_video_info(const char** renderer, const char** vendor, const char** version, int* interval);
// The HD renderer's statistics; false while there is none.
bool varlune_opengl_hd_stats(SnesHdGpuStats* stats);

// Tests: the clock the screenshot flash runs on (null: the monotonic clock).
void opengl_renderer_set_clock_for_test(double (*clock)());
// Tests: what allocates the frame buffer of BeginDraw (null: malloc).
void opengl_renderer_set_allocator_for_test(void* (*alloc)(size_t));
