/*
 * Runs the menu from one static record that input handling, slot files and software drawing share.
 * poll_open or open starts it, then poll_nav and handle_key move the selection, and A or X in
 * poll_nav reaches submit. A change to what is shown clears `current`, and overlay_image repaints
 * only when it finds that flag clear. The live thumbnail comes from note_frame or the compose
 * callback and goes to disk after a slot's snapshot succeeds. In netplay, submit only sends
 * requests to the netplay layer, and the netplay_ functions apply the outcome to this peer's menu.
 */
#include "overlays/savestate_menu.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "overlays/netplay.h"
#include "overlays/osd.h"
#include "overlays/overlay_draw.h"
#include "platform/fs.h"
#include "runtime/state/saves.h"
#include "runtime/state/snapshot.h"

namespace {

constexpr int kThumbPixels = kStateThumbWidth * kStateThumbHeight;
// Three 32-bit header words, then four bytes per pixel: 12 + 14336 * 4 = 57356.
constexpr size_t kThumbFileBytes = 12 + size_t(kThumbPixels) * 4;
constexpr size_t kComposePixels = 262144;
constexpr size_t kPathSize = 512;
constexpr uint32_t kPadB = 0x001, kPadUp = 0x010, kPadDown = 0x020, kPadA = 0x100, kPadX = 0x200;
constexpr uint32_t kRepeatFirstMs = 350, kRepeatNextMs = 90;

// Static storage zeroes this at start, so the menu begins closed on slot 0, and the large pixel
// buffers stay off the stack.
struct Menu {
  int open;
  int selected;
  int repeat_dir;
  uint32_t next_repeat;
  char status[48];
  // Non-zero on a netplay peer that is not the host; it only changes the help line.
  int mirror;
  // Zero makes the next draw_picture re-read the thumbnail files.
  int scanned;
  // Non-zero while `picture` matches the state; code that changes something visible must clear it.
  int current;
  // Buttons still hidden from the guest since the menu closed.
  uint32_t guard;
  uint32_t previous_pad;
  uint32_t live[kThumbPixels];
  int has_live;
  uint32_t thumbs[kStateMenuEntries][kThumbPixels];
  int has_thumb[kStateMenuEntries];
  SnesStateMenuCompose compose;
  uint32_t compose_buffer[kComposePixels];
  uint32_t picture[kStateMenuWidth * kStateMenuHeight];
} s;

bool netplay() { return snes_netplay_active() != 0; }
// Netplay leaves out the quick slot, which is the last index, so the numbered slots keep their
// indices.
int entries() { return netplay() ? 12 : kStateMenuEntries; }
// Whether this peer may drive the menu.
bool drives() { return !netplay() || (snes_netplay_is_host() && snes_netplay_menu_ready()); }

// Nearest-neighbour scaling: a 224-line source gives thumbnail row 1 from source row 2. The 64-bit
// products keep large frames from overflowing, and alpha is forced opaque.
void sample(uint32_t* thumb, const uint32_t* pixels, int width, int height) {
  for (int r = 0; r < kStateThumbHeight; ++r) {
    const uint32_t* row = pixels + size_t(int64_t(height) * r / kStateThumbHeight) * size_t(width);
    for (int c = 0; c < kStateThumbWidth; ++c)
      thumb[r * kStateThumbWidth + c] = row[int64_t(width) * c / kStateThumbWidth] | 0xFF000000u;
  }
}

// `format` may hold at most one int conversion; texts without one, such as the quick slot's,
// simply ignore the number.
void set_status(const char* format, int number) { snprintf(s.status, sizeof(s.status), format, number); }

bool slot_path(int index, char* path) { return RtlSaveSlotPath(index, path, kPathSize) && path[0]; }

bool thumb_path(int index, char* path) {
  char slot[kPathSize];
  if (!slot_path(index, slot)) return false;
  // snprintf returns the length it needed, so a cut-off name is refused instead of naming another
  // file. A 505-character slot path still fits (505 + 6 = 511), while 506 does not.
  if (snprintf(path, kPathSize, "%s.thumb", slot) >= int(kPathSize)) {
    fprintf(stderr, "[saves] slot %d thumbnail path too long\n", index);
    return false;
  }
  return true;
}

// The top byte is widened before its shift because moving it into an int's sign bit would be wrong
// for values of 0x80 and up.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Exactly the header, 14,336 pixels and nothing after them.
bool read_thumb(const char* path, uint32_t* thumb) {
  FILE* f = platform_file_open_stream(path, "rb");
  if (!f) return false;
  // One byte larger than a valid file, so trailing data makes fread return too many bytes and the
  // size test fails.
  static uint8_t bytes[kThumbFileBytes + 1];
  const bool ok = platform_stream_is_regular(f) && fread(bytes, 1, sizeof(bytes), f) == kThumbFileBytes &&
                  le32(bytes) == kStateThumbMagic && le32(bytes + 4) == kStateThumbWidth &&
                  le32(bytes + 8) == kStateThumbHeight;
  fclose(f);
  if (!ok) return false;
  for (int i = 0; i < kThumbPixels; ++i) thumb[i] = le32(bytes + 12 + 4 * size_t(i));
  return true;
}

void scan_thumbs() {
  for (int i = 0; i < kStateMenuEntries; ++i) {
    char path[kPathSize];
    s.has_thumb[i] = thumb_path(i, path) && read_thumb(path, s.thumbs[i]);
  }
  s.scanned = 1;
}

// Taking `pad` as the previous state keeps buttons already held at opening from counting as fresh
// presses in poll_nav. The selection survives from the last opening, except that netplay moves it
// off the quick slot.
void do_open(uint32_t pad) {
  if (netplay() && s.selected == kStateMenuQuick) s.selected = 0;
  s.previous_pad = pad;
  s.mirror = 0;
  snprintf(s.status, sizeof(s.status), "%s", netplay() ? "PAUSING EVERY PEER ON ONE FRAME..." : "");
  s.scanned = 0;
  s.repeat_dir = 0;
  s.current = 0;
  s.open = 1;
}

void local_close() {
  s.open = 0;
  s.mirror = 0;
  s.repeat_dir = 0;
  // The buttons last seen held become the guard, so the press that closed the menu does not reach
  // the game. poll_nav must therefore store the new pad before it closes.
  s.guard = s.previous_pad;
  s.status[0] = 0;
  s.current = 0;
}

void move(int direction) {
  const int n = entries();
  // Adding n before the second remainder wraps negative results: from slot 0 upwards with 13
  // entries, -1 % 13 is -1, and (-1 + 13) % 13 gives 12.
  s.selected = ((s.selected + direction) % n + n) % n;
  s.status[0] = 0;
  s.current = 0;
  snes_netplay_menu_cursor(s.selected);
}

// A file whose info cannot be read counts as size 0, so callers treat missing and empty slots
// alike. `mtime` may be null.
int64_t slot_size(const char* path, int64_t* mtime) {
  int64_t size = 0;
  if (!platform_file_info(path, &size, mtime)) return 0;
  return size;
}

// Saves or loads the selected slot. Offline the work happens here and a successful load closes the
// menu; a save leaves it open with a status. In netplay this only asks the netplay layer, and a
// zero answer is shown as busy.
void submit(bool save) {
  const int index = s.selected;
  const bool quick = index == kStateMenuQuick;
  const int shown = index + 1;
  s.current = 0;
  if (netplay()) {
    if (!drives()) return;
    if (save) {
      set_status(snes_netplay_menu_save(index) ? "SAVING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d",
                 shown);
      return;
    }
    char path[kPathSize];
    // An empty slot is caught on the host before any load request goes to the peers.
    if (!slot_path(index, path) || slot_size(path, nullptr) <= 0) {
      set_status("SLOT %02d IS EMPTY", shown);
      return;
    }
    set_status(snes_netplay_menu_load(index) ? "LOADING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d",
               shown);
    return;
  }
  RtlEnsureSaveDir();
  char path[kPathSize];
  const char* save_failed = quick ? "QUICK SAVE FAILED" : "SAVE FAILED: SLOT %02d";
  const char* load_failed = quick ? "QUICK LOAD FAILED" : "LOAD FAILED: SLOT %02d";
  if (!slot_path(index, path)) {
    set_status(save ? save_failed : load_failed, shown);
    return;
  }
  if (save) {
    if (!snes_savestate_menu_write_slot(index)) {
      set_status(save_failed, shown);
      return;
    }
    set_status(quick ? "QUICK STATE SAVED" : "SAVED SLOT %02d", shown);
    if (quick) {
      snes_osd_push("Quick state saved", 2000);
    } else {
      snes_osd_push_slot_saved(shown);
    }
    return;
  }
  if (slot_size(path, nullptr) <= 0) {
    set_status(quick ? "QUICK SLOT IS EMPTY" : "SLOT %02d IS EMPTY", shown);
    if (quick) {
      snes_osd_push("Quick slot is empty", 2000);
    } else {
      snes_osd_push_slot_empty(shown);
    }
    return;
  }
  if (!RtlLoadSnapshot(path)) {
    set_status(load_failed, shown);
    return;
  }
  if (quick) {
    snes_osd_push("Quick state loaded", 2000);
  } else {
    snes_osd_push_slot_loaded(shown);
  }
  snes_savestate_menu_close();
}

// ---- The picture ----

constexpr int W = kStateMenuWidth, H = kStateMenuHeight;

void text(int x, int y, const char* t, uint32_t colour, int scale = 1) {
  snes_ovl_draw_text(s.picture, W, H, x, y, t, colour, scale);
}

void draw_row(int k, int index) {
  uint32_t* p = s.picture;
  const bool selected = index == s.selected;
  // Rows start at 52, 164 and 276 and are 106 high, so the last ends at 382, above the footer at
  // 388.
  const int y = 52 + 112 * k;
  snes_ovl_fill_rect(p, W, H, 20, y, 472, 106, selected ? 0xFF2B2830u : 0xFF191D27u);
  snes_ovl_stroke_rect(p, W, H, 20, y, 472, 106, selected ? 0xFFFFD24Du : 0xFF303746u);
  char label[24];
  if (index == kStateMenuQuick) {
    snprintf(label, sizeof(label), "QUICK");
  } else {
    snprintf(label, sizeof(label), "SLOT %02d", index + 1);
  }
  text(32, y + 14, label, selected ? 0xFFFFD24Du : 0xFFE2E5EBu);
  char path[kPathSize];
  int64_t mtime = 0;
  const int64_t size = slot_path(index, path) ? slot_size(path, &mtime) : 0;
  const int bx = 108, by = y + 3, bw = 116, bh = 100;
  if (s.has_thumb[index]) {
    const uint32_t* thumb = s.thumbs[index];
    for (int r = 0; r < bh; ++r)
      for (int c = 0; c < bw; ++c)
        p[size_t(by + r) * W + size_t(bx + c)] =
            thumb[(kStateThumbHeight * r / bh) * kStateThumbWidth + kStateThumbWidth * c / bw] | 0xFF000000u;
  } else {
    snes_ovl_fill_rect(p, W, H, bx, by, bw, bh, 0xFF242A35u);
    if (size > 0) {
      text(142, y + 46, "SAVED", 0xFF9AA3B2u);
    } else {
      text(142, y + 46, "NEW", 0xFF707887u);
    }
  }
  snes_ovl_stroke_rect(p, W, H, bx, by, bw, bh, 0xFF3A4352u);
  char date[32] = "NEW SLOT";
  if (size > 0) {
    const time_t t = time_t(mtime);
    struct tm local;
    if (localtime_r(&t, &local)) strftime(date, sizeof(date), "%Y-%m-%d %H:%M", &local);
  }
  text(242, y + 42, date, selected ? 0xFFFFFFFFu : 0xFFB2B8C2u);
  if (selected) text(420, y + 84, "SELECT", 0xFFFFD24Du);
}

void draw_picture() {
  uint32_t* p = s.picture;
  snes_ovl_fill_rect(p, W, H, 0, 0, W, H, 0xFF0F1118u);
  snes_ovl_fill_rect(p, W, H, 0, 0, 512, 40, 0xFF171B25u);
  text(20, 12, "SAVE STATES", 0xFFFFD24Du, 2);
  text(384, 16, "SELECT+R MENU", 0xFFB8BDC8u);
  if (!s.scanned) scan_thumbs();
  const int last = netplay() ? 11 : 12;
  // Keeps the selection in the middle of three rows except at the ends. With last = 12, selection
  // 0 shows 0 to 2, 5 shows 4 to 6, and 12 shows 10 to 12, labelled "11-13 / 13".
  int first = s.selected > last - 1 ? last - 2 : (s.selected - 1 > 0 ? s.selected - 1 : 0);
  char page[32];
  snprintf(page, sizeof(page), "%02d-%02d / %02d", first + 1, first + 3, last + 1);
  text(20, 42, page, 0xFF7F8796u);
  for (int k = 0; k < 3; ++k) draw_row(k, first + k);
  snes_ovl_fill_rect(p, W, H, 0, 388, 512, 60, 0xFF171B25u);
  snes_ovl_draw_button(p, W, H, 20, 398, 'A', 0xFF6BE06Bu);
  text(44, 402, "LOAD", 0xFFE2E5EBu);
  snes_ovl_draw_button(p, W, H, 116, 398, 'X', 0xFF5FA8FFu);
  text(140, 402, "SAVE", 0xFFE2E5EBu);
  snes_ovl_draw_button(p, W, H, 212, 398, 'B', 0xFFFF6B6Bu);
  text(236, 402, "BACK", 0xFFE2E5EBu);
  text(316, 402, "UP DOWN SLOT", 0xFF7F8796u);
  text(20, 422,
       s.mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU" : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK",
       0xFFB8BDC8u);
  if (s.status[0]) text(20, 436, s.status, 0xFFFFD24Du);
  s.current = 1;
}

}  // namespace

