/*
 * Turns keys and commands into held pad bits, host actions and flags, and gathers the pad words
 * for the game. A key press is looked up in the key map by HandleInput and carried out by
 * HandleCommand, which pad buttons also reach for commands that are not a player's. Players 1 and
 * 2 share one word of 12 bits each, while seats 2 to 7 have a word each for every source, merged
 * by PushExtraSeats. PollLocalControls rebuilds the polled words from scratch, whereas command
 * bits change on press and release.
 */
#include "host/input/input.h"

#include <climits>
#include <cstdio>

#include "diagnostics/headless_capture.h"
#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "host/game_host.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "host/input/command_maps.h"
#include "host/input/gamepads.h"
#include "host/input/input_script.h"
#include "host/input/key_names.h"
#include "host/loop/main_loop.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/presentation.h"
#include "host/render/presentation_history.h"
#include "host/sdl/sdl_layer.h"
#include "host/settings/live_settings.h"
#include "mods/mod_runtime.h"
#include "overlays/osd.h"
#include "overlays/runahead.h"
#include "overlays/savestate_menu.h"
#include "ppu/ppu.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/saves.h"

// Indexed by a command's place in its player's group, giving the pad bit: A is place 6 and bit 8,
// B is place 7 and bit 0.
const uint8_t kKbdRemap[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

uint32_t g_input_state = 0;
uint16_t g_seat_keys[8];
// Kept apart from g_seat_keys, which each poll overwrites; a key held through the key map would
// otherwise be lost at the next poll.
uint16_t g_seat_keymap[8];
uint32_t g_mouse_buttons = 0;
bool g_turbo = false;
bool g_savestate_menu_hotkey = false;
bool g_rewind_hotkey = false;
bool g_open_launcher_hotkey = false;

namespace {

constexpr double kScreenshotSpacing = 0.5;
// Far enough in the past that the first request passes the spacing test.
double s_last_screenshot = -1e300;

void set_bit(uint32_t* word, int bit, bool on) {
  if (on) {
    *word |= 1u << bit;
  } else {
    *word &= ~(1u << bit);
  }
}

void set_bit16(uint16_t* word, int bit, bool on) {
  if (on) {
    *word = uint16_t(*word | (1u << bit));
  } else {
    *word = uint16_t(*word & ~(1u << bit));
  }
}

void toggle_fullscreen() {
  if (!g_window) return;
  // The configuration stores what the call returned, not the state that was asked for.
  const bool on = host_sdl_set_window_fullscreen(g_window, !host_sdl_window_is_fullscreen(g_window));
  RefreshGameCursor(true);
  g_config.fullscreen = on ? 1 : 0;
  g_config_dirty = true;
}

void toggle_pause(bool dimmed) {
  g_paused = !g_paused;
  // The paused picture is shown darkened until the pause ends.
  host_sdl_renderer_dim_paused(dimmed && g_paused && host_sdl_renderer_handle());
}

}  // namespace

void HandleInput(int32_t keycode, uint16_t modifiers, bool pressed) {
  // The title's action keys are kept out of the key map, for press and release alike. A setting of
  // 0 or less names no key.
  if (g_game && g_game->title_action_keys) {
    const int32_t scancode = host_scancode_from_key(keycode);
    for (int i = 0; i < 2; ++i)
      if (g_config.action_key[i] > 0 && scancode == g_config.action_key[i]) return;
  }
  if (const uint16_t command = FindCmdForSdlKey(keycode, modifiers)) HandleCommand(command, pressed);
}

void HandleCommand(int command, bool pressed) {
  if (command >= kCmdPlayer1 && command < kCmdPlayer2 + 12) {
    const int j = (command - kCmdPlayer1) % 12;
    // Command 19, player 2's A, gives j = 6 and bit 8 + 12 = 20.
    set_bit(&g_input_state, kKbdRemap[j] + (command >= kCmdPlayer2 ? 12 : 0), pressed);
    return;
  }
  if (command >= kCmdPlayer3 && command < kCmdPlayer3 + 72) {
    // The last command, 152, gives 71 / 12 + 2 = seat 7, and 71 % 12 = 11 picks bit 11.
    const int seat = (command - kCmdPlayer3) / 12 + 2;
    set_bit16(&g_seat_keymap[seat], kKbdRemap[(command - kCmdPlayer3) % 12], pressed);
    return;
  }
  // Turbo lasts while held, so it must be handled before releases are dropped below.
  if (command == kCmdTurbo) {
    g_turbo = pressed;
    return;
  }
  // From here on a command acts once, on the press.
  if (!pressed) return;
  if (command >= kCmdLoadSlot && command < kCmdLoadSlot + 20) {
    // Slots count from 0 here: command 25 loads slot 0.
    RtlSaveLoad(2, command - kCmdLoadSlot);
    GameReset();
    return;
  }
  if (command >= kCmdSaveSlot && command < kCmdSaveSlot + 20) {
    snes_savestate_menu_write_slot(command - kCmdSaveSlot);
    return;
  }
  switch (command) {
    case kCmdFullscreen:
      toggle_fullscreen();
      break;
    case kCmdReset:
      ConsoleReset();
      break;
    case kCmdPause:
      toggle_pause(false);
      break;
    case kCmdPauseDimmed:
      toggle_pause(true);
      break;
    case kCmdWindowBigger:
      ChangeWindowScale(1);
      break;
    case kCmdWindowSmaller:
      ChangeWindowScale(-1);
      break;
    case kCmdDisplayPerf:
      snes_osd_toggle_fps();
      // Read back after the toggle, so the setting follows what the display really shows.
      g_config.display_perf_in_title = uint8_t(snes_osd_fps_visible() ? 1 : 0);
      g_config_dirty = true;
      break;
    case kCmdToggleRenderer: {
      const int on = PpuSpanRendererEnabled() ? 1 : 0;
      g_ppu_render_flags = (g_ppu_render_flags & ~1) | on;
      g_config.new_renderer = uint8_t(on);
      printf("New renderer = %x\n", on);
      break;
    }
    case kCmdToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      break;
    case kCmdVolumeUp:
      HandleVolumeAdjustment(1);
      break;
    case kCmdVolumeDown:
      HandleVolumeAdjustment(-1);
      break;
    case kCmdSaveStateMenu:
      // Like the rewind and launcher commands, this only raises a flag; nothing is opened inside
      // the input handler.
      g_savestate_menu_hotkey = true;
      break;
    case kCmdRewind:
      g_rewind_hotkey = true;
      break;
    case kCmdScreenshot:
      RequestScreenshot();
      break;
    case kCmdOpenLauncher:
      if (g_game && g_game->ingame_launcher) g_open_launcher_hotkey = true;
      break;
    case kCmdToggleVSync:
      // Any nonzero setting counts as on and goes to 0.
      varlune_set_vsync(g_config.vsync == 0 ? 1 : 0);
      break;
    case kCmdToggleFrameBlend:
      if (g_game && g_game->no_frame_blend) break;
      // Only 1 turns to 0; any other value turns to 1.
      g_config.frame_blend = g_config.frame_blend == 1 ? 0 : 1;
      g_config_dirty = true;
      FrameBlendConfigure();
      break;
    case kCmdToggleRunAhead: {
      if (g_game && g_game->no_run_ahead) break;
      const int32_t value = g_config.run_ahead;
      // A negative value first becomes 0, then each press adds one: -1, 0, 1, 2. The INT32_MAX
      // case avoids signed overflow.
      g_config.run_ahead = value < 0 ? 0 : value == INT32_MAX ? value : value + 1;
      g_config_dirty = true;
      snes_runahead_set_frames(g_config.run_ahead);
      break;
    }
    case kCmdPresentationDebug:
      SnesPresentationHistoryToggle();
      break;
    case kCmdPresentationStepForward:
      SnesPresentationHistoryForward();
      break;
    case kCmdPresentationStepBack:
      SnesPresentationHistoryBack();
      break;
    default:
      break;
  }
}

void ConsoleReset() {
  host_report_breadcrumb("console reset");
  RtlReset(1);
  GameReset();
}

void RequestScreenshot() { RequestScreenshotAt(MonotonicSeconds()); }

// Returns false only when the request comes less than half a second after the last accepted one;
// true may also mean that just the message was printed.
bool RequestScreenshotAt(double now) {
  if (now - s_last_screenshot < kScreenshotSpacing) return false;
  // Set before the output method is checked, so the message is held to the same spacing.
  s_last_screenshot = now;
  if (g_config.output_method == kConfigOutputOpenGL) {
    OpenGLRenderer_RequestScreenshot();
    return true;
  }
  fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
  return true;
}

void PollLocalControls(const uint8_t* keyboard_state) {
  uint32_t word = 0;
  if (g_config.source[0] == 1) word |= keybinds_read_player_desktop(keyboard_state, g_mouse_buttons, 1);
  if (g_config.source[1] == 1)
    word |= uint32_t(keybinds_read_player_desktop(keyboard_state, g_mouse_buttons, 2)) << 12;
  // Replaces the whole word, including bits HandleCommand set since the last poll.
  g_input_state = word;
  // Seats with another source are written as 0, so keys held before a source change don't stay
  // down.
  for (int seat = 2; seat < 8; ++seat)
    g_seat_keys[seat] =
        g_config.source[seat] == 1 ? keybinds_read_player_desktop(keyboard_state, g_mouse_buttons, seat + 1) : 0;
}

uint32_t GetActiveControllers() {
  uint32_t bits = 0;
  // Bits 30 and 31 lie above the 24 pad bits, so the result can share a word with them.
  if (g_config.source[0] == 1 || (g_script_controllers & 1) || g_gamepad[0].joystick_id != -1) bits |= 1u << 30;
  if (g_config.source[1] == 1 || (g_script_controllers & 2) || g_gamepad[1].joystick_id != -1) bits |= 1u << 31;
  return bits;
}

uint32_t ModTransformInputs(uint32_t word) {
  // The top eight bits pass through untouched; only the two 12-bit groups are rebuilt.
  uint32_t out = word & 0xFF000000u;
  for (int player = 0; player < 2; ++player) {
    const GamepadSlot& slot = g_gamepad[player];
    // An empty slot has zeroed axes, so a player without a pad shows centred sticks and released
    // triggers.
    const RiruDurInputContext context{player, g_ram, slot.right_x, slot.right_y, slot.trigger_l, slot.trigger_r};
    const uint16_t buttons = uint16_t((word >> (12 * player)) & 0xFFF);
    // The mask keeps player 1's result from spilling into player 2's bits.
    out |= uint32_t(snes_mod_runtime_transform_input_c(buttons, &context) & 0xFFF) << (12 * player);
  }
  return out;
}

void PushExtraSeats(uint32_t frame) {
  const int players = RtlPlayerCount();
  int seats = ConfigPadSeats();
  // With 8 pad seats and 5 players, seats 2 to 4 are sent; below 3 players the limit is 2 and the
  // loop doesn't run.
  if (seats > players) seats = players >= 3 ? players : 2;
  for (int seat = 2; seat < seats; ++seat) {
    uint16_t word = HeadlessCapture_HasInput() ? HeadlessCapture_Pad(seat, frame) : 0;
    // Sources are ORed, so a button is down while any of them holds it. The stick already uses pad
    // bits 4 to 7 and joins without remapping.
    word |= g_seat_keys[seat] | g_seat_keymap[seat] | g_seat_pad[seat] | g_gamepad[seat].stick_dirs;
    RtlSetPadState(seat, word);
  }
}
