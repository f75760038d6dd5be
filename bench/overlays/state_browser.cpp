// The state browser scaled into a 1920 x 1080 host frame (the picture itself
// is current, as between two changes), and one redraw of the picture with
// five slots of 128 x 112 thumbnails.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "overlays/state_browser.h"

namespace {

// Times two costs of one browser of five slots: scaling its picture into a host frame, and
// building the picture itself. The callbacks work out slot details and thumbnails from the slot
// number and size alone, so each run draws the same content. Both benchmarks get an opened browser
// from make_browser and destroy it after their loop.
int slot_info(void*, int32_t slot, OstrelStateBrowserSlot* out) {
  out->occupied = slot % 2;
  out->modified = 1700000000 + slot;
  snprintf(out->detail, sizeof(out->detail), "CHAPTER %d", slot + 1);
  return 1;
}

// The unsigned product wraps, and the shift leaves 24 bits, so the top byte stays 0xFF. In slot 0,
// pixel 1 is 0xFF9E3779.
int thumbnail(void*, int32_t slot, uint32_t* pixels, int32_t width, int32_t height) {
  for (int i = 0; i < width * height; ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8) | uint32_t(slot);
  return 1;
}

int action(void*, int32_t, int32_t) { return 0; }

OstrelStateBrowser* make_browser() {
  // Static, because the browser is used after this function returns and the description only
  // points at the hints.
  static const OstrelStateBrowserHint hints[] = {
      {0, nullptr, "SLOT", 1}, {1, nullptr, "LOAD", 2}, {2, nullptr, "SAVE", 3}, {4, "ESC", "BACK", 4}};
  OstrelStateBrowserDesc d{};
  d.version = 1;
  d.slot_count = 5;
  d.thumb_width = 128;
  d.thumb_height = 112;
  d.hints = hints;
  d.hint_count = 4;
  d.subtitle = "UP DOWN SLOT";
  d.slot_info = slot_info;
  d.thumbnail = thumbnail;
  d.action = action;
  OstrelStateBrowser* b = ostrel_state_browser_create(&d);
  if (b) ostrel_state_browser_open(b);
  return b;
}

void BM_StateBrowserRender1080p(benchmark::State& state) {
  OstrelStateBrowser* b = make_browser();
  std::vector<uint32_t> frame(size_t(1920) * 1080);
  for (auto _ : state) {
    ostrel_state_browser_render_argb8888(b, frame.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(frame.data());
  }
  ostrel_state_browser_destroy(b);
}
BENCHMARK(BM_StateBrowserRender1080p)->Unit(benchmark::kMillisecond);

void BM_StateBrowserRedraw(benchmark::State& state) {
  OstrelStateBrowser* b = make_browser();
  for (auto _ : state) {
    // Marks the picture as out of date, so that each pass draws it again and does not just fetch
    // the current one.
    ostrel_state_browser_invalidate(b);
    benchmark::DoNotOptimize(ostrel_state_browser_image(b, nullptr, nullptr));
  }
  ostrel_state_browser_destroy(b);
}
BENCHMARK(BM_StateBrowserRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
