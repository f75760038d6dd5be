/*
 * Turns INI text into the one global configuration, where a later value overwrites an earlier one.
 * A top-level read sets the defaults once, then walks the file: includes are read at the place
 * they stand, headers choose the section, and a key line goes first to the game's extra bindings
 * and otherwise to the section handler, which fills fields or hands rows to the key and pad maps.
 * Lines are cut in place and the shader path points into them, so texts are released only when the
 * whole read is over. Bindings and the number of pad seats must be set before reading.
 */
#include "host/config/config.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "base/text_helpers.h"
#include "base/die.h"
#include "host/config/config_writer.h"
#include "host/game_host.h"
#include "host/input/command_maps.h"

Config g_config;
bool g_config_dirty = false;

namespace {

// The top file has depth 0, so a chain of includes can be 12 files long.
constexpr int kMaxIncludeDepth = 11;
constexpr int kMaxBindings = 64;

// Once set, further calls of ParseConfigFile add to the current values instead of starting over.
bool s_defaults_set = false;
// Set when a file gives a valid SourceP key, which tells a chosen source from the default one.
uint8_t s_player_src_seen[8];
bool s_widescreen_seen = false;
bool s_deadzone_migrated = false;
int s_pad_seats = 2;
bool s_rewind_keys = false;
bool s_state_menu_pad_binding = false;
int s_input_actions = 0;
// Borrowed from the caller: the rows must stay alive as long as files are read.
const ConfigBinding* s_bindings = nullptr;
int s_binding_count = 0;
// Texts of the files read with their sizes (they are cut into lines, so
// their length cannot be told from the bytes); only the last one and the one
// `shader` points into are kept once a top-level read ends.
struct LoadedText {
  char* text;
  size_t size;
};
std::vector<LoadedText> s_texts;

// Separate from set_defaults, which counts when a key is absent: AudioFreq is 32000 here and 32040
// there. DefaultConfigIni searches this text for whole lines such as "NoSpriteLimits = 1", so a
// change to their spelling has to be made there too.
const char kDefaultConfigIniContent[] =
    "[General]\n"
    "# Save a state when quitting and load it again on the next start (0 or 1).\n"
    "Autosave = 0\n"
    "# Run a frame every time the display refreshes, without a frame delay; only for a display at exactly 60 Hz.\n"
    "DisableFrameDelay = 0\n"
    "\n"
    "[Graphics]\n"
    "# Window size in windowed mode: Auto or WidthxHeight.\n"
    "WindowSize = Auto\n"
    "# 0 windowed, 1 desktop fullscreen, 2 fullscreen with a mode change.\n"
    "Fullscreen = 0\n"
    "# Window size as a multiple of the game's picture (1 = 100%, 2 = 200%, ...).\n"
    "WindowScale = 3\n"
    "# Use the optimized PPU renderer.\n"
    "NewRenderer = 1\n"
    "# Stretch the picture to the window instead of keeping its aspect ratio.\n"
    "IgnoreAspectRatio = 0\n"
    "# Show every sprite on a line, beyond the console's limit.\n"
    "NoSpriteLimits = 1\n"
    "\n"
    "[Sound]\n"
    "# Play sound (0 or 1).\n"
    "EnableAudio = 1\n"
    "# Volume 0..100; VolumeUp and VolumeDown change it in 5% steps and show a bar.\n"
    "Volume = 100\n"
    "# Output sample rate in Hz.\n"
    "AudioFreq = 32000\n"
    "# 1 mono, 2 stereo.\n"
    "AudioChannels = 2\n"
    "# Audio buffer length in samples (a power of two).\n"
    "AudioSamples = 512\n"
    "\n"
    "[KeyMap]\n"
    "# System shortcuts. The 12 SNES controller buttons live in keybinds.ini next to the executable.\n"
    "# Toggle fullscreen.\n"
    "Fullscreen = Alt+Return\n"
    "# Reset the game.\n"
    "Reset = Ctrl+r\n"
    "# Pause.\n"
    "Pause = Shift+p\n"
    "# Pause with a dimmed picture.\n"
    "PauseDimmed = p\n"
    "# Fast-forward while held.\n"
    "Turbo = Tab\n"
    "# Make the window larger.\n"
    "WindowBigger = Ctrl+Up\n"
    "# Make the window smaller.\n"
    "WindowSmaller = Ctrl+Down\n"
    "# Raise the volume.\n"
    "VolumeUp = Keypad +\n"
    "# Lower the volume.\n"
    "VolumeDown = Keypad -\n"
    "# Show performance figures.\n"
    "DisplayPerf = f\n"
    "# Switch between the PPU renderers.\n"
    "ToggleRenderer = r\n"
    "# Open the save-state menu.\n"
    "SaveStateMenu = F11\n"
    "# Open the rewind filmstrip: choose a moment of the last seconds and play on from there.\n"
    "Rewind = F12\n"
    "# Take a screenshot.\n"
    "Screenshot = PrintScreen\n"
    "# Load save-state slots 1 to 10.\n"
    "Load =       F1,      F2,      F3,      F4,      F5,      F6,      F7,      F8,      F9,     F10\n"
    "# Save to save-state slots 1 to 10.\n"
    "Save = Shift+F1,Shift+F2,Shift+F3,Shift+F4,Shift+F5,Shift+F6,Shift+F7,Shift+F8,Shift+F9,Shift+F10\n"
    "\n"
    "[GamepadMap]\n"
    "# Each player's pad slot; controllers are detected when they are plugged in. false forces the keyboard.\n"
    "EnableGamepad1 = true\n"
    "EnableGamepad2 = true\n"
    "# Pad buttons for Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R (Xbox-style layout).\n"
    "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
    "# The same for player 2.\n"
    "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";


void set_defaults() {
  Config& c = g_config;
  c.mode7_enabled = 1;
  c.mode7_scale = 8;
  c.mode7_supersample = 1;
  c.enable_audio = 1;
  c.vsync = 1;
  // -1 means no file has set it; the [Diagnostics] key stores 0 or 1.
  c.coverage_capture = -1;
  c.volume = 100;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 512;
  for (int i = 0; i < 8; ++i) {
    // Only the first two pads start enabled, and only the first player starts with a source other
    // than 0.
    c.enable_gamepad[i] = i < 2;
    c.source[i] = i == 0;
    c.guid[i][0] = 0;
    // Negative means the player has no deadzone of their own and follows the common one, see
    // ConfigPlayerDeadzone.
    c.deadzone[i] = -1;
  }
  // 10% of the stick's range, the same number DeadzoneP computes for 10.
  c.gamepad_deadzone = 3277;
  c.display_aspect = 0;
  c.skip_launcher = 0;
  c.save_state_menu_pad = 0;
  for (int i = 0; i < 3; ++i) c.action_key[i] = c.action_pad[i] = 0;
  c.rewind_enabled = 1;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.enable_snes9x_oracle = 1;
  memset(s_player_src_seen, 0, sizeof(s_player_src_seen));
  s_widescreen_seen = false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A leading decimal number with an optional sign; what follows is ignored,
// no number reads 0. Wraps like the field it goes into.
int64_t lenient(const char* s) {
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // Unsigned, because a number that is too long then wraps in a defined way; the sign is applied
  // at the end by subtracting from 0. "12abc" gives 12, "-5" gives -5.
  uint64_t v = 0;
  while (is_digit(*s)) v = v * 10 + uint64_t(*s++ - '0');
  return int64_t(negative ? 0 - v : v);
}

// A decimal number, blanks, then nothing or a ";" remark.
bool strict_code(const char* s, int32_t* out) {
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (!is_digit(*s)) return false;
  int64_t v = 0;
  while (is_digit(*s)) {
    v = v * 10 + (*s++ - '0');
    // The sign is not applied yet, so one more than INT32_MAX has to pass here for -2147483648 to
    // be readable. Leaving early also keeps the 64-bit sum from overflowing on long input.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  while (*s == ' ' || *s == '\t') ++s;
  // "5 ; fire" is read as 5, while "5x" and "5 6" are refused and leave the output alone.
  if (*s && *s != ';') return false;
  *out = int32_t(v);
  return true;
}

// Decimal digits only, within lo..hi.
bool digits_in(const char* s, uint32_t lo, uint32_t hi, uint32_t* out) {
  if (!*s) return false;
  uint64_t v = 0;
  for (; *s; ++s) {
    if (!is_digit(*s)) return false;
    v = v * 10 + uint64_t(*s - '0');
    // Tested after each digit, so the sum cannot overflow however long the text is. Leading zeros
    // are fine: "004" is 4.
    if (v > hi) return false;
  }
  if (v < lo) return false;
  *out = uint32_t(v);
  return true;
}

bool set_bool(uint8_t* field, const char* value) {
  bool b = false;
  // A text that is no boolean leaves the field as it was.
  if (!ParseBool(value, &b)) return false;
  *field = b ? 1 : 0;
  return true;
}

void set_text(char* field, size_t size, const char* value) { ConfigCopyText(field, size, value); }

// N when `key` is `prefix` followed by exactly one digit 1..max, else 0.
int numbered(const char* key, const char* prefix, int max) {
  const char* rest = StringStartsWithNoCase(key, prefix);
  // The character after the digit must be the end, so "SourceP3" gives 3 but "SourceP12" and
  // "SourceP0" give 0. Callers subtract 1 for the array index.
  if (!rest || rest[0] < '1' || rest[0] > '0' + max || rest[1]) return 0;
  return rest[0] - '0';
}

// Codes 33 to 99 and 112 to 1000 fall between the accepted ranges and are refused. -1 passes only
// where `menu` is set, which is the SaveStateMenuPad key.
bool pad_code(int32_t code, bool menu) {
  return code == 0 || (code >= 1 && code <= 32) || (code >= 100 && code <= 111) || code >= 1001 ||
         (menu && code == -1);
}

bool graphics_key(const char* key, char* value) {
  Config& c = g_config;
  if (StringEqualsNoCase(key, "FrameBlend")) return set_bool(&c.frame_blend, value);
  if (StringEqualsNoCase(key, "VSync")) {
    // Looked at before the boolean reading, which can only give 0 or 1.
    if (StringEqualsNoCase(value, "adaptive") || strcmp(value, "2") == 0) {
      c.vsync = 2;
      return true;
    }
    return set_bool(&c.vsync, value);
  }
  if (StringEqualsNoCase(key, "Renderer")) {
    set_text(c.renderer, sizeof(c.renderer), value);
    return true;
  }
  if (StringEqualsNoCase(key, "WindowSize")) {
    if (StringEqualsNoCase(value, "Auto")) {
      // A size of 0 by 0 stands for Auto.
      c.windowed_width = c.windowed_height = 0;
      return true;
    }
    const char* x = strchr(value, 'x');
    if (!x) return false;
    const char* second = x + 1;
    // The lenient reader would turn a missing height into 0, so "1280x" is refused here. For
    // "1280x720" the first number ends by itself at the x.
    if (!is_digit(*second) && !((*second == '+' || *second == '-') && is_digit(second[1]))) return false;
    c.windowed_width = int32_t(lenient(value));
    c.windowed_height = int32_t(lenient(second));
    return true;
  }
  if (StringEqualsNoCase(key, "NewRenderer")) return set_bool(&c.new_renderer, value);
  if (StringEqualsNoCase(key, "Mode7Enabled")) return set_bool(&c.mode7_enabled, value);
  if (StringEqualsNoCase(key, "Mode7Supersample")) return digits_in(value, 1, 4, &c.mode7_supersample);
  if (StringEqualsNoCase(key, "Mode7Scale")) return digits_in(value, 1, 64, &c.mode7_scale);
  if (StringEqualsNoCase(key, "IgnoreAspectRatio")) return set_bool(&c.ignore_aspect_ratio, value);
  if (StringEqualsNoCase(key, "DisplayAspect")) {
    // The row is the value stored: "8:7", "SquarePixels" and "1" all give 1.
    static const char* const kNames[3][3] = {{"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
    for (int aspect = 0; aspect < 3; ++aspect)
      for (const char* name : kNames[aspect])
        if (StringEqualsNoCase(value, name)) {
          c.display_aspect = uint8_t(aspect);
          return true;
        }
    return false;
  }
  if (StringEqualsNoCase(key, "Fullscreen")) {
    c.fullscreen = uint8_t(lenient(value));
    return true;
  }
  if (StringEqualsNoCase(key, "WindowScale")) {
    c.window_scale = uint8_t(lenient(value));
    return true;
  }
  if (StringEqualsNoCase(key, "OutputMethod")) {
    // A name that is not known selects plain SDL, so this key is never reported as bad.
    c.output_method = StringEqualsNoCase(value, "SDL-Software") ? kConfigOutputSdlSoftware
                      : StringEqualsNoCase(value, "OpenGL")     ? kConfigOutputOpenGL
                                                                : kConfigOutputSdl;
    return true;
  }
  if (StringEqualsNoCase(key, "LinearFiltering")) return set_bool(&c.linear_filtering, value);
  if (StringEqualsNoCase(key, "IntegerScaling")) return set_bool(&c.integer_scaling, value);
  if (StringEqualsNoCase(key, "NoSpriteLimits")) return set_bool(&c.no_sprite_limits, value);
  if (StringEqualsNoCase(key, "Widescreen")) {
    if (!set_bool(&c.widescreen_enabled, value)) return false;
    // Noted only after the value was accepted, so ConfigHasWidescreen tells an explicit choice, on
    // or off, from none.
    s_widescreen_seen = true;
    return true;
  }
  if (StringEqualsNoCase(key, "Shader")) {
    // Not copied: the pointer leads into the text of the file being read, and release_texts keeps
    // that text for it. The caller's buffer must therefore outlive the setting. An empty value
    // means no shader.
    c.shader = *value ? value : nullptr;
    return true;
  }
  return false;
}

bool controller_key(const char* key, char* value) {
  Config& c = g_config;
  int32_t code = 0;
  for (int n = 1; n <= 3; ++n) {
    char name[16];
    snprintf(name, sizeof(name), "Action%dKey", n);
    if (StringEqualsNoCase(key, name)) {
      // The strict reader matters here: a misspelt code is refused instead of becoming 0. The
      // range check leaves out 512.
      if (!strict_code(value, &code) || code < 0 || code > 517 || code == 512) return false;
      c.action_key[n - 1] = code;
      return true;
    }
    snprintf(name, sizeof(name), "Action%dPad", n);
    if (StringEqualsNoCase(key, name)) {
      if (!strict_code(value, &code) || !pad_code(code, false)) return false;
      c.action_pad[n - 1] = code;
      return true;
    }
  }
  if (StringEqualsNoCase(key, "SaveStateMenuPad")) {
    if (!strict_code(value, &code) || !pad_code(code, true)) return false;
    c.save_state_menu_pad = code;
    return true;
  }
  if (StringEqualsNoCase(key, "RewindGesture")) {
    set_text(c.rewind_gesture, sizeof(c.rewind_gesture), value);
    return true;
  }
  if (StringEqualsNoCase(key, "LauncherGesture")) {
    set_text(c.launcher_gesture, sizeof(c.launcher_gesture), value);
    return true;
  }
  if (int n = numbered(key, "SourceP", 8)) {
    const int64_t source = lenient(value);
    if (source < 0 || source > 2) return false;
    c.source[n - 1] = int32_t(source);
    // Set only for a source within 0 to 2; a refused line does not count as a choice.
    s_player_src_seen[n - 1] = 1;
    return true;
  }
  if (int n = numbered(key, "GuidP", 8)) return ConfigSetPlayerGuid(n - 1, value);
  if (int n = numbered(key, "DeadzoneP", 8)) {
    const char* s = value;
    if (!is_digit(*s)) return false;
    int percent = 0;
    while (is_digit(*s)) {
      percent = percent * 10 + (*s++ - '0');
      // Leaving at the first value above 100 also keeps the sum small for long digit strings.
      if (percent > 100) return false;
    }
    if (*s && *s != ' ' && *s != '\t') return false;
    // Percent to stick units, rounded: 25 gives (819175 + 50) / 100 = 8192, and 100 gives the full
    // 32767.
    c.deadzone[n - 1] = (percent * 32767 + 50) / 100;
    return true;
  }
  return true;  // the launcher keeps keys of its own here
}

// Applies an extra key's value; false when refused.
bool apply_binding(const ConfigBinding& b, const char* value) {
  // A parser supplied with the row takes over completely; type and capacity are then not looked
  // at.
  if (b.parse) return b.parse(b.target, value) != 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an old error would otherwise refuse a
  // good number.
  errno = 0;
  switch (b.type) {
    case 0: {
      bool v = false;
      if (!ParseBool(value, &v)) return false;
      *static_cast<uint8_t*>(b.target) = v ? 1 : 0;
      return true;
    }
    case 1:
    case 2:
    case 3: {
      // Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8.
      const long long v = strtoll(value, &end, 0);
      // An empty text needs its own test, because strtoll stops at its end and returns 0 as if all
      // were read. A rest such as the "k" in "4k" refuses the value.
      if (!*value || *end || errno) return false;
      if (b.type == 1) {
        if (v < 0 || v > 255) return false;
        *static_cast<uint8_t*>(b.target) = uint8_t(v);
      } else if (b.type == 2) {
        if (v < 0 || v > 65535) return false;
        *static_cast<uint16_t*>(b.target) = uint16_t(v);
      } else {
        // Takes the signed and the unsigned 32-bit range, so both -1 and 0xFFFFFFFF store the same
        // bits.
        if (v < INT32_MIN || v > int64_t(UINT32_MAX)) return false;
        *static_cast<int32_t*>(b.target) = int32_t(uint32_t(v));
      }
      return true;
    }
    case 4: {
      const float v = strtof(value, &end);
      if (!*value || *end) return false;
      *static_cast<float*>(b.target) = v;
      return true;
    }
    case 5: {
      const double v = strtod(value, &end);
      if (!*value || *end) return false;
      *static_cast<double*>(b.target) = v;
      return true;
    }
    case 6: {
      const size_t length = strlen(value);
      // The capacity counts the terminating NUL, so at most capacity - 1 bytes fit. A longer text
      // is refused, not cut.
      if (length >= b.capacity) return false;
      memcpy(b.target, value, length + 1);
      return true;
    }
    default:
      return false;
  }
}

struct KnownSection {
  const char* name;
  int index;
};
// Several names may share an index: [Emulation] is handled exactly like [Video].
const KnownSection kSections[] = {
    {"KeyMap", kIniKeyMap},         {"Graphics", kIniGraphics},     {"Sound", kIniSound},
    {"General", kIniGeneral},       {"Features", kIniFeatures},     {"GamepadMap", kIniGamepadMap},
    {"Netplay", kIniNetplay},       {"Controller", kIniController}, {"Video", kIniVideo},
    {"Emulation", kIniVideo},       {"Rewind", kIniRewind},         {"Diagnostics", kIniDiagnostics},
};

int known_section(const char* name) {
  for (const KnownSection& s : kSections)
    if (StringEqualsNoCase(name, s.name)) return s.index;
  // A name such as "Controller.2" counts as known, so it draws no message, though its keys are
  // skipped later. -1 is an unknown name.
  return StringStartsWithNoCase(name, "Controller.") ? kIniControllerN : -1;
}

// A game's rows may live in a section the table above does not have; parse_file asks this before
// it calls a header invalid.
bool binding_names_section(const char* section) {
  for (int i = 0; i < s_binding_count; ++i)
    if (StringEqualsNoCase(s_bindings[i].section, section)) return true;
  return false;
}

// Files read in this load, by identity: each is read once, so files that
// include each other (in a loop or many times over) end at once.
struct FileId {
  dev_t dev;
  ino_t ino;
};
std::vector<FileId> s_load_files;

// Where a text stops being plain UTF-8 that the reader can take whole: the
// offset of the line holding the first NUL byte (all of it for UTF-16), or
// `size` when there is none.
size_t readable_part(const char* text, size_t size, int* line) {
  *line = 1;
  // The mark is looked for first because ordinary letters in UTF-16 contain NUL bytes. The answer
  // 0 means that no line is usable.
  const bool utf16 = size >= 2 && ((uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) ||
                                   (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF));
  if (utf16) return 0;
  const char* nul = static_cast<const char*>(memchr(text, 0, size));
  if (!nul) return size;
  size_t line_start = 0;
  for (const char* p = text; p < nul; ++p)
    if (*p == '\n') {
      ++*line;
      line_start = size_t(p - text) + 1;
    }
  return line_start;
}

// False means only that the file could not be read. A file met twice or beyond the limit is
// reported here and returns true, so the including file adds no second warning.
bool parse_file(const char* path, int depth, const char* from, int from_line) {
  struct stat st;
  if (stat(path, &st) == 0) {
    // Device and inode identify the file itself, so another spelling of the path or a link to it
    // is recognised too.
    for (const FileId& id : s_load_files)
      if (id.dev == st.st_dev && id.ino == st.st_ino) {
        fprintf(stderr, "%s:%d: %s is already read in this load; not read again\n", from, from_line, path);
        return true;
      }
    if (s_load_files.size() >= size_t(kConfigMaxFilesPerLoad)) {
      fprintf(stderr, "%s:%d: more than %d files in one load; %s is not read\n", from, from_line,
              kConfigMaxFilesPerLoad, path);
      return true;
    }
  }
  size_t size = 0;
  char* text = ReadWholeFile(path, &size);
  if (!text) return false;
  // Entered before any line is read; a file that includes itself, directly or through others, is
  // then found in the list.
  s_load_files.push_back({st.st_dev, st.st_ino});
  // From here on the list owns the text, and it is not freed in this function. `memory` marks the
  // text read last, which may be that of an included file.
  s_texts.push_back({text, size});
  g_config.memory = text;
  int bad_line = 0;
  const size_t readable = readable_part(text, size, &bad_line);
  if (readable < size) {
    if (readable == 0 && bad_line == 1 && size >= 2 && (uint8_t(text[0]) == 0xFF || uint8_t(text[0]) == 0xFE))
      fprintf(stderr, "%s:1: UTF-16 text is not read; save the file as UTF-8\n", path);
    else
      fprintf(stderr, "%s:%d: NUL byte; this line and the rest of the file are not read\n", path, bad_line);
    // Ends the text at the start of the bad line, so the loop below stops there.
    text[readable] = 0;
  }
  int section = -1;
  // Kept apart from `section`, which is -1 for an unknown header as well. Only keys before the
  // first header get the "Expecting [section]" message.
  bool in_section = false;
  char section_name[64] = "";
  int line_number = 0;
  char* start = text;
  // Left in place, the mark would hide the "[" of a header on the first line.
  if (strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;  // a UTF-8 mark, as some editors write
  for (char* cursor = start; char* line = NextLineStripComments(&cursor);) {
    ++line_number;
    if (!*line) continue;
    // The included file starts without a section of its own, and this file's section still holds
    // after it. Its values take effect here, so later lines of this file override them.
    if (const char* rest = SkipPrefix(line, "!include ")) {
      char* remaining = const_cast<char*>(rest);
      const char* name = NextPossiblyQuotedString(&remaining);
      char* included = ReplaceFilenameWithNewPath(path, name);
      if (depth + 1 > kMaxIncludeDepth || !parse_file(included, depth + 1, path, line_number))
        fprintf(stderr, "Warning: Unable to read %s\n", included);
      free(included);
      continue;
    }
    if (*line == '[') {
      ConfigSectionHeader(line, section_name, sizeof(section_name));
      // A malformed header leaves the name empty and the section at -1. The key lines after it are
      // then not applied to the section before it.
      section = section_name[0] ? known_section(section_name) : -1;
      in_section = true;
      if (section < 0 && (!section_name[0] || !binding_names_section(section_name)))
        fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, line_number, line);
      continue;
    }
    if (!in_section) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, line_number);
      continue;
    }
    // Cuts the line in two: from here `line` is the key alone, and the messages below print only
    // that.
    char* value = SplitKeyValue(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, line_number);
      continue;
    }
    // The writer could only put it back cut.
    if (strlen(value) > kConfigValueMax && ConfigWriterOwnsKey(section_name, line)) {
      fprintf(stderr, "%s:%d: The value of '%s' is longer than %zu bytes; ignored\n", path, line_number, line,
              kConfigValueMax);
      continue;
    }
    // The first matching row wins and hides a built-in key of the same name. If the row refuses
    // the value, the built-in key is not tried.
    const ConfigBinding* claimed = nullptr;
    for (int i = 0; i < s_binding_count && !claimed; ++i)
      if (StringEqualsNoCase(s_bindings[i].section, section_name) && StringEqualsNoCase(s_bindings[i].key, line))
        claimed = &s_bindings[i];
    bool ok = true;
    if (claimed) {
      ok = apply_binding(*claimed, value);
    } else if (section >= 0) {
      // Keys of an unknown section that no row claims reach neither branch and stay quiet; the
      // header was already reported, or belongs to a row.
      ok = HandleIniConfig(section, line, value);
    }
    if (!ok) fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, line_number, line);
  }
  return true;
}

// Frees the texts nothing points into any more.
void release_texts() {
  std::vector<LoadedText> kept;
  for (const LoadedText& t : s_texts) {
    // The path lies somewhere inside its text, so this is a range test. It may come from an
    // earlier load than the text read last, in which case two texts stay.
    const bool shader_inside = g_config.shader && g_config.shader >= t.text && g_config.shader <= t.text + t.size;
    if (t.text == g_config.memory || shader_inside) {
      kept.push_back(t);
    } else {
      free(t.text);
    }
  }
  s_texts.swap(kept);
}

// Re-reads one section of the main file and config.local.ini without messages
// of its own; includes and extra keys are not followed.
void reload_section(const char* path, const char* section_line, int section, bool skip_pad_settings) {
  // The local file comes second, so its values win. A file that is missing is passed over.
  const char* files[2] = {path ? path : "config.ini", "config.local.ini"};
  for (const char* file : files) {
    char* text = ReadWholeFile(file, nullptr);
    if (!text) continue;
    bool inside = false;
    char* start = text;
    if (strncmp(start, "\xEF\xBB\xBF", 3) == 0) start += 3;
    for (char* cursor = start; char* line = NextLineStripComments(&cursor);) {
      if (*line == '[') {
        char name[64];
        // A malformed header also ends the section, just as in the full reader.
        inside = ConfigSectionHeader(line, name, sizeof(name)) && StringEqualsNoCase(name, section_line);
        continue;
      }
      if (!inside) continue;
      char* value = SplitKeyValue(line);
      if (!value) continue;
      // These three keys set plain fields rather than rows of the map, so reloading the map leaves
      // their current values alone.
      if (skip_pad_settings && (StringEqualsNoCase(line, "EnableGamepad1") || StringEqualsNoCase(line, "EnableGamepad2") ||
                                StringEqualsNoCase(line, "GamepadDeadzone")))
        continue;
      HandleIniConfig(section, line, value);
    }
    // Can be freed at once because only the two map sections are reloaded. Reloading [Graphics]
    // this way would leave the shader pointer aimed at freed memory.
    free(text);
  }
}

}  // namespace

