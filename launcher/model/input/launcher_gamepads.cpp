/*
 * Tracks connected controllers through an installed source and keeps the opened ones in one fixed
 * table. Each poll walks the source's list, fills a record per pad, opens pads it has not seen,
 * and then closes table entries that no record names. Button and axis queries look only in that
 * table, so a pad has to be opened by a poll before they can read it. The source must stay
 * installed until shutdown has closed the pads, since closing goes through it.
 */
#include "launcher/model/input/launcher_gamepads.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/util/launcher_hashes.h"
#include "platform/fs.h"

namespace {

constexpr size_t kGuidTextMax = 40;
constexpr size_t kSourceTextMax = 32768;

// The identity is worked out once at opening and copied into the record on later polls. The id is
// stored signed but compared as unsigned.
struct OpenPad {
  int32_t instance_id;
  void* pad;  // null: a free entry
  int32_t gyro_enabled;
  char identity[65];
};

struct Pads {
  const LauncherGamepadSource* source = nullptr;
  OpenPad open[kLauncherGamepadMax] = {};
};
Pads s_pads;

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool stable_path(const char* path) {
  return path && (starts_with(path, "\\\\?\\") || starts_with(path, "\\\\.\\") ||
                  starts_with(path, "/dev/input/by-id/") || starts_with(path, "/sys/devices/"));
}

OpenPad* find_open(uint32_t instance_id) {
  for (OpenPad& entry : s_pads.open)
    if (entry.pad && uint32_t(entry.instance_id) == instance_id) return &entry;
  return nullptr;
}

OpenPad* free_entry() {
  for (OpenPad& entry : s_pads.open)
    if (!entry.pad) return &entry;
  return nullptr;
}

// The sensor is switched off while the handle is still open. With no source installed the entry is
// merely cleared and the handle dropped unclosed, so shutdown has to come before removing the
// source.
void close_entry(OpenPad& entry) {
  const LauncherGamepadSource* src = s_pads.source;
  if (entry.pad && src) {
    if (entry.gyro_enabled) src->set_gyro(entry.pad, false);
    src->close(entry.pad);
  }
  entry = OpenPad{};
}

void announce(const LauncherGamepadInfo& record, void* pad) {
  const std::string mapping = s_pads.source->mapping(pad);
  const std::string name = launcher_input_printable(record.name[0] ? record.name : "Gamepad");
  fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", record.instance_id,
          name.c_str(), record.guid[0] ? record.guid : "unknown", launcher_input_printable(mapping.c_str()).c_str());
}

// Opens a pad seen for the first time; null when the table is full or the
// open fails (the next poll tries again).
OpenPad* open_pad(int32_t index, const LauncherGamepadInfo& record, const char* guid_text, bool want_gyro) {
  // A place is found before opening, so no pad is opened without an entry to hold its handle.
  OpenPad* entry = free_entry();
  if (!entry) return nullptr;
  const LauncherGamepadSource* src = s_pads.source;
  void* pad = src->open(index, record.instance_id);
  if (!pad) return nullptr;
  entry->instance_id = int32_t(record.instance_id);
  entry->pad = pad;
  launcher_input_identity(entry->identity, guid_text, src->path(pad), src->serial(pad));
  announce(record, pad);
  // If the sensor refuses, the flag stays 0 and follow_gyro asks again.
  if (want_gyro && src->has_gyro(pad) && src->set_gyro(pad, true)) entry->gyro_enabled = 1;
  return entry;
}

// Calls set_gyro only when the wanted state differs from the entry's flag, then reads a value if
// the sensor is on.
void follow_gyro(OpenPad& entry, bool want_gyro, LauncherGamepadInfo& record) {
  const LauncherGamepadSource* src = s_pads.source;
  if (!want_gyro && entry.gyro_enabled) {
    src->set_gyro(entry.pad, false);
    entry.gyro_enabled = 0;
  } else if (want_gyro && !entry.gyro_enabled && src->has_gyro(entry.pad) && src->set_gyro(entry.pad, true)) {
    entry.gyro_enabled = 1;
  }
  float values[3];
  // A failed read leaves gyro_present at the 0 that the poll's memset put there.
  if (want_gyro && entry.gyro_enabled && src->read_gyro(entry.pad, values)) {
    record.gyro_present = 1;
    record.gyro_value = values[2];
  }
}

