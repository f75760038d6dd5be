/*
 * Keeps recent machine snapshots in a ring and lets the player resume from one of them. The frame
 * hooks sample the picture into a live thumbnail, and when an interval is full the machine state
 * and that thumbnail go into the slot at the head. Opening the filmstrip stops recording, so the
 * selection, an age counted back from the newest snapshot, keeps meaning the same slot. Committing
 * loads the selected slot and drops the newer ones, so recording goes on from there. Nothing is
 * recorded until the configure call has built the ring.
 */
#include "overlays/rewind.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlays/overlay_draw.h"
#include "runtime/state/snapshot.h"

namespace {

constexpr int kThumbW = 128, kThumbH = 112;
constexpr int kDepthDefault = 60, kIntervalDefault = 6;

// One ring entry. Its buffer is allocated at first use and then reused, so `capacity` may exceed
// `length`, the bytes of the stored snapshot.
struct Slot {
  uint8_t* buffer;
  uint64_t length;
  uint64_t capacity;
  uint32_t thumb[kThumbW * kThumbH];
  int has_thumb;
  int valid;
};

struct Rewind {
  Slot* ring;
  // `head` is the slot written next, so the newest snapshot sits just before it; `sel` is an age,
  // with 0 for the newest.
  int head, count, sel, tick;
  // Snapshot size that sets the first allocation of each slot; 0 until the runtime has been asked.
  uint64_t measured;
  uint32_t live[kThumbW * kThumbH];
  int has_live;
  int host_enabled = 1;
  int host_depth, host_interval;
  int depth = kDepthDefault, interval = kIntervalDefault;
  int configured, disabled, open;
  // A store failure is reported once until a snapshot is stored again.
  int store_warned;
  uint32_t film[kRewindFilmWidth * kRewindFilmHeight];
} s;

// A decimal variable held to [low_result for values below low, high]; values
// too large for any integer count as above the range.
int clamped_env(const char* name, int fallback, int low, int low_result, int high) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  errno = 0;
  const long long value = strtoll(text, nullptr, 10);
  if (errno == ERANGE) return value < 0 ? low_result : high;
  if (value < low) return low_result;
  return value > high ? high : int(value);
}

// Brings a position relative to `head` back into the ring; % keeps the sign in C++, so with depth
// 60 an index of -4 becomes 56.
int wrap(int index) {
  index %= s.depth;
  return index < 0 ? index + s.depth : index;
}

// False while the filmstrip is open: a new snapshot would move `head` and shift every age under
// the selection.
bool recording() { return s.ring && !s.disabled && !s.open; }

void warn_store(const char* what) {
  if (s.store_warned) return;
  s.store_warned = 1;
  fprintf(stderr, "[snes_rewind] %s; rewind keeps the older snapshots\n", what);
}

// Room for `size` bytes with an eighth to spare for a snapshot that grows.
bool grow_slot(Slot* slot, uint64_t size) {
  const uint64_t room = size + size / 8 + 4096;
  if (slot->capacity >= room) return true;
  auto* grown = static_cast<uint8_t*>(realloc(slot->buffer, size_t(room)));
  // A failed realloc leaves the old block allocated, so the slot keeps its buffer and capacity.
  if (!grown) return false;
  slot->buffer = grown;
  slot->capacity = room;
  return true;
}

void text(int x, int y, const char* t, uint32_t colour, int scale) {
  snes_ovl_draw_text(s.film, kRewindFilmWidth, kRewindFilmHeight, x, y, t, colour, scale);
}

