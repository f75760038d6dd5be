#include "host/input/input.h"

#include "diagnostics/headless_capture.h"
#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "runtime/frame/frame.h"

uint32_t g_input_state = 0;
uint32_t g_mouse_buttons = 0;
bool g_turbo = false;

void PollLocalControls(const uint8_t* keyboard_state) {
  uint32_t word = 0;
  if (g_config.source[0] == 1) word |= keybinds_read_player_desktop(keyboard_state, g_mouse_buttons, 1);
  if (g_config.source[1] == 1) word |= uint32_t(keybinds_read_player_desktop(keyboard_state, g_mouse_buttons, 2))
                                       << 12;
  g_input_state = word;
}

uint32_t GetActiveControllers() {
  uint32_t bits = 0;
  if (g_config.source[0] == 1) bits |= 1u << 30;
  if (g_config.source[1] == 1) bits |= 1u << 31;
  return bits;
}

uint32_t ModTransformInputs(uint32_t word) { return word; }

void PushExtraSeats(uint32_t frame) {
  const int players = RtlPlayerCount();
  int seats = ConfigPadSeats();
  if (seats > players) seats = players >= 3 ? players : 2;
  for (int seat = 2; seat < seats; ++seat) {
    uint16_t word = HeadlessCapture_HasInput() ? HeadlessCapture_Pad(seat, frame) : 0;
    RtlSetPadState(seat, word);
  }
}

void HandleInput(int32_t keycode, uint16_t modifiers, bool pressed) {}
