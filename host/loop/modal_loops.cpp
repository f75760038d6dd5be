/*
 * Runs the two overlays that freeze the guest, the rewind filmstrip and the save-state browser, in
 * loops of their own inside one call. Each pass of a loop pumps events, turns held pad bits into
 * overlay actions, and draws the kept picture with the overlay over it until the overlay closes or
 * a quit clears *running. Both loops sit between ModalBegin and ModalEnd, which switch cursor and
 * audio and hand the bits still held to the release mask. Requests arrive as global hotkey flags
 * that the code here clears as it serves them. The drills at the end drive the same browser calls
 * with made-up presses.
 */
#include "host/loop/modal_loops.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/headless_capture.h"
#include "host/audio/audio_device.h"
#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "host/game_host.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/input/key_names.h"
#include "host/input/pad_actions.h"
#include "host/input/selftest_pad.h"
#include "host/loop/main_loop.h"
#include "host/render/presentation.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"
#include "base/paths.h"
#include "host/session/host_env.h"
#include "host/settings/live_settings.h"
#include "overlays/overlay_clock.h"
#include "overlays/overlay_draw.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"

uint32_t g_overlay_release_mask = 0;

namespace {

constexpr uint32_t kPadB = 0x001, kPadLeft = 0x040, kPadRight = 0x080, kPadA = 0x100, kPadX = 0x200;
constexpr int32_t kKeyReturn = '\r', kKeyEscape = 27, kKeySpace = ' ';
constexpr int32_t kKeyRight = 0x4000004F, kKeyLeft = 0x40000050;  // SDL keycodes
// A held direction steps at once on its edge, then after 350 ms, then every 90 ms or so: pressed
// at 1000 it steps at 1000, 1350 and 1440, each rounded up to the next pump.
constexpr uint32_t kRepeatFirstMs = 350, kRepeatNextMs = 90;
constexpr uint32_t kPumpSleepMs = 8;

// One flag per overlay, so a run dumps at most one picture of each.
bool s_browser_dumped = false, s_film_dumped = false;

// Merges all three sources into one word, so a button held on two of them is one bit and gives a
// single edge.
uint32_t held_bits() { return g_pad_buttons | g_input_state | g_gamepad[0].stick_dirs; }

}  // namespace

void ModalBegin() {
  g_overlay_modal = true;
  RefreshGameCursor(true);
  SetAudioPaused(true);
}

// The timeline is reset before the device may resume. The held bits are ORed in, so bits still
// waiting from an earlier loop stay hidden too.
void ModalEnd() {
  g_overlay_modal = false;
  RefreshGameCursor(true);
  ResetAudioTimeline();
  SetAudioPaused(g_paused);
  g_overlay_release_mask |= held_bits();
  varlune_desktop_request_clock_reset();
}

namespace {

// Player 1 reads this key from the keyboard as a pad button.
bool player1_pad_key(int32_t key) {
  if (g_config.source[0] != 1) return false;
  const int32_t scancode = host_scancode_from_key(key);
  if (scancode <= 0) return false;
  for (int i = 0; i < kKeybindButtons; ++i)
    if (keybinds_get_button(1, i) == scancode) return true;
  return false;
}

void dump_once(bool browser, const uint32_t* pixels, int pitch, int width, int height) {
  bool& done = browser ? s_browser_dumped : s_film_dumped;
  if (done) return;
  const char* path = HostGetenv(browser ? "OVERLAY_DUMP" : "REWIND_DUMP");
  if (!path || !*path) return;
  // Set before the write, so a failed write is not tried again on each pass. Without a path the
  // flag stays clear.
  done = true;
  if (WritePpm(path, pixels, pitch, width, height, g_present_frame, false))
    fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, width, height,
            browser ? "save-state browser" : "rewind filmstrip");
}

}  // namespace

// Only looks at the flags; the request handlers clear them.
bool ModalRequestPending() {
  return g_savestate_menu_hotkey || g_state_menu_pad_hotkey || g_rewind_hotkey || g_open_launcher_hotkey;
}

// Left and Right bound to player 1's pad are skipped because they already arrive through
// held_bits(); handling them here as well would step twice for one press.
void RewindKeyDown(int32_t key, int repeat) {
  if (key == kKeyReturn || key == kKeySpace) {
    snes_rewind_commit();
  } else if (key == kKeyEscape) {
    snes_rewind_close();
  } else if ((key == kKeyRight || key == kKeyLeft) && !player1_pad_key(key)) {
    snes_rewind_step(key == kKeyRight ? 1 : -1);
  }
}

