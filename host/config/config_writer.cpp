/*
 * Puts the settings in force back into an INI file, leaving the lines it does not own in place
 * apart from a few keys it drops. WriteConfigFile builds one row per owned key from g_config and
 * the game's bindings, splits the old file into Line records, and lets each row claim at most one
 * line before any output is built. One pass then copies or replaces lines; rows without a line go
 * at the end of their section or into a new one. A row's written flag steers this: set early it
 * keeps the row out, set later it prevents a second copy.
 */
#include "host/config/config_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/config/config.h"
#include "base/text_helpers.h"
#include "base/die.h"

namespace {

// Both names are compared without regard to case. They point to string literals, so the rows built
// from them can keep the bare pointers.
struct CoreKey {
  const char* section;
  const char* key;
};

// The keys the host owns, in the order missing ones are added.
const CoreKey kCoreKvs[] = {
    {"Graphics", "Mode7Enabled"},    {"Graphics", "Mode7Scale"},      {"Graphics", "Mode7Supersample"},
    {"Graphics", "WindowScale"},     {"Graphics", "Fullscreen"},      {"Graphics", "DisplayAspect"},
    {"Graphics", "OutputMethod"},    {"Graphics", "LinearFiltering"}, {"Graphics", "IntegerScaling"},
    {"Graphics", "Shader"},          {"Graphics", "Widescreen"},      {"Sound", "EnableAudio"},
    {"Sound", "AudioFreq"},          {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"},
    {"General", "SkipLauncher"},     {"General", "DisplayPerfInTitle"}, {"GamepadMap", "GamepadDeadzone"},
    {"Netplay", "PlayerName"},       {"Graphics", "FrameBlend"},      {"Graphics", "VSync"},
    {"Graphics", "Renderer"},        {"General", "RunAhead"},         {"Sound", "Volume"},
    {"Controller", "SourceP1"},      {"Controller", "SaveStateMenuPad"}, {"Controller", "Action1Key"},
    {"Controller", "Action1Pad"},    {"Controller", "Action2Key"},    {"Controller", "Action2Pad"},
    {"Controller", "Action3Key"},    {"Controller", "Action3Pad"},    {"Controller", "SourceP2"},
    {"Controller", "DeadzoneP1"},    {"Controller", "DeadzoneP2"},    {"Controller", "DeadzoneP3"},
    {"Controller", "DeadzoneP4"},    {"Controller", "DeadzoneP5"},    {"Controller", "DeadzoneP6"},
    {"Controller", "DeadzoneP7"},    {"Controller", "DeadzoneP8"},    {"Controller", "GuidP1"},
    {"Controller", "GuidP2"},        {"Controller", "GuidP3"},        {"Controller", "GuidP4"},
    {"Controller", "GuidP5"},        {"Controller", "GuidP6"},        {"Controller", "GuidP7"},
    {"Controller", "GuidP8"},        {"GamepadMap", "EnableGamepad3"}, {"Controller", "SourceP3"},
    {"GamepadMap", "EnableGamepad4"}, {"Controller", "SourceP4"},     {"GamepadMap", "EnableGamepad5"},
    {"Controller", "SourceP5"},      {"GamepadMap", "EnableGamepad6"}, {"Controller", "SourceP6"},
    {"GamepadMap", "EnableGamepad7"}, {"Controller", "SourceP7"},     {"GamepadMap", "EnableGamepad8"},
    {"Controller", "SourceP8"},      {"Rewind", "Enabled"},           {"Rewind", "Depth"},
    {"Rewind", "Interval"},          {"KeyMap", "VolumeUp"},          {"KeyMap", "VolumeDown"},
};
// A key added above also needs a value in fill_core_values. A row that is never set keeps an empty
// value with written false, and would go out as "Key = ".
static_assert(sizeof(kCoreKvs) / sizeof(kCoreKvs[0]) == 66);

// Gives the first match. Core rows come before the game's rows, and a name that is in neither
// group is a programming error that ends the program.
ConfigKv* find_row(ConfigKv* rows, size_t count, const char* section, const char* key) {
  for (size_t i = 0; i < count; ++i)
    if (StringEqualsNoCase(rows[i].section, section) && StringEqualsNoCase(rows[i].key, key)) return &rows[i];
  Die("WriteConfigFile: no kvs row for the requested key");
}

// Turns a binding's target into text in row->value, through its own format function if it has one,
// else by type. A text that does not fit ends the program instead of being saved cut.
void format_extra(ConfigKv* row, const ConfigBinding& b) {
  int n = -1;
  if (b.format) {
    // strnlen stops at the buffer's end, so a callback that left no terminator yields the full
    // size and is caught by the check at the bottom.
    n = b.format(b.target, row->value, sizeof(row->value)) ? int(strnlen(row->value, sizeof(row->value))) : -1;
  } else {
    switch (b.type) {
      case 0: n = snprintf(row->value, sizeof(row->value), "%d", *static_cast<const uint8_t*>(b.target)); break;
      case 1: n = snprintf(row->value, sizeof(row->value), "%u", *static_cast<const uint8_t*>(b.target)); break;
      case 2: n = snprintf(row->value, sizeof(row->value), "%u", *static_cast<const uint16_t*>(b.target)); break;
      case 3: n = snprintf(row->value, sizeof(row->value), "%d", *static_cast<const int32_t*>(b.target)); break;
      // Nine significant digits bring a float back unchanged when read again; a double needs the
      // 17 used below.
      case 4: n = snprintf(row->value, sizeof(row->value), "%.9g", double(*static_cast<const float*>(b.target))); break;
      case 5: n = snprintf(row->value, sizeof(row->value), "%.17g", *static_cast<const double*>(b.target)); break;
      case 6: n = snprintf(row->value, sizeof(row->value), "%s", static_cast<const char*>(b.target)); break;
      // An unknown type leaves n at -1 and so ends the program.
      default: break;
    }
  }
  if (n < 0 || size_t(n) >= sizeof(row->value)) Die("Unable to save an extra configuration setting");
}

// Fills every core row from g_config, or marks it written when the host has not declared the
// setting. Out-of-range values are replaced here by a usable choice, for example a window scale of
// 0 by 3.
void fill_core_values(ConfigKv* rows, size_t count) {
  const Config& c = g_config;
  auto set = [&](const char* section, const char* key, const char* format, auto... args) {
    CfgSet(rows, count, section, key, format, args...);
  };
  auto owned_if = [&](bool owned, const char* section, const char* key, const char* format, int value) {
    if (owned) {
      set(section, key, format, value);
    } else {
      // The null format marks the row written without giving it a value, so it claims no line and
      // is not added. A line the player has for that key stays untouched.
      CfgSet(rows, count, section, key, nullptr);
    }
  };
  set("Graphics", "Mode7Enabled", "%d", c.mode7_enabled);
  set("Graphics", "Mode7Scale", "%u", c.mode7_scale);
  set("Graphics", "Mode7Supersample", "%u", c.mode7_supersample);
  set("Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  set("Graphics", "Fullscreen", "%d", c.fullscreen);
  // Indexed by display_aspect; a value above 2 falls back to "4:3".
  static const char* const kAspects[] = {"4:3", "8:7", "1:1"};
  set("Graphics", "DisplayAspect", "%s", kAspects[c.display_aspect <= 2 ? c.display_aspect : 0]);
  set("Graphics", "OutputMethod", "%s",
      c.output_method == kConfigOutputOpenGL        ? "OpenGL"
      : c.output_method == kConfigOutputSdlSoftware ? "SDL-Software"
                                                    : "SDL");
  set("Graphics", "LinearFiltering", "%d", c.linear_filtering);
  set("Graphics", "IntegerScaling", "%d", c.integer_scaling);
  set("Graphics", "Shader", "%s", c.shader ? c.shader : "");
  set("Graphics", "Widescreen", "%d", c.widescreen_enabled);
  set("Graphics", "FrameBlend", "%d", c.frame_blend);
  set("Graphics", "VSync", "%s", c.vsync == 2 ? "adaptive" : c.vsync ? "1" : "0");
  set("Graphics", "Renderer", "%s", c.renderer[0] ? c.renderer : "auto");
  set("Sound", "EnableAudio", "%d", c.enable_audio);
  set("Sound", "AudioFreq", "%d", c.audio_freq);
  set("Sound", "Volume", "%d", c.volume);
  set("GamepadMap", "EnableGamepad1", "%s", c.enable_gamepad[0] ? "true" : "false");
  set("GamepadMap", "EnableGamepad2", "%s", c.enable_gamepad[1] ? "true" : "false");
  set("GamepadMap", "GamepadDeadzone", "%d", c.gamepad_deadzone);
  set("General", "SkipLauncher", "%d", c.skip_launcher);
  set("General", "DisplayPerfInTitle", "%d", c.display_perf_in_title);
  set("General", "RunAhead", "%d", c.run_ahead);
  set("Netplay", "PlayerName", "%s", c.player_name);
  set("Controller", "SourceP1", "%d", c.source[0]);
  set("Controller", "SourceP2", "%d", c.source[1]);
  // The seat count lies in 2..8, which is why players 1 and 2 are set above without a check and
  // the loop tests seats for the others.
  const int seats = ConfigPadSeats();
  const int actions = ConfigOwnedInputActions();
  char key[32];
  for (int n = 1; n <= 8; ++n) {
    // The stored deadzone is in stick units up to 32767, while the file takes a percentage. Adding
    // 16383, half the divisor, rounds to nearest: 8000 units give 816383 / 32767 = 24, and 32767
    // give 100. Unlike the other per-player keys, this one is written for all eight players
    // whatever the seat count.
    const int units = ConfigPlayerDeadzone(n - 1);
    snprintf(key, sizeof(key), "DeadzoneP%d", n);
    set("Controller", key, "%d", int((int64_t(units) * 100 + 16383) / 32767));
    snprintf(key, sizeof(key), "GuidP%d", n);
    // With 4 seats, GuidP1 to GuidP4 are written and GuidP5 to GuidP8 keep whatever lines the file
    // has.
    if (n <= seats) {
      set("Controller", key, "%s", c.guid[n - 1]);
    } else {
      CfgSet(rows, count, "Controller", key, nullptr);
    }
    if (n >= 3) {
      snprintf(key, sizeof(key), "EnableGamepad%d", n);
      if (n <= seats) {
        set("GamepadMap", key, "%s", c.enable_gamepad[n - 1] ? "true" : "false");
      } else {
        CfgSet(rows, count, "GamepadMap", key, nullptr);
      }
      snprintf(key, sizeof(key), "SourceP%d", n);
      owned_if(n <= seats, "Controller", key, "%d", c.source[n - 1]);
    }
  }
  for (int n = 1; n <= 3; ++n) {
    snprintf(key, sizeof(key), "Action%dKey", n);
    owned_if(n <= actions, "Controller", key, "%d", c.action_key[n - 1]);
    snprintf(key, sizeof(key), "Action%dPad", n);
    owned_if(n <= actions, "Controller", key, "%d", c.action_pad[n - 1]);
  }
  owned_if(ConfigOwnsStateMenuPad(), "Controller", "SaveStateMenuPad", "%d", c.save_state_menu_pad);
  owned_if(ConfigOwnsRewindKeys(), "Rewind", "Enabled", "%d", c.rewind_enabled);
  owned_if(ConfigOwnsRewindKeys(), "Rewind", "Depth", "%d", c.rewind_depth);
  owned_if(ConfigOwnsRewindKeys(), "Rewind", "Interval", "%d", c.rewind_interval);
  // These two values are used whole only when the key has no live line. On a live line,
  // WriteConfigFile swaps just the old key inside the player's list. Without a migration both rows
  // are skipped.
  if (ConfigKeyMapMigrated()) {
    set("KeyMap", "VolumeUp", "%s", "Keypad +");
    set("KeyMap", "VolumeDown", "%s", "Keypad -");
  } else {
    CfgSet(rows, count, "KeyMap", "VolumeUp", nullptr);
    CfgSet(rows, count, "KeyMap", "VolumeDown", nullptr);
  }
}

// Replaces a claimed line as a whole, so its old spacing, its spelling of the key and a remark
// after the value are not kept.
void emit(std::string* out, const ConfigKv& row) {
  *out += row.key;
  *out += " = ";
  *out += row.value;
  *out += '\n';
}

// The rows of `section` that no line of the file takes, added at its end.
void emit_unwritten(std::string* out, std::vector<ConfigKv>& rows, const std::vector<bool>& placed,
                    const char* section) {
  for (size_t r = 0; r < rows.size(); ++r) {
    ConfigKv& row = rows[r];
    // The placed test matters when a section appears twice in the file: a row whose line lies in
    // the later part would otherwise be written at the end of the first part and again at its own
    // line.
    if (!row.written && !placed[r] && StringEqualsNoCase(row.section, section)) {
      emit(out, row);
      row.written = true;
    }
  }
}

// Whether the line, after blanks, an optional "#" and blanks, is `key`,
// blanks and "=".
bool line_sets(const char* line, const char* key) {
  while (*line == ' ' || *line == '\t') ++line;
  // Only one "#" is passed over, so "#Volume = 50" counts as a commented-out setting and "##Volume
  // = 50" does not.
  if (*line == '#') ++line;
  while (*line == ' ' || *line == '\t') ++line;
  const char* rest = StringStartsWithNoCase(line, key);
  if (!rest) return false;
  while (*rest == ' ' || *rest == '\t') ++rest;
  // Requiring "=" after the name keeps a key from matching a longer one that begins with it, as
  // "Shader" would match "ShaderPath = x".
  return *rest == '=';
}

// Commented-out lines match too, as in line_sets.
bool line_sets_any(const char* line, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (line_sets(line, key)) return true;
  return false;
}

// One line of the file being rewritten.
struct Line {
  std::string text;     // without its line feed and a carriage return before it
  std::string section;  // the section it lies in ("" before the first or in a foreign one)
  bool header;
  // True from the first header to the end of the file, foreign sections included. It tells lines
  // before any header, which no row may claim, from lines in a foreign section, as both have an
  // empty section name.
  bool in_section;
  int row;  // the row that takes this line's place, or -1
};

// Like line_sets, but refuses a line that is commented out.
bool live_line_sets(const char* line, const char* key) {
  while (*line == ' ' || *line == '\t') ++line;
  return *line != '#' && line_sets(line, key);
}

// A value the reader refused as too long: its line stays the player's.
bool value_too_long(const std::string& line) {
  // The caller has already matched the key and its "=", so this search succeeds.
  const size_t eq = line.find('=');
  // The limit applies to the value alone, without a remark and without blanks around it. A value
  // of 1023 bytes passes and one of 1024 is too long.
  size_t end = line.find('#', eq);
  if (end == std::string::npos) end = line.size();
  size_t start = eq + 1;
  while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
  while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  return end - start > kConfigValueMax;
}

// Which line each unwritten row takes: the last live line of its key in a
// section of its name (the one the reader ends up with), else the first
// commented-out one; rows with neither are added at the end of the section.
std::vector<bool> choose_lines(std::vector<Line>& lines, const std::vector<ConfigKv>& rows) {
  std::vector<bool> placed(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    // Rows marked written by CfgSet claim nothing, which is what leaves their existing lines
    // alone.
    if (rows[r].written) continue;
    int live = -1, commented = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      // A line already claimed is passed over, so no line serves two rows.
      if (line.header || !line.in_section || line.row >= 0) continue;
      if (!StringEqualsNoCase(line.section.c_str(), rows[r].section)) continue;
      if (live_line_sets(line.text.c_str(), rows[r].key)) {
        // Later matches overwrite earlier ones, so the last live line wins. An overlong one is not
        // chosen and does not count as commented out either; the row then looks for another line
        // or is added to the section.
        if (!value_too_long(line.text)) live = int(i);
      } else if (commented < 0 && line_sets(line.text.c_str(), rows[r].key)) {
        commented = int(i);
      }
    }
    const int chosen = live >= 0 ? live : commented;
    if (chosen >= 0) lines[size_t(chosen)].row = int(r);
    placed[r] = chosen >= 0;
  }
  return placed;
}

// The migrated key list of a live VolumeUp/VolumeDown line: `from` becomes
// `to`, every other key the player listed stays. False when `from` is not
// listed (the line is then the player's own and stays as it is).
bool migrate_volume_line(const std::string& line, const char* key, const char* from, const char* to,
                         std::string* out) {
  // The first "=" ends the key, so one inside the value is kept: "VolumeUp = F5, Shift+=" becomes
  // "VolumeUp = F5, Keypad +".
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string value = line.substr(eq + 1);
  const size_t hash = value.find('#');
  // A remark is cut off before the list is split and does not come back in the migrated line.
  if (hash != std::string::npos) value.resize(hash);
  std::string list;
  bool replaced = false;
  // The bound includes value.size() so that an empty last item after a trailing comma is still
  // visited; start then passes the end and the loop stops. Empty items are left out of the new
  // list.
  for (size_t start = 0; start <= value.size();) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = value.substr(start, comma - start);
    const size_t first = item.find_first_not_of(" \t"), last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    if (StringEqualsNoCase(item.c_str(), from)) {
      item = to;
      replaced = true;
    }
    if (!item.empty()) list += (list.empty() ? "" : ", ") + item;
    start = comma + 1;
  }
  if (!replaced) return false;
  *out = std::string(key) + " = " + list + "\n";
  return true;
}

// Refuses a UTF-16 byte order mark in either order and any NUL byte. The line scans work on C
// strings and would stop at a NUL, and UTF-16 without a mark normally shows itself by the NUL
// bytes in its ASCII characters.
bool plain_text(const char* text, size_t size) {
  if (size >= 2 && ((uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) ||
                    (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF)))
    return false;
  return memchr(text, 0, size) == nullptr;
}

// Replaces the file; a file that was there keeps its permission bits (a
// private one is never readable by others, not even for a moment).
void store_keeping_mode(const char* file, const std::string& out) {
  struct stat st;
  const bool existed = stat(file, &st) == 0;
  mode_t old_umask = 0;
  if (existed) {
    // The mask can only be read by setting it, hence the 0 that is replaced at once.
    old_umask = umask(0);
    // Masks every permission the old file lacked. For mode 0600 this adds 0177, so a file created
    // while storing can have no more than 0600.
    umask(old_umask | mode_t(~st.st_mode & 0777));
  }
  const bool stored = StoreWholeFile(file, out.data(), out.size(), false);
  if (existed) {
    // The mask belongs to the whole process, so it is restored whether or not the store succeeded.
    umask(old_umask);
    // Brings back bits the mask removed at creation, such as group write on a 0664 file under the
    // usual mask 022.
    if (stored) chmod(file, st.st_mode & 07777);
  }
  if (!stored) fprintf(stderr, "Warning: unable to write config file %s\n", file);
}

}  // namespace

