/*
 * Turns device and keyboard snapshots into one bit mask of held actions per player. zi_update
 * stores a snapshot and lets reconnect pair players with pads; sampling, capture and labels then
 * work on that stored state, so inputs move only with the next update. The player table holds what
 * a player asked for, while assigned and connected hold the pad found for it. zi_assign and
 * zi_configure edit a copy of the table and put it to the owner's callback first, so a refusal
 * leaves the router as it was. Nothing here locks, so a call that changes a router must not
 * overlap another on it.
 */
#include "host/input/input_router.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int kMaxPlayers = 8, kMaxActions = 24, kMaxDevices = 8, kKeyboardBytes = 512;
// Raw axis units. The gap keeps a drifting stick from being captured: 7999 still counts as rest,
// while a capture needs at least 20001.
constexpr int kRestLimit = 7999, kCaptureAxis = 20000;

enum CaptureState : uint8_t { kIdle = 0, kWaitRest = 1, kCapturing = 2 };

// Searches only inside the array, so a record without a terminator is caught before strcmp or
// snprintf could run past its end.
bool terminated(const char* text, size_t size) { return memchr(text, 0, size) != nullptr; }

// Refuses the gaps 33..99 and 112..999 and all negatives, for which zi_binding_held knows no
// button or axis.
bool valid_code(int32_t code) { return code == 0 || (code >= 1 && code <= 32) || (code >= 100 && code <= 111) || code >= 1000; }

// Cuts text that is too long, still terminates it, and turns null into an empty string.
void copy_text(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

const char* device_name(const ZiDevice& d) { return d.name[0] ? d.name : "Gamepad"; }

}  // namespace

struct ZiRouter {
  int players;
  int actions;
  ZiChangeFn on_change;
  void* user;
  ZiPlayer table[kMaxPlayers];
  ZiDevice devices[kMaxDevices];
  int device_count;
  // Device id per player, meaningful only while connected is set. Ids come from the caller, so -1
  // is a filler and not a test for "no pad".
  int32_t assigned[kMaxPlayers];
  bool connected[kMaxPlayers];
  uint8_t keyboard[kKeyboardBytes];
  uint8_t capture[kMaxPlayers];
  bool blocked;
};

namespace {

bool valid_player(const ZiRouter* r, int player) { return r && player >= 0 && player < r->players; }

bool valid_record(const ZiRouter* r, const ZiPlayer* p) {
  if (!p || p->sources > 3 || p->deadzone < 0 || p->deadzone > 100) return false;
  if (!terminated(p->guid, sizeof(p->guid)) || !terminated(p->path, sizeof(p->path)) ||
      !terminated(p->label, sizeof(p->label)))
    return false;
  // Only the actions in use are checked. Scancode 511 is the last index of the keyboard array.
  for (int i = 0; i < r->actions; ++i)
    if (p->keys[i] > 511 || !valid_code(p->pad[i])) return false;
  return true;
}

const ZiDevice* find_device(const ZiRouter* r, int32_t id) {
  for (int i = 0; i < r->device_count; ++i)
    if (r->devices[i].id == id) return &r->devices[i];
  return nullptr;
}

// The connected player's device, while it is present.
const ZiDevice* player_device(const ZiRouter* r, int player) {
  return r->connected[player] ? find_device(r, r->assigned[player]) : nullptr;
}

// A running capture ends too, since it was waiting on the pad that is being let go.
void disconnect(ZiRouter* r, int player) {
  r->connected[player] = false;
  r->assigned[player] = -1;
  r->capture[player] = kIdle;
}

// A stored path decides alone: a pad with the same GUID on another path is no match.
bool same_identity(const ZiPlayer& p, const ZiDevice& d) {
  return p.path[0] ? strcmp(p.path, d.path) == 0 : strcmp(p.guid, d.guid) == 0;
}

bool held_elsewhere(const ZiRouter* r, int player, int32_t id) {
  for (int other = 0; other < r->players; ++other)
    if (other != player && r->connected[other] && r->assigned[other] == id) return true;
  return false;
}

// Pairs each player who wants a gamepad with a present one, in player order. A pad that is still
// present and still fits is kept, so nobody's pad changes hands because of a new snapshot.
void reconnect(ZiRouter* r) {
  for (int player = 0; player < r->players; ++player) {
    ZiPlayer& p = r->table[player];
    if (!(p.sources & 2)) {
      r->connected[player] = false;
      r->assigned[player] = -1;
      continue;
    }
    const ZiDevice* current = player_device(r, player);
    if (current && same_identity(p, *current)) continue;
    disconnect(r, player);
    // With no stored identity the empty GUID would equal that of a device that reports none, so
    // the search is skipped.
    if (!p.path[0] && !p.guid[0]) continue;
    const ZiDevice* match = nullptr;
    int matches = 0;
    for (int i = 0; i < r->device_count; ++i) {
      const ZiDevice& d = r->devices[i];
      if (held_elsewhere(r, player, d.id) || !same_identity(p, d)) continue;
      match = &d;
      ++matches;
    }
    // Two free pads with the same GUID are ambiguous and neither is taken. Once another player
    // holds one of them, held_elsewhere hides it and the remaining one is a single match.
    if (matches != 1) continue;
    r->assigned[player] = match->id;
    r->connected[player] = true;
    if (!p.label_pinned) copy_text(p.label, sizeof(p.label), device_name(*match));
  }
}

bool accepted(const ZiRouter* r, const ZiPlayer* proposed) {
  return !r->on_change || r->on_change(r->user, proposed, r->players) != 0;
}

bool at_rest(const ZiDevice& d) {
  if (d.buttons) return false;
  for (int16_t axis : d.axes)
    if (axis > kRestLimit || axis < -kRestLimit) return false;
  return true;
}

}  // namespace

