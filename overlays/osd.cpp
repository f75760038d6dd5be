#include "overlays/osd.h"

namespace {
int s_fps_visible = 0;
}  // namespace

void snes_osd_toggle_fps() { s_fps_visible = !s_fps_visible; }
int snes_osd_fps_visible() { return s_fps_visible; }
void snes_osd_note_volume(int percent) {}