// The pad is stored even when nothing opens, because the chord counts only when it was incomplete
// on the previous call. poll_nav shares that stored pad, so a press recorded here is no longer
// rising there.
int snes_savestate_menu_poll_open(uint32_t pad) {
  const uint32_t previous = s.previous_pad;
  s.previous_pad = pad;
  if (s.open || (pad & kStateMenuChord) != kStateMenuChord || (previous & kStateMenuChord) == kStateMenuChord)
    return 0;
  // In netplay the menu opens only if the netplay layer accepts the request; a refusal leaves the
  // state as it was, apart from the stored pad.
  if (netplay() && !snes_netplay_menu_open()) return 0;
  do_open(pad);
  return 1;
}

int snes_savestate_menu_open(uint32_t pad) {
  if (s.open) return 0;
  if (netplay() && !snes_netplay_menu_open()) return 0;
  do_open(pad);
  return 1;
}

int snes_savestate_menu_is_open() { return s.open; }
int snes_savestate_menu_selected() { return s.selected; }
const char* snes_savestate_menu_status() { return s.status; }

void snes_savestate_menu_close() {
  // While netplay holds the peers paused, the menu stays open here until netplay_hide is called.
  // The host asks the layer to close; another peer's call does nothing.
  if (netplay() && snes_netplay_menu_paused()) {
    if (snes_netplay_is_host()) snes_netplay_menu_close();
    return;
  }
  local_close();
}

