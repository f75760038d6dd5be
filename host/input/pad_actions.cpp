/*
 * Turns held buttons into one-time requests by comparing each poll with the state kept from the
 * last. Gestures are parsed once into two masks and then matched against player 1's merged pad
 * bits and raw buttons. The state-menu binding and the title actions instead read bindings from a
 * sampled device. Each path keeps its own previous state, so the poll functions have to run
 * regularly for a press to count as new.
 */
#include "host/input/pad_actions.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "audio/audio_output.h"
#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/input/input_router.h"
#include "host/sdl/sdl_layer.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "runtime/state/saves.h"

PadGesture g_rewind_gesture;
PadGesture g_launcher_gesture;
bool g_state_menu_pad_hotkey = false;

namespace {

constexpr size_t kGestureTextMax = 63;
constexpr size_t kNameMax = 23;
// About half of an axis's travel (32767) counts as pressed.
constexpr int32_t kAxisThreshold = 16384;
constexpr uint32_t kActionBits = 0x7000;
constexpr uint32_t kQuickSaveBit = 0x1000, kQuickLoadBit = 0x2000;

struct ButtonName {
  const char* name;
  uint32_t pad;
  uint32_t raw;
};
const ButtonName kNames[] = {
    {"b", 0x1, 0},     {"y", 0x2, 0},      {"select", 0x4, 0}, {"back", 0x4, 0},  {"start", 0x8, 0},
    {"up", 0x10, 0},   {"down", 0x20, 0},  {"left", 0x40, 0},  {"right", 0x80, 0}, {"a", 0x100, 0},
    {"x", 0x200, 0},   {"l", 0x400, 0},    {"r", 0x800, 0},    {"l3", 0, 1u << 7}, {"r3", 0, 1u << 8},
};

// Set by the first poll that finds the binding released; until then a held binding cannot fire.
bool s_state_menu_armed = false;
bool s_state_menu_was_held = false;
uint32_t s_previous_actions = 0;

// Merges three sources of player 1's buttons, so a gesture can be made across them, and keeps the
// 12 bits that a gesture's pad_mask can hold.
uint32_t player1_pad_bits() {
  return (g_pad_buttons | g_input_state | g_gamepad[0].stick_dirs) & 0xFFF;
}

}  // namespace

// ORs each name's bits into the masks without clearing them, so the caller passes zeroed masks. An
// unknown name does not stop the reading: later names are still reported and still add their bits,
// and the result is -1 at the end.
int PadGestureParse(const char* text, uint32_t* pad_mask, uint32_t* raw_mask, const char* name, const char* key) {
  int count = 0;
  bool unknown = false;
  const char* p = text ? text : "";
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == '+') ++p;
    if (!*p) break;
    char word[kNameMax + 1];
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '+' && n < kNameMax) word[n++] = *p++;
    word[n] = 0;
    // Whatever follows the name up to the next "+" is not read.
    while (*p && *p != '+') ++p;
    const ButtonName* found = nullptr;
    for (const ButtonName& b : kNames)
      if (strcmp(b.name, word) == 0) found = &b;
    if (!found) {
      fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", name, word, key);
      unknown = true;
      continue;
    }
    *pad_mask |= found->pad;
    *raw_mask |= found->raw;
    ++count;
  }
  return unknown ? -1 : count;
}

// Lowercases the setting before matching, as the name table is lowercase. "L3+Select" becomes
// "l3+select", which gives raw_mask 0x80, pad_mask 0x4 and a count of 2, enough to be used.
void PadGestureConfigure(PadGesture* gesture, const char* text, const char* default_text, const char* name,
                         const char* key) {
  *gesture = PadGesture{};
  char lowered[kGestureTextMax + 1];
  const char* source = text && *text ? text : default_text;
  size_t n = 0;
  for (; source[n] && n < kGestureTextMax; ++n) lowered[n] = char(tolower(uint8_t(source[n])));
  lowered[n] = 0;
  if (strcmp(lowered, "none") == 0) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", name, key);
    return;
  }
  // The -1 for an unknown name is also below 2, so one test covers both kinds of bad setting.
  if (PadGestureParse(lowered, &gesture->pad_mask, &gesture->raw_mask, name, key) < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", name, lowered, default_text);
    // The rejected text may have left bits of its valid names behind, which would otherwise become
    // part of the default chord.
    gesture->pad_mask = gesture->raw_mask = 0;
    char fallback[kGestureTextMax + 1];
    size_t m = 0;
    for (; default_text[m] && m < kGestureTextMax; ++m) fallback[m] = char(tolower(uint8_t(default_text[m])));
    fallback[m] = 0;
    PadGestureParse(fallback, &gesture->pad_mask, &gesture->raw_mask, name, key);
  }
  gesture->enabled = 1;
}

