#include "host/config/config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/game_host.h"

Config g_config;
bool g_config_dirty = false;

namespace {

bool s_defaults_set = false;
uint8_t s_player_src_seen[8];
bool s_widescreen_seen = false;
bool s_keymap_migrated = false;
bool s_deadzone_migrated = false;
int s_pad_seats = 2;
bool s_rewind_keys = false;
bool s_state_menu_pad_binding = false;
int s_input_actions = 0;
bool s_state_menu_defaults = false;
bool s_ingame_launcher_defaults = false;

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
    "# Rewind while held.\n"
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
  c.coverage_capture = -1;
  c.volume = 100;
  c.audio_freq = 32040;
  c.audio_channels = 2;
  c.audio_samples = 512;
  for (int i = 0; i < 8; ++i) {
    c.enable_gamepad[i] = i < 2;
    c.source[i] = i == 0;
    c.guid[i][0] = 0;
    c.deadzone[i] = -1;
  }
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

}  // namespace

void ParseConfigFile(const char* path) {
  if (!s_defaults_set) {
    set_defaults();
    s_defaults_set = true;
  }
  fprintf(stderr, "[config.ini] not read yet (%s); defaults in force\n", path ? path : "config.ini");
}

const char* DefaultConfigIni() {
  if (g_game && g_game->default_config_text && *g_game->default_config_text) return g_game->default_config_text;
  static std::string text;
  text = kDefaultConfigIniContent;
  if (g_game && g_game->widescreen) {
    const char kAfter[] = "NoSpriteLimits = 1\n";
    size_t at = text.find(kAfter);
    if (at != std::string::npos) text.insert(at + sizeof(kAfter) - 1, "Widescreen = 1\n");
  }
  if (g_game && g_game->alt_hotkeys) {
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
void ConfigEnableInputActions(int count) { s_input_actions = count >= 0 && count <= 3 ? count : 0; }
void ConfigUseStateMenuDefaults() { s_state_menu_defaults = true; }
void ConfigUseInGameLauncherDefaults() { s_ingame_launcher_defaults = true; }
void ConfigUsePresentationDebugDefaults() {}
void ConfigSetPadSeats(int count) { s_pad_seats = count < 3 ? 2 : count > 8 ? 8 : count; }
int ConfigPadSeats() { return s_pad_seats; }
bool ConfigHasWidescreen() { return s_widescreen_seen; }
bool ConfigHasPlayerSource(int player) { return player >= 0 && player < 8 && s_player_src_seen[player]; }
int ConfigPlayerDeadzone(int player) {
  if (player >= 0 && player < 8 && g_config.deadzone[player] >= 0) return g_config.deadzone[player];
  return g_config.gamepad_deadzone;
}
bool ConfigKeyMapMigrated() { return s_keymap_migrated; }
bool ConfigDeadzoneMigrated() { return s_deadzone_migrated; }
