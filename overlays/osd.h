// The on-screen display: a status line (frame rate, turbo) and short toasts
// in the top-left corner, and a volume bar at the right edge for a moment
// after the volume changes. It draws its own small pictures (0xAARRGGBB,
// packed rows) in the drawing kit's full 8x8 font (FONT8X8; codes outside
// 32..126 draw '?') at scale 2; the host composes them into every presented
// frame.
#pragma once
#include <cstdint>

struct SDL_Renderer;

void snes_osd_toggle_fps();
void snes_osd_set_fps_visible(int visible);
int snes_osd_fps_visible();
// The end of one simulated frame, for the frame-rate meter.
void snes_osd_note_frame();
// Mean of the last 64 frame rates (of fewer while the ring is filling).
float snes_osd_fps();
void snes_osd_set_turbo(int turbo);
int snes_osd_turbo();
// A toast, cut to 63 characters, for `duration_ms` (2,000 when <= 0).
void snes_osd_push(const char* text, int duration_ms);
// The toast shown now; "" when none.
const char* snes_osd_toast();
void snes_osd_push_slot_saved(int slot);
void snes_osd_push_slot_loaded(int slot);
void snes_osd_push_slot_empty(int slot);
// Shows the volume (held to 0..100) for 1,500 ms.
void snes_osd_note_volume(int percent);
// The volume picture (60 x 160) while it shows; else 0 with null and 0 x 0.
int snes_osd_volume_image(const uint32_t** pixels, int* width, int* height);
// The status and toast picture while either shows; else 0 with null and 0 x 0.
int snes_osd_image(const uint32_t** pixels, int* width, int* height);
// 1 while anything shows, or something disappeared since the last presentation.
int snes_osd_needs_present();
void snes_osd_present_done();
// Draws the status and toast picture at (8, 8) with an SDL renderer.
void snes_osd_draw_sdl(SDL_Renderer* renderer);
