/*
 * Lets the player pick one slot from a list and hands the choice to host callbacks. Input comes
 * through press or poll, which move the selection, run an action or close the screen; they change
 * fields and raise stale flags but draw nothing. Drawing waits until the host asks for the image:
 * draw_picture then reads the slots again if they are stale and repaints the whole picture.
 * Rendering scales that picture into a host frame. Input and drawing have no effect until the
 * browser is opened.
 */
#include "overlays/state_browser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "overlays/overlay_draw.h"

namespace {

constexpr int W = kStateBrowserWidth, H = kStateBrowserHeight;
constexpr int kSlotsMax = 99, kThumbMax = 1024, kHintsMax = 6;
constexpr uint32_t kRepeatMs = 160;
constexpr int kHintX[kHintsMax] = {32, 132, 230, 328, 426, 524};
constexpr uint32_t kBackground = 0xFF0F1118u, kBar = 0xFF171B25u;

struct Hint {
  int32_t icon;
  char key[4];
  char text[16];
  int32_t value;
};

}  // namespace

struct OstrelStateBrowser {
  void* user;
  int (*slot_info)(void*, int32_t, OstrelStateBrowserSlot*);
  int (*thumbnail)(void*, int32_t, uint32_t*, int32_t, int32_t);
  int (*action)(void*, int32_t, int32_t);
  void (*event)(void*, int32_t);
  int32_t count;
  int32_t thumb_width, thumb_height;
  char title[32];
  char subtitle[96];
  Hint hints[kHintsMax];
  int hint_count;
  int open;
  int32_t selected;
  // slots_stale is looked at inside draw_picture alone, so whatever raises it must raise
  // picture_stale too, or the slots are not read again.
  int picture_stale, slots_stale;
  char unavailable[96];
  char status[96];
  char open_key[32];
  // A direction from press, -1 or 1, kept until the next poll takes it; a second one before then
  // replaces the first.
  int pending;
  // Set on opening and cleared once poll sees the key up, so the key press that opened the browser
  // does not close it again.
  int open_key_held;
  int prev_first, prev_second, prev_back, prev_open_key;
  int repeat_dir;
  uint32_t last_move;
  OstrelStateBrowserSlot slots[kSlotsMax];
  int info_valid[kSlotsMax];
  uint32_t* thumbs;
  int thumb_valid[kSlotsMax];
  uint32_t picture[W * H];
};

