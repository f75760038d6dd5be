// The parsed configuration (config.ini, config.local.ini and their includes)
// in one record, and the choices the host declares before reading it. The
// [KeyMap] and [GamepadMap] lines go to the command maps, row by row.
#pragma once
#include <cstddef>
#include <cstdint>

// How the picture reaches the window ([Graphics] OutputMethod).
enum ConfigOutputMethod : uint8_t {
  kConfigOutputSdl = 0,
  kConfigOutputSdlSoftware = 1,
  kConfigOutputOpenGL = 2,
};

struct Config {
  int32_t windowed_width;
  int32_t windowed_height;
  uint8_t new_renderer;
  uint8_t ignore_aspect_ratio;
  uint8_t display_aspect;
  uint8_t fullscreen;
  uint8_t window_scale;
  uint8_t enable_audio;
  uint8_t linear_filtering;
  uint8_t integer_scaling;
  uint8_t mode7_enabled;
  uint32_t mode7_scale;
  uint32_t mode7_supersample;
  ConfigOutputMethod output_method;
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  uint8_t autosave;
  uint8_t no_sprite_limits;
  uint8_t widescreen_enabled;
  uint8_t display_perf_in_title;
  uint8_t disable_frame_delay;
  uint8_t skip_launcher;
  uint8_t expose_coverage_mod;
  int32_t coverage_capture;  // -1 not set
  char player_name[64];
  char rewind_gesture[64];
  char launcher_gesture[64];
  int32_t save_state_menu_pad;
  int32_t action_key[3];
  int32_t action_pad[3];
  uint8_t frame_blend;
  uint8_t vsync;
  uint8_t rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t run_ahead;
  char renderer[32];
  int32_t volume;
  uint8_t enable_snes9x_oracle;
  char* memory;        // text of the last file read; lives for the process
  const char* shader;  // into `memory`, or null
  uint8_t enable_gamepad[8];
  int32_t source[8];
  int32_t gamepad_deadzone;
  int32_t deadzone[8];
  char guid[8][33];
};

extern Config g_config;
// Set by every change at run time; config.ini is then rewritten once at exit.
extern bool g_config_dirty;

// One extra key of the game's own, read and written with the host's.
struct ConfigBinding {
  const char* section;  // without brackets
  const char* key;
  int32_t type;  // 0 boolean (one byte), 1 u8, 2 u16, 3 int32, 4 float, 5 double, 6 text
  void* target;
  size_t capacity;                               // text buffer size for type 6
  int (*parse)(void* target, const char* value);  // optional; nonzero accepts
  int (*format)(const void* target, char* buffer, size_t size);  // optional; nonzero on success
};
// At most 64 rows, registered before the first ParseConfigFile; the table
// must outlive the configuration. Anything else ends the program.
void ConfigSetBindings(const ConfigBinding* rows, int count);
const ConfigBinding* ConfigBindings(int* count);

// Reads one configuration file and its includes over the values in force
// (null: "config.ini"), then binds the default keys and pad layouts that no
// file named. The first call sets the defaults. Problems in the file are
// warnings on standard error; reading goes on.
void ParseConfigFile(const char* path);
// One file and its includes at include depth `depth`; false when it cannot
// be read. Its text stays allocated (`shader` may point into it).
bool ParseOneConfigFile(const char* path, int depth);
// Re-read [KeyMap] or [GamepadMap] of the main file (null: "config.ini") and
// config.local.ini into emptied command maps, then complete the defaults.
void ConfigReloadKeyMap(const char* path);
void ConfigReloadGamepadMap(const char* path);

// The longest value the writer can put back (its rows hold 1,024 bytes); a
// longer one is refused when read.
constexpr size_t kConfigValueMax = 1023;
// A load (one ParseConfigFile) reads at most this many files, includes too.
constexpr int kConfigMaxFilesPerLoad = 64;

// The one rule for a section header, shared by the reader and the writer:
// `line` (leading blanks skipped) is "[" name "]" followed by nothing but
// blanks (carriage returns too) or a remark after ";" or "#"; the name holds
// no "#". Gives the name cut to 63 bytes; false
// (and an empty name) for any other line that opens with "[".
bool ConfigSectionHeader(const char* line, char* name, size_t capacity);

// Copies `text` into `field` of `size` bytes, cut at a UTF-8 character
// boundary when it does not fit.
void ConfigCopyText(char* field, size_t size, const char* text);

// Section indices of HandleIniConfig.
enum IniSection : int {
  kIniKeyMap = 0,
  kIniGraphics,
  kIniSound,
  kIniGeneral,
  kIniFeatures,
  kIniGamepadMap,
  kIniNetplay,
  kIniController,
  kIniControllerN,
  kIniVideo,  // [Video] and [Emulation]
  kIniRewind,
  kIniDiagnostics,
};
// Applies one key of a known section; false when the value (or the key) is
// refused. `value` may be cut in place.
bool HandleIniConfig(int section, const char* key, char* value);

// Player 0..7: 32 hexadecimal digits (stored lower-case) or none (cleared),
// then only blanks, "#" or ";". False, changing nothing, for anything else.
bool ConfigSetPlayerGuid(int player, const char* text);

// The text written when config.ini is missing: the game's own, else the
// built-in text with the game's widescreen line and alternative state keys.
const char* DefaultConfigIni();

// What the host owns and which defaults are in force; declared before the
// first ParseConfigFile.
void ConfigEnableRewindKeys();
void ConfigEnableStateMenuPadBinding();
void ConfigEnableInputActions(int count);  // above 3: 0
void ConfigUseStateMenuDefaults();
void ConfigUseInGameLauncherDefaults();
void ConfigUsePresentationDebugDefaults();
void ConfigSetPadSeats(int count);  // clamped to 2..8
int ConfigPadSeats();
bool ConfigOwnsRewindKeys();
bool ConfigOwnsStateMenuPad();
int ConfigOwnedInputActions();
bool ConfigHasWidescreen();
bool ConfigHasPlayerSource(int player);
int ConfigPlayerDeadzone(int player);
bool ConfigKeyMapMigrated();
bool ConfigDeadzoneMigrated();

// Test seam: this unit as a fresh process has it (no values, no defaults set
// yet, no declarations, no extra keys, the key and pad maps emptied).
void ConfigResetForTests();