// Answers from the names alone: a core key counts as owned even when the host has not declared its
// feature and the writer would skip it.
bool ConfigWriterOwnsKey(const char* section, const char* key) {
  for (const CoreKey& k : kCoreKvs)
    if (StringEqualsNoCase(k.section, section) && StringEqualsNoCase(k.key, key)) return true;
  int count = 0;
  const ConfigBinding* bindings = ConfigBindings(&count);
  for (int i = 0; i < count; ++i)
    if (StringEqualsNoCase(bindings[i].section, section) && StringEqualsNoCase(bindings[i].key, key)) return true;
  return false;
}

// Formats a value into its row. A null format, or a value that does not fit, marks the row written
// instead, so WriteConfigFile neither replaces nor adds its line.
void CfgSet(ConfigKv* rows, size_t count, const char* section, const char* key, const char* format, ...) {
  ConfigKv* row = find_row(rows, count, section, key);
  if (format) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(row->value, sizeof(row->value), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without the terminator, so a result equal
    // to the buffer size already means a cut. On success written stays false and the row still
    // looks for its line.
    if (n >= 0 && size_t(n) < sizeof(row->value)) return;
    // Written back cut it would be a different setting.
    fprintf(stderr, "Warning: [%s] %s is longer than %zu bytes; its line stays as it was\n", row->section, row->key,
            kConfigValueMax);
    row->value[0] = 0;
  }
  row->written = true;
}

