// The launcher model: the whole state behind every launcher screen, one flat
// record that the launcher shell owns and reaches only through launcher_model_
// operations, all on the launcher's thread. launcher_model_init builds it
// from the host's two exchange records; launcher_model_commit hands the
// settings back and caches the chosen game image in rom.cfg.
//
// Every operation takes the model first; a null model does nothing and
// answers its neutral value (false, 0, -1, null or the empty text). Settings
// out of range are brought into range, never refused. The model owns no
// memory but the lists launcher_model_release frees, so it may be copied
// whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "launcher/model/host_tables.h"
#include "launcher/model/launcher_records.h"

struct LauncherModel;

enum LauncherView : int32_t {
  kLauncherViewDashboard = 0,
  kLauncherViewSettings = 1,
  kLauncherViewController = 2,
  kLauncherViewNetplay = 3,
  kLauncherViewMods = 4,
  kLauncherViewAssistTools = 5,
  kLauncherViewCredits = 6,
  kLauncherViewLobby = 7,
  kLauncherViewNetplayMode = 8,
  kLauncherViewSignIn = 9,
  kLauncherViewCustomContent = 10,
};

// What ends the shell's frame loop when it is not kLauncherExitStay.
enum LauncherExitAction : int32_t {
  kLauncherExitStay = 0,
  kLauncherExitPlay = 1,
  kLauncherExitQuit = 2,
  kLauncherExitRelaunch = 3,
};

// How a console keeps its saves.
enum LauncherCardKind : int32_t {
  kLauncherCardNone = 0,
  kLauncherCardBattery = 1,
  kLauncherCardFiles = 2,
  kLauncherCardHostSlots = 3,
};

struct LauncherProfileButton {
  const char* label;
  int32_t index;
};

struct LauncherProfilePortType {
  int32_t id;
  const char* label;
  int32_t button_count;
  const char* help;
};

struct LauncherLockedPadMode {
  int32_t mode;
  const char* label;
  const char* help;
};

// A console the launcher serves: static and read only. Fields the launcher
// never reads keep their place for the consoles' own front ends.
struct LauncherSystemProfile {
  const char* id;  // "snes", "psx", "n64", ...
  const char* name;
  const char* alt_id;
  const char* media_noun;
  const LauncherProfileButton* buttons;
  int32_t button_count;  // at most 24
  const char* pad_image;
  const char* analog_pad_image;
  const char* digital_pad_image;  // unread
  int32_t max_players;
  int32_t unread_flag;
  int32_t controller_art;
  const LauncherProfilePortType* port_types;
  int32_t port_type_count;
  int32_t map_all;
  const int32_t* map_all_order;
  int32_t unread_values[2];
  int32_t pak_ports;
  int32_t dashboard_tabbed;
  const LauncherLockedPadMode* locked_pad_modes;
  int32_t locked_pad_mode_count;
  int32_t card_kind;  // LauncherCardKind
  int32_t card_slots;
  // The used blocks 1..15 of a card file, one byte each; 0 when it cannot tell.
  int32_t (*memcard_blocks)(const char* card_path, uint8_t used[15]);
  int32_t unread_flags[16];
  int32_t ws_cells_offered;
  int32_t unread_value;
  int32_t own_filter;
  int32_t verifies_discs;  // and then writes no rom.cfg
  // Checks the image when the host has no verify_disc; true when it answered.
  bool (*disc_verifier)(LauncherModel* model, OstrelLauncherCDiscInfo* result);
  int32_t region_verdict;
  uint32_t hotkey_mask;
  const char* const* home_panels;  // null-terminated panel ids
  const char* const* settings_panels;
  const char* const* controller_panels;
  const char* const* screen_kinds;
  int32_t screen_kind_count;  // without a list the default four apply
  const char* const* media_patterns;
  int32_t media_pattern_count;
  const char* media_file_description;
  const char* const* renderer_labels;  // replace the host's
  int32_t no_sample_rate;
  const char* brand_image;
  const char* wordmark_image;
  int32_t start_from_offered;
};