// False makes the reader report the line. [Video], [Rewind], [Controller] and the numbered
// controller sections accept keys they do not know, so those pass without a message; the others
// refuse them. `value` must be writable and stay alive, as Shader keeps a pointer to it.
bool HandleIniConfig(int section, const char* key, char* value) {
  Config& c = g_config;
  switch (section) {
    case kIniKeyMap: {
      const int row = KeyNameRowOf(key);
      if (row < 0) return false;
      KeyMapParseRow(row, value);
      return true;
    }
    case kIniGraphics:
      return graphics_key(key, value);
    case kIniSound:
      if (StringEqualsNoCase(key, "Volume")) {
        const int64_t v = lenient(value);
        // Clamped rather than refused: -5 gives 0 and 250 gives 100.
        c.volume = v < 0 ? 0 : v > 100 ? 100 : int32_t(v);
        return true;
      }
      if (StringEqualsNoCase(key, "EnableAudio")) return set_bool(&c.enable_audio, value);
      if (StringEqualsNoCase(key, "AudioFreq")) {
        c.audio_freq = uint16_t(lenient(value));
        return true;
      }
      if (StringEqualsNoCase(key, "AudioChannels")) {
        c.audio_channels = uint8_t(lenient(value));
        return true;
      }
      if (StringEqualsNoCase(key, "AudioSamples")) {
        c.audio_samples = uint16_t(lenient(value));
        return true;
      }
      return false;
    case kIniGeneral:
      if (StringEqualsNoCase(key, "Autosave")) {
        // Read as a number: each value other than 0 turns it on.
        c.autosave = lenient(value) != 0;
        return true;
      }
      if (StringEqualsNoCase(key, "DisableFrameDelay")) return set_bool(&c.disable_frame_delay, value);
      if (StringEqualsNoCase(key, "DisplayPerfInTitle")) return set_bool(&c.display_perf_in_title, value);
      if (StringEqualsNoCase(key, "RunAhead")) {
        c.run_ahead = int32_t(lenient(value));
        return true;
      }
      if (StringEqualsNoCase(key, "SkipLauncher")) return set_bool(&c.skip_launcher, value);
      if (StringEqualsNoCase(key, "EnableSnes9xOracle")) return set_bool(&c.enable_snes9x_oracle, value);
      return false;
    case kIniGamepadMap: {
      // Tried before the map rows; a number from 1 to 8 is a switch for that seat and never looked
      // up as a command.
      if (int n = numbered(key, "EnableGamepad", 8)) return set_bool(&c.enable_gamepad[n - 1], value);
      if (StringEqualsNoCase(key, "GamepadDeadzone")) {
        c.gamepad_deadzone = int32_t(lenient(value));
        // Exactly 10000 is replaced by 3277 and noted for ConfigDeadzoneMigrated; 9999 would stay
        // as written.
        if (c.gamepad_deadzone == 10000) {
          c.gamepad_deadzone = 3277;
          s_deadzone_migrated = true;
        }
        return true;
      }
      const int row = KeyNameRowOf(key);
      if (row < 0) return false;
      GamepadMapParseRow(row, value);
      return true;
    }
    case kIniNetplay:
      if (!StringEqualsNoCase(key, "PlayerName")) return false;
      set_text(c.player_name, sizeof(c.player_name), value);
      return true;
    case kIniController:
      return controller_key(key, value);
    case kIniControllerN:
      return true;
    case kIniVideo:
      if (StringEqualsNoCase(key, "FrameBlend") || StringEqualsNoCase(key, "VSync") ||
          StringEqualsNoCase(key, "Renderer"))
        return graphics_key(key, value);
      // Passed on, so that both sections write the same field by the same rule.
      if (StringEqualsNoCase(key, "RunAhead")) return HandleIniConfig(kIniGeneral, key, value);
      if (StringEqualsNoCase(key, "LinearFilter")) return set_bool(&c.linear_filtering, value);
      return true;
    case kIniRewind:
      if (StringEqualsNoCase(key, "Enabled")) return set_bool(&c.rewind_enabled, value);
      if (StringEqualsNoCase(key, "Depth")) {
        c.rewind_depth = int32_t(lenient(value));
        return true;
      }
      if (StringEqualsNoCase(key, "Interval")) {
        c.rewind_interval = int32_t(lenient(value));
        return true;
      }
      return true;
    case kIniDiagnostics: {
      bool on = false;
      // The value is read before the key is known, so a text that is no boolean is refused
      // whatever the key.
      if (!ParseBool(value, &on)) return false;
      if (StringEqualsNoCase(key, "ExposeCoverageMod")) {
        c.expose_coverage_mod = on;
        return true;
      }
      if (StringEqualsNoCase(key, "CoverageCapture")) {
        c.coverage_capture = on;
        return true;
      }
      return false;
    }
    default:  // [Features]: only a game's extra keys live there
      return false;
  }
}