namespace {

void copy_cut(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// Stores a text and marks the picture stale when it changed.
void set_text(OstrelStateBrowser* b, char* field, size_t size, const char* text) {
  // Cutting first makes a text longer than its field compare equal to its stored form, so a host
  // that sets the same text every frame causes no redraw. The copy also allows text to point into
  // the field itself.
  char cut[96];
  copy_cut(cut, size < sizeof(cut) ? size : sizeof(cut), text);
  if (strcmp(cut, field) == 0) return;
  memcpy(field, cut, strlen(cut) + 1);
  b->picture_stale = 1;
}

// The event goes out last, when the browser already counts as closed, so a callback that opens it
// again is not undone here.
void close_with(OstrelStateBrowser* b, int32_t event) {
  b->open = 0;
  b->pending = 0;
  b->picture_stale = 1;
  if (b->event) b->event(b->user, event);
}

// 1 when the action succeeded (and closed the browser).
int run_action(OstrelStateBrowser* b, int32_t code) {
  if (!b->action(b->user, b->selected, code)) return 0;
  // The action callback may have closed the browser itself; the test keeps a second close event
  // from going out.
  if (b->open) close_with(b, kStateBrowserClosedByAction);
  return 1;
}

uint32_t* thumb_of(OstrelStateBrowser* b, int slot) {
  return b->thumbs + size_t(slot) * size_t(b->thumb_width) * size_t(b->thumb_height);
}

// Asks the host about every slot, not just the rows in view, so that moving the selection needs no
// further calls.
void refresh_slots(OstrelStateBrowser* b) {
  for (int i = 0; i < b->count; ++i) {
    OstrelStateBrowserSlot& s = b->slots[i];
    memset(&s, 0, sizeof(s));
    b->info_valid[i] = b->slot_info(b->user, i, &s) != 0;
    // The host may fill these arrays to the last byte, and the drawing code needs terminated
    // strings.
    s.label[sizeof(s.label) - 1] = 0;
    s.detail[sizeof(s.detail) - 1] = 0;
    b->thumb_valid[i] =
        b->thumbnail && b->thumbnail(b->user, i, thumb_of(b, i), b->thumb_width, b->thumb_height) != 0;
  }
  b->slots_stale = 0;
}

void text(OstrelStateBrowser* b, int x, int y, const char* t, uint32_t colour, int scale = 1) {
  snes_ovl_draw_text(b->picture, W, H, x, y, t, colour, scale);
}

void fill(OstrelStateBrowser* b, int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_fill_rect(b->picture, W, H, x, y, w, h, colour);
}

void stroke(OstrelStateBrowser* b, int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_stroke_rect(b->picture, W, H, x, y, w, h, colour);
}

void draw_row(OstrelStateBrowser* b, int k, int slot) {
  const bool selected = slot == b->selected;
  const bool valid = b->info_valid[slot] != 0;
  const OstrelStateBrowserSlot& s = b->slots[slot];
  const bool occupied = valid && s.occupied;
  const int y = 58 + 114 * k;
  fill(b, 28, y, 584, 108, selected ? 0xFF2B2830u : 0xFF191D27u);
  stroke(b, 28, y, 584, 108, selected ? 0xFFFFD24Du : 0xFF303746u);
  char label[32];
  if (valid && s.label[0]) {
    copy_cut(label, sizeof(label), s.label);
  } else {
    snprintf(label, sizeof(label), "SLOT %02d", slot + 1);
  }
  text(b, 46, y + 18, label, selected ? 0xFFFFD24Du : 0xFFE2E5EBu);
  const int bx = 146, by = y + 3, bw = 136, bh = 102;
  if (b->thumb_valid[slot]) {
    const uint32_t* thumb = thumb_of(b, slot);
    const int64_t tw = b->thumb_width, th = b->thumb_height;
    for (int r = 0; r < bh; ++r) {
      // Picks the nearest source row: a thumbnail 51 rows high has each row used twice. Since r
      // stays below bh, the index stays below th.
      const uint32_t* row = thumb + size_t(th * r / bh) * size_t(tw);
      uint32_t* out = b->picture + size_t(by + r) * W + bx;
      for (int c = 0; c < bw; ++c) out[c] = row[tw * c / bw] | 0xFF000000u;
    }
  } else {
    fill(b, bx, by, bw, bh, 0xFF242A35u);
    stroke(b, bx, by, bw, bh, 0xFF3A4352u);
    if (occupied) {
      text(b, 182, y + 46, "NO IMAGE", 0xFF707887u);
    } else {
      text(b, 197, y + 46, "NEW", 0xFF707887u);
    }
  }
  const uint32_t colour = selected ? 0xFFFFFFFFu : 0xFFB2B8C2u;
  char when[32] = "NEW SLOT";
  if (occupied) {
    copy_cut(when, sizeof(when), "SAVED");
    const time_t t = time_t(s.modified);
    struct tm local;
    if (s.modified >= 1 && localtime_r(&t, &local)) strftime(when, sizeof(when), "%Y-%m-%d %H:%M", &local);
  }
  text(b, 306, y + 42, when, colour);
  if (valid) text(b, 306, y + 62, s.detail, colour);
  if (selected) text(b, 524, y + 82, "SELECT", 0xFFFFD24Du);
}

void draw_hint(OstrelStateBrowser* b, int n) {
  const Hint& h = b->hints[n];
  const int x = kHintX[n];
  // Hints for the two actions turn grey while an unavailable text is set; press and poll still
  // pass the action on to the host.
  const bool greyed = b->unavailable[0] && (h.value == 2 || h.value == 3);
  text(b, x + 24, 428, h.text, greyed ? 0xFF707887u : 0xFFE2E5EBu);
  constexpr uint32_t kKeyColour = 0xFFD7DCE6u;
  switch (h.icon) {
    case 1:  // a cross: two diagonals two pixels wide
      for (int i = 0; i <= 10; ++i) {
        fill(b, x + 3 + i, 428 + i, i < 10 ? 2 : 1, 1, 0xFF5FA8FFu);
        fill(b, x + 13 - i - (i < 10 ? 1 : 0), 428 + i, i < 10 ? 2 : 1, 1, 0xFF5FA8FFu);
      }
      break;
    case 2:  // a square
      stroke(b, x + 3, 427, 13, 13, 0xFFFF7EB6u);
      stroke(b, x + 4, 428, 11, 11, 0xFFFF7EB6u);
      break;
    case 3:  // a ring
      snes_ovl_fill_disc(b->picture, W, H, x + 9, 433, 8, 0xFFFF6B6Bu);
      // The inner disc repaints the bar's colour, which leaves a ring three pixels thick and ties
      // this icon to that background.
      snes_ovl_fill_disc(b->picture, W, H, x + 9, 433, 5, kBar);
      break;
    case 4:  // a key cap with its label
      stroke(b, x + 1, 425, 18, 18, kKeyColour);
      // Characters are 8 pixels wide, so each one moves the start left by 4: a two-character key
      // starts at x + 2.
      text(b, x + 10 - 4 * int(strlen(h.key)), 430, h.key, kKeyColour);
      break;
    default:  // a direction pad
      fill(b, x + 7, 426, 5, 15, kKeyColour);
      fill(b, x + 2, 431, 15, 5, kKeyColour);
      break;
  }
}

void draw_picture(OstrelStateBrowser* b) {
  if (b->slots_stale) refresh_slots(b);
  fill(b, 0, 0, W, H, kBackground);
  fill(b, 0, 0, W, 46, kBar);
  text(b, 24, 14, b->title, 0xFFFFD24Du, 2);
  char menu[48];
  snprintf(menu, sizeof(menu), "%s MENU", b->open_key[0] ? b->open_key : "F7");
  text(b, 432, 18, menu, 0xFFB8BDC8u);
  const int visible = b->count < 3 ? b->count : 3;
  // Puts the selection in the middle row, then clamps at both ends. With 10 slots and slot 9
  // selected, first goes from 8 to 7 and the page reads 08-10 / 10; slot 0 gives -1, raised to 0.
  int first = b->selected - 1;
  if (first > b->count - visible) first = b->count - visible;
  if (first < 0) first = 0;
  char page[32];
  snprintf(page, sizeof(page), "%02d-%02d / %02d", first + 1, first + visible, b->count);
  text(b, 24, 42, page, 0xFF7F8796u);
  for (int k = 0; k < visible; ++k) draw_row(b, k, first + k);
  fill(b, 0, 410, W, 70, kBar);
  for (int n = 0; n < b->hint_count; ++n) draw_hint(b, n);
  // One line serves three texts: the unavailable reason hides the status, which hides the
  // subtitle.
  if (b->unavailable[0]) {
    text(b, 32, 454, b->unavailable, 0xFFFFD24Du);
  } else if (b->status[0]) {
    text(b, 32, 454, b->status, 0xFFE2E5EBu);
  } else {
    text(b, 32, 454, b->subtitle, 0xFFB8BDC8u);
  }
  b->picture_stale = 0;
}

void move(OstrelStateBrowser* b, int direction, uint32_t now) {
  // Adding count keeps the dividend from going negative: with 5 slots, stepping back from slot 0
  // gives 4 % 5 = 4.
  b->selected = (b->selected + direction + b->count) % b->count;
  b->picture_stale = 1;
  b->repeat_dir = direction;
  b->last_move = now;
}

}  // namespace

// Checks the descriptor before allocating. Texts and hints are copied, so the descriptor may go
// away afterwards, but user and the callbacks are kept and must stay usable until destroy.
OstrelStateBrowser* ostrel_state_browser_create(const OstrelStateBrowserDesc* d) {
  // At least one slot is needed because move takes a remainder by count.
  if (!d || d->version != 1 || d->slot_count < 1 || d->slot_count > kSlotsMax) return nullptr;
  if (d->thumb_width < 0 || d->thumb_width > kThumbMax || d->thumb_height < 0 || d->thumb_height > kThumbMax)
    return nullptr;
  const bool thumbs = d->thumb_width != 0;
  if (thumbs != (d->thumb_height != 0)) return nullptr;
  if (d->hint_count > uint64_t(kHintsMax) || (d->hint_count && !d->hints)) return nullptr;
  if (!d->slot_info || !d->action || (thumbs && !d->thumbnail)) return nullptr;
  auto* b = static_cast<OstrelStateBrowser*>(calloc(1, sizeof(OstrelStateBrowser)));
  if (!b) return nullptr;
  if (thumbs) {
    b->thumbs = static_cast<uint32_t*>(
        calloc(size_t(d->slot_count) * size_t(d->thumb_width) * size_t(d->thumb_height), sizeof(uint32_t)));
    if (!b->thumbs) {
      free(b);
      return nullptr;
    }
  }
  b->user = d->user;
  b->slot_info = d->slot_info;
  b->thumbnail = thumbs ? d->thumbnail : nullptr;
  b->action = d->action;
  b->event = d->event;
  b->count = d->slot_count;
  b->thumb_width = d->thumb_width;
  b->thumb_height = d->thumb_height;
  copy_cut(b->title, sizeof(b->title), d->title ? d->title : "SAVE STATES");
  copy_cut(b->subtitle, sizeof(b->subtitle), d->subtitle);
  b->hint_count = int(d->hint_count);
  for (int i = 0; i < b->hint_count; ++i) {
    b->hints[i].icon = d->hints[i].icon;
    copy_cut(b->hints[i].key, sizeof(b->hints[i].key), d->hints[i].key);
    copy_cut(b->hints[i].text, sizeof(b->hints[i].text), d->hints[i].text);
    b->hints[i].value = d->hints[i].value;
  }
  b->picture_stale = b->slots_stale = 1;
  return b;
}

void ostrel_state_browser_destroy(OstrelStateBrowser* b) {
  if (!b) return;
  free(b->thumbs);
  free(b);
}

// The selection is kept from the last time, and opening an open browser does nothing.
void ostrel_state_browser_open(OstrelStateBrowser* b) {
  if (!b || b->open) return;
  b->open = 1;
  b->open_key_held = 1;
  b->picture_stale = b->slots_stale = 1;
}

void ostrel_state_browser_close(OstrelStateBrowser* b) {
  if (b && b->open) close_with(b, kStateBrowserClosedByHost);
}

int32_t ostrel_state_browser_is_open(const OstrelStateBrowser* b) { return b ? b->open : 0; }
int32_t ostrel_state_browser_selected_slot(const OstrelStateBrowser* b) { return b ? b->selected : 0; }

int32_t ostrel_state_browser_select_slot(OstrelStateBrowser* b, int32_t slot) {
  if (!b || !b->open || slot < 0 || slot >= b->count) return 0;
  if (slot != b->selected) b->picture_stale = 1;
  b->selected = slot;
  return 1;
}

// Directions wait for the next poll, while actions and back take effect at once. A result of 1
// means the press was accepted, not that the action succeeded.
int32_t ostrel_state_browser_press(OstrelStateBrowser* b, uint32_t press) {
  if (!b || !b->open || press > 4) return 0;
  switch (press) {
    case 0:
      b->pending = -1;
      break;
    case 1:
      b->pending = 1;
      break;
    case 2:
    case 3:
      run_action(b, int32_t(press) - 2);
      break;
    default:
      close_with(b, kStateBrowserClosedByBack);
      break;
  }
  return 1;
}

void ostrel_state_browser_poll(OstrelStateBrowser* b, uint32_t input, uint32_t now) {
  if (!b || !b->open) return;
  const int pending = b->pending;
  b->pending = 0;
  const int first = (input & kStateBrowserFirstAction) != 0, second = (input & kStateBrowserSecondAction) != 0;
  const int back = (input & kStateBrowserBack) != 0, open_key = (input & kStateBrowserOpenKey) != 0;
  bool back_rising = back && !b->prev_back;
  // The open key doubles as back, but only after it has been seen released since opening; from
  // then on a fresh press closes.
  if (b->open_key_held) {
    if (!open_key) b->open_key_held = 0;
  } else if (open_key && !b->prev_open_key) {
    back_rising = true;
  }
  if (first && !b->prev_first) run_action(b, 0);
  // The action before may have closed the browser, so open is tested again before each further
  // step.
  if (b->open && second && !b->prev_second) run_action(b, 1);
  if (b->open && back_rising) close_with(b, kStateBrowserClosedByBack);
  // Stored even when this poll closed the browser, so a button still held on reopening does not
  // count as a fresh press. These writes also mean that the callbacks must not destroy the
  // browser.
  b->prev_first = first;
  b->prev_second = second;
  b->prev_back = back;
  b->prev_open_key = open_key;
  if (!b->open) return;
  const int direction = pending > 0 || (input & kStateBrowserNext)       ? 1
                        : pending < 0 || (input & kStateBrowserPrevious) ? -1
                                                                         : 0;
  // Letting go clears repeat_dir, so the next press moves at once; a held direction moves again
  // after 160 ms. The unsigned difference survives a wrap of the clock: 0x90 - 0xFFFFFFF0 is 160.
  if (direction == 0) {
    b->repeat_dir = 0;
  } else if (direction != b->repeat_dir || now - b->last_move >= kRepeatMs) {
    move(b, direction, now);
  }
}

void ostrel_state_browser_set_unavailable(OstrelStateBrowser* b, const char* text) {
  if (b) set_text(b, b->unavailable, sizeof(b->unavailable), text);
}

void ostrel_state_browser_set_status(OstrelStateBrowser* b, const char* text) {
  if (b) set_text(b, b->status, sizeof(b->status), text);
}

void ostrel_state_browser_set_open_key_label(OstrelStateBrowser* b, const char* text) {
  if (b) set_text(b, b->open_key, sizeof(b->open_key), text);
}

const char* ostrel_state_browser_unavailable(const OstrelStateBrowser* b) { return b ? b->unavailable : ""; }

// Raises flags only; the host is asked again at the next image call while open. A refused action
// does not raise them, so a host whose data changed anyway must call this.
void ostrel_state_browser_invalidate(OstrelStateBrowser* b) {
  if (b) b->picture_stale = b->slots_stale = 1;
}

// A redraw here can call slot_info and thumbnail. The pointer returned is the browser's own
// buffer, which later redraws overwrite.
const uint32_t* ostrel_state_browser_image(OstrelStateBrowser* b, int32_t* width, int32_t* height) {
  const bool open = b && b->open;
  if (open && b->picture_stale) draw_picture(b);
  if (width) *width = open ? W : 0;
  if (height) *height = open ? H : 0;
  return open ? b->picture : nullptr;
}

void ostrel_state_browser_render_argb8888(OstrelStateBrowser* b, uint32_t* pixels, int32_t width, int32_t height,
                                          int32_t pitch) {
  if (width <= 0 || height <= 0 || !pixels || int64_t(pitch) < int64_t(width) * 4) return;
  const uint32_t* picture = ostrel_state_browser_image(b, nullptr, nullptr);
  if (!picture) return;
  // Fits the width first and falls back to the height: a 1920 x 1080 frame gives rh 1440, too
  // tall, so rh becomes 1080, rw 1440 and x0 240.
  int64_t rw = width, rh = int64_t(width) * H / W;
  if (height < rh) {
    rh = height;
    rw = int64_t(height) * W / H;
  }
  const int64_t x0 = (width - rw) / 2, y0 = (height - rh) / 2;
  const uint32_t* previous = nullptr;
  int64_t previous_source = -1;
  for (int64_t y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
    // A frame one pixel wide gets rh 0; every row then takes this branch, which keeps the division
    // by rh below from being reached.
    if (y < y0 || y >= y0 + rh || rw <= 0) {
      for (int64_t x = 0; x < width; ++x) out[x] = kBackground;
      continue;
    }
    // Rows from the same picture row are copies of the first.
    const int64_t source_row = (y - y0) * H / rh;
    if (source_row == previous_source) {
      // The copy includes the side bars. previous is set by then, since previous_source starts at
      // -1 and matches no row.
      memcpy(out, previous, size_t(width) * 4);
      continue;
    }
    previous = out;
    previous_source = source_row;
    const uint32_t* row = picture + size_t(source_row) * W;
    for (int64_t x = 0; x < x0; ++x) out[x] = kBackground;
    // Source column (x - x0) * 640 / rw, stepped without a division per pixel.
    int64_t source = 0, remainder = 0;
    for (int64_t x = x0; x < x0 + rw; ++x) {
      out[x] = row[source];
      remainder += W;
      // A loop, not a single test, because shrinking skips source columns: with rw 320 each step
      // moves on by two. With rw 1440 the first three pixels all read source 0.
      while (remainder >= rw) {
        remainder -= rw;
        ++source;
      }
    }
    for (int64_t x = x0 + rw; x < width; ++x) out[x] = kBackground;
  }
}