extern const LauncherSystemProfile kSystemProfileSaturn;
extern const LauncherSystemProfile kSystemProfileCdi;
extern const LauncherSystemProfile kSystemProfileVita;
extern const LauncherSystemProfile kSystemProfilePsp;
extern const LauncherSystemProfile kSystemProfilePs2;
extern const LauncherSystemProfile kSystemProfileDreamcastBios;
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileVavazir;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfileGameCube;
extern const LauncherSystemProfile kSystemProfileWii;
extern const LauncherSystemProfile kSystemProfile3ds;
extern const LauncherSystemProfile kSystemProfile3do;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfileDreamcast;
extern const LauncherSystemProfile kSystemProfileXbox;
extern const LauncherSystemProfile kSystemProfile_vb;

// The SEGA CD profile: the Vavazir one on disc, built once on first use.
const LauncherSystemProfile* launcher_system_profile_sega_cd();
// The profile for a host's system name (ASCII letters compared without
// regard to case); an unknown name falls back by what the host offers.
// Never null.
const LauncherSystemProfile* launcher_system_profile_choose(const OstrelLauncherCHost* host);
// 1 when both texts are present and equal with A-Z folded; else 0.
int lps_streq_ci(const char* a, const char* b);
// 1 for "xbox" or "ogxbox" in any case.
int launcher_console_is_xbox(const char* id);

// One save state or replay offered as a starting point.
struct LauncherStartEntry {
  int32_t kind;           // 1 save state, 2 replay
  int32_t slot;           // 0..11; -1 for a replay
  int32_t disc;           // 0 when the state names none
  int32_t codegen_match;  // 0 unknown, 1 same generated code, 2 other code
  int32_t power_on;       // replay from power-on
  int32_t frames;
  int64_t mtime;
  char label[96];
  char path[512];
  char thumb_path[512];
  int32_t thumb_offset;
  int32_t thumb_width, thumb_height;  // 4-byte pixels, row after row
};

struct LauncherStartSummary {
  int32_t codegen_hash_known;
  int32_t foreign_states_skipped;
  int32_t states_dropped;
  int32_t replays_dropped;
};
static_assert(sizeof(LauncherStartSummary) == 16);

constexpr int32_t kLauncherStartEntryMax = 48;
constexpr int32_t kLauncherDiscMax = 8;
constexpr int32_t kLauncherTitleActionMax = 16;
constexpr int32_t kLauncherButtonMax = 24;
constexpr int32_t kLauncherHotkeyLabelCount = 21;
constexpr int32_t kLauncherCameraKeyCount = 12;
constexpr size_t kLauncherPathSize = 1024;

constexpr int32_t kLauncherHostAddressMax = 8;

// The netplay dialogs that the main frame opens while their flag is set.
struct LauncherNetplayDialogs {
  uint8_t network_settings;
  uint8_t host_lobby;
  uint8_t join_lobby;
  uint8_t join_direct;
  uint8_t automatch;
  uint8_t match_found;
  uint8_t moderation;  // "Ignored & Blocked"
  uint8_t report_message;
  uint8_t lobby_settings;
  uint8_t lobby_mods;
};

enum LauncherNetplaySideTab : int32_t {
  kNetplaySideCartridges = 0,
  kNetplaySideChat = 1,
};