bool ConfigSetPlayerGuid(int player, const char* text) {
  if (player < 0 || player > 7 || !text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  // Collected here first, in lower case, so a refused text leaves the player's old GUID untouched.
  // Room for 32 digits and the NUL.
  char digits[33];
  int n = 0;
  for (; isxdigit(uint8_t(text[n])); ++n) {
    if (n == 32) return false;
    digits[n] = char(tolower(uint8_t(text[n])));
  }
  // All 32 digits or none; an empty value clears the GUID.
  if (n != 0 && n != 32) return false;
  const char* rest = text + n;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest && *rest != '#' && *rest != ';') return false;
  digits[n] = 0;
  memcpy(g_config.guid[player], digits, size_t(n) + 1);
  return true;
}

void ConfigSetBindings(const ConfigBinding* rows, int count) {
  // A null table is accepted only with a count of 0, which removes the rows. Only the pointer is
  // kept.
  if (count < 0 || count > kMaxBindings || (!rows && count)) Die("Invalid extra configuration bindings");
  s_bindings = rows;
  s_binding_count = count;
}

const ConfigBinding* ConfigBindings(int* count) {
  if (count) *count = s_binding_count;
  return s_bindings;
}

bool ParseOneConfigFile(const char* path, int depth) {
  if (depth < 0 || depth > kMaxIncludeDepth) return false;
  // Only a top-level call starts a new list; one with a greater depth still counts against the
  // files already read. Unlike ParseConfigFile, this function neither sets defaults nor frees
  // texts nor completes the maps.
  if (depth == 0) s_load_files.clear();
  return parse_file(path, depth, path, 0);
}

