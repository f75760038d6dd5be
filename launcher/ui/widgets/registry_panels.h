// The panels the registry frames for the Settings and controller views:
// identity, solar sensor and hotkeys drawn whole here, video and controller
// configuration as the card of their page in a child named after the id.
// Every draw takes the model and the theme; the model's operations do the
// changes.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);

// The solar controls, inside whatever window is current.
void draw_solar_controls(LauncherModel* model, const LauncherTheme* theme);

// Bit i for each hotkey the panel lists: the profile's mask (2047 without a
// profile), the solar three when the sensor is offered, Open launcher and
// Screenshot when the host offers them.
uint32_t hotkeys_visible_mask(const LauncherModel* model);
// Columns of the hotkeys table for a panel this wide: one per 280, 1..3.
int32_t hotkeys_columns(float width);
