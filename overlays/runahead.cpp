#include "overlays/runahead.h"

#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"

int snes_runahead_active() { return 0; }

int snes_runahead_run_frame(uint32_t input) {
  Snes* snes = g_snes;
  uint8_t previous = snes ? snes->hidden_frame : 0;
  if (snes) snes->hidden_frame = 0;
  int result = RtlRunFrame(input);
  if (g_snes == snes && snes) snes->hidden_frame = previous;
  return result;
}

void snes_runahead_set_frames(int frames) {}
