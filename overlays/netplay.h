// Netplay: the configuration record an engine starts from (defaults and the
// SNES_NET* environment), the host profile's netplay capabilities, and the
// runtime's netplay queries. No engine is built in, so the queries give the
// answers for "no session": the save-state menu and the replay session then
// always behave locally.
#pragma once
#include <cstdint>

struct SnesNetplayConfig {
  int32_t enabled;        // SNES_NETPLAY
  int32_t local_slot;     // SNES_NET_SLOT
  int32_t slot_count;     // SNES_NET_SLOTS
  int32_t reserved0[2];   // for an engine
  int32_t input_player;   // SNES_NET_INPUT_PLAYER
  int32_t input_delay;    // SNES_NET_DELAY, frames
  int32_t rb_prediction;  // SNES_RB_PREDICTION
  int32_t rollback_mode;  // SNES_NET_MODE: 1 rollback, 0 otherwise
  uint32_t session_id;    // SNES_NET_SESSION_ID
  char bind_address[64];  // SNES_NET_BIND
  char peer_address[64];  // SNES_NET_PEER
  int32_t transport;      // SNES_NET_TRANSPORT: 0 default, 1 ICE, 2 LAN
  uint8_t reserved1[16];  // for an engine
};

struct SnesNetplayProfiles {
  uint32_t profile_hash;
  int32_t caps[4];
  const void* profile_data;
};
extern SnesNetplayProfiles g_profiles;

void snes_netplay_config_defaults(SnesNetplayConfig* config);
// Numbers are read as strtol reads them and held to the field's 32-bit range;
// unset or empty variables change nothing.
void snes_netplay_apply_env(SnesNetplayConfig* config);
// Stores the capabilities; returns the profile hash.
uint32_t snes_netplay_set_profile_caps(uint32_t profile_id, int32_t a, int32_t b, int32_t c, int32_t d,
                                       const void* profile_data);

// Runtime queries with their no-session answers.
void snes_netplay_set_sync_byte_hooks();
void snes_netplay_set_sram_permissions();
int snes_netplay_rollback_active();
int snes_netplay_quiesced();
int snes_netplay_draining();
int snes_netplay_active();
int snes_netplay_is_running();
const char* snes_netplay_transport_name();
int snes_netplay_ice_failed();
int snes_netplay_local_slot();
int snes_netplay_is_spectator();
int snes_netplay_slot_count();
int snes_netplay_input_player();
uint64_t snes_netplay_sim_tick();
uint64_t snes_netplay_frames_finished();
int snes_netplay_start();
void snes_netplay_shutdown();
void snes_netplay_connect_wait_reset();
int snes_netplay_connect_timed_out();
void snes_netplay_stage_local();
int snes_netplay_needs_local_sample();
int snes_netplay_input_desync();
int snes_netplay_peer_disconnected();
int snes_netplay_poll_admit();
void snes_netplay_pump();
void snes_netplay_apply_host_sync();
void snes_netplay_finish_frame();
int snes_netplay_remote_lead();
int snes_netplay_input_delay();
uint32_t snes_netplay_published_inputs();
uint32_t snes_netplay_active_mask();
void snes_netplay_request_return_to_lobby();
int snes_netplay_return_to_lobby_requested();
void snes_netplay_clear_return_to_lobby();
int snes_netplay_refusal();
int snes_netplay_is_host();
int snes_netplay_menu_open();
int snes_netplay_menu_paused();
int snes_netplay_menu_ready();
int snes_netplay_menu_idle();
void snes_netplay_menu_cursor(int slot);
int snes_netplay_menu_save(int slot);
int snes_netplay_menu_load(int slot);
int snes_netplay_menu_close();
int snes_netplay_request_save();
int snes_netplay_request_load();
int snes_netplay_state_barrier();
void snes_netplay_diag_tick();
void snes_netplay_log_peer_disconnect();
void snes_netplay_note_slow_operation(const char* operation, ...);
