// The DISPLAY card of the Settings view ("video" panel) and the row layout
// every settings card shares. Rows appear by what the host offers; values
// live in the model and change only through its launcher_model_ operations.
// Also the shader preset listing under assets/shaders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/theme.h"

struct SettingsChoice {
  int32_t value;
  const char* label;
};

extern const SettingsChoice kFullscreenChoices[3];
extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kVsyncChoices[4];
extern const SettingsChoice kRunAheadChoices[5];

// 1 only while the PlayStation settings page draws its table of cards.
extern uint8_t g_psx_compact_settings;

struct ShaderPresetEntry {
  std::string name;
  std::string path;  // '/' separators
};
extern std::vector<ShaderPresetEntry> g_shader_presets;

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
bool video_card_grows(const LauncherModel* model);

float settings_fit_w(const char* label, const LauncherTheme& theme, float content_width, bool with_arrow);
void row_label_right(const char* label, const LauncherTheme& theme, float control_width);
void row_label(const char* label, const LauncherTheme& theme, float x);
int32_t settings_combo_row(const char* label, const LauncherTheme& theme, const char* combo_id,
                           const SettingsChoice* choices, int32_t count, int32_t current);
void settings_measure_label(const char* text, void* running_max);

void row_fullscreen(LauncherModel* model, const LauncherTheme& theme);
void row_window_scale(LauncherModel* model, const LauncherTheme& theme);
void draw_render_pipeline_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme);
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme& theme);

// Rebuilds g_shader_presets; the walk is redone only when a folder of the
// tree changed since the last one.
void refresh_shader_presets();
bool shader_path_matches(const std::string& entry_path, const char* stored_path);
// The preset root: "assets/shaders" under the working folder unless set
// (the asset path rule stands in until the launcher's asset lookup lands).
const std::string& shader_preset_root();
void set_shader_preset_root(const std::string& root);
// The walks done so far (the cache's tests and benchmark read it).
int64_t shader_preset_walks();
