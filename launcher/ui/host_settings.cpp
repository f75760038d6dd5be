/*
 * Carries host settings between an in-memory struct and an INI file, driven by one table whose
 * rows tie a section and key to a byte offset, size, type, range and the host feature they depend
 * on. Loading reads the file line by line, finds the row a key belongs to, parses the value and
 * stores it at the row's offset; a value that fails to parse leaves its field as it was. Saving
 * compares two snapshots of the struct and hands just the changed keys to the INI writer. Both do
 * nothing for a host whose system name is not supported, and both ask the same offer check which
 * rows apply.
 */
#include "launcher/ui/host_settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/input/ini_kv_write.h"

namespace {

using S = OstrelLauncherCSettings;

// Case-insensitive comparison. The casts matter because tolower is undefined for negative char
// values, which bytes above 127 may be.
bool equal(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // True only if both strings ended together, so "Key1" does not match "Key10".
  return *a == *b;
}

bool is_wii(const OstrelLauncherCHost* host) { return host && host->system_name && equal(host->system_name, "NINTENDO WII"); }

// Key names of numbered rows live as long as the table.
struct Builder {
  std::vector<std::string> names;
  std::vector<LauncherSettingDef> rows;

  // Adds to both vectors at once, so names[i] is the key of rows[i]. The row's key stays null
  // until build() has added everything, because a growing names vector moves its strings.
  void add(const char* section, const std::string& key, size_t field, int32_t size, LauncherSettingOffer offered,
           LauncherSettingType type, int32_t min = 0, int32_t max = 0) {
    names.push_back(key);
    rows.push_back({section, nullptr, field, size, offered, type, min, max});
  }
  void number(const char* section, const std::string& key, size_t field, LauncherSettingOffer offered, int32_t min,
              int32_t max) {
    add(section, key, field, 4, offered, kLauncherSettingInteger, min, max);
  }
  void boolean(const char* section, const std::string& key, size_t field, LauncherSettingOffer offered) {
    add(section, key, field, 4, offered, kLauncherSettingBoolean, 0, 1);
  }
  void text(const char* section, const std::string& key, size_t field, int32_t size, LauncherSettingOffer offered) {
    add(section, key, field, size, offered, kLauncherSettingText);
  }
};

constexpr int32_t kKeyMax = 517;  // scancodes, then mouse buttons 1..5 as 513..517
// The largest int32, so a row with this maximum and a minimum of 0 rejects negative numbers and
// nothing else.
constexpr int32_t kPadMax = 2147483647;
const char* const kBindingSections[8] = {"BindingsP1", "BindingsP2", "BindingsP3", "BindingsP4",
                                         "BindingsP5", "BindingsP6", "BindingsP7", "BindingsP8"};

std::string numbered(const char* prefix, int n) { return prefix + std::to_string(n); }

// Fills the table with offsets into the settings struct. The strides written here (24 bindings a
// player, 40, 64 and 65 bytes for texts) must match the array sizes in that struct, or rows would
// point into a neighbour's data.
Builder build() {
  Builder b;
  for (int p = 0; p < 8; ++p)
    for (int n = 0; n < 24; ++n) {
      // Offsets are in bytes: for BindingsP3 and Key5, p is 2 and n is 5, giving (2 * 24 + 5) * 4
      // = 212 bytes past the start of key_binding.
      b.number(kBindingSections[p], numbered("Key", n), offsetof(S, key_binding) + size_t(p * 24 + n) * 4,
               kLauncherOfferBindings, 0, kKeyMax);
      b.number(kBindingSections[p], numbered("Pad", n), offsetof(S, pad_binding) + size_t(p * 24 + n) * 4,
               kLauncherOfferBindings, 0, kPadMax);
    }
  for (int n = 0; n < 2; ++n) {
    b.number("HostShortcuts", numbered("Key", n), offsetof(S, title_action_key) + size_t(n) * 4,
             kLauncherOfferHostShortcuts, 0, kKeyMax);
    b.number("HostShortcuts", numbered("Pad", n), offsetof(S, title_action_pad) + size_t(n) * 4,
             kLauncherOfferHostShortcuts, 0, kPadMax);
  }
  b.number("Graphics", "WindowScale", offsetof(S, window_scale), kLauncherOfferAlways, 1, 8);
  b.number("Graphics", "Fullscreen", offsetof(S, fullscreen), kLauncherOfferAlways, 0, 2);
  b.boolean("Graphics", "IgnoreAspectRatio", offsetof(S, ignore_aspect_ratio), kLauncherOfferAlways);
  b.boolean("Graphics", "LinearFiltering", offsetof(S, linear_filtering), kLauncherOfferAlways);
  b.add("Graphics", "OutputMethod", offsetof(S, output_method), 4, kLauncherOfferAlways, kLauncherSettingOutputMethod,
        0, 2);
  b.text("Graphics", "Shader", offsetof(S, shader_path), 512, kLauncherOfferShader);
  b.add("Graphics", "DisplayAspect", offsetof(S, aspect), 4, kLauncherOfferDisplayAspect,
        kLauncherSettingDisplayAspect, 0, 2);
  // The upper bound is left open here; the real limit is the host's number of view modes, checked
  // when parsing and when writing.
  b.add("Graphics", "ViewMode", offsetof(S, display_layout), 4, kLauncherOfferViewMode, kLauncherSettingViewMode, 0,
        kPadMax);
  // Takes the full int32 range because a valid value is one found in the host's own list, not one
  // inside a fixed interval.
  b.add("Graphics", "InternalResolution", offsetof(S, internal_resolution), 4, kLauncherOfferInternalResolution,
        kLauncherSettingInternalResolution, INT32_MIN, INT32_MAX);
  b.boolean("Graphics", "FrameBlend", offsetof(S, frame_blend), kLauncherOfferFrameBlend);
  b.add("Graphics", "VSync", offsetof(S, vsync), 4, kLauncherOfferVsync, kLauncherSettingVsync, 1, 3);
  b.text("Graphics", "Renderer", offsetof(S, renderer_id), 64, kLauncherOfferRenderer);
  b.boolean("Sound", "EnableAudio", offsetof(S, audio_enabled), kLauncherOfferAlways);
  b.number("Sound", "AudioFreq", offsetof(S, audio_freq), kLauncherOfferAlways, 8000, 96000);
  b.number("Sound", "Volume", offsetof(S, volume), kLauncherOfferAlways, 0, 100);
  b.boolean("Sound", "Msu1Enabled", offsetof(S, msu1_enabled), kLauncherOfferMsu1);
  b.text("Sound", "Msu1Dir", offsetof(S, msu1_dir), 512, kLauncherOfferMsu1);
  b.boolean("General", "SkipLauncher", offsetof(S, skip_launcher), kLauncherOfferAlways);
  b.number("General", "RunAhead", offsetof(S, run_ahead), kLauncherOfferRunAhead, 0, 4);
  b.boolean("Rewind", "Enabled", offsetof(S, rewind_enabled), kLauncherOfferRewind);
  b.number("Rewind", "Depth", offsetof(S, rewind_depth), kLauncherOfferRewind, 1, 600);
  b.number("Rewind", "Interval", offsetof(S, rewind_interval), kLauncherOfferRewind, 1, 60);
  for (int p = 0; p < 2; ++p) b.number("Controller", numbered("SourceP", p + 1), offsetof(S, source) + size_t(p) * 4,
                                       kLauncherOfferAlways, 0, 2);
  // Each GUID takes 40 bytes including its terminator, so GuidP2 starts 40 bytes into the array
  // and holds at most 39 characters.
  for (int p = 0; p < 2; ++p)
    b.text("Controller", numbered("GuidP", p + 1), offsetof(S, pad_guid) + size_t(p) * 40, 40, kLauncherOfferAlways);
  for (int p = 2; p < 8; ++p) b.number("Controller", numbered("SourceP", p + 1), offsetof(S, source) + size_t(p) * 4,
                                       kLauncherOfferWiiOnly, 0, 2);
  for (int p = 2; p < 8; ++p)
    b.text("Controller", numbered("GuidP", p + 1), offsetof(S, pad_guid) + size_t(p) * 40, 40, kLauncherOfferWiiOnly);
  for (int p = 0; p < 8; ++p) b.text("Controller", numbered("IdentityP", p + 1), offsetof(S, pad_identity) + size_t(p) * 65,
                                     65, kLauncherOfferWiiOnly);
  for (int p = 0; p < 8; ++p)
    b.text("Controller", numbered("NameP", p + 1), offsetof(S, pad_name) + size_t(p) * 64, 64, kLauncherOfferWiiOnly);
  b.number("GamepadMap", "Deadzone", offsetof(S, deadzone_pct), kLauncherOfferAlways, 0, 100);
  // The second player's dead zone is the next int32 in the same array, hence the 4 bytes added.
  b.number("GamepadMap", "DeadzoneP2", offsetof(S, deadzone_pct) + 4, kLauncherOfferAlways, 0, 100);
  for (int p = 2; p < 8; ++p) b.number("GamepadMap", numbered("DeadzoneP", p + 1),
                                       offsetof(S, deadzone_pct) + size_t(p) * 4, kLauncherOfferWiiOnly, 0, 100);
  // The key pointers are taken once names has stopped growing. They survive the return because
  // moving a vector hands over its storage without relocating the strings.
  for (size_t i = 0; i < b.rows.size(); ++i) b.rows[i].key = b.names[i].c_str();
  return b;
}

// Built on the first call and unchanged afterwards, so row and key pointers stay valid from then
// on.
const Builder& table() {
  static const Builder b = build();
  return b;
}

// For 4-byte rows only; text rows go through text_at and text_of.
int32_t* number_at(S* s, const LauncherSettingDef& row) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(s) + row.field);
}
int32_t number_of(const S* s, const LauncherSettingDef& row) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(s) + row.field, 4);
  return v;
}
char* text_at(S* s, const LauncherSettingDef& row) { return reinterpret_cast<char*>(s) + row.field; }
const char* text_of(const S* s, const LauncherSettingDef& row) { return reinterpret_cast<const char*>(s) + row.field; }

