/*
 * Turns pad button and axis changes into held pad bits and commands, and picks a seat for each
 * device. Each slot in g_gamepad carries one device's held buttons and the command that each press
 * started, so its release can end the same one. Triggers pass through the button path, while the
 * left stick bypasses the command map and only updates stick_dirs. A device must take a slot
 * before its input counts and must be removed through GamepadSlotRemoved, which gives back what it
 * holds.
 */
#include "host/input/gamepads.h"

#include <cstring>

#include "host/config/config.h"
#include "host/input/command_maps.h"
#include "host/input/input.h"
#include "host/settings/live_settings.h"

namespace {
constexpr GamepadSlot empty_of(int slot) {
  GamepadSlot s{};
  s.joystick_id = -1;
  s.player = uint8_t(slot);
  return s;
}
}  // namespace

// An empty slot needs joystick_id -1, since zeroed memory would look like a device with id 0.
GamepadSlot g_gamepad[kGamepadSlots] = {empty_of(0), empty_of(1), empty_of(2), empty_of(3),
                                        empty_of(4), empty_of(5), empty_of(6), empty_of(7)};
uint32_t g_pad_buttons = 0;
uint16_t g_seat_pad[8];
int32_t g_seat_instance[8];

namespace {

// The gap stops a trigger resting near one threshold from flickering: at 14000 a pressed trigger
// stays pressed and a released one stays released.
constexpr int kTriggerPress = 16000, kTriggerRelease = 12000;
// Sector 0..7 clockwise from up, as pad bits 4..7.
constexpr uint8_t kUp = 0x10, kDown = 0x20, kLeft = 0x40, kRight = 0x80;
const uint8_t kSegmentToButtons[8] = {kUp,   kUp | kRight,   kRight, kRight | kDown,
                                      kDown, kDown | kLeft, kLeft,  kLeft | kUp};

void empty_slot(int slot) { g_gamepad[slot] = empty_of(slot); }

// Sets or clears a pad command's bit; false for a command that is no pad's.
bool pad_command(uint16_t command, bool pressed) {
  uint32_t bit = 0;
  uint32_t* word = nullptr;
  uint16_t* seat_word = nullptr;
  if (command >= kCmdPlayer1 && command < kCmdPlayer2 + 12) {
    const int j = (command - kCmdPlayer1) % 12;
    // Both players share one word, 12 bits each: command 13, player 2's Up, gives j = 0 and bit 4
    // + 12 = 16.
    bit = 1u << (kKbdRemap[j] + (command >= kCmdPlayer2 ? 12 : 0));
    word = &g_pad_buttons;
  } else if (command >= kCmdPlayer3 && command < kCmdPlayer3 + 72) {
    bit = 1u << kKbdRemap[(command - kCmdPlayer3) % 12];
    // Twelve commands per seat: command 93 gives (93 - 81) / 12 + 2 = seat 3.
    seat_word = &g_seat_pad[(command - kCmdPlayer3) / 12 + 2];
  } else {
    return false;
  }
  if (word) *word = pressed ? *word | bit : *word & ~bit;
  if (seat_word) *seat_word = uint16_t(pressed ? *seat_word | bit : *seat_word & ~bit);
  return true;
}

bool seat_enabled(int seat) { return g_config.enable_gamepad[seat] != 0; }

}  // namespace

void GamepadSlotsReset() {
  // This releases nothing: bits the devices set in g_pad_buttons or g_seat_pad stay set.
  for (int slot = 0; slot < kGamepadSlots; ++slot) empty_slot(slot);
}

int GamepadSlotOf(int32_t id) {
  // Empty slots hold -1, so a negative id would otherwise match one of them.
  if (id < 0) return -1;
  for (int slot = 0; slot < kGamepadSlots; ++slot)
    if (g_gamepad[slot].joystick_id == id) return slot;
  return -1;
}

void HandleGamepadInput(int slot, int button, bool pressed) {
  if (slot < 0 || slot >= kGamepadSlots || button < 0 || button >= kPadButtons) return;
  GamepadSlot& s = g_gamepad[slot];
  const uint32_t bit = 1u << button;
  // Repeats stop here; the trigger code relies on it, as it sends a press or release on nearly
  // every motion.
  if (((s.buttons & bit) != 0) == pressed) return;
  s.buttons ^= bit;
  uint16_t command;
  if (pressed) {
    // The mask already includes this button. The command is remembered because a chord's other
    // buttons may be let go first, and a new lookup at release could then find a different
    // command.
    command = FindCmdForGamepadButton(kPadButtons * s.player + button, s.buttons);
    s.held_cmd[button] = command;
  } else {
    command = s.held_cmd[button];
    s.held_cmd[button] = 0;
  }
  if (command == 0 || pad_command(command, pressed)) return;
  if (!g_overlay_modal) HandleCommand(command, pressed);
}