ZiRouter* zi_create(int players, int actions, ZiChangeFn on_change, void* user) {
  if (players < 1 || players > kMaxPlayers || actions < 1 || actions > kMaxActions) return nullptr;
  ZiRouter* r = new (std::nothrow) ZiRouter{};
  if (!r) return nullptr;
  r->players = players;
  r->actions = actions;
  r->on_change = on_change;
  r->user = user;
  // All 8 slots are set up, whatever the player count, because the change functions copy the whole
  // table.
  for (int i = 0; i < kMaxPlayers; ++i) {
    r->table[i].deadzone = 25;
    r->assigned[i] = -1;
  }
  return r;
}

void zi_destroy(ZiRouter* router) { delete router; }

int zi_update(ZiRouter* r, const ZiDevice* devices, int count, const uint8_t* keyboard, int length) {
  if (!r) return 0;
  r->device_count = 0;
  // device_count grows inside the loop, so find_device compares with the records already kept and
  // the first of two equal ids wins.
  for (int i = 0; devices && i < count && r->device_count < kMaxDevices; ++i) {
    const ZiDevice& d = devices[i];
    if (!terminated(d.name, sizeof(d.name)) || !terminated(d.guid, sizeof(d.guid)) ||
        !terminated(d.path, sizeof(d.path)) || find_device(r, d.id))
      continue;
    r->devices[r->device_count++] = d;
  }
  // Cleared first, so keys beyond a short array, or all keys when it is null, read as released.
  memset(r->keyboard, 0, sizeof(r->keyboard));
  if (keyboard && length > 0) memcpy(r->keyboard, keyboard, size_t(length < kKeyboardBytes ? length : kKeyboardBytes));
  reconnect(r);
  return 1;
}

int zi_devices(const ZiRouter* r, ZiDevice* out, int max) {
  if (!r || !out || max <= 0) return 0;
  const int n = r->device_count < max ? r->device_count : max;
  memcpy(out, r->devices, sizeof(ZiDevice) * size_t(n));
  return n;
}

