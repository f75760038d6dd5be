// The records a console host and the launcher exchange. The host describes
// itself in one OstrelLauncherCHost and hands the player's choices over in one
// OstrelLauncherCSettings; the launcher copies both at start and gives the
// settings record back, whole, when it closes.
//
// Rules that hold for every record here: the writer zero-fills a record before
// filling it, so 0, null and the empty text mean "not offered" or "not set".
// Host texts are NUL-terminated UTF-8 owned by the host and valid while the
// launcher runs. A list is a pointer with its count in the field after it; a
// null pointer or a count of 0 or less is no list. Flags are int32 and any
// non-zero value counts as set. Host operations answer non-zero for success;
// the launcher writes a NUL into the last byte of every buffer a host fills,
// after each call, so an unterminated host text is cut, never overrun.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct OstrelLauncherCModProvider;
struct OstrelLauncherCNetplayCallbacks;
struct OstrelLauncherCCardService;
struct OstrelLauncherCCartridgeLibrary;
struct OstrelLauncherCRomSources;
struct OstrelLauncherCSaveImports;
struct OstrelLauncherCSystemFiles;
struct OstrelLauncherCCustomContent;
struct OstrelLauncherCMusicTable;
struct OstrelLauncherCHostCardSlots;

// The player's choices: values only, copied whole in both directions. Sizes
// of texts include the NUL.
struct OstrelLauncherCSettings {
  int32_t output_method;  // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
  int32_t window_scale;   // 1..6, left alone while fullscreen
  int32_t fullscreen;     // 0 off, 1 borderless, 2 exclusive
  int32_t ignore_aspect_ratio;
  int32_t linear_filtering;
  int32_t widescreen;
  int32_t reserved0;
  int32_t audio_enabled;
  int32_t audio_freq;
  int32_t volume;  // 0..100
  int32_t source[8];  // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 light gun
  int32_t deadzone_pct[8];
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t port_type[8];
  int32_t aspect;        // into the host's aspect labels, else 0 4:3, 1 16:9, 2 21:9
  int32_t window_width;  // 960, 1280, 1600 or 1920
  int32_t renderer;
  int32_t supersampling;  // 1..4
  int32_t antialiasing;   // 0, 2, 4 or 8
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;  // 0 follows the display
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];  // empty: the system's default
  char pak_rom_path[4][512];
  char pak_save_path[4][512];
  int32_t pak_kind[4];
  int32_t mouse_source;  // player 1's keyboard source takes the mouse too
  float mouse_sensitivity;  // 0.01..0.5
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_button_bind[3];  // -1 none
  int32_t integer_scaling;
  int32_t hd_pack_enabled;
  char hd_pack_dir[512];
  int32_t ws_cells;  // 1..16; 0 means 8
  int32_t adaptive_view;
  char netplay_name[64];
  // The netplay start flow's launch block; its first int32 is non-zero when it
  // holds a match's launch. The launcher clears it at start.
  uint8_t netplay_launch[248];
  char pad_guid[8][40];
  float gyro_sensitivity;  // 0.25..4
  int32_t sharp_filter;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;
  int32_t solar_manual_step;
  int32_t solar_full_sun;
  int32_t display_layout;
  int32_t reserved1[2];
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_tools_enabled;
  int32_t key_binding[8][24];
  int32_t pad_binding[8][24];
  int32_t fast_forward_speed;
  int32_t title_action_key[16];
  int32_t title_action_pad[16];
  int32_t rewind_depth;  // 50, 100, 150 or 200
  int32_t rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int32_t fmv_filter;  // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
  int32_t vsync;       // 1 on, 2 off, 3 adaptive, 4 VRR
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_output[512];
  char rom_patch_status[41];  // SHA-1 of the patched image, lower-case hex
  char rom_patch_crc[11];
  int32_t rewind_enabled;
  int32_t disc_number;  // 1-based
  int32_t virtual_stylus;
  int32_t frame_blend;
  int32_t run_ahead;  // 0..4
  char renderer_id[64];
  int32_t pad_instance[8];
  int32_t scanlines;
  int32_t scanline_strength;  // 1..100
  int32_t netplay_view;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t render_thread;
  int32_t present_thread;
  int32_t smooth_motion;
  int32_t fast_forward_toggle;
  int32_t automatic_quality;
  int32_t record_replay;
  char pad_identity[8][65];
  char pad_name[8][64];
  char msu1_pack[64];  // ends the record: its last byte is the record's last byte
};
static_assert(sizeof(OstrelLauncherCSettings) == 12352, "the settings record crosses the interface at this size");
static_assert(offsetof(OstrelLauncherCSettings, msu1_pack) + 64 == sizeof(OstrelLauncherCSettings));