// Writes the values in force, including any that came from an included file, into this one file.
// Failures to read or store it are only warned about, and g_config_dirty is left for the caller to
// handle.
void WriteConfigFile(const char* path) {
  const char* file = path ? path : "config.ini";
  std::vector<ConfigKv> rows;
  rows.reserve(sizeof(kCoreKvs) / sizeof(kCoreKvs[0]) + 64);
  for (const CoreKey& k : kCoreKvs) rows.push_back({k.section, k.key, "", false});
  const size_t core = rows.size();
  int binding_count = 0;
  const ConfigBinding* bindings = ConfigBindings(&binding_count);
  for (int i = 0; i < binding_count; ++i) {
    bool is_core = false;
    for (size_t j = 0; j < core && !is_core; ++j)
      is_core = StringEqualsNoCase(rows[j].section, bindings[i].section) && StringEqualsNoCase(rows[j].key, bindings[i].key);
    // A binding that repeats a core key gets no row, so the host's value is the one written.
    if (is_core) continue;
    rows.push_back({bindings[i].section, bindings[i].key, "", false});
    format_extra(&rows.back(), bindings[i]);
  }
  // Runs after the game's rows are added; the core rows still come first, so find_row reaches them
  // first.
  fill_core_values(rows.data(), rows.size());

  // A file that is there but cannot be read whole is left alone: writing the
  // owned keys alone would lose everything else the player wrote.
  size_t size = 0;
  // A missing file is no error: text stays null, no lines are made, and every row not marked
  // written goes into new sections. errno must be looked at before another library call can change
  // it.
  char* text = ReadWholeFile(file, &size);
  if (!text && errno != ENOENT) {
    fprintf(stderr, "Warning: unable to write config file %s\n", file);
    return;
  }
  if (text && !plain_text(text, size)) {
    fprintf(stderr, "Warning: config file %s is not plain UTF-8 text (a NUL byte or UTF-16); it is not rewritten\n",
            file);
    free(text);
    return;
  }
  std::string out;
  out.reserve(size + 4096);
  size_t at = 0;
  // The UTF-8 mark is copied through and skipped, since otherwise a header on the first line would
  // not begin with "[".
  if (text && size >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    out.append(text, 3);
    at = 3;
  }
  std::vector<Line> lines;
  for (std::string section; text && at < size;) {
    const char* start = text + at;
    const char* newline = static_cast<const char*>(memchr(start, '\n', size - at));
    size_t length = newline ? size_t(newline - start) : size - at;
    at += length + (newline ? 1 : 0);
    // For "Volume = 50" ended by a carriage return and a line feed, length is 12 and the position
    // moves on by 13; dropping the carriage return leaves 11. Every line is written back with a
    // line feed alone, also a last line that had none.
    if (length && start[length - 1] == '\r') --length;
    Line line{std::string(start, length), {}, false, false, -1};
    const char* p = line.text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '[') {
      char name[64];
      ConfigSectionHeader(p, name, sizeof(name));  // a foreign header leaves an empty name
      section = name;
      line.header = true;
    }
    line.section = section;
    line.in_section = line.header || (!lines.empty() && lines.back().in_section);
    lines.push_back(std::move(line));
  }
  free(text);
  // Claims are settled for the whole file before output starts, because the last live line of a
  // key may lie in a later part of a repeated section.
  const std::vector<bool> placed = choose_lines(lines, rows);

  bool in_section = false;
  std::string section;
  for (const Line& line : lines) {
    const char* p = line.text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (line.header) {
      // The section being left ends here, so its rows without a line must go out before the new
      // header is copied.
      if (in_section) emit_unwritten(&out, rows, placed, section.c_str());
      section = line.section;
      in_section = true;
    } else if (line.row >= 0) {
      ConfigKv& row = rows[size_t(line.row)];
      row.written = true;
      // Only a live volume line is edited as a list. A commented-out one is replaced by the plain
      // row like any other key.
      const bool volume = StringEqualsNoCase(row.section, "KeyMap") && live_line_sets(p, row.key) &&
                          (StringEqualsNoCase(row.key, "VolumeUp") || StringEqualsNoCase(row.key, "VolumeDown"));
      if (!volume) {
        emit(&out, row);
        continue;
      }
      const bool up = StringEqualsNoCase(row.key, "VolumeUp");
      std::string migrated;
      if (migrate_volume_line(line.text, row.key, up ? "Shift+=" : "Shift+-", up ? "Keypad +" : "Keypad -", &migrated)) {
        out += migrated;
      } else {
        // The old key is not in the list, so the player's line is kept. The row already counts as
        // written and is not added elsewhere.
        out += line.text;
        out += '\n';
      }
      continue;
    } else if (in_section) {
      // These lines are dropped, commented out or not, unless a row claimed them in the branch
      // above. FrameBlend, VSync and Renderer have rows under [Graphics], and RunAhead has one
      // under [General].
      const bool moved_sound = StringEqualsNoCase(section.c_str(), "Sound") && line_sets_any(p, {"Msu1Enabled", "Msu1Dir"});
      const bool moved_video =
          (StringEqualsNoCase(section.c_str(), "Video") || StringEqualsNoCase(section.c_str(), "Emulation")) &&
          line_sets_any(p, {"FrameBlend", "Vsync", "Renderer", "LinearFilter", "RunAhead"});
      if (moved_sound || moved_video) continue;
    }
    out += line.text;
    out += '\n';
  }
  // The last section has no following header to trigger this.
  if (in_section) emit_unwritten(&out, rows, placed, section.c_str());
  // What is left belongs to sections the file does not have. The first such row opens the section
  // and emit_unwritten writes all its rows, so each new header appears once.
  for (ConfigKv& row : rows) {
    if (row.written) continue;
    out += "\n[";
    out += row.section;
    out += "]\n";
    emit_unwritten(&out, rows, placed, row.section);
  }
  store_keeping_mode(file, out);
}