int zi_device_label(const ZiRouter* r, int32_t id, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  const ZiDevice* d = r ? find_device(r, id) : nullptr;
  if (!d) return 0;
  const char* name = device_name(*d);
  unsigned position = 0, sharing = 0;
  for (int i = 0; i < r->device_count; ++i) {
    if (strcmp(device_name(r->devices[i]), name) != 0) continue;
    ++sharing;
    // The number is the device's place among those of the same name in snapshot order: the second
    // of three "Pad" entries becomes "Pad (2)".
    if (&r->devices[i] == d) position = sharing;
  }
  if (sharing > 1) {
    snprintf(buffer, size, "%s (%u)", name, position);
  } else {
    copy_text(buffer, size, name);
  }
  return 1;
}

int zi_assign(ZiRouter* r, int player, uint32_t sources, int32_t device_id) {
  if (!valid_player(r, player) || sources > 3) return 0;
  const bool pad = (sources & 2) != 0;
  const ZiDevice* d = pad ? find_device(r, device_id) : nullptr;
  if (pad && !d) return 0;
  ZiPlayer proposed[kMaxPlayers];
  memcpy(proposed, r->table, sizeof(proposed));
  ZiPlayer& p = proposed[player];
  p.sources = sources;
  if (d) {
    // Takes the pad from its former holder in the proposal, so the callback sees both sides of the
    // move at once.
    for (int other = 0; other < r->players; ++other) {
      if (other == player || !r->connected[other] || r->assigned[other] != d->id) continue;
      ZiPlayer& o = proposed[other];
      o.sources &= ~2u;
      o.label[0] = o.path[0] = o.guid[0] = 0;
    }
    copy_text(p.guid, sizeof(p.guid), d->guid);
    copy_text(p.path, sizeof(p.path), d->path);
    // A pinned label survives only when the player is given the pad already held; another pad
    // brings its own name.
    const bool same_device = r->connected[player] && r->assigned[player] == d->id;
    if (!(p.label_pinned && same_device)) {
      copy_text(p.label, sizeof(p.label), device_name(*d));
      p.label_pinned = 0;
    }
  } else {
    p.label[0] = p.path[0] = p.guid[0] = 0;
  }
  if (!accepted(r, proposed)) return 0;
  memcpy(r->table, proposed, sizeof(proposed));
  // Runs after the new table is stored, so a player who just lost the pad is released before it is
  // handed over.
  for (int other = 0; other < r->players; ++other)
    if (!(r->table[other].sources & 2)) disconnect(r, other);
  disconnect(r, player);
  if (d) {
    r->assigned[player] = d->id;
    r->connected[player] = true;
  }
  return 1;
}

int zi_configure(ZiRouter* r, int player, const ZiPlayer* record) {
  if (!valid_player(r, player) || !valid_record(r, record)) return 0;
  ZiPlayer proposed[kMaxPlayers];
  memcpy(proposed, r->table, sizeof(proposed));
  proposed[player] = *record;
  if (!accepted(r, proposed)) return 0;
  const ZiPlayer& old = r->table[player];
  // old refers into the table, so the comparison must come before the record is stored. With the
  // same identity the pad stays held, and a changed dead zone does not drop it.
  const bool identity_changed = strcmp(old.path, record->path) != 0 || strcmp(old.guid, record->guid) != 0;
  r->table[player] = *record;
  if (identity_changed || !(record->sources & 2)) disconnect(r, player);
  r->capture[player] = kIdle;
  reconnect(r);
  return 1;
}

int zi_get_player(const ZiRouter* r, int player, ZiPlayer* out) {
  if (!valid_player(r, player) || !out) return 0;
  *out = r->table[player];
  return 1;
}

int zi_restore(ZiRouter* r, const ZiPlayer* records, int count) {
  if (!r || !records || count != r->players) return 0;
  // The whole set is checked before anything is copied, so one bad record leaves the table
  // untouched.
  for (int i = 0; i < count; ++i)
    if (!valid_record(r, &records[i])) return 0;
  memcpy(r->table, records, sizeof(ZiPlayer) * size_t(count));
  for (int i = 0; i < kMaxPlayers; ++i) disconnect(r, i);
  reconnect(r);
  return 1;
}