bool has_resolutions(const OstrelLauncherCHost* h) {
  return h->internal_resolution_offered && h->internal_resolution_values && h->internal_resolution_labels &&
         h->internal_resolution_count > 0;
}
bool has_aspect_choice(const OstrelLauncherCHost* h) { return h->aspect_mask != 0 || h->aspect_count > 0; }
// Zero when the labels are missing, which makes ViewMode count as not offered.
int32_t view_mode_count(const OstrelLauncherCHost* h) {
  return h->display_layout_labels && h->display_layout_count > 0 ? h->display_layout_count : 0;
}

bool resolution_listed(const OstrelLauncherCHost* h, int32_t v) {
  if (!has_resolutions(h)) return false;
  for (int32_t i = 0; i < h->internal_resolution_count; ++i)
    if (h->internal_resolution_values[i] == v) return true;
  return false;
}

// Expects a non-null host. The view mode and internal resolution rows are settled by
// launcher_settings_offered before it gets here, so their plain true does not decide anything for
// them.
bool capability(LauncherSettingOffer offer, const OstrelLauncherCHost* h) {
  switch (offer) {
    case kLauncherOfferAlways: return true;
    case kLauncherOfferWiiOnly: return is_wii(h);
    case kLauncherOfferBindings: return h->settings_bindings != 0;
    case kLauncherOfferHostShortcuts: return h->title_action_count > 0;
    case kLauncherOfferShader: return h->shader_offered != 0;
    case kLauncherOfferDisplayAspect: return has_aspect_choice(h);
    case kLauncherOfferViewMode: return true;  // decided by the type
    case kLauncherOfferInternalResolution: return true;
    case kLauncherOfferFrameBlend: return h->frame_blend_offered != 0;
    case kLauncherOfferVsync: return h->vsync_offered != 0;
    case kLauncherOfferRenderer: return h->renderer_offered != 0;
    case kLauncherOfferMsu1: return h->msu1_offered != 0;
    case kLauncherOfferRunAhead: return h->run_ahead_offered != 0;
    case kLauncherOfferRewind: return h->rewind_offered != 0;
  }
  return false;
}

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const char* b, const char* e) {
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
  // A range of nothing but white space gives an empty string.
  return std::string(b, e);
}