// A row of the host's ROM catalog. Empty digests are not compared; digests
// compare without regard to case.
struct OstrelLauncherCRomEntry {
  const char* name;
  const char* sha256;  // 64 hex digits
  const char* sha1;    // 40 hex digits
  const char* crc32;   // 8 hex digits
  int32_t required;    // the dump the game needs
  const char* note;
};

// A disc of a multi-disc game; the list ends at the first row without a path.
struct OstrelLauncherCDisc {
  int32_t number;  // 0 or less: index + 1
  const char* label;
  const char* suggested_path;
};

struct OstrelLauncherCMsu1Pack {
  const char* name;  // empty: listed, not choosable
  const char* label;
};

struct OstrelLauncherCFixedController {
  int32_t port;
  const char* name;
};

struct OstrelLauncherCPeripheralChoice {
  const char* label;
  uint32_t needs_image;
};

struct OstrelLauncherCPeripheralConfig {
  int32_t choice;
  int32_t read_only;
  char image_path[1024];
};

// The launcher writes into these rows.
struct OstrelLauncherCPeripheral {
  const char* label;
  const OstrelLauncherCPeripheralChoice* choices;
  int32_t choice_count;
  OstrelLauncherCPeripheralConfig applied;
  int32_t applied_ok;
  char host_text[160];  // the host's; never read
  char error[256];
};

// Filled by verify_disc.
struct OstrelLauncherCDiscInfo {
  char serial[16];
  char region[8];
  int32_t header_ok;
  int32_t verdict;  // 0 unknown, 1 verified, 2 verified with warnings, 3 failed
  int32_t track_count;
  int32_t tracks_ok;
  char toc_id[65];
  char netplay_note[160];
  int32_t sbi_state;       // 0 not needed, 1 missing, 2 present
  int32_t quit_requested;  // the host asks the launcher to close
  int32_t setup_status;    // 2: not the disc this build was made from
  char expected_serial[96];
};

// Filled by check_bios and check_bios_ex.
struct OstrelLauncherCBiosStatus {
  int32_t usable;
  int32_t replacement;
  char message[160];
  int32_t needs_prepare;
  int32_t not_needed;
};

// Filled by inspect_memcard.
struct OstrelLauncherCMemcardInfo {
  int32_t formatted;
  int32_t host_value;  // never read
  uint8_t block_used[15];
};

// Filled by inspect_pak.
struct OstrelLauncherCPakInfo {
  uint8_t host_data[152];  // kept and handed back unread
  int32_t cartridge_refused;
  int32_t save_refused;
  char message[192];
};

// The progress hook handed to the host's long operations: a fraction 0..1 and
// a status text. The report form answers 1 to go on and 0 once the player
// cancelled.
using OstrelLauncherCProgressFn = void (*)(void* context, float progress, const char* status);
using OstrelLauncherCReportFn = int32_t (*)(void* context, float progress, const char* status);
using OstrelLauncherCPrepareFn = int32_t (*)(const char* input_path, char* result_path, int32_t result_size,
                                             char* error, int32_t error_size, OstrelLauncherCProgressFn progress,
                                             void* context);