int32_t list_pads(LauncherGamepadInfo* out, int32_t limit, bool want_gyro) {
  const LauncherGamepadSource* src = s_pads.source;
  const int32_t connected = src ? src->count() : -1;
  int32_t filled = 0;
  for (int32_t index = 0; index < connected && filled < limit; ++index) {
    LauncherGamepadListing listing{};
    if (!src->listed(index, &listing)) continue;
    // The record index advances only for listed pads: if device 1 of 0..2 is not listed, records 0
    // and 1 hold devices 0 and 2.
    LauncherGamepadInfo& record = out[filled++];
    record.instance_id = listing.instance_id;
    fixed_text_copy(record.name, listing.name ? listing.name : "Gamepad");
    fixed_text_copy(record.guid, listing.guid);
    OpenPad* entry = find_open(record.instance_id);
    if (!entry) entry = open_pad(index, record, listing.guid, want_gyro);
    // A pad that could not be opened stays in the list with an empty identity. This also happens
    // when one of eight open pads is swapped for another: the old entry is freed only after
    // listing, so the new pad opens on the next poll.
    if (!entry) continue;
    follow_gyro(*entry, want_gyro, record);
    memcpy(record.identity, entry->identity, sizeof(record.identity));
  }
  return filled;
}

// Compares with the records just filled, not with the source's full list. A poll with capacity 1
// therefore closes each open pad except the one it returned.
void close_vanished(const LauncherGamepadInfo* records, int32_t count) {
  for (OpenPad& entry : s_pads.open) {
    if (!entry.pad) continue;
    bool listed = false;
    for (int32_t i = 0; i < count && !listed; ++i) listed = records[i].instance_id == uint32_t(entry.instance_id);
    if (!listed) close_entry(entry);
  }
}

// The high half of a byte comes first: 0xA7 becomes "a7".
void hex_digest(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
}

}  // namespace

void launcher_gamepads_install(const LauncherGamepadSource* source) { s_pads.source = source; }

int32_t launcher_input_poll(LauncherGamepadInfo* out, int32_t capacity, int32_t want_gyro) {
  if (!out || capacity < 1) return 0;
  const int32_t limit = std::min(capacity, kLauncherGamepadMax);
  // Zeroing gives the empty identity and absent gyro that list_pads relies on. Records past the
  // limit are left untouched.
  memset(out, 0, sizeof(LauncherGamepadInfo) * size_t(limit));
  const int32_t filled = list_pads(out, limit, want_gyro != 0);
  close_vanished(out, filled);
  return filled;
}

int32_t launcher_input_gamepad_at_rest(uint32_t instance_id) {
  const OpenPad* entry = find_open(instance_id);
  if (!entry) return 1;
  if (launcher_input_gamepad_button_mask(instance_id)) return 0;
  for (int32_t axis = 0; axis < kLauncherGamepadAxes; ++axis) {
    const int32_t value = s_pads.source->axis(entry->pad, axis);
    // The bounds are inclusive: 7999 is at rest, 8000 is not.
    if (value > kLauncherGamepadRestLimit || value < -kLauncherGamepadRestLimit) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  const OpenPad* entry = find_open(instance_id);
  if (!entry) return 0;
  uint32_t mask = 0;
  for (int32_t button = 0; button < kLauncherGamepadButtons; ++button)
    if (s_pads.source->button(entry->pad, button)) mask |= 1u << button;
  // Buttons 0 and 3 held give 1 + 8 = 9.
  return mask;
}

void launcher_input_shutdown() {
  for (OpenPad& entry : s_pads.open) close_entry(entry);
}

void launcher_input_identity(char out[65], const char* guid_text, const char* path, const char* serial) {
  // Written first so that each early return below leaves an empty string.
  out[0] = 0;
  const bool by_path = stable_path(path);
  const char* source = by_path ? path : serial;
  // Reading at most one character past the limit is enough to tell that a text is too long.
  if (!source || !*source || !guid_text || strnlen(guid_text, kGuidTextMax + 1) > kGuidTextMax) return;
  const size_t source_length = strnlen(source, kSourceTextMax + 1);
  if (source_length > kSourceTextMax) return;
  std::string bytes(guid_text);
  // The zero byte ends the GUID, and the letter keeps a path and a serial with equal text apart.
  // Changing this layout changes the identity of the same pad.
  bytes += '\0';
  bytes += by_path ? 'p' : 's';
  bytes.append(source, source_length);
  uint8_t digest[32];
  ostrelui_sha256_compute(bytes.data(), bytes.size(), digest);
  hex_digest(digest, out);
}

std::string launcher_input_by_id_link(const char* node, const char* by_id_folder) {
  struct stat target;
  if (!node || !by_id_folder || stat(node, &target) != 0) return "";
  std::vector<std::string> names;
  platform_dir_for_each(
      by_id_folder, [](const char* name, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(name); },
      &names);
  // Several links may name one node; sorting makes the choice independent of directory order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string link = std::string(by_id_folder) + "/" + name;
    struct stat seen;
    // stat follows the link, so device and inode numbers are those of the node it points to.
    // Broken links fail here and are passed over.
    if (stat(link.c_str(), &seen) == 0 && seen.st_dev == target.st_dev && seen.st_ino == target.st_ino) return link;
  }
  return "";
}

std::string launcher_input_printable(const char* text) {
  std::string out = text ? text : "";
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, compare
  // below 0x20 and be replaced.
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
  return out;
}