// Optional '-', then decimal digits only.
bool integer(const std::string& v, int64_t* out) {
  // Reading v[0] is valid even for an empty string, where it yields the null character; the next
  // check then rejects both an empty text and a lone "-".
  size_t i = v[0] == '-' ? 1 : 0;
  if (i >= v.size()) return false;
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
    // Stops long digit runs before n can overflow. 2147483648 is let through so that -2147483648
    // can be read; the positive value is caught by the caller's range check.
    if (n > int64_t(INT32_MAX) + 1) return false;
  }
  *out = v[0] == '-' ? -n : n;
  return true;
}

// Writes *out only when it returns true. Named values are tried first; booleans and the remaining
// types fall through to the integer path, so "1" works for a boolean through its 0 to 1 range.
bool parse_value(const LauncherSettingDef& row, const std::string& v, const OstrelLauncherCHost* h, int32_t* out) {
  int64_t n = 0;
  switch (row.type) {
    case kLauncherSettingBoolean:
      if (equal(v.c_str(), "true")) return *out = 1, true;
      if (equal(v.c_str(), "false")) return *out = 0, true;
      break;
    case kLauncherSettingOutputMethod:
      if (equal(v.c_str(), "SDL")) return *out = 0, true;
      if (equal(v.c_str(), "SDL-Software")) return *out = 1, true;
      if (equal(v.c_str(), "OpenGL")) return *out = 2, true;
      return false;
    // File text and stored number differ: "0" or "false" is stored as 2, "1" or "true" as 1 and
    // "adaptive" as 3. number_text does the reverse.
    case kLauncherSettingVsync:
      if (equal(v.c_str(), "adaptive")) return *out = 3, true;
      if (v == "0" || equal(v.c_str(), "false")) return *out = 2, true;
      if (v == "1" || equal(v.c_str(), "true")) return *out = 1, true;
      return false;
    // Several spellings are accepted for each value, while number_text writes the first of each
    // group: "CRT" is read as 0 and would be written as "4:3".
    case kLauncherSettingDisplayAspect:
      for (const char* w : {"4:3", "CRT", "0"})
        if (equal(v.c_str(), w)) return *out = 0, true;
      for (const char* w : {"8:7", "SquarePixels", "1"})
        if (equal(v.c_str(), w)) return *out = 1, true;
      for (const char* w : {"1:1", "SquareFrame", "2"})
        if (equal(v.c_str(), w)) return *out = 2, true;
      return false;
    default: break;
  }
  // The range is checked on the 64-bit number, so narrowing it to int32 afterwards cannot change
  // it.
  if (v.empty() || !integer(v, &n) || n < row.min || n > row.max) return false;
  if (row.type == kLauncherSettingViewMode && n >= view_mode_count(h)) return false;
  if (row.type == kLauncherSettingInternalResolution && !resolution_listed(h, int32_t(n))) return false;
  *out = int32_t(n);
  return true;
}