void draw_film() {
  uint32_t* p = s.film;
  const int W = kRewindFilmWidth, H = kRewindFilmHeight;
  snes_ovl_fill_rect(p, W, H, 0, 0, W, H, 0xE0101014u);
  text(12, 10, "REWIND", 0xFFFFD24Du, 2);
  const float seconds = float(s.interval * s.sel) / 60.0f;
  int whole = int(seconds);
  int tenths = int((seconds - float(whole)) * 10.0f + 0.5f);
  // Rounding can reach ten tenths: 59 frames are 0.983 s, which gives 10 here and must carry to
  // read -1.0S rather than -0.10S.
  if (tenths >= 10) {
    ++whole;
    tenths = 0;
  }
  char label[32];
  const int length = snprintf(label, sizeof(label), "-%d.%dS", whole, tenths);
  text(500 - 16 * length, 10, label, 0xFFE2E5EBu, 2);
  snes_ovl_fill_rect(p, W, H, 12, 30, 488, 4, 0xFF303030u);
  // With a single snapshot the division below would be by zero. The bar is full at the newest and
  // shrinks with age: for 60 snapshots and age 30 it is 488 - 248 = 240 pixels.
  if (s.count > 1) {
    int bar = 488 - s.sel * 488 / (s.count - 1);
    if (bar < 2) bar = 2;
    snes_ovl_fill_rect(p, W, H, 12, 30, bar, 4, 0xFFE0E0E0u);
  }
  snes_ovl_fill_rect(p, W, H, 0, 132, 512, 44, 0xFF171B25u);
  snes_ovl_draw_button(p, W, H, 12, 145, 'A', 0xFF6BE06Bu);
  text(36, 150, "SELECT", 0xFFE2E5EBu, 1);
  snes_ovl_draw_button(p, W, H, 120, 145, 'B', 0xFFFF6B6Bu);
  text(144, 150, "BACK", 0xFFE2E5EBu, 1);
  // Chooses six consecutive ages, oldest at the left, and scrolls only when the selection passes
  // age 3. With 60 snapshots, age 10 gives first = 7 and shows ages 12 to 7; age 59 gives first =
  // 54, so the window stops at the oldest.
  const int m = s.sel > 3 ? s.sel : 3;
  int first = m + 3 <= s.count ? m - 3 : s.count - 6;
  if (first < 0) first = 0;
  for (int pos = 0; pos < 6; ++pos) {
    const int age = first + 5 - pos;
    // With fewer than six snapshots the leftmost cells have no age to show and stay blank.
    if (age < 0 || age >= s.count) continue;
    const Slot& slot = s.ring[wrap(s.head - 1 - age)];
    const int x = 12 + 78 * pos, y = 42;
    if (slot.has_thumb) {
      for (int r = 0; r < 63; ++r)
        for (int j = 0; j < 72; ++j)
          p[size_t(y + r) * W + size_t(x + j)] = slot.thumb[(kThumbH * r / 63) * kThumbW + kThumbW * j / 72] | 0xFF000000u;
    } else {
      snes_ovl_fill_rect(p, W, H, x, y, 72, 63, 0xFF202028u);
    }
    if (age == s.sel) {
      snes_ovl_stroke_rect(p, W, H, x - 1, y - 1, 74, 65, 0xFFFFFFFFu);
      snes_ovl_stroke_rect(p, W, H, x, y, 72, 63, 0xFFFFFFFFu);
    } else {
      snes_ovl_stroke_rect(p, W, H, x - 1, y - 1, 74, 65, 0xFF404048u);
    }
  }
}

}  // namespace

// Takes effect only before the ring is configured, because depth and interval are read there.
void snes_rewind_set_defaults(int enabled, int depth, int interval) {
  s.host_enabled = enabled != 0;
  if (depth > 0) s.host_depth = depth;
  if (interval > 0) s.host_interval = interval;
}

void snes_rewind_configure() {
  if (s.configured) return;
  s.configured = 1;
  const char* off = getenv("VARLUNE_REWIND");
  // The variable can only switch rewind off; it does not turn on what the host has disabled.
  if (!s.host_enabled || (off && off[0] == '0')) {
    s.disabled = 1;
    return;
  }
  s.depth = clamped_env("VARLUNE_REWIND_DEPTH", s.host_depth > 0 ? s.host_depth : kDepthDefault, 5, 4, 240);
  s.interval = clamped_env("VARLUNE_REWIND_INTERVAL", s.host_interval > 0 ? s.host_interval : kIntervalDefault, 2, 1, 60);
  // Zeroed slots start with null buffers and `valid` 0; the snapshot memory itself is allocated as
  // each slot is first reached.
  s.ring = static_cast<Slot*>(calloc(size_t(s.depth), sizeof(Slot)));
  if (!s.ring) {
    fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", s.depth);
    s.disabled = 1;
    return;
  }
  fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", s.depth, s.interval,
          s.depth * s.interval / 60.0);
}

// The loop needs the depth the ring was allocated with, so `depth` must not change while a ring
// exists. Host defaults are kept, and a later configure call can build a new ring.
void snes_rewind_shutdown() {
  if (s.ring)
    for (int i = 0; i < s.depth; ++i) free(s.ring[i].buffer);
  free(s.ring);
  s.ring = nullptr;
  s.sel = s.head = s.count = s.tick = 0;
  s.measured = 0;
  s.has_live = 0;
  s.configured = s.disabled = s.open = 0;
  s.store_warned = 0;
}

int snes_rewind_enabled() { return s.ring && !s.disabled; }

