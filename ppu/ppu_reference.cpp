#include "ppu/ppu_reference.h"

#include <cstring>

#include "ppu/ppu.h"

// Neutral until the reference renderer lands: the line's shown columns become
// black, so that no stale picture remains.
void ppu_draw_whole_line_legacy(Ppu* ppu, int line) {
  if (!ppu || !ppu->target.pixels || line < 1 || line > 240) return;
  const PpuWidescreenConfig& ws = ppu->ws;
  uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->target.pixels) +
                                              static_cast<size_t>(line - 1) * ppu->target.pitch);
  memset(row + (ws.left_extent - ws.left_space), 0, sizeof(uint32_t) * (256 + ws.left_space + ws.right_space));
}