// A row the host does not offer counts as not found, so its key in the file is ignored and the
// field keeps its value.
const LauncherSettingDef* find_row(const std::string& section, const std::string& key, const OstrelLauncherCHost* h) {
  const Builder& t = table();
  for (const LauncherSettingDef& row : t.rows)
    if (equal(row.section, section.c_str()) && equal(row.key, key.c_str()) && launcher_settings_offered(&row, h))
      return &row;
  return nullptr;
}

// Needs a trimmed, non-empty line, which launcher_settings_load ensures. The section is kept by
// the caller and carries over from one line to the next.
void load_line(const std::string& line, std::string* section, S* s, const OstrelLauncherCHost* h) {
  if (line[0] == '[') {
    // A header without a closing bracket empties the section, so the keys below it match no row
    // until the next good header.
    const size_t close = line.find(']');
    *section = close == std::string::npos ? "" : trimmed(line.data() + 1, line.data() + close).substr(0, 63);
    return;
  }
  // Splits at the first '=', so a text value may itself contain more of them.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const LauncherSettingDef* row = find_row(*section, trimmed(line.data(), line.data() + eq), h);
  if (!row) return;
  std::string value = trimmed(line.data() + eq + 1, line.data() + line.size());
  if (row->type == kLauncherSettingText) {
    // A text that does not fit with its terminator is ignored rather than cut. An empty value is
    // accepted and clears the field.
    if (value.size() < size_t(row->size)) std::memcpy(text_at(s, *row), value.c_str(), value.size() + 1);
    return;
  }
  // Trailing comments are removed from non-text values only: "3 ; note" is read as 3, while a path
  // keeps its '#' or ';'.
  const size_t comment = value.find_first_of("#;");
  if (comment != std::string::npos) value = trimmed(value.data(), value.data() + comment);
  int32_t v;
  if (parse_value(*row, value, h, &v)) *number_at(s, *row) = v;
}

