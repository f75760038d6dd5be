// Window run lists: the screen columns of one layer split into runs that lie
// inside or outside the layer's combined window.
#pragma once
#include <cstdint>

struct Ppu;

// Window layers: 0-3 BG1-BG4, 4 sprites, 5 the colour window.
enum : int { kPpuWinObj = 4, kPpuWinColor = 5 };

// Run i spans [edge[i], edge[i + 1]); bit i of `inside` is set when the run
// lies inside the window (the layer is hidden there).
constexpr int kPpuMaxRuns = 7;
struct PpuRunList {
  int16_t edge[kPpuMaxRuns + 1];
  uint8_t count;
  uint8_t inside;
};

inline bool ppu_runInside(const PpuRunList& list, int run) { return (list.inside >> run) & 1; }

// One run over the layer's columns, outside any window.
void PpuWindows_Clear(PpuRunList* list, const Ppu* ppu, int layer, int line);
// The layer's window over its columns; `left` and `right` are the side spaces
// the caller draws into.
void PpuWindows_CalcWithExtra(PpuRunList* list, const Ppu* ppu, int layer, int line, int left, int right);
