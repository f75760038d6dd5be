// The player input router: up to 8 players x 24 game actions on a keyboard
// and up to 8 input devices. Each player uses the keyboard, a gamepad or
// both, with one key and one pad binding per action and a stick dead zone;
// gamepads are found again after a reconnection by their path or GUID; a
// binding can be captured by waiting for the pad to rest and taking the next
// button or stick direction. The owner feeds device snapshots and the
// keyboard, and may accept or refuse every change of the player table.
#pragma once
#include <cstddef>
#include <cstdint>

// Pad binding codes: 0 none; 1..32 button code - 1; 100..111 axis
// (code - 100) / 2, odd codes positive, even negative; 1001 and up a chord of
// the buttons in code - 1000. 1000 is accepted but never held.
struct ZiDevice {
  int32_t id;
  uint32_t buttons;  // bit n: button n held
  char name[64];
  char guid[40];
  char path[128];
  int16_t axes[6];
};

struct ZiPlayer {
  uint32_t sources;  // bit 0 keyboard, bit 1 gamepad
  int32_t deadzone;  // percent, 0..100
  int32_t pad[24];
  uint16_t keys[24];  // SDL scancodes, 0 none
  char guid[40];
  char path[128];  // when set, it names the gamepad instead of the GUID
  char label[64];
  int32_t label_pinned;
};

// Asked before the player table changes; nonzero accepts `proposed`.
typedef int (*ZiChangeFn)(void* user, const ZiPlayer* proposed, int players);

struct ZiRouter;

// Null unless 1 <= players <= 8 and 1 <= actions <= 24.
ZiRouter* zi_create(int players, int actions, ZiChangeFn on_change, void* user);
void zi_destroy(ZiRouter* router);
// A new device snapshot (the first 8 usable records) and keyboard state (up
// to 512 bytes); then gamepads are found again.
int zi_update(ZiRouter* router, const ZiDevice* devices, int count, const uint8_t* keyboard, int length);
int zi_devices(const ZiRouter* router, ZiDevice* out, int max);
// The device's name ("Gamepad" when it has none), numbered "%s (%u)" when
// several devices share it; 0 with an empty buffer for an unknown id.
int zi_device_label(const ZiRouter* router, int32_t id, char* buffer, size_t size);
// Gives a player its sources and, with the gamepad source, a present device
// (taken from any other player who held it).
int zi_assign(ZiRouter* router, int player, uint32_t sources, int32_t device_id);
int zi_configure(ZiRouter* router, int player, const ZiPlayer* record);
int zi_get_player(const ZiRouter* router, int player, ZiPlayer* out);
// Replaces the whole table without asking; every record must be valid.
int zi_restore(ZiRouter* router, const ZiPlayer* records, int count);
int zi_connected(const ZiRouter* router, int player);
const char* zi_player_label(const ZiRouter* router, int player);
// Bit i: action i is held.
uint32_t zi_sample(const ZiRouter* router, int player);
int zi_binding_held(const ZiDevice* device, int32_t code, int32_t threshold);
void zi_gameplay_blocked(ZiRouter* router, int blocked);
// 1 unless the player's gamepad is present and holds a button or an axis past 7,999.
int zi_at_rest(const ZiRouter* router, int player);
int zi_capture_begin(ZiRouter* router, int player);
// The captured binding code once the pad rested and something was pressed; else 0.
int32_t zi_capture_poll(ZiRouter* router, int player);