// What the host offers and how the launcher reaches it. A flag ending in
// _offered shows the matching control and lets the launcher change the
// matching setting; without it the setting stays as the host gave it.
struct OstrelLauncherCHost {
  const char* game_name;      // fallback "Unknown Game"
  const char* game_subtitle;  // also the region of the built-in disc verdict
  uint32_t expected_crc32;
  int32_t expected_crc32_valid;
  const uint8_t (*expected_sha256)[32];
  uint64_t expected_sha256_count;
  const char* const* accepted_sha1;  // 40 hex digits each
  uint64_t accepted_sha1_count;
  int32_t widescreen_offered;
  int32_t player_count;  // 0 gives 2, else 1..8
  int32_t msu1_offered;
  const char* msu1_patch_note;
  const char* msu1_patch_path;
  const char* native_save_path;
  const char* system_name;  // chooses the console profile
  const char* theme_id;
  const char* config_path;
  const char* bindings_path;
  int32_t port_types_offered;
  int32_t port_type_choice;
  int32_t default_port_type;  // 0..2
  int32_t player_tabs_hidden;
  uint32_t aspect_mask;  // bit 1 offers 16:9, bit 2 offers 21:9
  int32_t window_size_offered;
  int32_t renderer_offered;
  int32_t internal_resolution_offered;
  int32_t antialiasing_offered;
  int32_t texture_filter_offered;
  int32_t screen_kind_offered;
  int32_t frame_interp_offered;
  int32_t spu_hq_offered;
  int32_t skip_fmv_offered;
  int32_t turbo_loads_offered;
  int32_t bios_required;
  int32_t deadzone_steps;  // 5 % steps up to 50 %, players 1 and 2 shared
  const char* media_noun;  // fallback "ROM"
  const char* const* language_labels;
  int32_t language_count;
  int32_t (*verify_disc)(const char* image_path, OstrelLauncherCDiscInfo* info);
  int32_t (*inspect_memcard)(const char* card_path, OstrelLauncherCMemcardInfo* info);
  const char* boxart_path;
  const char* const* aspect_labels;  // replace the built-in aspect choices
  int32_t aspect_count;
  int32_t aspect_experimental;
  const char* const* audio_device_labels;
  int32_t audio_device_count;
  const char* const* renderer_labels;
  int32_t renderer_count;
  const char* const* renderer_ids;
  const char* renderer_note;
  int32_t pak_port_count;  // 0..4
  int32_t (*inspect_pak)(const char* cartridge_path, const char* save_path, OstrelLauncherCPakInfo* info);
  int32_t motion_sensor_offered;
  int32_t mouse_source_offered;
  int32_t integer_scale_offered;
  int32_t hd_pack_offered;
  const char* password_text_path;
  const char* password_label;
  const char* password_record_path;
  const char* password_help;
  int32_t password_file_min_size;
  int32_t password_record_offset;
  int32_t zapper_offered;
  int32_t solar_sensor_offered;
  int32_t adaptive_view_offered;
  int32_t netplay_offered;  // needs the netplay table too
  const OstrelLauncherCNetplayCallbacks* netplay;
  int32_t netplay_launch_pending;  // open straight into netplay
  const char* netplay_lobby_name;  // the LAN/Direct IP lobby returned to, "address:port"; empty online
  int32_t setup_required;
  int32_t (*check_bios)(const char* bios_path, OstrelLauncherCBiosStatus* status);
  int32_t (*prepare_image)(const char* input_path, char* result_path, int32_t result_size, char* error,
                           int32_t error_size);
  const char* codegen_action_label;
  const char* codegen_action_help;
  const char* rom_cache_name;  // fallback "rom.cfg"
  void (*setup_paths_single)(void* user, const char* image_path, const char* bios_path);
  void* setup_paths_user;
  const OstrelLauncherCModProvider* mod_provider;
  int32_t gyro_offered;
  int32_t sharp_filter_offered;
  int32_t affine_filter_offered;
  const char* const* display_layout_labels;
  int32_t display_layout_count;
  int32_t codegen_step_offered;
  const char* codegen_step_title;
  const char* codegen_status_generating;
  const char* codegen_status_generated;
  OstrelLauncherCPrepareFn prepare_generate;
  OstrelLauncherCPrepareFn rebuild_game;
  int32_t rebuild_after_generate;
  int32_t relaunch_after_rebuild;
  const char* rebuild_status_scheduling;
  const char* rebuild_status_exiting;
  OstrelLauncherCPrepareFn optimize_playback;
  const char* optimize_playback_status;
  const char* optimize_playback_done;
  OstrelLauncherCPrepareFn apply_playback_timing;
  const char* apply_playback_timing_status;
  const char* apply_playback_timing_done;
  int32_t setup_gate;
  int32_t toolchain_offered;
  int32_t (*toolchain_is_ready)();
  int32_t (*ensure_toolchain)(int32_t mode, const char* zip_path, char* error, int32_t error_size,
                              OstrelLauncherCProgressFn progress, void* context);
  int32_t rewind_offered;
  int32_t vsync_offered;
  int32_t codegen_host_present;
  int32_t (*toolchain_update_available)(char* installed, int32_t installed_size, char* latest, int32_t latest_size);
  uint8_t reserved0[8];
  const char* aspect_title;
  const char* aspect_help;
  const OstrelLauncherCSettings* default_settings;
  int32_t assist_tools_offered;
  const char* assist_note;
  const char* credits_text;
  int32_t settings_bindings;
  const char* const* title_action_labels;
  int32_t title_action_count;  // 0..16
  int32_t identity_offered;
  const char* identity_note;
  int32_t shader_offered;
  int32_t fmv_filter_offered;
  const int32_t* title_action_default_keys;  // title_action_count long
  const int32_t* title_action_default_pads;
  int32_t fast_forward_min;  // below 1 gives 2
  int32_t fast_forward_max;  // never below the minimum
  int32_t rom_patch_offered;
  const char* rom_patch_note;
  const char* rom_patch_cache_dir;
  const char* rom_patch_result_sha1;
  const OstrelLauncherCDisc* discs;
  int32_t disc_count;  // at most 8 used
  const char* window_icon;
  void (*setup_paths_discs)(void* user, const char* const* paths, int32_t count, const char* bios_path);
  int32_t virtual_stylus_offered;
  int32_t (*merge_sbi)(const char* disc_path, const char* sbi_path, char* result_path, int32_t result_size,
                       char* error, int32_t error_size);
  int32_t frame_blend_offered;
  int32_t run_ahead_offered;
  int32_t builtin_aspect_offered;
  int32_t in_game;  // opened from a running game
  int32_t in_game_launcher_allowed;
  int32_t scanlines_offered;
  const char* const* netplay_view_labels;
  int32_t netplay_view_count;  // 0..16, only with netplay
  const char* const* image_patterns;
  int32_t image_pattern_count;
  const char* image_file_description;
  const char* bios_label;
  const char* const* bios_patterns;
  int32_t bios_pattern_count;
  const char* bios_file_description;
  int32_t (*check_bios_ex)(void* user, const char* bios_path, const char* image_path,
                           OstrelLauncherCBiosStatus* status);
  void* check_bios_user;
  int32_t host_keeps_setup_paths;  // the launcher writes no rom.cfg, disc.cfg or bios.cfg
  const char* const* internal_resolution_labels;
  const int32_t* internal_resolution_values;
  int32_t internal_resolution_count;
  const char* internal_resolution_note;
  int32_t render_pipeline_offered;
  void (*netplay_views_changed)(int32_t entered);
  int32_t (*prepare_bios)(const char* bios_path, char* error, int32_t error_size, OstrelLauncherCProgressFn progress,
                          void* context);
  const char* bios_prepare_title;
  const char* bios_prepare_note;
  const char* bios_prepare_button;
  const char* bios_prepare_status;
  const char* bios_prepare_done;
  int32_t default_title_action;  // 1-based
  const char* const* texture_filter_labels;
  const uint32_t* texture_filter_values;
  int32_t texture_filter_count;
  const OstrelLauncherCRomEntry* rom_catalog;
  int32_t rom_catalog_count;
  const char* rom_hint;
  int32_t (*describe_rom)(void* user, const uint8_t* bytes, uint64_t size, char* text, int32_t text_size);
  void* describe_rom_user;
  int32_t fast_forward_preset;  // 1..1000, else 1
  int32_t image_locked;  // only the host's image may be adopted
  const char* image_locked_note;
  int32_t cards_locked;
  int32_t linear_filter_offered;
  const OstrelLauncherCCardService* card_service;
  int32_t vrr_offered;
  int32_t smooth_motion_offered;
  int32_t memcard_slots;
  const char* (*native_save_path_for)(void* user, const char* image_path);
  void* native_save_user;
  int32_t (*read_image)(void* user, const char* path, uint8_t** data, uint64_t* size, char* error,
                        int32_t error_size);
  void (*free_image)(void* user, uint8_t* data);
  void* read_image_user;
  int32_t psx_mouse_offered;
  int32_t guncon_offered;
  int32_t negcon_offered;
  int32_t automatic_quality_offered;
  int32_t record_replay_offered;
  const char* record_replay_tooltip;
  const char* cover_url_template;  // every "{serial}" stands for a disc serial
  int32_t title_action_pad_only;
  int32_t opengl_output;
  int32_t (*image_changed)(const char* verified_path);
  int32_t key_bindings_offered;
  int32_t display_refresh_hz;  // 0 counts as 240
  int32_t pak_files_offered;
  uint8_t controller_port_mask;
  const OstrelLauncherCFixedController* fixed_controller;
  uint32_t title_action_fixed_keys;
  const OstrelLauncherCCartridgeLibrary* cartridge_library;
  uint64_t native_save_size;  // 0: the next slot's answer, else any size
  // The battery save size the chosen image declares; 0 accepts any size.
  uint64_t (*native_save_size_of)(const char* image_path);
  const OstrelLauncherCHostCardSlots* host_card_slots;
  int32_t (*import_dlc)(void* user, const char* path, char* message, int32_t message_size);
  void* import_dlc_user;
  const char* dlc_title;
  const char* dlc_status;
  const char* const* dlc_patterns;
  int32_t dlc_pattern_count;
  const char* dlc_description;
  const char* system_media_title;
  const char* system_media_missing_note;
  const char* system_media_hint;
  void (*system_media_prepared)(const char* result_path);
  int32_t system_media_folder;
  char* system_media_key_path;
  uint64_t system_media_key_path_size;
  int32_t peripherals_offered;
  const char* peripherals_title;
  OstrelLauncherCPeripheral* peripherals;
  int32_t peripheral_count;
  int32_t (*set_peripheral)(void* user, int32_t row, const OstrelLauncherCPeripheralConfig* config, char* error,
                            int32_t error_size);
  void* set_peripheral_user;
  const OstrelLauncherCMsu1Pack* msu1_packs;
  int32_t msu1_pack_count;
  int32_t msu1_pack_list_hidden;
  const OstrelLauncherCCustomContent* custom_content;
  const OstrelLauncherCMusicTable* music;
  int32_t player_count_override;  // above 0: replaces the player count, at most 8
  const char* const* extra_buttons;
  int32_t extra_button_count;
  const OstrelLauncherCRomSources* rom_sources;
  const OstrelLauncherCSaveImports* save_imports;
  const char* const* system_keys_labels;
  const char* const* system_keys_paths;
  const char* system_keys_title;
  int32_t system_keys_count;
  const char* system_keys_backup;
  int32_t system_key_required;
  int32_t system_key_present;
  int32_t (*set_system_key)(const char* key_path, char* message, int32_t message_size);
  const char* system_data_title;
  const char* system_data_note;
  const char* image_note;
  const int32_t* dlc_count_ref;
  int32_t prepares_images;
  int32_t (*prepare_image_report)(const char* input_path, char* result_path, int32_t result_size, char* error,
                                  int32_t error_size, OstrelLauncherCReportFn report, void* context);
  const char* extracted_folder_note;
  const OstrelLauncherCSystemFiles* system_files;
  int32_t analog_hold_offered;
  const char* msu1_help;  // shown behind "(?)" beside the MSU-1 switch; null or empty: none
  int32_t quick_mods_offered;  // features may be marked for the Quick Mods list
  // The host's own switch "Show original system options" beside the console
  // keys, and how to save it (null: the launcher writes the value itself).
  int32_t* original_system_options;
  int32_t (*set_original_system_options)(void* user, int32_t value);
  void* original_system_options_user;
  int32_t mouse_keys_offered;  // mouse buttons 1..5 bind like keys (codes 513..517)
  const char* artwork_dir;  // the artwork root (a folder per disc serial); null or empty: "artwork" in the assets
};

// Whether the settings' netplay launch block holds a match's launch.
inline bool launcher_settings_netplay_match(const OstrelLauncherCSettings& settings) {
  int32_t valid = 0;
  memcpy(&valid, settings.netplay_launch, sizeof(valid));
  return valid != 0;
}
