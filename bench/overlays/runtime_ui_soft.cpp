// The settings menu drawn in software over a 1920 x 1080 host frame: a page
// of twelve rows of every kind, with the status showing.
#include <benchmark/benchmark.h>

#include <vector>

#include "overlays/runtime_ui.h"

namespace {

// Builds a settings menu of twelve items, opens it, enters its first section, and times setting
// the status and drawing into a 1920 x 1080 buffer. The callbacks keep nothing: a read gives 1 and
// a write is dropped, both returning 1.
int get_value(void*, const OstrelRuntimeUiItem*, int32_t* value) {
  *value = 1;
  return 1;
}
int set_value(void*, const OstrelRuntimeUiItem*, int32_t) { return 1; }

void BM_RuntimeUiSoftRender1080p(benchmark::State& state) {
  static const char* const kLabels[] = {"OFF", "ON", "AUTO"};
  std::vector<OstrelRuntimeUiItem> items;
  for (int i = 0; i < 12; ++i) {
    // The remainder runs through kinds 0, 1 and 2, so twelve rows hold four of each. Only the
    // choice kind gets the labels and their count.
    const uint32_t kind = uint32_t(i % 3);
    const bool labelled = kind == kRuntimeUiChoice;
    items.push_back(OstrelRuntimeUiItem{"item", "Display", "Window scale", "Size of the window", kind, 0, 8, 1,
                                        labelled ? kLabels : nullptr, labelled ? 3u : 0u, nullptr});
  }
  OstrelRuntimeUiDesc d{};
  // The description points into the vector, so the items are all added before this and not touched
  // later.
  d.items = items.data();
  d.item_count = items.size();
  d.get_value = get_value;
  d.set_value = set_value;
  d.subtitle = "GORVASH";
  d.flags = uint32_t(state.range(0));
  OstrelRuntimeUi* m = ostrel_runtime_ui_create(&d);
  ostrel_runtime_ui_open(m);
  ostrel_runtime_ui_enter_section(m, 0);
  std::vector<uint32_t> frame(size_t(1920) * 1080, 0xFF336699u);
  for (auto _ : state) {
    ostrel_runtime_ui_set_status(m, "Saved");
    ostrel_runtime_ui_render_argb8888(m, frame.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(frame.data());
  }
  ostrel_runtime_ui_destroy(m);
}
BENCHMARK(BM_RuntimeUiSoftRender1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