bool ConfigSectionHeader(const char* line, char* name, size_t capacity) {
  // Emptied before any test, so a caller that ignores the result sees no name left from an earlier
  // header.
  if (capacity) name[0] = 0;
  while (*line == ' ' || *line == '\t') ++line;
  if (*line != '[') return false;
  const char* close = strchr(line + 1, ']');
  if (!close) return false;
  const char* hash = strchr(line + 1, '#');
  if (hash && hash < close) return false;  // the reader's line ends there
  const char* rest = close + 1;
  while (*rest == ' ' || *rest == '\t' || *rest == '\r') ++rest;
  // Only blanks or a remark may follow: "[Sound] ; mixer" gives "Sound", while "[Sound] x" is
  // refused.
  if (*rest && *rest != ';' && *rest != '#') return false;
  size_t length = size_t(close - line - 1);
  // With no room for a name the call only checks the header; this return also keeps capacity - 1
  // below from wrapping.
  if (capacity == 0) return true;
  // Longer names are cut to 63 bytes, whatever the buffer. Blanks inside the brackets are kept and
  // belong to the name.
  if (length > 63) length = 63;
  if (length > capacity - 1) length = capacity - 1;
  memcpy(name, line + 1, length);
  name[length] = 0;
  return true;
}

void ConfigCopyText(char* field, size_t size, const char* text) { fixed_text_copy_utf8(field, size, text); }