// Held means that every button of both masks is down; further buttons do not matter. Only the
// change from not held to held returns 1.
int PadGestureStep(PadGesture* gesture, uint32_t pad_bits, uint32_t raw_buttons) {
  // A disabled gesture has empty masks, which would match any input, so it must leave before the
  // comparison.
  if (!gesture->enabled) return 0;
  const bool held = (pad_bits & gesture->pad_mask) == gesture->pad_mask &&
                    (raw_buttons & gesture->raw_mask) == gesture->raw_mask;
  const bool fired = held && !gesture->was_pressed;
  gesture->was_pressed = held;
  return fired ? 1 : 0;
}

int PadGesturePressed(PadGesture* gesture) {
  return PadGestureStep(gesture, player1_pad_bits(), g_gamepad[0].buttons);
}

// A gesture still held after this fires again on its next poll, while the state-menu binding first
// needs a poll where it is released.
void PadGesturesReset() {
  g_rewind_gesture.was_pressed = 0;
  g_launcher_gesture.was_pressed = 0;
  s_state_menu_armed = false;
  s_state_menu_was_held = false;
}

void StateMenuPadReset() {
  g_state_menu_pad_hotkey = false;
  s_state_menu_armed = false;
  s_state_menu_was_held = false;
}

// For the polls held, held, released, held, only the last one sets the request: the first two come
// before arming. The request is never cleared here; StateMenuPadPoll does that.
void StateMenuPadStep(bool held) {
  if (!held) s_state_menu_armed = true;
  if (held && s_state_menu_armed && !s_state_menu_was_held) g_state_menu_pad_hotkey = true;
  s_state_menu_was_held = held;
}

void StateMenuPadPoll() {
  // Cleared before any early return, so a request lasts until the next poll at most.
  g_state_menu_pad_hotkey = false;
  if (!g_game || !g_game->state_menu_pad) return;
  const int32_t code = g_config.save_state_menu_pad;
  if (code <= 0) return;
  ZiDevice pad{};
  const bool sampled = host_sdl_player1_pad_sample(&pad);
  // A missing pad counts as not held, which arms the binding.
  StateMenuPadStep(sampled && zi_binding_held(&pad, code, kAxisThreshold));
}

uint32_t TitleActionsApply(uint32_t held) {
  if (!g_game || !g_game->title_action_keys) return held;
  const uint32_t previous = s_previous_actions;
  // Stored before the gates below, so a press made while they refuse is used up and does not fire
  // later while still held.
  s_previous_actions = held;
  const uint32_t rest = held & ~(kQuickSaveBit | kQuickLoadBit);
  if (RtlSpeculativeFrame() || (g_game->title_action_gate && !g_game->title_action_gate())) return rest;
  const uint32_t rising = held & ~previous;
  // When both are pressed in the same frame, the save wins and the load is dropped, since it
  // already counts as held in the next frame.
  if (rising & kQuickSaveBit) {
    snes_savestate_menu_write_slot(kQuickSaveSlot);
  } else if (rising & kQuickLoadBit) {
    RtlSaveLoad(2, kQuickSaveSlot);
    GameReset();
  }
  return rest;
}

uint32_t PollTitleActions() {
  if (!g_game || !g_game->title_actions || g_game->title_action_count < 1) return 0;
  if (!host_sdl_window_has_input_focus() || snes_savestate_menu_is_open() || snes_rewind_is_open()) return 0;
  // Bits 12 to 14 leave room for three actions, whatever count the game gives.
  const int count = g_game->title_action_count < 3 ? g_game->title_action_count : 3;
  // The keyboard counts when the game owns the action keys or player 1's source is set to 1;
  // otherwise only the pad is read.
  const bool keys = g_game->title_action_keys || g_config.source[0] == 1;
  const uint8_t* keyboard = keys ? host_sdl_keyboard_state() : nullptr;
  ZiDevice pad{};
  const bool sampled = host_sdl_player1_pad_sample(&pad);
  uint32_t held = 0;
  for (int i = 0; i < count; ++i) {
    const bool key = keyboard && keybinds_binding_down(keyboard, g_mouse_buttons, g_config.action_key[i]);
    const bool button = sampled && g_config.action_pad[i] > 0 &&
                        zi_binding_held(&pad, g_config.action_pad[i], kAxisThreshold);
    // The third action (i = 2) sets bit 14, 0x4000.
    if (key || button) held |= 1u << (12 + i);
  }
  return TitleActionsApply(held);
}
