/*
 * Draws the frame rate, turbo mark, short messages and volume gauge into two pixel buffers that
 * the caller presents. Events only update the shared state and mark a picture stale; the image
 * getters drop what has run out and redraw only a stale picture. When something disappears, one
 * more present is requested until the caller reports it done. The state has no lock, and the
 * returned pixels stay owned here and change with the next redraw.
 */
#include "overlays/osd.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "overlays/overlay_clock.h"
#include "overlays/overlay_draw.h"

namespace {

constexpr int kRing = 64;
constexpr int kTextMax = 63;
constexpr int kLineChars = 64;
constexpr int kPictureWidthMax = 16 * kLineChars + 8;
// Two 16-pixel lines at y 4 and 22, with 4 pixels left below.
constexpr int kPictureHeightMax = 42;
constexpr int kVolumeWidth = 60, kVolumeHeight = 160;
constexpr uint32_t kToastDefaultMs = 2000;
constexpr uint32_t kVolumeShowMs = 1500;

struct Osd {
  // Frame-rate meter.
  int fps_visible;
  float ring[kRing];
  int ring_pos;
  int ring_filled;
  float average;
  uint64_t last_time;
  int turbo;
  // Status line.
  char status[kTextMax + 1];
  int status_active;
  // Toast.
  char toast[kTextMax + 1];
  int toast_active;
  uint32_t toast_expiry;
  // Volume indicator.
  int volume = -1;
  int volume_active;
  uint32_t volume_expiry;
  int volume_redraw = 1;
  uint32_t volume_pixels[kVolumeWidth * kVolumeHeight];
  // Text picture.
  uint32_t text_pixels[kPictureWidthMax * kPictureHeightMax];
  int text_width, text_height;
  int text_current;
  int needs_clear;
} s;

// The signed difference survives the wrap of the millisecond counter: at 0xFFFFFFF0 an expiry of
// 0x10 is -32 away, so not yet reached. It holds for durations below 2^31 ms.
bool expired(uint32_t now, uint32_t expiry) { return int32_t(now - expiry) >= 0; }

void draw_glyph(uint32_t* pixels, int width, int height, int x, int y, int ch, uint32_t colour) {
  // The font table starts at the space and has 8 bytes per glyph, so the character must be in
  // range before it becomes an index.
  if (ch < 32 || ch > 126) ch = '?';
  snes_ovl_draw_glyph(pixels, width, height, x, y, FONT8X8 + (ch - 32) * 8, colour, 2);
}

void draw_line(uint32_t* pixels, int width, int height, int y, const char* text) {
  for (int i = 0; i < kLineChars && text[i]; ++i)
    draw_glyph(pixels, width, height, 4 + 16 * i, y, uint8_t(text[i]), 0xFFFFFFFFu);
}

void refresh_status() {
  char text[kTextMax + 1];
  const int rate = int(snes_osd_fps() + 0.5f);
  if (s.fps_visible && s.turbo) {
    snprintf(text, sizeof(text), "%d FPS  TURBO", rate);
  } else if (s.fps_visible) {
    snprintf(text, sizeof(text), "%d FPS", rate);
  } else if (s.turbo) {
    snprintf(text, sizeof(text), "TURBO");
  } else {
    text[0] = 0;
  }
  // This runs for each measured frame while the rate is visible, so an unchanged text must not
  // cause a redraw.
  if (strcmp(text, s.status) == 0) return;
  const int was_active = s.status_active;
  memcpy(s.status, text, sizeof(text));
  s.status_active = text[0] != 0;
  if (was_active && !s.status_active) s.needs_clear = 1;
  s.text_current = 0;
}

void expire(uint32_t now) {
  if (s.toast_active && expired(now, s.toast_expiry)) {
    s.toast_active = 0;
    s.toast[0] = 0;
    s.needs_clear = 1;
    s.text_current = 0;
  }
  if (s.volume_active && expired(now, s.volume_expiry)) {
    s.volume_active = 0;
    s.needs_clear = 1;
  }
}

void draw_volume() {
  uint32_t* p = s.volume_pixels;
  const int w = kVolumeWidth, h = kVolumeHeight;
  snes_ovl_fill_rect(p, w, h, 0, 0, w, h, 0xC0202020u);
  snes_ovl_fill_rect(p, w, h, 22, 4, 16, 128, 0xFF505050u);
  if (s.volume > 0) {
    // Rounded to 64 steps of two rows: 50 percent gives 32 steps, so 64 rows from y 68 down to
    // 132, and 100 percent fills all 128. The marks below sit at 75, 50 and 25 percent.
    const int rows = 2 * ((64 * s.volume + 50) / 100);
    snes_ovl_fill_rect(p, w, h, 22, 132 - rows, 16, rows, 0xFFFFFFFFu);
  }
  for (int y : {36, 68, 100}) {
    snes_ovl_fill_rect(p, w, h, 20, y, 2, 2, 0xFFC0C0C0u);
    snes_ovl_fill_rect(p, w, h, 38, y, 2, 2, 0xFFC0C0C0u);
  }
  char text[8];
  const int length = snprintf(text, sizeof(text), "%d%%", s.volume);
  // Halved rounding toward minus infinity, so a wide text starts left of 0.
  const int span = 30 - 8 * length;
  // Centres the text on even pixels: "50%" is 48 wide and starts at 6, while "100%" is 64 wide and
  // starts at -2.
  const int x = 2 * (span >= 0 ? span / 2 : -((1 - span) / 2));
  for (int i = 0; i < length; ++i) draw_glyph(p, w, h, x + 16 * i, 138, uint8_t(text[i]), 0xFFFFFFFFu);
  s.volume_redraw = 0;
}

}  // namespace