void snes_savestate_menu_poll_nav(uint32_t pad, uint32_t now_ms) {
  if (!s.open || (netplay() && !drives())) {
    // The pad is tracked even when it cannot steer, so a button held through this time is not
    // taken as a new press later.
    s.previous_pad = pad;
    return;
  }
  const uint32_t rising = pad & ~s.previous_pad;
  s.previous_pad = pad;
  // The chord closes the menu only when one of its two buttons has just gone down, so the chord
  // that opened it does not close it again while held.
  if (((pad & kStateMenuChord) == kStateMenuChord && (rising & kStateMenuChord)) || (rising & kPadB)) {
    snes_savestate_menu_close();
    return;
  }
  if (rising & kPadA) {
    submit(false);
    return;
  }
  if (rising & kPadX) {
    submit(true);
    return;
  }
  const int direction = pad & kPadDown ? 1 : pad & kPadUp ? -1 : 0;
  if (direction == 0) {
    s.repeat_dir = 0;
    return;
  }
  if (direction != s.repeat_dir) {
    s.repeat_dir = direction;
    s.next_repeat = now_ms + kRepeatFirstMs;
    move(direction);
    return;
  }
  // The signed difference keeps the comparison right when the millisecond counter wraps. Holding a
  // direction from 1000 moves at 1000, 1350 and 1440 if polled at those times; since the next step
  // is set from `now_ms`, a late poll causes no burst.
  if (int32_t(now_ms - s.next_repeat) < 0) return;
  s.next_repeat = now_ms + kRepeatNextMs;
  move(direction);
}

