/*
 * Plays a timed script on a virtual gamepad and judges what the overlays do with it. The main tick
 * counts frames from the start frame, presses chords and sets the phase that says which overlay
 * should open. While an overlay runs its own loop, the overlay tick follows its pump count
 * instead, recording the opening and sending the buttons meant to close it. Both sides share one
 * state record, whose failure flag is never cleared once set. Without an attached pad the ticks do
 * nothing.
 */
#include "host/input/selftest_pad.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/config/config.h"
#include "host/game_host.h"
#include "base/paths.h"
#include "host/session/host_env.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "runtime/frame/frame.h"

namespace {

constexpr int kButtons = 15, kAxes = 6;
constexpr int kBack = 4, kR1 = 10, kR3 = 8, kA = 0, kDpadDown = 12, kDpadLeft = 13;
constexpr uint32_t kPadSelect = 0x4, kPadR = 0x800;
constexpr long kHoldFrames = 30;

struct SelftestPad {
  long start = -1;
  // Phases 1 and 2 double as the bits ORed into `opened`, so their values must match its layout.
  int phase = 0;  // 0 idle, 1 expect the browser, 2 expect rewind, 4 expect nothing
  uint32_t opened = 0;  // bit 0 browser, bit 1 rewind
  int save_opens = 0, rewind_opens = 0;
  bool guard_seen = false;
  bool failed = false;
  bool attached = false;
  // Wider than a frame number, so -1 equals no frame and the first tick is not skipped.
  int64_t last_frame = -1;
} s;

// Base 0 also takes hex ("0x78" is 120). A missing value, one without digits or one out of range
// gives -1; text after the number is ignored.
long number_switch(const char* name) {
  const char* text = HostGetenv(name);
  if (!text) return -1;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 0);
  return end == text || errno ? -1 : v;
}

void press(int button) { host_sdl_selftest_pad_button(button, true); }

// Frames count from the start. Select+R is pressed at 0, held through 4 and judged at 5; the
// configured binding is pressed at 12 and judged at 35. Every other frame releases the pad, so the
// binding is down for one frame step unless an overlay's loop holds the frame count.
void state_menu_drill(long at) {
  const int32_t binding = g_config.save_state_menu_pad;
  if (at == 0) {
    s.phase = 4;
    SelftestPadReleaseAll();
    press(kBack);
    press(kR1);
  } else if (at >= 1 && at <= 4) {
  } else if (at == 5) {
    const bool menu = snes_savestate_menu_is_open();
    // Both bits, 0x804 together, must have reached the guest: the chord has to stay ordinary game
    // input.
    const bool reached = (RtlGetPadState(0) & (kPadSelect | kPadR)) == (kPadSelect | kPadR);
    if (menu || !reached) s.failed = true;
    fprintf(stderr, "[state_menu_pad_selftest] ordinary Select+R %s\n",
            menu || !reached ? "FAIL" : "reached the guest without opening a menu");
    SelftestPadReleaseAll();
    s.phase = 0;
  } else if (at == 12) {
    s.phase = HostGetenv("STATE_MENU_PAD_EXPECT_REWIND") ? 2 : 1;
    SelftestPadReleaseAll();
    SelftestPadBinding(binding);
  } else if (at == 35) {
    bool fail;
    if (HostGetenv("STATE_MENU_PAD_EXPECT_REWIND")) {
      fail = (s.opened & 1) || s.rewind_opens != 1;
    } else {
      // A set binding must open the browser exactly once and have it still open at pump 1; an
      // unset one must open nothing.
      fail = s.save_opens != (binding > 0 ? 1 : 0) || s.rewind_opens != 0 || (binding > 0 && !s.guard_seen);
    }
    if (fail) s.failed = true;
    fprintf(stderr, "[state_menu_pad_selftest] actual modals save=%d rewind=%d\n", s.save_opens, s.rewind_opens);
    fprintf(stderr, "[state_menu_pad_selftest] binding=%d %s: opened=%d held-navigation-guard=%d\n", binding,
            fail ? "FAIL" : "PASS", int(s.opened & 1), int(s.guard_seen));
    SelftestPadReleaseAll();
    s.phase = 0;
  } else {
    SelftestPadReleaseAll();
  }
}