struct LauncherModel {
  // Host copies, written only at init: the host's record with flags as 0 or
  // 1, counts in their ranges, lists without entries absent and texts with
  // their fallbacks; then the texts kept in buffers and the states that other
  // areas keep beside them.
  OstrelLauncherCHost host;
  char image_note[512];
  char dlc_title[512];
  char dlc_status[256];
  uint8_t memcard_blocks[2][15];
  uint8_t memcard_formatted[2];
  uint8_t memcard_inspected[2];
  uint8_t memcard_new[2];  // created in this run and not inspected yet
  OstrelLauncherCHostCardStatus host_card_status[2];
  uint8_t host_card_inspected[2];
  // Each pak port's last check (valid while pak_inspected) and whether its
  // cartridge and save files can be read.
  OstrelLauncherCPakInfo pak_info[4];
  uint8_t pak_inspected[4];
  uint8_t pak_cartridge_present[4];
  uint8_t pak_save_present[4];
  char pak_message[4][192];
  char host_card_message[2][256];
  char system_file_message[512];
  // Save import: the source the save page shows, the candidate chosen per
  // source, and the operation handed to the shell's worker.
  int32_t save_import_source;
  int32_t rom_source_selected;  // the sources card's tab, 0..count-1
  int32_t save_candidate[kLauncherRomSourceMax];  // 0 none
  int32_t save_operation;  // 0 idle, 1 a preview waits for the worker, 2 an import does
  int32_t save_pending_source;
  uint8_t save_scroll_requested;  // a preview started: its block comes into view once idle again
  int32_t save_pending_candidate;
  uint8_t save_confirm_requested;
  uint8_t save_file_chosen;
  char save_pending_path[1024];
  char save_message[256];
  // Custom content: the host's last status and the review it asks for, and
  // the import the name dialog holds from the pick until it imports.
  char content_message[256];
  char content_type_id[96];
  char content_path[1024];
  char content_name[128];
  uint8_t content_naming_open;
  OstrelLauncherCCustomContentStatus content_status;
  uint8_t review_loaded;
  int32_t review_count;
  OstrelLauncherCCustomContentReviewItem* review_items;      // owned
  OstrelLauncherCCustomContentSelection* review_selections;  // owned, one per item
  char* mod_prep_buffer;  // owned
  size_t mod_prep_size;
  char rom_patch_prepared_path[kLauncherPathSize];
  char rom_patch_prepared_sha1[41];
  char rom_patch_message[256];
  char native_save_message[256];
  uint8_t msu1_patch_offer_shown, msu1_patch_offer_done;
  char password_text[128];
  // The stop flag: a disc check asked to close. The Mods view stays shut and
  // the run hands back without commit.
  uint8_t restart_pending;
  uint8_t host_settings_supported;  // config.ini is the launcher's to read and write
  char relaunch_exe_path[512];  // the built program (the rebuild's result)
  char user_dir[512];

  // Players.
  int32_t player_count;  // 1..8
  const char* const* extra_buttons;
  int32_t extra_button_count;
  int32_t title_action_default_key[kLauncherTitleActionMax];
  int32_t title_action_default_pad[kLauncherTitleActionMax];
  int32_t title_action_selected;  // -1 none
  int32_t player_tab;
  int32_t card_tab;
  // Per player beside the settings' source, seat, GUID, name and identity:
  // the pointer device the port keeps while its source is off, the pad the
  // last sync matched (instance id + 1, 0 none) and the label shown for it.
  int32_t pointer_kind[8];
  int32_t pad_matched[8];
  char pad_label[8][64];

  // Offers.
  int32_t interp_rate_count;  // entries of the interpolation-rate table in use
  const LauncherSystemProfile* profile;  // never null after init

  // Game image.
  uint8_t image_adopted;
  char image_path[kLauncherPathSize];
  char image_sha1[41];
  char image_file_name[128];
  char image_size_text[48];  // "--" while unknown
  uint8_t crc32_matched, sha256_matched, sha1_matched;
  int32_t verdict;
  char image_sha256[65];
  char image_crc32[9];
  char identified_as[128];
  char identification_note[1024];

  // Discs: the count is the host's, cut at the first row without a path.
  int32_t disc_selected;  // -1 without discs
  char disc_path[kLauncherDiscMax][kLauncherPathSize];
  char disc_label[kLauncherDiscMax][32];

  // The last disc check, and what the host locks.
  OstrelLauncherCDiscInfo disc_info;
  uint8_t disc_refused_by_setup;  // the disc check refused the image chosen again
  char disc_note_revealed[256];
  int32_t disc_note_reveals;  // calls left that reveal it
  uint8_t image_locked;
  const char* image_locked_note;
  uint8_t cards_locked;  // the preparation worker polls it: stored with release order

  OstrelLauncherCSettings settings;
  OstrelLauncherCSettings host_defaults;
  uint8_t has_defaults;
  uint8_t restore_requested;

  // Navigation.
  int32_t view;         // LauncherView
  int32_t exit_action;  // LauncherExitAction
  int32_t configured_player;
  uint8_t netplay_views_announced;

  // Start-from list.
  LauncherStartEntry start_entries[kLauncherStartEntryMax];
  int32_t start_count;
  int32_t start_selected;
  LauncherStartSummary start_summary;