// Digit keys only pick a slot and never save or load: '1' to '9' give 0 to 8, '0' gives 9, '-' 10
// and '=' 11. Auto-repeats are dropped.
void snes_savestate_menu_handle_key(int key, int repeat) {
  if (!drives() || repeat || !s.open) return;
  if (key == 8 || key == 27) {
    snes_savestate_menu_close();
    return;
  }
  int index = -1;
  if (key >= '1' && key <= '9') index = key - '1';
  if (key == '0') index = 9;
  if (key == '-') index = 10;
  if (key == '=') index = 11;
  if (key == 'q' && !netplay()) index = kStateMenuQuick;
  if (index < 0 || index >= entries()) return;
  s.selected = index;
  s.status[0] = 0;
  s.current = 0;
}

uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad) {
  const uint32_t result = pad & ~s.guard;
  // A guarded button leaves the guard once it is seen released. With guard 0x804, pad 0x800 yields
  // 0 and leaves guard 0x800; a later 0x804 then yields 0x004. This needs a call for each pad
  // word, or a release goes unnoticed.
  s.guard &= pad;
  return result;
}

int snes_savestate_menu_write_slot(int index) {
  if (index < 0) return 0;
  RtlEnsureSaveDir();
  char path[kPathSize];
  if (!slot_path(index, path)) {
    fprintf(stderr, "*** Saving slot %d FAILED: save path too long\n", index);
    return 0;
  }
  printf("*** Saving slot %d: %s\n", index, path);
  // The snapshot comes first, so a failed save leaves the old thumbnail file alone.
  if (!RtlSaveSnapshot(path)) return 0;
  int width = 0, height = 0;
  // The reported size is checked against the buffer before sampling, which would otherwise read
  // past its end. If composing fails, the last live thumbnail is used and the save still succeeds.
  if (s.compose && s.compose(s.compose_buffer, kComposePixels, &width, &height) && width > 0 && height > 0 &&
      int64_t(width) * height <= int64_t(kComposePixels)) {
    sample(s.live, s.compose_buffer, width, height);
    s.has_live = 1;
  }
  snes_savestate_menu_note_slot_saved(index);
  return 1;
}