// Shows that a terminator lies inside the field, so string functions may be used on it without
// running past its end.
bool terminated(const char* text, int32_t size) { return std::memchr(text, 0, size_t(size)) != nullptr; }

// The text a number is written as; empty when it is not written.
std::string number_text(const LauncherSettingDef& row, int32_t v, const OstrelLauncherCHost* h) {
  // The order must match the numbers parse_value assigns to these names.
  static const char* const kMethods[] = {"SDL", "SDL-Software", "OpenGL"};
  static const char* const kAspects[] = {"4:3", "8:7", "1:1"};
  if (row.type == kLauncherSettingInternalResolution) return resolution_listed(h, v) ? std::to_string(v) : "";
  // Must come before the array lookups below, since the value is used as their index.
  if (v < row.min || v > row.max) return "";
  if (row.type == kLauncherSettingViewMode && v >= view_mode_count(h)) return "";
  if (row.type == kLauncherSettingOutputMethod) return kMethods[v];
  if (row.type == kLauncherSettingDisplayAspect) return kAspects[v];
  if (row.type == kLauncherSettingVsync) return v == 3 ? "adaptive" : v == 2 ? "0" : "1";
  return std::to_string(v);
}

}  // namespace

const LauncherSettingDef* launcher_settings_table() { return table().rows.data(); }

bool launcher_settings_supported(const OstrelLauncherCHost* host) {
  return host && host->system_name && (equal(host->system_name, "SUPER NINTENDO") || is_wii(host));
}

// Shared by loading and saving. The order counts: the checks by section and type come before the
// general one, which would accept view mode and internal resolution rows unconditionally.
bool launcher_settings_offered(const LauncherSettingDef* row, const OstrelLauncherCHost* host) {
  if (!row || !host) return false;
  if (row->offered == kLauncherOfferWiiOnly) return is_wii(host);
  if ((equal(row->section, "HostShortcuts") || row->type == kLauncherSettingViewMode) && !is_wii(host)) return false;
  if (row->type == kLauncherSettingInternalResolution) return has_resolutions(host);
  // View mode gives way to the aspect choice, so a host is offered either DisplayAspect or
  // ViewMode, not both.
  if (row->type == kLauncherSettingViewMode) return !has_aspect_choice(host) && view_mode_count(host) > 0;
  return capability(row->offered, host);
}

