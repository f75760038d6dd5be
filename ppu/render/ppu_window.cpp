/*
 * Turns the window registers into a short list of column runs for one layer, each run marked
 * inside or outside the combined window. The calculation starts from a single run over the layer's
 * columns, stretches the windows into the margins, splits the run at their edges and then tests
 * only the first column of each run. That one test is enough because the window state can change
 * only at an edge.
 */
#include "ppu/render/ppu_window.h"

#include "ppu/ppu.h"
#include "ppu/widescreen/ppu_ws_bands.h"

namespace {

// Margins of the line for a layer: both 0 when the layer has none.
void layer_margins(const Ppu* ppu, int layer, int line, int left, int right, int* ml, int* mr) {
  if (layer < 4 && !PpuWsLayerHasMargins(ppu, layer, line)) left = right = 0;
  *ml = left;
  *mr = right;
}

// Keeps the edges strictly ascending: one at or beyond either end, or already held, is dropped, so
// no run is empty. Two windows add at most four edges, which makes five runs.
void add_edge(PpuRunList* list, int e) {
  const int n = list->count + 1;  // edges held
  if (e <= list->edge[0] || e >= list->edge[n - 1]) return;
  int i = n - 1;
  while (list->edge[i - 1] > e) --i;
  if (list->edge[i - 1] == e) return;
  for (int k = n; k > i; --k) list->edge[k] = list->edge[k - 1];
  list->edge[i] = static_cast<int16_t>(e);
  list->count++;
}

}  // namespace

void PpuWindows_Clear(PpuRunList* list, const Ppu* ppu, int layer, int line) {
  int ml = 0, mr = 0;
  layer_margins(ppu, layer, line, ppu->ws.left_space, ppu->ws.right_space, &ml, &mr);
  list->edge[0] = static_cast<int16_t>(-ml);
  list->edge[1] = static_cast<int16_t>(256 + mr);
  list->count = 1;
  list->inside = 0;
}

void PpuWindows_CalcWithExtra(PpuRunList* list, const Ppu* ppu, int layer, int line, int left, int right) {
  const PpuRegisters& r = ppu->regs;
  int ml = 0, mr = 0;
  layer_margins(ppu, layer, line, left, right, &ml, &mr);
  list->edge[0] = static_cast<int16_t>(-ml);
  list->edge[1] = static_cast<int16_t>(256 + mr);
  list->count = 1;
  list->inside = 0;

  int a1 = r.wh[0], b1 = r.wh[1], a2 = r.wh[2], b2 = r.wh[3];
  if (ml || mr) {
    // A window touching the picture's edge runs on through the margin.
    if (a1 == 0) a1 = -ml;
    if (b1 == 255) b1 = 255 + mr;
    if (a2 == 0) a2 = -ml;
    if (b2 == 255) b2 = 255 + mr;
  }
  const PpuWsBands& bands = ppu->ws.bands;
  if ((bands.window_expand_layers >> layer) & 1) {
    // The raw registers are tested so that a reversed, empty window stays empty: 130 to 120
    // widened by 40 each way would otherwise become 90 to 160.
    if ((bands.window_expand_windows & 1) && r.wh[0] <= r.wh[1]) {
      a1 = a1 - left > -ml ? a1 - left : -ml;
      b1 = b1 + right < 255 + mr ? b1 + right : 255 + mr;
    }
    if ((bands.window_expand_windows & 2) && r.wh[2] <= r.wh[3]) {
      a2 = a2 - left > -ml ? a2 - left : -ml;
      b2 = b2 + right < 255 + mr ? b2 + right : 255 + mr;
    }
  }

  const uint8_t sel = layer < 2 ? r.w12sel : layer < 4 ? r.w34sel : r.wobjsel;
  const int nibble = (sel >> ((layer & 1) * 4)) & 15;
  const bool en1 = nibble & 2, inv1 = nibble & 1, en2 = nibble & 8, inv2 = nibble & 4;
  if (!en1 && !en2) return;
  const bool valid1 = en1 && a1 <= b1, valid2 = en2 && a2 <= b2;
  if (valid1) {
    add_edge(list, a1);
    add_edge(list, b1 + 1);
  }
  if (valid2) {
    add_edge(list, a2);
    add_edge(list, b2 + 1);
  }

  int logic = 0;
  if (layer < 4) logic = (r.wbglog >> (2 * layer)) & 3;
  else logic = (r.wobjlog >> ((layer - 4) * 2)) & 3;
  uint8_t inside = 0;
  for (int i = 0; i < list->count; ++i) {
    const int x = list->edge[i];
    // An enabled window whose left edge is past its right covers no column, so its inverted form
    // covers every column.
    const bool w1 = en1 && ((valid1 && a1 <= x && x <= b1) != inv1);
    const bool w2 = en2 && ((valid2 && a2 <= x && x <= b2) != inv2);
    bool in;
    if (en1 && en2) {
      switch (logic) {
        case 0: in = w1 || w2; break;
        case 1: in = w1 && w2; break;
        case 2: in = w1 != w2; break;
        default: in = w1 == w2; break;
      }
    } else {
      in = w1 || w2;
    }
    if (in) inside |= static_cast<uint8_t>(1u << i);
  }
  list->inside = inside;
}