void snes_rewind_note_framebuffer(const uint32_t* pixels, int width, int height) {
  if (!recording() || width < 1 || height < 1 || !pixels) return;
  for (int r = 0; r < kThumbH; ++r) {
    // Nearest-neighbour sampling: for a height of 224, thumbnail row 111 reads source row 222. The
    // 64-bit product cannot overflow for large sizes.
    const uint32_t* row = pixels + size_t(int64_t(height) * r / kThumbH) * size_t(width);
    for (int c = 0; c < kThumbW; ++c) s.live[r * kThumbW + c] = row[int64_t(width) * c / kThumbW] | 0xFF000000u;
  }
  s.has_live = 1;
}

void snes_rewind_note_frame() {
  if (!recording()) return;
  if (++s.tick < s.interval) return;
  // Reset before anything can fail, so a failed store is tried again only after another full
  // interval.
  s.tick = 0;
  if (s.measured == 0) {
    // The exact size, asked of the runtime rather than probed in a fixed buffer.
    const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
    if (size == 0) {
      warn_store("the machine gave no snapshot");
      return;
    }
    s.measured = size;
    fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size,
            double(s.depth) * double(size) / 1048576.0);
  }
  Slot* slot = &s.ring[s.head];
  if (!slot->buffer && !grow_slot(slot, s.measured)) {
    warn_store("no memory for a snapshot");
    return;
  }
  size_t length = RtlSaveSnapshotToMemory(slot->buffer, size_t(slot->capacity));
  if (length == 0) {
    // A snapshot that outgrew its slot: grow the slot to the new size and try again.
    const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
    if (size > slot->capacity) {
      if (grow_slot(slot, size)) {
        s.measured = size;
        length = RtlSaveSnapshotToMemory(slot->buffer, size_t(slot->capacity));
      } else {
        // In a full ring the head slot is also the oldest snapshot and is still counted, so it is
        // marked invalid for the commit to turn down. `head` does not move, and the next attempt
        // uses the same slot.
        slot->valid = 0;
        warn_store("no memory for a larger snapshot");
        return;
      }
    }
  }
  if (length == 0) {
    slot->valid = 0;
    warn_store("a snapshot could not be taken");
    return;
  }
  s.store_warned = 0;
  slot->length = length;
  slot->valid = 1;
  slot->has_thumb = s.has_live;
  // Copied because the live thumbnail is overwritten by the next frame noted.
  if (s.has_live) memcpy(slot->thumb, s.live, sizeof(slot->thumb));
  // Once `count` equals `depth`, the new head is the oldest snapshot, which the next store
  // replaces.
  s.head = (s.head + 1) % s.depth;
  if (s.count < s.depth) ++s.count;
}

int snes_rewind_open() {
  if (s.disabled || !s.ring || s.count < 2) return 0;
  s.open = 1;
  s.sel = 0;
  return 1;
}

int snes_rewind_is_open() { return s.open; }

void snes_rewind_step(int direction) {
  if (!s.open) return;
  s.sel += direction < 0 ? 1 : -1;
  if (s.sel > s.count - 1) s.sel = s.count - 1;
  if (s.sel < 0) s.sel = 0;
}

float snes_rewind_selected_seconds() { return float(s.interval * s.sel) / 60.0f; }

// Closes the filmstrip even when nothing can be loaded. An invalid slot or a refused load leaves
// the ring as it was.
void snes_rewind_commit() {
  const int index = s.sel >= 0 && s.sel < s.count ? wrap(s.head - 1 - s.sel) : -1;
  if (!s.open) return;
  s.open = 0;
  if (index < 0 || !s.ring[index].valid) return;
  const Slot& slot = s.ring[index];
  if (!RtlLoadSnapshotFromMemory(slot.buffer, size_t(slot.length))) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", s.sel);
    return;
  }
  // Forgets the snapshots newer than the one loaded, which becomes the newest. With head 10, count
  // 60 and age 3, slot 6 was loaded; count becomes 57 and head 7, so slot 7 is written next.
  s.count -= s.sel;
  s.head = wrap(s.head - s.sel);
  s.sel = 0;
  s.tick = 0;
}

void snes_rewind_close() {
  s.open = 0;
  s.sel = 0;
}

// Redraws the filmstrip on each call while it is open. The pixels belong to this module and change
// with the next call; any output pointer may be null.
int snes_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  const bool open = s.open && s.ring;
  if (open) draw_film();
  if (pixels) *pixels = open ? s.film : nullptr;
  if (width) *width = open ? kRewindFilmWidth : 0;
  if (height) *height = open ? kRewindFilmHeight : 0;
  return open;
}

int snes_rewind_count() { return s.count; }
int snes_rewind_selected() { return s.sel; }
int snes_rewind_depth() { return s.depth; }
int snes_rewind_interval() { return s.interval; }