// Overwrites just the fields the file gives valid values for, so the caller's settings act as
// defaults. A file that cannot be opened changes nothing.
void launcher_settings_load(OstrelLauncherCSettings* settings, const OstrelLauncherCHost* host) {
  if (!settings || !launcher_settings_supported(host)) return;
  FILE* f = std::fopen(host->config_path && host->config_path[0] ? host->config_path : "config.ini", "rb");
  if (!f) return;
  std::string section;
  char buf[2048];
  while (std::fgets(buf, sizeof(buf), f)) {
    size_t n = std::strlen(buf);
    // A full buffer without a line end means the line either stops exactly here or goes on; the
    // next character tells which.
    if (n == sizeof(buf) - 1 && buf[n - 1] != '\n') {
      // No line end within 2,047 characters: the line is kept only when it ends here.
      const int next = std::fgetc(f);
      if (next == '\r') {
        const int lf = std::fgetc(f);
        // A '\r' not followed by '\n' ends the line by itself, so the character after it is put
        // back for the next read.
        if (lf != '\n' && lf != EOF) std::ungetc(lf, f);
      } else if (next != '\n' && next != EOF) {
        // Discards the rest of an overlong line, so its tail is not mistaken for a line of its
        // own.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') {
        }
        continue;
      }
    }
    // Trimming also removes the line end, including the '\r' that binary mode leaves in.
    const std::string line = trimmed(buf, buf + n);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    load_line(line, &section, settings, host);
  }
  std::fclose(f);
}

// Writes the difference between two snapshots, so keys the user did not change are not passed to
// the writer.
void launcher_settings_save(const OstrelLauncherCSettings* after, const OstrelLauncherCSettings* before,
                            const OstrelLauncherCHost* host) {
  if (!after || !before || !launcher_settings_supported(host)) return;
  std::vector<std::string> values;
  std::vector<const LauncherSettingDef*> rows;
  for (const LauncherSettingDef& row : table().rows) {
    if (!launcher_settings_offered(&row, host)) continue;
    // This host reads its dead zones under other keys: never add these.
    if (!is_wii(host) && equal(row.section, "GamepadMap")) continue;
    if (row.type == kLauncherSettingText) {
      const char *now = text_of(after, row), *was = text_of(before, row);
      // Termination is tested first because strcmp relies on it. A text with a line break is
      // skipped, as it would spill into a further INI line.
      if (!terminated(now, row.size) || !terminated(was, row.size) || std::strcmp(now, was) == 0 ||
          std::strpbrk(now, "\r\n"))
        continue;
      rows.push_back(&row);
      values.push_back(now);
      continue;
    }
    const int32_t now = number_of(after, row);
    if (now == number_of(before, row)) continue;
    std::string text = number_text(row, now, host);
    // An empty text means the number is out of range or not on the host's list; the key is then
    // left out.
    if (text.empty()) continue;
    rows.push_back(&row);
    values.push_back(text);
  }
  // Built in a second pass because the entries point into values, whose strings could move while
  // that vector still grew.
  std::vector<LauncherIniKey> keys;
  for (size_t i = 0; i < rows.size(); ++i) keys.push_back({rows[i]->section, rows[i]->key, values[i].c_str()});
  static const char* const kEnable[2] = {"EnableGamepad1", "EnableGamepad2"};
  // A changed source for the first two players also sets a gamepad switch: going from 0 to 2 on
  // player 1 writes SourceP1 as 2 and EnableGamepad1 as true. These keys have no table row, so
  // loading ignores them.
  for (int p = 0; p < 2; ++p)
    if (after->source[p] != before->source[p])
      keys.push_back({"GamepadMap", kEnable[p], after->source[p] == 2 ? "true" : "false"});
  // With nothing to write the file is not touched.
  if (keys.empty()) return;
  launcher_ini_kv_write_keys(host->config_path && host->config_path[0] ? host->config_path : "config.ini",
                             keys.data(), keys.size());
}