  // Setup and jobs.
  uint8_t setup_open;
  int32_t setup_step;  // 1 is the first
  uint8_t setup_regen_running;  // the wizard started a BIOS regeneration
  uint8_t bios_ready, bios_replacement, bios_needs_prepare, bios_replacement_offered, bios_not_needed;
  char bios_message[256];
  // A BIOS switch: the file that waits for confirmation, the one in force
  // before a switch that no prepare has committed yet, and its flags.
  char bios_chosen_path[512];
  char bios_previous_path[512];
  uint8_t bios_confirm_pending, bios_switch_uncommitted, bios_choice_rejected, bios_play_prompt;
  char error_revealed[640];
  int32_t error_reveals;  // calls left that answer true
  uint8_t job_running;
  int32_t launch_announced;
  float spinner;   // 0..1
  float progress;  // -1 unknown
  char job_title[128];
  char status_text[256];
  char error_text[640];
  uint8_t pending_image;
  char pending_image_path[kLauncherPathSize];
  char image_waiting_key[512];  // an image that waits for the system key
  uint8_t system_key_present;
  char system_key_message[256];
  uint8_t media_prepared;  // a prepare, rebuild or optimisation succeeded since init
  uint8_t pgo_confirm, fmv_timing_confirm;
  char mod_status[256];  // the mods pages' one-line result
  int32_t mod_feature_index;
  char mod_search[96];
  int32_t mod_package_index;  // the Mods page's packages list: the row in its detail pane
  uint8_t mod_show_packages;  // the Mods page lists packages, not features
  uint8_t quick_mods_offered;
  uint8_t dlc_import_running;
  uint8_t dlc_error;
  char* dlc_report;  // owned
  uint64_t dlc_count;
  char dlc_path[512];

  // Netplay, while the host offers it with a table (the engine keeps the
  // rest): the browser, the host addresses, the dialogs, the report, the
  // room, the two chats and the launch request.
  int32_t np_browse_mode;  // OstrelNetplayBrowseMode
  uint8_t np_list_requested;
  int32_t np_selected_lobby;  // -1 none
  char np_status[160];        // the lobby status line
  char np_lobby_server_url[256];
  char np_advertised_ip[64];
  char np_preferred_ip[64];
  char np_port[16];
  OstrelLauncherCHostAddress np_host_addresses[kLauncherHostAddressMax];
  int32_t np_host_address_count;
  uint8_t np_hosting_lan;  // the choice for a lobby about to be hosted
  uint8_t np_lan_lobby;    // in a LAN/Direct IP lobby; stands in for in_lobby
  char np_lobby_endpoint[96];
  int32_t np_room_size;       // 2..8
  int32_t np_host_room_size;  // 2..8
  char np_lobby_name[96];
  char np_lobby_name_message[128];
  char np_host_password[64];
  char np_join_password[64];
  char np_direct_ip[64];
  char np_direct_port[16];
  char np_player_name_edit[64];
  char np_player_name_message[128];
  uint8_t np_player_name_open, np_player_name_auto_opened;
  LauncherNetplayDialogs np_dialogs;
  char np_report_message_id[40];
  char np_report_sender[64];
  int32_t np_report_reason;
  char np_report_note[512];
  char np_report_error[128];
  uint8_t np_manual_delay;
  int32_t np_input_delay;  // frames
  uint8_t np_manual_prediction;
  int32_t np_prediction;  // frames
  uint8_t np_rollback;
  int32_t np_settings_flag_a, np_settings_flag_b;  // the engine's answers, kept unread
  char np_public_address[64];
  uint8_t np_public_address_fetched;
  int32_t np_side_tab;  // LauncherNetplaySideTab
  char np_lobby_chat_input[256];
  int32_t np_lobby_chat_shown_seq;
  int32_t np_lobby_chat_previous_seq;  // last frame's, for the unread marker
  uint8_t np_lobby_chat_keep_focus;
  char np_server_chat_input[256];
  int32_t np_server_chat_shown_seq;
  uint8_t np_server_chat_keep_focus;
  char np_mod_message[256];
  uint8_t np_launch_requested;

