/*
 * Keeps gamepad mappings as text tokens in a small table of stores, one for each spec pointer,
 * where a store has a shared default mapping and a profile for each remembered GUID. The public
 * calls reach their store through ensure_init, which loads the INI file when needed, and then look
 * up or create the profile. Edits change the profile in memory and finish with write_ini, which
 * regenerates the store's own sections and carries over everyone else's. Loading can write too,
 * when the file is missing, was repaired or lacks an expected marker.
 */
#include "launcher/model/input/pad_binds.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/input_names.h"

namespace {

// Row numbers index this table and the defaults below alike, so both must keep the same order.
// Names are lower-case because parse lower-cases keys before row_of compares them.
const char* const kGbaKeys[] = {"up",    "down",  "left",   "right",  "a",         "b",         "l",
                                "r",     "start", "select", "up_alt", "down_alt",  "left_alt",  "right_alt",
                                "a_alt", "b_alt", "l_alt",  "r_alt",  "start_alt", "select_alt"};
const char* const kGbaDefaults[] = {
    "dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder", "rightshoulder", "start", "back", "", "", "", "",
    "",     "",       "",       "",        "",  ""};

constexpr size_t kPieceMax = 255;  // longer lines read as several
constexpr size_t kSectionMax = 95;
// Keys are cut to this length before the lookup, so a longer name in a spec would not be matched
// when the file is read back.
constexpr size_t kKeyMax = 31;
// The length of "name_custom", so the equals signs of the two profile settings line up with the
// rows.
constexpr int kMinKeyWidth = 11;
const char* const kDefaultPath = "input.ini";

// A slot whose spec is null is free. Slots are handed out by find_store and are not given back.
OvuPadBindStore s_stores[OVU_PAD_MAX_STORES];

// Bounds the spec's count to 0..kOvuPadRows, which keeps the loops over rows inside the fixed
// mapping arrays.
int rows_of(const OvuPadSpec* spec) {
  return spec->count < 0 ? 0 : spec->count > kOvuPadRows ? kOvuPadRows : spec->count;
}

// Takes 64 bits because read_number can return more than an int32_t holds, and narrowing first
// could wrap.
int32_t clamp_percent(int64_t value) { return value < 0 ? 0 : value > 100 ? 100 : int32_t(value); }

// Always terminates when there is room for at least one byte: "start" into 4 bytes gives "sta". A
// null buffer or size 0 is left alone.
void copy_cut(char* out, size_t size, std::string_view text) {
  if (!out || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
}

template <size_t N>
void set_text(char (&out)[N], std::string_view text) {
  copy_cut(out, N, text);
}

const char* spec_default(const OvuPadSpec* spec, int row) {
  const char* token = spec->default_tokens ? spec->default_tokens[row] : nullptr;
  return token ? token : "";
}

// Letters, digits, "-" and "_": a GUID can then never break the line or the
// section header it is written into.
bool guid_usable(const char* guid) {
  if (!guid || !*guid) return false;
  for (const char* p = guid; *p; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

// A display name comes from the pad's USB descriptor or the player: control
// bytes would start new lines or sections in the file.
void set_name(OvuPadDevice* dev, std::string_view name) {
  set_text(dev->name, name);
  // The unsigned cast keeps the bytes of UTF-8 characters, which a signed char would make negative
  // and thus turn into spaces.
  for (char* p = dev->name; *p; ++p)
    if ((unsigned char)*p < 0x20 || *p == 0x7f) *p = ' ';
}

// A decimal with an optional sign up to the first other character, held
// within the 32-bit range; 0 without digits.
int64_t read_number(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// The text before the first comma, trimmed and lower-cased; "none" and
// "disabled" are unbound.
void set_token(char (&out)[kOvuPadTokenSize], std::string_view value) {
  // Only the first of several listed buttons is kept: "a,b" becomes "a". Without a comma, find
  // returns npos and the whole value is used.
  value = bind_trim(value.substr(0, value.find(',')));
  std::string token = bind_lower(value.substr(0, kOvuPadTokenSize - 1));
  if (token == "none" || token == "disabled") token.clear();
  set_text(out, token);
}

OvuPadDevice* find_device(OvuPadBindStore* store, const char* guid) {
  if (!store || !guid_usable(guid)) return nullptr;
  // Stored GUIDs were cut to this length, so the key is cut the same way. Otherwise an overlong
  // GUID would miss its own profile and take another slot on each call.
  const std::string_view key = std::string_view(guid).substr(0, kOvuPadGuidSize - 1);
  for (OvuPadDevice& dev : store->devices)
    if (dev.used && key == dev.guid) return &dev;
  return nullptr;
}

// Returns the existing profile or sets up the first free slot. The result is null for an unusable
// GUID, a null store or a full table, and callers must check it.
OvuPadDevice* alloc_map(OvuPadBindStore* store, const char* guid) {
  if (OvuPadDevice* dev = find_device(store, guid)) return dev;
  if (!store || !guid_usable(guid)) return nullptr;
  for (OvuPadDevice& dev : store->devices) {
    if (dev.used) continue;
    memset(&dev, 0, sizeof(dev));
    dev.deadzone = store->spec->default_deadzone;
    set_text(dev.guid, guid);
    // The shared mapping is copied as it stands now, so a [mapping] section read later does not
    // alter this profile.
    memcpy(dev.mapping, store->default_mapping, sizeof(dev.mapping));
    dev.used = 1;
    return &dev;
  }
  return nullptr;
}

int row_of(const OvuPadSpec* spec, std::string_view key) {
  for (int r = 0; r < rows_of(spec); ++r)
    if (spec->key_names[r] && key == spec->key_names[r]) return r;
  return -1;
}

// The name of a section header (after blanks, "[" up to "]"), cut and lower-cased.
bool header_name(std::string_view line, std::string* name) {
  line = bind_skip_blanks(line);
  if (line.empty() || line.front() != '[') return false;
  // " [Mapping.AB]" yields "mapping.ab". A header without a closing bracket uses the rest of the
  // line.
  line.remove_prefix(1);
  *name = bind_lower(line.substr(0, line.find(']')).substr(0, kSectionMax));
  return true;
}

// Decides which sections write_ini drops from the old text, since it writes them again from
// memory. Names arrive here already lower-cased.
bool own_section(const std::string& name) {
  return name == "gamepads" || name == "mapping" || name.starts_with("mapping.");
}

void parse(OvuPadBindStore* store, const std::string& text) {
  enum { kNone, kMapping, kGamepads, kDevice, kOther } section = kNone;
  OvuPadDevice* dev = nullptr;
  BindPieces pieces(text, kPieceMax);
  std::string_view piece;
  std::string name;
  while (pieces.next(&piece)) {
    const std::string_view line = bind_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (header_name(line, &name)) {
      // Cleared at every header so that rows cannot land in the profile of the section before.
      dev = nullptr;
      if (name == "mapping") {
        section = kMapping;
      } else if (name == "gamepads") {
        section = kGamepads;
      } else if (name.starts_with("mapping.") && name.size() > 8) {
        section = kDevice;
        // "mapping." is 8 characters long, so "mapping.03ab" gives "03ab". If no profile can be
        // made, dev stays null and the section's lines are skipped below.
        dev = alloc_map(store, name.substr(8, kOvuPadGuidSize - 1).c_str());
      } else {
        section = kOther;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = bind_trim(line.substr(0, eq)), value = bind_trim(line.substr(eq + 1));
    if (section == kGamepads) {
      // A line here creates the profile even if the file has no mapping section for it, and its
      // name replaces one already set.
      if (OvuPadDevice* pad = alloc_map(store, bind_lower(key.substr(0, kOvuPadGuidSize - 1)).c_str()))
        set_name(pad, value);
      continue;
    }
    if (section != kMapping && !(section == kDevice && dev)) continue;
    const std::string k = bind_lower(key.substr(0, kKeyMax));
    if (section == kDevice) {
      if (k == "deadzone") {
        // "150" is stored as 100, while "-5" and text without digits give 0.
        dev->deadzone = clamp_percent(read_number(value));
        continue;
      }
      if (k == "name_custom") {
        dev->name_custom = read_number(value) != 0;
        continue;
      }
      if (k == "name") {
        // Only fills a gap, so a name from [gamepads] is kept.
        if (!dev->name[0]) set_name(dev, value);
        continue;
      }
    }
    // Keys outside the spec are ignored. As they stand in a section the store owns, they are gone
    // after the next write.
    const int row = row_of(store->spec, k);
    if (row >= 0) set_token(section == kMapping ? store->default_mapping[row] : dev->mapping[row], value);
  }
}

// A direction bound to another direction's default, while that direction
// still holds it, goes back to its own default.
bool heal_cardinals(const OvuPadSpec* spec, char (*mapping)[kOvuPadTokenSize]) {
  const int start = spec->cardinal_start < 0 ? 0 : spec->cardinal_start;
  // Summed in 64 bits so that a large start and count cannot overflow before the range is cut to
  // the spec's rows.
  const int64_t stop64 = int64_t(start) + (spec->cardinal_count < 0 ? 0 : spec->cardinal_count);
  const int stop = stop64 > rows_of(spec) ? rows_of(spec) : int(stop64);
  bool changed = false;
  for (int r = start; r < stop; ++r) {
    const char* own = spec_default(spec, r);
    // Unbound rows and rows at their own default need no repair. The comparison stops at the
    // stored length because longer defaults were cut when copied.
    if (!mapping[r][0] || strncmp(mapping[r], own, kOvuPadTokenSize - 1) == 0) continue;
    // With up and down defaulting to "dpup" and "dpdown", both holding "dpdown" sends up back to
    // "dpup". A swapped pair is left alone, since neither row then holds its own default.
    for (int k = start; k < stop; ++k) {
      if (k == r || strncmp(mapping[k], spec_default(spec, k), kOvuPadTokenSize - 1) != 0 ||
          strcmp(mapping[k], mapping[r]) != 0)
        continue;
      set_text(mapping[r], own);
      changed = true;
      break;
    }
  }
  return changed;
}

int key_width(const OvuPadSpec* spec) {
  if (spec->key_width > 0) return spec->key_width;
  int width = kMinKeyWidth;
  for (int r = 0; r < rows_of(spec); ++r)
    if (spec->key_names[r] && int(strlen(spec->key_names[r])) > width) width = int(strlen(spec->key_names[r]));
  return width;
}

// Pads with spaces up to the width: "a" at width 11 gets ten. A key longer than the width is
// written in full.
void put_row(std::string* out, int width, const char* key, const char* value) {
  out->append(key);
  for (int n = int(strlen(key)); n < width; ++n) out->push_back(' ');
  out->append(" = ");
  out->append(value);
  out->push_back('\n');
}

void put_rows(std::string* out, const OvuPadSpec* spec, int width, const char (*mapping)[kOvuPadTokenSize]) {
  // An empty token is written as "none", which set_token turns back into an empty one on reading.
  for (int r = 0; r < rows_of(spec); ++r)
    put_row(out, width, spec->key_names[r] ? spec->key_names[r] : "", mapping[r][0] ? mapping[r] : "none");
}

// Other programs' lines first, then the store's sections. The file is
// replaced whole, and one that is there but cannot be read is left alone:
// its lines would be lost.
void write_ini(OvuPadBindStore* store) {
  std::string old;
  // The file is read afresh at each write, so changes others made to their sections since the load
  // are carried over.
  if (bind_file_read(store->path, &old) == kBindFileFailed) return;
  const OvuPadSpec* spec = store->spec;
  std::string out, name;
  bool own = false;
  for (const std::string& line : bind_file_lines(old)) {
    if (line.empty()) continue;
    // Ownership lasts until the next header, so comments inside an owned section go with it, while
    // lines before the first header are kept.
    if (header_name(line, &name)) own = own_section(name);
    if (own) continue;
    out += line;
    out += '\n';
  }
  // The spec's header text is used only when nothing was carried over from the old file, so it is
  // not repeated on later writes.
  if (out.empty() && spec->header_text) out = spec->header_text;

  // The [gamepads] section is left out when no profile has a name.
  bool named = false;
  for (const OvuPadDevice& dev : store->devices) named |= dev.used && dev.name[0];
  if (named) {
    out += "[gamepads]\n";
    for (const OvuPadDevice& dev : store->devices)
      if (dev.used && dev.name[0]) out.append(dev.guid).append(" = ").append(dev.name).append("\n");
    out += '\n';
  }
  const int width = key_width(spec);
  out += "[mapping]\n";
  put_rows(&out, spec, width, store->default_mapping);
  out += '\n';
  for (const OvuPadDevice& dev : store->devices) {
    if (!dev.used) continue;
    out.append("[mapping.").append(dev.guid).append("]\n");
    put_row(&out, width, "deadzone", std::to_string(clamp_percent(dev.deadzone)).c_str());
    put_row(&out, width, "name_custom", dev.name_custom ? "1" : "0");
    put_rows(&out, spec, width, dev.mapping);
    out += '\n';
  }
  bind_file_store(store->path, out);
}

bool has_marker(const OvuPadSpec* spec, const std::string& text) {
  BindPieces pieces(text, kPieceMax);
  std::string_view piece;
  while (pieces.next(&piece)) {
    const std::string_view line = bind_trim(piece);
    // The marker list ends with a null pointer, and empty markers are skipped because every line
    // would start with them.
    for (const char* const* m = spec->upgrade_markers; *m; ++m)
      if (**m && line.starts_with(*m)) return true;
  }
  return false;
}

void load(OvuPadBindStore* store, const char* path) {
  const OvuPadSpec* spec = store->spec;
  set_text(store->path, path);
  store->loaded = 0;
  // Runs over all rows and not just the spec's, so the unused ones are empty.
  for (int r = 0; r < kOvuPadRows; ++r)
    set_text(store->default_mapping[r], r < rows_of(spec) ? spec_default(spec, r) : "");
  memset(store->devices, 0, sizeof(store->devices));

  std::string text;
  const BindFileRead read = bind_file_read(path, &text);
  if (read == kBindFileOk) parse(store, text);
  // Repair has to wait until the whole file is parsed, because it compares the directions with
  // each other.
  bool healed = heal_cardinals(spec, store->default_mapping);
  for (OvuPadDevice& dev : store->devices)
    if (dev.used) healed |= heal_cardinals(spec, dev.mapping);
  // Also rewrites a readable file in which no line starts with one of the spec's markers. A file
  // that could not be read is not a reason to write.
  if (read == kBindFileMissing || healed || (read == kBindFileOk && spec->upgrade_markers && !has_marker(spec, text)))
    write_ini(store);
  store->loaded = 1;
}

// Stores are matched by the address of the spec, not its contents, so a spec must stay in place
// for as long as its store is used.
OvuPadBindStore* find_store(const OvuPadSpec* spec) {
  if (!spec) return nullptr;
  for (OvuPadBindStore& store : s_stores)
    if (store.spec == spec) return &store;
  for (OvuPadBindStore& store : s_stores) {
    if (store.spec) continue;
    memset(&store, 0, sizeof(store));
    store.spec = spec;
    return &store;
  }
  fprintf(stderr, "[pad_binds] no free store for spec %p — raise OVU_PAD_MAX_STORES\n", (const void*)spec);
  return nullptr;
}

// The layout's store, loaded from `path`; null when no store is free or the
// path would not fit (a cut path would name another file).
OvuPadBindStore* ensure_init(const OvuPadSpec* spec, const char* path, bool force = false) {
  const bool given = path != nullptr;
  if (!path) path = kDefaultPath;
  // Equality is refused too, because the terminator needs the last byte.
  if (strlen(path) >= kOvuPadPathSize) return nullptr;
  OvuPadBindStore* store = find_store(spec);
  // A null path reloads the default file on every call, and a different path replaces the store's
  // contents. Device pointers from an earlier call must therefore not be kept across this one.
  if (store && (force || !given || !store->loaded || !store->path[0] || strcmp(path, store->path) != 0))
    load(store, path);
  return store;
}

// Looks up without creating, so asking about an unknown pad adds no profile.
OvuPadDevice* known_device(const OvuPadSpec* spec, const char* path, const char* guid) {
  return find_device(ensure_init(spec, path), guid);
}

}  // namespace

// The spec below repeats the length as a plain 20, and this stops the build if either table
// changes without it.
static_assert(std::size(kGbaKeys) == 20 && std::size(kGbaDefaults) == 20);
const OvuPadSpec kOvuGbaPadSpec = {kGbaKeys, kGbaDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

void ovu_pad_binds_init(const OvuPadSpec* spec, const char* path) { ensure_init(spec, path, true); }

void ovu_pad_binds_remember(const OvuPadSpec* spec, const char* path, const char* guid, const char* name,
                            int32_t deadzone) {
  if (!guid || !*guid) return;
  OvuPadBindStore* store = ensure_init(spec, path);
  OvuPadDevice* dev = alloc_map(store, guid);
  if (!dev) return;
  // The generic name "Gamepad" is not stored, and a custom name is replaced only if it is empty. A
  // negative deadzone below leaves the stored value as it is.
  if (name && *name && strcmp(name, "Gamepad") != 0 && (!dev->name_custom || !dev->name[0])) set_name(dev, name);
  if (deadzone >= 0) dev->deadzone = clamp_percent(deadzone);
  write_ini(store);
}

void ovu_pad_binds_save_profile(const OvuPadSpec* spec, const char* path, const char* guid, const char* name,
                                int32_t custom, int32_t deadzone) {
  OvuPadBindStore* store = ensure_init(spec, path);
  OvuPadDevice* dev = alloc_map(store, guid);
  if (!dev) return;
  if (name && *name) set_name(dev, name);
  dev->name_custom = custom != 0;
  // A negative deadzone selects the spec's default here. The spec cannot be null at this point,
  // since a profile exists only in a store found for it.
  dev->deadzone = clamp_percent(deadzone < 0 ? spec->default_deadzone : deadzone);
  write_ini(store);
}

void ovu_pad_binds_rename(const OvuPadSpec* spec, const char* path, const char* guid, const char* name) {
  if (!guid || !*guid || !name || !*name) return;
  OvuPadBindStore* store = ensure_init(spec, path);
  OvuPadDevice* dev = alloc_map(store, guid);
  if (!dev) return;
  set_name(dev, name);
  // The custom flag keeps a later remember call from replacing the chosen name with the reported
  // one.
  dev->name_custom = 1;
  write_ini(store);
}

void ovu_pad_binds_delete(const OvuPadSpec* spec, const char* path, const char* guid) {
  OvuPadBindStore* store = ensure_init(spec, path);
  OvuPadDevice* dev = find_device(store, guid);
  if (!dev) return;
  // Zeroing clears the used flag, which frees the slot and leaves the profile's section out of the
  // write that follows.
  memset(dev, 0, sizeof(*dev));
  write_ini(store);
}

void ovu_pad_binds_set(const OvuPadSpec* spec, const char* path, const char* guid, int row, int32_t kind, int32_t code,
                       int32_t direction) {
  if (!spec || row < 0 || row >= rows_of(spec)) return;
  OvuPadBindStore* store = ensure_init(spec, path);
  OvuPadDevice* dev = alloc_map(store, guid);
  if (!dev) return;
  // Stays empty for kinds other than 1 and 2, which unbinds the row.
  std::string token;
  if (kind == 1) {
    token = launcher_pad_button_string(code);
  } else if (kind == 2) {
    token = launcher_pad_axis_string(code);
    if (token.empty()) token = "axis";
    // Direction 0 counts as positive. If the axis has no name, the token becomes "axis+" or
    // "axis-".
    token += direction >= 0 ? '+' : '-';
  }
  set_text(dev->mapping[row], token);
  write_ini(store);
}

void ovu_pad_binds_reset(const OvuPadSpec* spec, const char* path, const char* guid) {
  OvuPadBindStore* store = ensure_init(spec, path);
  OvuPadDevice* dev = alloc_map(store, guid);
  if (!dev) return;
  // Restores the spec's defaults rather than the file's [mapping] section. Name and deadzone are
  // kept.
  for (int r = 0; r < kOvuPadRows; ++r) set_text(dev->mapping[r], r < rows_of(spec) ? spec_default(spec, r) : "");
  write_ini(store);
}

void ovu_pad_binds_label(const OvuPadSpec* spec, const char* path, const char* guid, int row, char* out, size_t size) {
  const char* token = "";
  if (spec && row >= 0 && row < rows_of(spec)) {
    OvuPadBindStore* store = ensure_init(spec, path);
    if (OvuPadDevice* dev = find_device(store, guid))
      token = dev->mapping[row];
    else
      token = store ? store->default_mapping[row] : spec_default(spec, row);
  }
  copy_cut(out, size, *token ? token : "(unbound)");
}

int ovu_pad_binds_known_count(const OvuPadSpec* spec, const char* path) {
  OvuPadBindStore* store = ensure_init(spec, path);
  int count = 0;
  if (store)
    for (const OvuPadDevice& dev : store->devices) count += dev.used != 0;
  return count;
}

int ovu_pad_binds_known_at(const OvuPadSpec* spec, const char* path, int index, char* guid, size_t guid_size,
                           char* name, size_t name_size) {
  // Both outputs are emptied first, so a caller that gets 0 back finds no stale text in them.
  copy_cut(guid, guid_size, "");
  copy_cut(name, name_size, "");
  OvuPadBindStore* store = ensure_init(spec, path);
  if (!store || index < 0) return 0;
  for (const OvuPadDevice& dev : store->devices) {
    // Unused slots do not use up the index. For index 1 the first used profile lowers it to 0 and
    // is passed over, and the second is returned. Deleting a profile therefore shifts the ones
    // after it.
    if (!dev.used || index-- > 0) continue;
    copy_cut(guid, guid_size, dev.guid);
    if (dev.name[0] && strcmp(dev.name, "Gamepad") != 0) {
      copy_cut(name, name_size, dev.name);
    } else {
      const size_t n = strlen(dev.guid);
      // Unnamed pads are told apart by the last 8 characters of the GUID: one of 32 characters
      // starts at offset 24. With 7 or fewer there is no suffix.
      copy_cut(name, name_size, n > 7 ? std::string("Controller …") + (dev.guid + (n > 8 ? n - 8 : 0)) : "Controller");
    }
    return 1;
  }
  return 0;
}

void ovu_pad_binds_name(const OvuPadSpec* spec, const char* path, const char* guid, char* out, size_t size) {
  const OvuPadDevice* dev = known_device(spec, path, guid);
  copy_cut(out, size, dev ? dev->name : "");
}

int ovu_pad_binds_name_is_custom(const OvuPadSpec* spec, const char* path, const char* guid) {
  const OvuPadDevice* dev = known_device(spec, path, guid);
  return dev ? dev->name_custom : 0;
}

int32_t ovu_pad_binds_deadzone(const OvuPadSpec* spec, const char* path, const char* guid) {
  const OvuPadDevice* dev = known_device(spec, path, guid);
  if (dev) return clamp_percent(dev->deadzone);
  return spec ? spec->default_deadzone : 0;
}

void ovu_pad_binds_sibling_path(const char* path, const char* name, char* out, size_t size) {
  if (!name || !*name) return copy_cut(out, size, "");
  std::string result;
  if (path) {
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    // Picks the later separator when a path mixes both kinds. With "saves/input.ini" and "gba.ini"
    // the result is "saves/gba.ini", and without a separator it is the name alone.
    const char* sep = !slash ? back : !back ? slash : slash > back ? slash : back;
    if (sep) result.assign(path, size_t(sep - path + 1));
  }
  result += name;
  copy_cut(out, size, result);
}