uint8_t GamepadStickDirections(int x, int y, int deadzone) {
  const int64_t dz = deadzone;
  // Squares are summed in 64 bits, because two full deflections of -32768 add up to 2^31, one more
  // than a 32-bit int holds.
  if (int64_t(x) * x + int64_t(y) * y < dz * dz) return 0;
  const float fx = float(x), fy = float(y);
  const float g = 0.596227f * fx * fy;
  const float ag = g < 0 ? -g : g;
  const float r = (fy * fy + ag) / (fx * fx + fy * fy + 2 * ag + 0.000001f);
  // v counts quarter turns clockwise from right, with y growing downwards: right 0, down 1, left
  // 2, up 3.
  float v;
  if (x >= 0 && y >= 0) {
    v = r;
  } else if (x < 0 && y >= 0) {
    v = 2 - r;
  } else if (x < 0) {
    v = 2 + r;
  } else {
    v = 4 - r;
  }
  const int angle = int(64 * v + 0.5f);
  // A turn is 256 units and a sector 32. Adding 80 moves the origin from right to up (64) and
  // centres the sectors (16): down is 64 + 80 = 144, sector 4.
  return kSegmentToButtons[((angle + 80) >> 5) & 7];
}

void HandleGamepadAxisInput(int slot, int axis, int value) {
  if (slot < 0 || slot >= kGamepadSlots) return;
  GamepadSlot& s = g_gamepad[slot];
  const int16_t v = int16_t(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
  switch (axis) {
    case 0:
    case 1:
      (axis == 0 ? s.left_x : s.left_y) = v;
      // An event brings one axis, so the direction is worked out again from both stored values.
      s.stick_dirs = GamepadStickDirections(s.left_x, s.left_y, ConfigPlayerDeadzone(s.player));
      break;
    case 2:
      s.right_x = v;
      break;
    case 3:
      s.right_y = v;
      break;
    case 4:
    case 5: {
      const int16_t stored = v < 0 ? 0 : v;
      (axis == 4 ? s.trigger_l : s.trigger_r) = stored;
      const int button = axis == 4 ? 15 : 16;
      if (stored >= kTriggerPress) HandleGamepadInput(slot, button, true);
      if (stored < kTriggerRelease) HandleGamepadInput(slot, button, false);
      break;
    }
    default:
      break;
  }
}

void GamepadSlotRemoved(int slot) {
  if (slot < 0 || slot >= kGamepadSlots) return;
  // Release comes before emptying, since held_cmd in the slot is the only record of which commands
  // to end.
  for (int button = 0; button < kPadButtons; ++button) HandleGamepadInput(slot, button, false);
  empty_slot(slot);
}

int GamepadChooseSeat(const GamepadSeatRequest& request) {
  const int seats = ConfigPadSeats();
  const int32_t tag = request.id + 1;
  // A seat the launcher chose for this very device comes first.
  if (!request.raw) {
    for (int seat = 0; seat < seats; ++seat)
      if (seat_enabled(seat) && g_gamepad[seat].joystick_id == -1 && g_seat_instance[seat] == tag) return seat;
  }
  auto usable = [&](int seat) {
    if (seat < 0 || seat >= seats || !seat_enabled(seat) || g_gamepad[seat].joystick_id != -1) return false;
    const int32_t reserved = g_seat_instance[seat];
    // A seat reserved for another device is refused only while that device is connected.
    if (reserved != 0 && reserved != tag && request.connected && request.connected(reserved - 1)) return false;
    const char* wanted = g_config.guid[seat];
    // An empty guid accepts any device; otherwise the text must match exactly, including case.
    return !wanted[0] || (request.guid && strcmp(wanted, request.guid) == 0);
  };
  // SDL's own player index first; it is -1 when SDL has none, which is no seat.
  if (!request.raw && usable(request.player_index)) return request.player_index;
  for (int seat = 0; seat < kGamepadSlots; ++seat)
    if (usable(seat)) return seat;
  return -1;
}

bool GamepadChoiceMisplaced(bool (*connected)(int32_t id)) {
  for (int seat = 0; seat < kGamepadSlots; ++seat) {
    const int32_t chosen = g_seat_instance[seat] - 1;
    if (chosen >= 0 && g_gamepad[seat].joystick_id != chosen && connected && connected(chosen)) return true;
  }
  return false;
}

void GamepadSlotTake(int slot, int32_t id, bool raw, void* joystick) {
  if (slot < 0 || slot >= kGamepadSlots) return;
  // Clears stale buttons and axes and sets player to the slot number.
  empty_slot(slot);
  g_gamepad[slot].joystick_id = id;
  g_gamepad[slot].raw = raw ? 1 : 0;
  g_gamepad[slot].joystick = raw ? joystick : nullptr;
}