  // Binding label caches of players 1..8 (index 0..7), by row; the alt ones
  // are the second slot.
  char key_labels[8][kLauncherButtonMax][32];
  char pad_labels[8][kLauncherButtonMax][32];
  char alt_key_labels[8][kLauncherButtonMax][32];
  char alt_pad_labels[8][kLauncherButtonMax][32];
  char hotkey_labels[kLauncherHotkeyLabelCount][32];
  char camera_labels[kLauncherCameraKeyCount][32];
  uint8_t zapper_mouse, zapper_crosshair;

  // Binding capture: at most one of the row, hotkey and camera captures runs.
  uint8_t capture_active;
  int32_t capture_row;
  int32_t capture_slot;  // 0 primary, 1 alternate
  uint8_t capture_pad;   // listens to the gamepad, else to keys
  uint8_t capture_title_action;
  uint8_t capture_mouse;  // mouse buttons count as keys 513..517
  uint8_t map_all_active;
  uint8_t map_all_pad;
  int32_t map_all_step;
  uint8_t hk_capture_active;
  int32_t hk_capture_index;  // 0..20
  uint8_t camera_capture_active;
  int32_t camera_capture_index;  // 0..11
  uint8_t skip_confirm_open;
  uint8_t original_options_unsaved;  // the host's setter refused the last change
  // A pad capture that waits until the seat's pad is released before it
  // takes the next press.
  uint8_t capture_wait_release;
};
static_assert(std::is_trivially_copyable_v<LauncherModel>, "the options pages copy the model whole");

// Builds the model; the settings, the host record and the image path may each
// be null. The host record is not read again afterwards.
void launcher_model_init(LauncherModel* model, const OstrelLauncherCSettings* settings,
                         const OstrelLauncherCHost* host, const char* initial_image);
// Copies the settings out (when given) and caches an image that passed its
// checks in rom.cfg, in the working folder and beside the executable. Never
// fails: a check that does not hold writes nothing.
void launcher_model_commit(LauncherModel* model, OstrelLauncherCSettings* settings);
// Frees the custom-content review lists, the mod-preparation buffer and the
// DLC report.
void launcher_model_release(LauncherModel* model);

// Views 0..10; others are ignored, and Custom Content without a host list.
void launcher_model_set_view(LauncherModel* model, int32_t view);
// "Dashboard" .. "Custom Content"; "?" for any other index.
const char* launcher_view_name(int32_t view);
void launcher_model_open_config(LauncherModel* model, int32_t player);

bool launcher_model_can_restore_defaults(const LauncherModel* model);
void launcher_model_request_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
void launcher_model_restore_defaults(LauncherModel* model);

// The scroll that brings an item with its margin into view: positive scrolls
// down, negative up, 0 when it is in view.
float launcher_model_scroll_into_view(float item_top, float item_bottom, float visible_top, float visible_height,
                                      float margin);

bool launcher_model_record_replay_available(const LauncherModel* model);
int32_t launcher_model_netplay_room_max_players(const LauncherModel* model, int32_t lan);
bool launcher_model_negcon_mode_available(const LauncherModel* model);
bool launcher_model_analog_hold_mode_available(const LauncherModel* model);
// Ports that can hold a pak, 0..4.
int32_t launcher_model_pak_ports(const LauncherModel* model);
bool launcher_model_launch_announced(const LauncherModel* model);
// Inside a running game, while a job runs or after the launch was announced:
// choices of files the host takes (system files, save imports) are refused.
bool lm_choices_locked(const LauncherModel* model);
const char* launcher_model_rom_path(const LauncherModel* model);
// The prepared ROM patch when there is one, else the game image.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
bool launcher_model_host_card_has_switch(const LauncherModel* model);
// The folder of the host's configuration file with its separator, or empty.
const char* launcher_model_user_dir(const LauncherModel* model);

// The start-from list; every accessor answers as empty while the profile
// does not offer it.
bool launcher_model_start_from_available(const LauncherModel* model);
void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int32_t count,
                                      const LauncherStartSummary* summary);
int32_t launcher_model_start_count(const LauncherModel* model);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int32_t index);
int32_t launcher_model_start_selected(const LauncherModel* model);
int32_t launcher_model_select_start(LauncherModel* model, int32_t index);
void launcher_model_start_sync(LauncherModel* model);
// 0 nothing, 1 a save state (its slot), 2 a replay (its path).
int32_t launcher_model_start_handover(const LauncherModel* model, int32_t* slot, const char** path);