void ParseConfigFile(const char* path) {
  if (!s_defaults_set) {
    set_defaults();
    s_defaults_set = true;
  }
  const char* file = path ? path : "config.ini";
  // A missing file is no failure: the defaults, or the values of earlier files, stay in force.
  if (!ParseOneConfigFile(file, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", file);
  // Must wait until all includes are done, since only then are the last text and the final shader
  // path known.
  release_texts();
  // Comes after the file, so that its bindings are in place when the gaps are filled.
  CommandMapsCompleteDefaults(s_pad_seats);
}

void ConfigReloadKeyMap(const char* path) {
  // Without clearing first, bindings deleted from the file would live on.
  KeyMapClear();
  reload_section(path, "KeyMap", kIniKeyMap, false);
  CommandMapsCompleteDefaults(s_pad_seats);
}

void ConfigReloadGamepadMap(const char* path) {
  GamepadMapClear();
  reload_section(path, "GamepadMap", kIniGamepadMap, true);
  CommandMapsCompleteDefaults(s_pad_seats);
}

const char* DefaultConfigIni() {
  // A game's own text is used whole; the two adjustments below do not touch it.
  if (g_game && g_game->default_config_text && *g_game->default_config_text) return g_game->default_config_text;
  // Static so the returned pointer outlives the call. It is built anew each time, so a pointer
  // from an earlier call must not be kept.
  static std::string text;
  text = kDefaultConfigIniContent;
  if (g_game && g_game->widescreen) {
    const char kAfter[] = "NoSpriteLimits = 1\n";
    size_t at = text.find(kAfter);
    // sizeof counts the NUL; without it the insertion point is just behind the line break.
    if (at != std::string::npos) text.insert(at + sizeof(kAfter) - 1, "Widescreen = 1\n");
  }
  if (g_game && g_game->alt_hotkeys) {
    // Each search runs only if the one before succeeded, so a missing line leaves the text
    // unchanged. The replaced stretch runs from the SaveStateMenu line to the end of the Load
    // line, remarks included. F7 and F8 go to the menu and rewind, so loading slots 7 and 8 moves
    // to F11 and F12.
    size_t from = text.find("SaveStateMenu = F11\n");
    size_t load = from == std::string::npos ? from : text.find("\nLoad =", from);
    size_t end = load == std::string::npos ? load : text.find('\n', load + 1);
    if (end != std::string::npos)
      text.replace(from, end + 1 - from,
                   "SaveStateMenu = F7\nRewind = F8\nScreenshot = PrintScreen\n"
                   "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n");
  }
  return text.c_str();
}

void ConfigEnableRewindKeys() { s_rewind_keys = true; }
void ConfigEnableStateMenuPadBinding() { s_state_menu_pad_binding = true; }
// A count outside 0 to 3 switches the actions off; it is not clamped.
void ConfigEnableInputActions(int count) { s_input_actions = count >= 0 && count <= 3 ? count : 0; }
void ConfigUseStateMenuDefaults() { CommandMapsUseStateMenuDefaults(); }
void ConfigUseInGameLauncherDefaults() { CommandMapsUseInGameLauncherDefaults(); }
void ConfigUsePresentationDebugDefaults() {}
// Clamped to 2 through 8: 0 gives 2 and 12 gives 8.
void ConfigSetPadSeats(int count) { s_pad_seats = count < 3 ? 2 : count > 8 ? 8 : count; }
int ConfigPadSeats() { return s_pad_seats; }
bool ConfigOwnsRewindKeys() { return s_rewind_keys; }
bool ConfigOwnsStateMenuPad() { return s_state_menu_pad_binding; }
int ConfigOwnedInputActions() { return s_input_actions; }
bool ConfigHasWidescreen() { return s_widescreen_seen; }
bool ConfigHasPlayerSource(int player) { return player >= 0 && player < 8 && s_player_src_seen[player]; }
int ConfigPlayerDeadzone(int player) {
  // 0 is a setting of its own, no deadzone at all; only a negative entry, or a player outside 0 to
  // 7, falls back to the common value.
  if (player >= 0 && player < 8 && g_config.deadzone[player] >= 0) return g_config.deadzone[player];
  return g_config.gamepad_deadzone;
}
bool ConfigKeyMapMigrated() { return KeyMapMigrated(); }
bool ConfigDeadzoneMigrated() { return s_deadzone_migrated; }

void ConfigResetForTests() {
  for (const LoadedText& t : s_texts) free(t.text);
  s_texts.clear();
  s_load_files.clear();
  // Replaces the shader and memory pointers, which lead into the texts just freed.
  g_config = Config{};
  g_config_dirty = false;
  // Makes the next ParseConfigFile set the defaults again.
  s_defaults_set = false;
  memset(s_player_src_seen, 0, sizeof(s_player_src_seen));
  s_widescreen_seen = false;
  s_deadzone_migrated = false;
  s_pad_seats = 2;
  s_rewind_keys = false;
  s_state_menu_pad_binding = false;
  s_input_actions = 0;
  // Only forgotten, not freed, as the rows belong to the caller.
  s_bindings = nullptr;
  s_binding_count = 0;
  CommandMapsReset();
}