// Select+R at frame 0 should open the browser, Select+R3 at frame 60 rewind, and the verdict falls
// at 120. A chord is let go once its overlay has opened, or after 30 frames at the latest.
void pad_drill(long at, uint32_t frame) {
  if (at == 0) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    s.phase = 1;
    SelftestPadReleaseAll();
    press(kBack);
    press(kR1);
  } else if (at == 60) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    s.phase = 2;
    SelftestPadReleaseAll();
    press(kBack);
    press(kR3);
  } else if (at == 120) {
    SelftestPadReleaseAll();
    // 3 is both bits: browser (1) and rewind (2).
    if (s.opened != 3) {
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
              (s.opened & 1) ? "rewind" : "the save-state browser");
      s.failed = true;
    }
    fprintf(stderr, "[overlay_selftest_pad] %s\n",
            s.failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  } else if (!(at > 0 && at < kHoldFrames && !(s.opened & 1)) && !(at > 60 && at < 60 + kHoldFrames && !(s.opened & 2))) {
    // The chord stays held until its overlay opens: a paced loop may pump
    // events between the press and the frame that reads them.
    SelftestPadReleaseAll();
  }
}

}  // namespace

void OverlaySelftestPadAttach() {
  s.start = number_switch("OVERLAY_SELFTEST_PAD");
  // No switch, or a negative number, leaves the pad unattached without counting as a failure; a
  // pad that was asked for but cannot attach does fail.
  if (s.start < 0) return;
  s.attached = host_sdl_selftest_pad_attach();
  if (!s.attached) s.failed = true;
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", s.attached ? "attached" : "FAILED to attach");
}

void OverlaySelftestPadMainTick(uint32_t frame) {
  // The loop may come round several times within one frame; repeating a step would press its
  // buttons again.
  if (!s.attached || int64_t(frame) == s.last_frame) return;
  s.last_frame = frame;
  const long at = long(frame) - s.start;
  if (g_game && g_game->state_menu_pad) {
    state_menu_drill(at);
  } else {
    pad_drill(at, frame);
  }
}

// The opening chord is released at pump 2, a direction is tapped from 6 to 9 and A goes down at
// 14. An overlay still running at pump 40 has failed to close.
void OverlaySelftestPadTick(uint32_t pump) {
  if (!s.attached || s.phase == 0) return;
  const bool browser = snes_savestate_menu_is_open();
  // In this phase no overlay may open at all, so there is no script to play.
  if (s.phase == 4) {
    if (browser || snes_rewind_is_open()) {
      fprintf(stderr, "[state_menu_pad_selftest] FAIL: ordinary Select+R opened the menu\n");
      s.failed = true;
      snes_savestate_menu_close();
    }
    return;
  }
  // Pump 1 comes before the release at pump 2, so this shows the browser staying open while the
  // binding is still held.
  if (pump == 1 && g_game && g_game->state_menu_pad && browser) s.guard_seen = true;
  switch (pump) {
    case 0:
      s.opened |= uint32_t(s.phase);
      break;
    case 2:
      SelftestPadReleaseAll();
      break;
    case 6:
      press(s.phase == 1 ? kDpadDown : kDpadLeft);
      break;
    case 9:
      SelftestPadReleaseAll();
      break;
    case 14:
      press(kA);
      break;
    case 40:
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
              s.phase == 1 ? "save-state browser" : "rewind");
      s.failed = true;
      // Closed by hand so that the overlay's loop can end and the drill go on to its verdict.
      if (browser) snes_savestate_menu_close();
      if (snes_rewind_is_open()) snes_rewind_close();
      break;
    default:
      break;
  }
}

void OverlaySelftestPadNoteOpen(bool rewind) {
  if (!s.attached) return;
  if (rewind) {
    ++s.rewind_opens;
  } else {
    ++s.save_opens;
  }
}

// Code 5 presses button 4. Code 111 pushes axis 5 to its positive end and 110 to its negative one.
// Code 2040 carries 1040, bits 4 and 10, and so presses those two buttons.
void SelftestPadBinding(int32_t code) {
  if (!s.attached || code <= 0) return;
  if (code < 100) {
    press(code - 1);
  } else if (code < 1000) {
    host_sdl_selftest_pad_axis((code - 100) / 2, (code & 1) ? int16_t(32767) : int16_t(-32768));
  } else {
    for (int b = 0; b < kButtons; ++b)
      if ((uint32_t(code - 1000) >> b) & 1) press(b);
  }
}

// Also centres the axes, since a binding may have pushed one to its end.
void SelftestPadReleaseAll() {
  if (!s.attached) return;
  for (int b = 0; b < kButtons; ++b) host_sdl_selftest_pad_button(b, false);
  for (int a = 0; a < kAxes; ++a) host_sdl_selftest_pad_axis(a, 0);
}

bool OverlaySelftestPadFailed() { return s.failed; }
