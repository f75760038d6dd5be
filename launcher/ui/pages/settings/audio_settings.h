// The AUDIO card of the Settings view ("audio" panel): sound on or off,
// sample rate, volume, output device, high-quality SPU, MSU-1 music (switch,
// soundtrack, pack or folder), the launcher language and the audio buffer a
// mod offers. Rows appear by what the host offers; values change through the
// model's operations, the mod's buffer through the provider.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
// The registry's "audio" panel: the card in its bordered child.
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
// Whether the card has a row beyond sound, sample rate and volume: the
// Settings view gives a card without one a fixed cell.
bool audio_card_has_optional_rows(const LauncherModel* model);

// The 20 to 180 ms buffer target in 5 ms steps with its "Reset to Defaults";
// true when *value changed (touching the slider snaps it onto the grid).
bool draw_audio_buffer_slider(const char* id, int* value);
// The slider's position (0..32) and caption for a stored value.
int audio_buffer_position(int value);
void audio_buffer_caption(int value, char* out, int size);