int RunRewindRequest(bool* running) {
  // The gesture is polled every time so that its edge stays true.
  const bool gesture = PadGesturePressed(&g_rewind_gesture) != 0;
  const bool requested = g_rewind_hotkey || gesture;
  // The flag is dropped even when the strip cannot open, so a stale request does not fire later.
  g_rewind_hotkey = false;
  // snes_rewind_open() comes last because it acts: it runs only when a request exists and neither
  // overlay is open.
  if (!requested || snes_rewind_is_open() || snes_savestate_menu_is_open() || !snes_rewind_open()) return 0;
  OverlaySelftestPadNoteOpen(true);
  host_report_breadcrumb(
      "rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  ModalBegin();
  uint32_t pumps = 0;
  // Starting from what is held now keeps the buttons of the opening gesture from counting as fresh
  // presses.
  uint32_t previous = held_bits();
  int repeat_dir = 0;
  uint32_t next_repeat = 0;
  while (snes_rewind_is_open() && *running) {
    PumpOverlayEvents(running, RewindKeyDown);
    if (!*running) {
      snes_rewind_close();
      break;
    }
    OverlaySelftestPadTick(pumps);
    const uint32_t held = held_bits();
    // Bits down now but not in the last pump: held 0x140 after 0x040 leaves 0x100, a new press of
    // A.
    const uint32_t rising = held & ~previous;
    previous = held;
    const uint32_t now = snes_ovl_now_ms();
    if (rising & kPadLeft) snes_rewind_step(-1);
    if (rising & kPadRight) snes_rewind_step(1);
    // A wins when A and B go down in the same pump.
    if (rising & kPadA) {
      snes_rewind_commit();
    } else if (rising & kPadB) {
      snes_rewind_close();
    }
    const uint32_t sides = held & (kPadLeft | kPadRight);
    // Left and Right together cancel out and stop the repeat.
    const int dir = sides == kPadLeft ? -1 : sides == kPadRight ? 1 : 0;
    // A change of direction restarts the long delay. The signed difference below survives the wrap
    // of the 32-bit clock: now 5 against next_repeat 0xFFFFFFFB gives 10, which is due.
    if (dir != repeat_dir) {
      repeat_dir = dir;
      next_repeat = now + kRepeatFirstMs;
    } else if (dir != 0 && int32_t(now - next_repeat) >= 0) {
      next_repeat = now + kRepeatNextMs;
      snes_rewind_step(dir);
    }
    ++pumps;
    // A commit or close above may have ended the strip, so nothing more is drawn for it.
    if (!snes_rewind_is_open()) break;
    PresentFrozenWithOverlay();
    host_sdl_delay(kPumpSleepMs);
  }
  ModalEnd();
  host_report_breadcrumb("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  GameReset();
  return 1;
}

// With the game's state_menu_pad set, only the two flags open the browser and the chord is not
// polled. Otherwise the chord is polled first, and the keyboard hotkey opens it by passing the
// chord itself.
void StateMenuPollOpen(uint32_t input) {
  if (g_game && g_game->state_menu_pad) {
    if (g_savestate_menu_hotkey || g_state_menu_pad_hotkey) {
      // Both flags are cleared together, so two pending requests open the browser once.
      g_savestate_menu_hotkey = false;
      g_state_menu_pad_hotkey = false;
      snes_savestate_menu_open(input);
    }
    return;
  }
  snes_savestate_menu_poll_open(input);
  if (g_savestate_menu_hotkey) {
    g_savestate_menu_hotkey = false;
    if (!snes_savestate_menu_is_open()) snes_savestate_menu_open(kStateMenuChord);
  }
}

void RunSavestateMenuLoop(bool* running) {
  OverlaySelftestPadNoteOpen(false);
  host_report_breadcrumb(
      "save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  ModalBegin();
  uint32_t pumps = 0;
  while (snes_savestate_menu_is_open() && *running) {
    PumpOverlayEvents(running, [](int32_t key, int repeat) { snes_savestate_menu_handle_key(int(key), repeat); });
    if (!*running) {
      snes_savestate_menu_close();
      break;
    }
    OverlaySelftestPadTick(pumps);
    StateMenuPadPoll();
    // While the browser is open the same hotkey closes it. It is cleared here, or
    // StateMenuPollOpen could take it as a request to open again.
    if (g_state_menu_pad_hotkey) {
      g_state_menu_pad_hotkey = false;
      snes_savestate_menu_close();
      break;
    }
    // Passes the whole held mask and the clock; unlike the filmstrip loop, this one finds no edges
    // itself.
    snes_savestate_menu_poll_nav(held_bits(), snes_ovl_now_ms());
    ++pumps;
    if (!snes_savestate_menu_is_open()) break;
    PresentFrozenWithOverlay();
    host_sdl_delay(kPumpSleepMs);
  }
  ModalEnd();
  host_report_breadcrumb("save-state browser CLOSED after %u pumps - guest resuming", pumps);
}

void PresentFrozenWithOverlay() {
  if (!g_renderer_funcs.BeginDraw) return;
  const uint32_t* overlay = nullptr;
  int overlay_w = 0, overlay_h = 0;
  const bool browser = snes_savestate_menu_overlay_image(&overlay, &overlay_w, &overlay_h) != 0;
  // The filmstrip is asked only when the browser has no picture, so the browser wins.
  if (!browser) snes_rewind_overlay_image(&overlay, &overlay_w, &overlay_h);
  int kept_w = 0, kept_h = 0;
  const uint32_t* kept = host_presentation_kept(&kept_w, &kept_h);
  const int previous_scale = g_present_horizontal_scale;
  const int scale = previous_scale > 0 ? previous_scale : 1;
  // Undoes the horizontal widening of the kept picture: 1024 pixels at scale 4 are 256 guest
  // pixels, drawn here 512 wide.
  const int frozen_w = kept ? kept_w / scale : g_snes_width;
  const int frozen_h = kept ? kept_h : g_snes_height;
  // The canvas below is not widened, so the scale must read 1 until EndDraw returns; the old value
  // is put back after it.
  g_present_horizontal_scale = 1;
  const int width = frozen_w * 2, height = frozen_h * 2;
  uint32_t* pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(width, height, &pixels, &pitch);
  if (pixels) {
    if (kept) {
      snes_ovl_upscale_frame(pixels, pitch, width, height, kept, kept_w * 4, kept_w, kept_h);
    } else {
      // Cleared row by row because the pitch may exceed the row's own bytes.
      for (int y = 0; y < height; ++y) memset(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * pitch, 0, size_t(width) * 4);
    }
    if (overlay && browser) {
      snes_ovl_blit_panel(pixels, pitch, width, height, overlay, overlay_w, overlay_h);
    } else if (overlay) {
      const int strip_h = overlay_h >= 1 && overlay_h <= frozen_h ? overlay_h : frozen_h * 2 / 3;
      snes_ovl_blit_panel_rect(pixels, pitch, width, height, overlay, overlay_w, overlay_h, 0, height - strip_h, width,
                               strip_h);
    }
    if (!HeadlessCapture_Enabled()) ComposeOsd(pixels, pitch, width, height, frozen_w < 256 ? 2 : 1);
    if (overlay) dump_once(browser, pixels, pitch, width, height);
  }
  g_renderer_funcs.EndDraw();
  g_present_horizontal_scale = previous_scale;
}

namespace {

// A press at this tick and its release at the next.
void drill_press(uint32_t button) {
  // The release is stamped 1 ms later instead of waiting for real time to pass.
  const uint32_t now = snes_ovl_now_ms();
  snes_savestate_menu_poll_nav(button, now);
  snes_savestate_menu_poll_nav(0, now + 1);
}

void drill_load(long at) {
  fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", at);
  snes_savestate_menu_open(kStateMenuChord);
  drill_press(kPadA);
  snes_savestate_menu_close();
  GameReset();
  fprintf(stderr, "[overlay_selftest] load issued\n");
}

void drill_browser(long at) {
  fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", at);
  if (!snes_savestate_menu_open(kStateMenuChord)) {
    fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    return;
  }
  for (int i = 0; i < 30; ++i) PresentFrozenWithOverlay();
  // The save-only switch wins when both are set.
  if (HostGetenv("OVERLAY_SELFTEST_SAVEONLY")) {
    fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
    drill_press(kPadX);
  } else if (HostGetenv("OVERLAY_SELFTEST_SAVELOAD")) {
    fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
    drill_press(kPadX);
    PresentFrozenWithOverlay();
    fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
    drill_press(kPadA);
    fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", snes_savestate_menu_is_open() ? "open" : "closed");
  }
  snes_savestate_menu_close();
  fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
          snes_savestate_menu_is_open() ? "STILL OPEN" : "ok");
  GameReset();
}

}  // namespace

void OverlaySelftestTick(uint32_t frame) {
  // -2 means the switches are not read yet, and a negative value after that means no drill is due.
  // The frame must match exactly, and the load drill goes first when both name the same frame.
  static long s_load_at = -2, s_open_at = -2;
  if (s_load_at == -2) {
    s_load_at = HostFrameSwitch("OVERLAY_SELFTEST_LOADAT");
    s_open_at = HostFrameSwitch("OVERLAY_SELFTEST");
  }
  // Once each: a drill may leave the frame count where it was.
  if (s_load_at >= 0 && long(frame) == s_load_at) {
    drill_load(s_load_at);
    s_load_at = -1;
  }
  if (s_open_at >= 0 && long(frame) == s_open_at) {
    drill_browser(s_open_at);
    s_open_at = -1;
  }
}