void snes_savestate_menu_note_slot_saved(int index) {
  if (index < 0) return;
  char path[kPathSize];
  if (s.has_live && thumb_path(index, path)) {
    static uint8_t bytes[kThumbFileBytes];
    const uint32_t header[3] = {kStateThumbMagic, kStateThumbWidth, kStateThumbHeight};
    // Words are written low byte first whatever the machine's byte order, matching le32 in
    // read_thumb.
    for (int i = 0; i < 3 + kThumbPixels; ++i) {
      const uint32_t v = i < 3 ? header[i] : s.live[i - 3];
      for (int b = 0; b < 4; ++b) bytes[4 * size_t(i) + b] = uint8_t(v >> (8 * b));
    }
    // A thumbnail that cannot be written only costs the picture.
    if (FILE* f = platform_file_open_stream(path, "wb")) {
      fwrite(bytes, 1, sizeof(bytes), f);
      fclose(f);
    }
  }
  // Slots beyond the quick one still get a thumbnail file, but the menu does not list them and
  // needs no rescan.
  if (index <= kStateMenuQuick) {
    scan_thumbs();
    s.current = 0;
  }
}

void snes_savestate_menu_set_compose(SnesStateMenuCompose compose) { s.compose = compose; }

void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !pixels) return;
  // An open menu keeps the thumbnail of the frozen game. In netplay, frames are still taken until
  // the layer reports the menu ready.
  if (s.open && (!netplay() || snes_netplay_menu_ready())) return;
  sample(s.live, pixels, width, height);
  s.has_live = 1;
}