int zi_connected(const ZiRouter* r, int player) {
  if (!valid_player(r, player)) return 0;
  return (r->table[player].sources & 1) || r->connected[player];
}

// The pointer may lead into the player table: it must not be freed, and its text changes with the
// player's label.
const char* zi_player_label(const ZiRouter* r, int player) {
  if (!valid_player(r, player)) return "None";
  const ZiPlayer& p = r->table[player];
  if (p.sources & 2) {
    if (!r->connected[player]) return "Disconnected gamepad";
    return p.label[0] ? p.label : "Gamepad";
  }
  return p.sources & 1 ? "Keyboard" : "None";
}

int zi_binding_held(const ZiDevice* d, int32_t code, int32_t threshold) {
  if (!d || code <= 0) return 0;
  if (code <= 32) return (d->buttons >> (code - 1)) & 1;
  if (code >= 100 && code <= 111) {
    const int axis = d->axes[(code - 100) / 2];
    // Code 105 is axis (105 - 100) / 2 = 2 in the positive direction, code 104 the same axis in
    // the negative one.
    return (code & 1) ? axis > threshold : axis < -threshold;
  }
  if (code > 1000) {
    // Every button of the chord must be down; others may be held as well. Code 1003 gives mask 3,
    // buttons 0 and 1 together.
    const uint32_t chord = uint32_t(code - 1000);
    return (d->buttons & chord) == chord;
  }
  return 0;
}

uint32_t zi_sample(const ZiRouter* r, int player) {
  if (!valid_player(r, player) || r->blocked) return 0;
  const ZiPlayer& p = r->table[player];
  const ZiDevice* d = (p.sources & 2) ? player_device(r, player) : nullptr;
  // The percentage becomes raw axis units: 25 gives 25 * 32767 / 100 = 8191, so the axis must pass
  // 8191.
  const int32_t threshold = p.deadzone * 32767 / 100;
  uint32_t bits = 0;
  for (int i = 0; i < r->actions; ++i) {
    const bool key = (p.sources & 1) && p.keys[i] && p.keys[i] < kKeyboardBytes && r->keyboard[p.keys[i]];
    if (key || (d && zi_binding_held(d, p.pad[i], threshold))) bits |= 1u << i;
  }
  return bits;
}

// Only zi_sample heeds this; rest checks and captures go on working while gameplay is blocked.
void zi_gameplay_blocked(ZiRouter* r, int blocked) {
  if (r) r->blocked = blocked != 0;
}

int zi_at_rest(const ZiRouter* r, int player) {
  if (!valid_player(r, player)) return 1;
  const ZiDevice* d = player_device(r, player);
  return !d || at_rest(*d);
}

int zi_capture_begin(ZiRouter* r, int player) {
  if (!valid_player(r, player)) return 0;
  r->capture[player] = kWaitRest;
  return 1;
}

int32_t zi_capture_poll(ZiRouter* r, int player) {
  if (!valid_player(r, player)) return 0;
  const ZiDevice* d = player_device(r, player);
  switch (r->capture[player]) {
    case kWaitRest:
      // Waiting for rest keeps the press that opened the capture from being taken as the new
      // binding.
      if (!d || at_rest(*d)) r->capture[player] = kCapturing;
      return 0;
    case kCapturing:
      if (!d) return 0;
      // The lowest held button wins, and buttons come before axes. A capture yields a single
      // button, never a chord.
      for (int n = 0; n < 32; ++n) {
        if (d->buttons & (1u << n)) {
          r->capture[player] = kIdle;
          return n + 1;
        }
      }
      for (int j = 0; j < 6; ++j) {
        if (d->axes[j] > kCaptureAxis || d->axes[j] < -kCaptureAxis) {
          r->capture[player] = kIdle;
          // The inverse of zi_binding_held: axis 2 at 25000 gives 100 + 4 + 1 = 105.
          return 100 + 2 * j + (d->axes[j] > 0 ? 1 : 0);
        }
      }
      return 0;
    default:
      return 0;
  }
}
