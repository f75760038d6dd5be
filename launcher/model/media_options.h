// Game-media options the host offers: the native battery save (import and
// clear), MSU-1 packs and the MSU-1 patch of the image, the solar sensor,
// display and audio extras, the game password, the NES Zapper and the
// preparation of a patched image from a patch file, kept in a cache named by
// content. An option the host does not offer ignores every call; a null model
// does nothing. Files that replace earlier ones are written to a temporary
// created new, flushed and renamed over the target, so a failure leaves the
// earlier file whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

// Native save.
const char* launcher_model_native_save_path(const LauncherModel* model);
// Bytes of the regular file at `path`; -1 when empty, missing or not a file.
long launcher_native_save_size(const char* path);
void launcher_model_import_sram(LauncherModel* model, const char* source);
// Copies the save to "<save>.bak" and deletes it only when that copy held.
void launcher_model_clear_sram(LauncherModel* model);
// Copies the regular file `source` to `target` (created or truncated) in
// 8,192-byte blocks; true only when every read, write and close held.
bool lm_copy_file(const char* source, const char* target);
void lm_remove_utf8(const char* path);

// Settings presets of the mod provider, offered only when it has all four
// preset operations (slots 37 to 40).
struct OstrelLauncherCModPreset {
  char id[64];
  char label[96];
  char description[512];
};
static_assert(sizeof(OstrelLauncherCModPreset) == 672);
// The provider's count when it is 1 to 64, else 0.
int32_t launcher_model_preset_count(const LauncherModel* model);
// The zeroed row filled by the provider, each text ended in its field.
bool launcher_model_preset_get(const LauncherModel* model, int32_t index, OstrelLauncherCModPreset* preset);
// Applies a counted preset to the settings: success clears the mod status
// line, a refusal fills it (the provider's text or "Unable to apply
// preset"); an id no preset has answers false and writes nothing.
bool launcher_model_apply_preset(LauncherModel* model, const char* id);
// The id of the preset that matches the settings (slot 39), or null.
const char* launcher_model_preset_current(const LauncherModel* model);

// MSU-1.
bool launcher_model_set_msu1_pack(LauncherModel* model, const char* name);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
// "<folder><name without extension>.msu1<extension>" into a 600-byte buffer;
// the formatted length.
int lm_msu1_target_path(const char* rom_path, char buffer[600]);

// Solar sensor.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int32_t live);
void launcher_model_set_solar_manual_step(LauncherModel* model, int32_t step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int32_t level);

// Display and audio extras.
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir);
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);

// Twelve digits 1..8 (spaces, tabs, line breaks and "-" skipped) into the
// host's record file, else the raw text into its text file.
void launcher_model_password_commit(LauncherModel* model, const char* text);

void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

// ROM patch.
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// Before a launch; true also when there is nothing to prepare.
bool launcher_model_prepare_rom_patch(LauncherModel* model);
// The whole regular file (at most kRomPatchResultLimit bytes) in a new
// malloc block of at least one byte; the caller frees it.
bool lm_read_whole_file(const char* path, uint8_t** data, size_t* length);
// The file name's last extension with its dot; ".rom" without one or when it
// has 13 characters or more.
const char* lm_path_extension(const char* path);
