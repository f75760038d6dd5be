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

// Runs each per-frame callback of the active mods, in registration order.
void snes_mod_runtime_frame_tick_c();
// 1 when a mod consumed the APU port write.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Battery-RAM size an active mod asks for; 0 for none.
uint32_t snes_mod_runtime_synthetic_sram_size_c();

// What an input transform sees of one player besides the buttons.
struct RiruDurInputContext {
  int player;          // 0 or 1
  const uint8_t* wram;  // work RAM
  int16_t right_x, right_y;
  int16_t trigger_l, trigger_r;
};
// Player's 12-bit pad word through the mods' input transforms, in the order
// they registered.
uint16_t snes_mod_runtime_transform_input_c(uint16_t word, const RiruDurInputContext* context);
