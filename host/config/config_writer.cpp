#include "host/config/config_writer.h"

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
static_assert(sizeof(kCoreKvs) / sizeof(kCoreKvs[0]) == 66);

ConfigKv* find_row(ConfigKv* rows, size_t count, const char* section, const char* key) {
  for (size_t i = 0; i < count; ++i)
    if (StringEqualsNoCase(rows[i].section, section) && StringEqualsNoCase(rows[i].key, key)) return &rows[i];
  Die("WriteConfigFile: no kvs row for the requested key");
}

void format_extra(ConfigKv* row, const ConfigBinding& b) {
  int n = -1;
  if (b.format) {
    n = b.format(b.target, row->value, sizeof(row->value)) ? int(strnlen(row->value, sizeof(row->value))) : -1;
  } else {
    switch (b.type) {
      case 0: n = snprintf(row->value, sizeof(row->value), "%d", *static_cast<const uint8_t*>(b.target)); break;
      case 1: n = snprintf(row->value, sizeof(row->value), "%u", *static_cast<const uint8_t*>(b.target)); break;
      case 2: n = snprintf(row->value, sizeof(row->value), "%u", *static_cast<const uint16_t*>(b.target)); break;
      case 3: n = snprintf(row->value, sizeof(row->value), "%d", *static_cast<const int32_t*>(b.target)); break;
      case 4: n = snprintf(row->value, sizeof(row->value), "%.9g", double(*static_cast<const float*>(b.target))); break;
      case 5: n = snprintf(row->value, sizeof(row->value), "%.17g", *static_cast<const double*>(b.target)); break;
      case 6: n = snprintf(row->value, sizeof(row->value), "%s", static_cast<const char*>(b.target)); break;
      default: break;
    }
  }
  if (n < 0 || size_t(n) >= sizeof(row->value)) Die("Unable to save an extra configuration setting");
}

void fill_core_values(ConfigKv* rows, size_t count) {
  const Config& c = g_config;
  auto set = [&](const char* section, const char* key, const char* format, auto... args) {
    CfgSet(rows, count, section, key, format, args...);
  };
  auto owned_if = [&](bool owned, const char* section, const char* key, const char* format, int value) {
    if (owned) {
      set(section, key, format, value);
    } else {
      CfgSet(rows, count, section, key, nullptr);
    }
  };
  set("Graphics", "Mode7Enabled", "%d", c.mode7_enabled);
  set("Graphics", "Mode7Scale", "%u", c.mode7_scale);
  set("Graphics", "Mode7Supersample", "%u", c.mode7_supersample);
  set("Graphics", "WindowScale", "%d", c.window_scale ? c.window_scale : 3);
  set("Graphics", "Fullscreen", "%d", c.fullscreen);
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
  const int seats = ConfigPadSeats();
  const int actions = ConfigOwnedInputActions();
  char key[32];
  for (int n = 1; n <= 8; ++n) {
    const int units = ConfigPlayerDeadzone(n - 1);
    snprintf(key, sizeof(key), "DeadzoneP%d", n);
    set("Controller", key, "%d", int((int64_t(units) * 100 + 16383) / 32767));
    snprintf(key, sizeof(key), "GuidP%d", n);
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
  if (ConfigKeyMapMigrated()) {
    set("KeyMap", "VolumeUp", "%s", "Keypad +");
    set("KeyMap", "VolumeDown", "%s", "Keypad -");
  } else {
    CfgSet(rows, count, "KeyMap", "VolumeUp", nullptr);
    CfgSet(rows, count, "KeyMap", "VolumeDown", nullptr);
  }
}

void emit(std::string* out, const ConfigKv& row) {
  *out += row.key;
  *out += " = ";
  *out += row.value;
  *out += '\n';
}

void emit_unwritten(std::string* out, std::vector<ConfigKv>& rows, const char* section) {
  for (ConfigKv& row : rows) {
    if (!row.written && StringEqualsNoCase(row.section, section)) {
      emit(out, row);
      row.written = true;
    }
  }
}

// Whether the line, after blanks, an optional "#" and blanks, is `key`,
// blanks and "=".
bool line_sets(const char* line, const char* key) {
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '#') ++line;
  while (*line == ' ' || *line == '\t') ++line;
  const char* rest = StringStartsWithNoCase(line, key);
  if (!rest) return false;
  while (*rest == ' ' || *rest == '\t') ++rest;
  return *rest == '=';
}

bool line_sets_any(const char* line, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (line_sets(line, key)) return true;
  return false;
}

}  // namespace

void CfgSet(ConfigKv* rows, size_t count, const char* section, const char* key, const char* format, ...) {
  ConfigKv* row = find_row(rows, count, section, key);
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(row->value, sizeof(row->value), format, args);
    va_end(args);
  } else {
    row->written = true;
  }
}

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
    if (is_core) continue;
    rows.push_back({bindings[i].section, bindings[i].key, "", false});
    format_extra(&rows.back(), bindings[i]);
  }
  fill_core_values(rows.data(), rows.size());

  // A file that is there but cannot be read whole is left alone: writing the
  // owned keys alone would lose everything else the player wrote.
  size_t size = 0;
  char* text = ReadWholeFile(file, &size);
  if (!text && errno != ENOENT) {
    fprintf(stderr, "Warning: unable to write config file %s\n", file);
    return;
  }
  std::string out;
  out.reserve(size + 4096);
  std::string section;
  bool in_section = false;
  for (size_t at = 0; text && at < size;) {
    const char* start = text + at;
    const char* newline = static_cast<const char*>(memchr(start, '\n', size - at));
    size_t length = newline ? size_t(newline - start) : size - at;
    at += length + (newline ? 1 : 0);
    if (length && start[length - 1] == '\r') --length;
    const std::string line(start, length);
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '[') {
      if (in_section) emit_unwritten(&out, rows, section.c_str());
      const char* close = strchr(p + 1, ']');
      section.assign(p + 1, close ? size_t(close - p - 1) : strlen(p + 1));
      if (section.size() > 63) section.resize(63);
      in_section = true;
      out += line;
      out += '\n';
      continue;
    }
    if (in_section) {
      ConfigKv* taken = nullptr;
      for (ConfigKv& row : rows) {
        if (!row.written && StringEqualsNoCase(row.section, section.c_str()) && line_sets(p, row.key)) {
          taken = &row;
          break;
        }
      }
      if (taken) {
        emit(&out, *taken);
        taken->written = true;
        continue;
      }
      const bool moved_sound = StringEqualsNoCase(section.c_str(), "Sound") && line_sets_any(p, {"Msu1Enabled", "Msu1Dir"});
      const bool moved_video =
          (StringEqualsNoCase(section.c_str(), "Video") || StringEqualsNoCase(section.c_str(), "Emulation")) &&
          line_sets_any(p, {"FrameBlend", "Vsync", "Renderer", "LinearFilter", "RunAhead"});
      if (moved_sound || moved_video) continue;
    }
    out += line;
    out += '\n';
  }
  free(text);
  if (in_section) emit_unwritten(&out, rows, section.c_str());
  for (ConfigKv& row : rows) {
    if (row.written) continue;
    out += "\n[";
    out += row.section;
    out += "]\n";
    emit_unwritten(&out, rows, row.section);
  }
  if (!StoreWholeFile(file, out.data(), out.size(), false))
    fprintf(stderr, "Warning: unable to write config file %s\n", file);
}
