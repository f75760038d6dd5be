// The parsed configuration (config.ini, config.local.ini and their includes)
// in one record, and the choices the host declares before reading it.
#pragma once
#include <cstddef>
#include <cstdint>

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
  uint8_t output_method;  // 0 SDL, 1 SDL software, 2 OpenGL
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

// Reads one configuration file over the values in force (null: "config.ini").
// The first call sets the defaults. Files are not read yet: the defaults
// stay in force and the call says so.
void ParseConfigFile(const char* path);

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
bool ConfigHasWidescreen();
bool ConfigHasPlayerSource(int player);
int ConfigPlayerDeadzone(int player);
bool ConfigKeyMapMigrated();
bool ConfigDeadzoneMigrated();
