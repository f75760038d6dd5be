// The SNES mod runtime's flat entry points: what the host, the machine and
// generated code call. No exception leaves them; a failure is a 0 result
// with the reason in the last error.
#pragma once
#include <cstddef>
#include <cstdint>

struct SnesRomRevision;

// Starts the mod runtime on `root` (null: "mods") for the game `game_id`
// whose stock ROM has the SHA-256 `target_sha256` (64 lower-case hex
// digits); null texts count as empty. 1 on success.
int snes_mod_runtime_initialize_c(const char* root, const char* game_id, const char* target_sha256);
// The last failure's message, "" when none; valid until the next call.
const char* snes_mod_runtime_last_error_c();
// The host's ROM catalog, which explains a wrong ROM to the player; the
// rows must outlive the runtime.
void snes_mod_runtime_set_rom_catalog_c(const SnesRomRevision* rows, int count);
// 1 when the selected version of the package has the feature and it is on;
// 0 before the runtime started.
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
// The option's current value into `buffer`, cut to `size` - 1 bytes; 1 when
// the option exists.
int snes_mod_runtime_feature_option_value_c(const char* package_id, const char* feature_id, const char* option_id,
                                            char* buffer, size_t size);

struct OstrelLauncherCModProvider;
// The runtime's table for the launcher's mods page once the runtime has
// started, else null.
const OstrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c();

// Checks the selection against the ROM at `rom_path` (null or empty: no ROM
// check) and the catalog, writes state.toml and keeps the plan; 1 on success
// and while the runtime has not started.
int snes_mod_runtime_commit_c(const char* rom_path);
// Once the machine exists: resets the per-frame hooks and activates the
// committed plugins.
void snes_mod_runtime_activate_plugins_c();
// Writes state.toml now; 0 before the start.
int snes_mod_runtime_save_preferences_c();

// Trusted plugins compiled in, by id (the id rule of packages). 0 for an id
// already taken by another function.
int snes_mod_register_activation_plugin(const char* plugin_id, void (*activate)());
// The same, marked as changing only presentation.
int snes_mod_register_presentation_plugin(const char* plugin_id, void (*activate)());

// What an input transform sees of one player besides the buttons.
struct RiruDurInputContext {
  int player;          // 0 or 1
  const uint8_t* wram;  // work RAM
  int16_t right_x, right_y;
  int16_t trigger_l, trigger_r;
};

// Per-frame hooks, run in registration order; each function is listed once
// (registering it again gives 1). 0 for null.
int snes_mod_register_reset_callback(void (*callback)());
int snes_mod_register_frame_callback(void (*callback)());
// A filter returns non-zero to consume the write.
int snes_mod_register_apu_write_callback(int (*filter)(uint16_t address, uint8_t value));
int snes_mod_register_input_transform(uint16_t (*transform)(uint16_t word, const RiruDurInputContext* context));

// Runs each per-frame callback of the active mods, in registration order.
void snes_mod_runtime_frame_tick_c();
// 1 when a mod consumed the APU port write.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Player's 12-bit pad word through the mods' input transforms, in the order
// they registered.
uint16_t snes_mod_runtime_transform_input_c(uint16_t word, const RiruDurInputContext* context);

// Asks for battery RAM of `size` bytes (a power of two, 1 KiB to 128 KiB) for
// a cartridge without any; the first accepted size stays. 1 when accepted.
int snes_mod_request_synthetic_sram_c(uint32_t size);
// Battery-RAM size an active mod asks for; 0 for none.
uint32_t snes_mod_runtime_synthetic_sram_size_c();

// The path selected for a resource of the selected version, copied whole;
// 0 when there is none or it does not fit.
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_id,
                                     char* buffer, size_t size);
// How many features of the package's selected version miss a required file;
// their ids, comma-separated, as far as each fits whole.
int snes_mod_runtime_missing_files_c(const char* package_id, char* buffer, size_t size);
// The folder of an installed version (null or empty: the selected one).
int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* buffer, size_t size);