// The returned pointer refers to the shared picture buffer, whose contents change at the next
// repaint. Each output may be null.
int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!s.open) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (!s.current) draw_picture();
  if (pixels) *pixels = s.picture;
  if (width) *width = kStateMenuWidth;
  if (height) *height = kStateMenuHeight;
  return 1;
}

void snes_savestate_menu_viewport(int width, int height, int* x, int* y, int* w, int* h) {
  int64_t rw = 0, rh = 0;
  if (width > 0 && height > 0) {
    // Compares the shape by cross-multiplying: 1920 x 1080 gives 4320 < 5760, so height limits and
    // the result is 1440 x 1080 at x = 240. For 600 x 800 width limits, giving 600 x 450 at y =
    // 175.
    if (int64_t(height) * 4 < int64_t(width) * 3) {
      rw = int64_t(height) * 4 / 3;
      rh = height;
    } else {
      rw = width;
      rh = int64_t(width) * 3 / 4;
    }
  }
  const bool any = rw > 0 && rh > 0;
  if (x) *x = any ? int((width - rw) / 2) : 0;
  if (y) *y = any ? int((height - rh) / 2) : 0;
  if (w) *w = int(rw);
  if (h) *h = int(rh);
}

// Opens the menu on this peer without asking the netplay layer again, and returns 1 on the host, 0
// elsewhere.
int snes_savestate_menu_netplay_show() {
  if (s.selected == kStateMenuQuick) s.selected = 0;
  s.open = 1;
  s.scanned = 0;
  scan_thumbs();
  const int host = snes_netplay_is_host() != 0;
  s.mirror = !host;
  s.current = 0;
  return host;
}

void snes_savestate_menu_netplay_hide() { local_close(); }

// Sets the selection directly, since move() would report it back to the netplay layer. Indices
// past the numbered slots are ignored.
void snes_savestate_menu_netplay_cursor(uint32_t index) {
  if (index > 11) return;
  s.selected = int(index);
  s.current = 0;
}

// `index` counts from 0 and is shown from 1; a null format clears the line. Thumbnails are re-read
// so that newly written slots show their pictures.
void snes_savestate_menu_netplay_status(const char* format, uint32_t index) {
  if (!format) {
    s.status[0] = 0;
  } else {
    set_status(format, int(index + 1));
  }
  scan_thumbs();
  s.current = 0;
}

int snes_savestate_menu_netplay_write_slot(uint32_t index) {
  return index <= 11 ? snes_savestate_menu_write_slot(int(index)) : 0;
}