void snes_osd_toggle_fps() {
  s.fps_visible = !s.fps_visible;
  // Old rates would distort the new average. A last_time of 0 makes the next frame set only the
  // starting time, without a rate.
  if (s.fps_visible) {
    memset(s.ring, 0, sizeof(s.ring));
    s.ring_pos = 0;
    s.ring_filled = 0;
    s.average = 0;
    s.last_time = 0;
  }
  refresh_status();
}

void snes_osd_set_fps_visible(int visible) {
  if ((visible != 0) != (s.fps_visible != 0)) snes_osd_toggle_fps();
}

int snes_osd_fps_visible() { return s.fps_visible; }

void snes_osd_note_frame() {
  const uint64_t now = snes_ovl_now_ns();
  constexpr double kFrequency = 1e9;
  if (now != s.last_time && s.last_time != 0) {
    const float rate = float(kFrequency / double(now - s.last_time));
    const float replaced = s.ring[s.ring_pos];
    s.ring[s.ring_pos] = rate;
    // The average is the ring's sum divided by 64 even while slots are still 0, so swapping one
    // rate needs no new sum.
    s.average += (rate - replaced) / kRing;
    s.ring_pos = (s.ring_pos + 1) % kRing;
    if (s.ring_pos == 0) s.ring_filled = 1;
    if (s.fps_visible) refresh_status();
  }
  s.last_time = now;
}

float snes_osd_fps() {
  if (s.ring_filled) return s.average;
  // Scales a part-filled ring to the frames it has: three at 60 give an average of 2.8125, times
  // 64 / 3 is 60 again.
  return s.ring_pos ? s.average * kRing / s.ring_pos : 0.0f;
}

void snes_osd_set_turbo(int turbo) {
  turbo = turbo != 0;
  if (turbo == s.turbo) return;
  s.turbo = turbo;
  refresh_status();
}

int snes_osd_turbo() { return s.turbo; }

void snes_osd_push(const char* text, int duration_ms) {
  if (!text || !*text) return;
  snprintf(s.toast, sizeof(s.toast), "%s", text);
  s.toast_active = 1;
  s.toast_expiry = snes_ovl_now_ms() + (duration_ms <= 0 ? kToastDefaultMs : uint32_t(duration_ms));
  // The new toast already makes snes_osd_needs_present true, and presenting it replaces the old
  // picture.
  s.needs_clear = 0;
  s.text_current = 0;
}

const char* snes_osd_toast() {
  expire(snes_ovl_now_ms());
  return s.toast;
}

void snes_osd_push_slot_saved(int slot) {
  char text[32];
  snprintf(text, sizeof(text), "Slot %d saved", slot);
  snes_osd_push(text, int(kToastDefaultMs));
}

void snes_osd_push_slot_loaded(int slot) {
  char text[32];
  snprintf(text, sizeof(text), "Slot %d loaded", slot);
  snes_osd_push(text, int(kToastDefaultMs));
}

void snes_osd_push_slot_empty(int slot) {
  char text[32];
  snprintf(text, sizeof(text), "Slot %d empty", slot);
  snes_osd_push(text, int(kToastDefaultMs));
}

void snes_osd_note_volume(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  // Repeating the same level only extends the time shown.
  if (percent != s.volume) {
    s.volume = percent;
    s.volume_redraw = 1;
  }
  s.volume_active = 1;
  s.volume_expiry = snes_ovl_now_ms() + kVolumeShowMs;
}

int snes_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  expire(snes_ovl_now_ms());
  const bool shown = s.volume_active != 0;
  if (shown && s.volume_redraw) draw_volume();
  if (pixels) *pixels = shown ? s.volume_pixels : nullptr;
  if (width) *width = shown ? kVolumeWidth : 0;
  if (height) *height = shown ? kVolumeHeight : 0;
  return shown;
}

int snes_osd_image(const uint32_t** pixels, int* width, int* height) {
  expire(snes_ovl_now_ms());
  const char* lines[2];
  int count = 0;
  if (s.status_active) lines[count++] = s.status;
  if (s.toast_active) lines[count++] = s.toast;
  if (count == 0) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (!s.text_current) {
    size_t longest = 0;
    for (int i = 0; i < count; ++i) longest = strlen(lines[i]) > longest ? strlen(lines[i]) : longest;
    if (longest > size_t(kLineChars)) longest = kLineChars;
    s.text_width = 16 * int(longest) + 8;
    s.text_height = count == 1 ? 24 : 42;
    // Rows are packed at the current text width, not the buffer's maximum, so readers must use the
    // returned width as the row length.
    snes_ovl_fill_rect(s.text_pixels, s.text_width, s.text_height, 0, 0, s.text_width, s.text_height, 0xFF202020u);
    for (int i = 0; i < count; ++i) draw_line(s.text_pixels, s.text_width, s.text_height, i == 0 ? 4 : 22, lines[i]);
    s.text_current = 1;
  }
  if (pixels) *pixels = s.text_pixels;
  if (width) *width = s.text_width;
  if (height) *height = s.text_height;
  return 1;
}

int snes_osd_needs_present() {
  expire(snes_ovl_now_ms());
  return s.status_active || s.toast_active || s.volume_active || s.needs_clear;
}

// Call it after the present; an earlier call would drop the request that removes an expired item
// from the screen.
void snes_osd_present_done() { s.needs_clear = 0; }
