/*
 * Prepares the settings of a netplay session and answers queries about one. Defaults go in first
 * and the environment is laid over them, since that second step writes only the fields whose
 * variables hold text. The profile record and the return-to-lobby flag last for the whole process;
 * the other queries return constants and do not look at the configuration.
 */
#include "overlays/netplay.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// The same record as a call with id 0, capabilities 0, 0, 1, 0 and no data would store; the
// literal must stay equal to kProfileSeed.
SnesNetplayProfiles g_profiles = {0x534E4101u, {0, 0, 1, 0}, nullptr};

namespace {

constexpr uint32_t kProfileSeed = 0x534E4101u;

bool s_return_to_lobby = false;

// Treats an empty variable like an unset one. The text belongs to the environment, so callers read
// it at once and do not keep it.
const char* value_of(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

// strtoll's reading of the text, held to [lo, hi].
long long read_number(const char* text, long long lo, long long hi) {
  // Text that does not start with a number reads as 0. The wide type holds both signed and
  // unsigned 32-bit limits, so 3000000000 becomes 2147483647 for an int32 field but fits a session
  // id unchanged.
  const long long v = strtoll(text, nullptr, 10);
  return v < lo ? lo : v > hi ? hi : v;
}

void read_i32(const char* name, int32_t* out) {
  if (const char* v = value_of(name)) *out = int32_t(read_number(v, INT32_MIN, INT32_MAX));
}

void read_address(const char* name, char (*out)[64]) {
  if (const char* v = value_of(name)) {
    // strncpy adds no terminator when the text fills all 63 bytes, so the last byte is set by
    // hand.
    strncpy(*out, v, sizeof *out - 1);
    (*out)[sizeof *out - 1] = 0;
  }
}

}  // namespace

void snes_netplay_config_defaults(SnesNetplayConfig* c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->slot_count = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rollback_mode = 1;
  c->session_id = 1;
  strcpy(c->bind_address, "0.0.0.0:7777");
  strcpy(c->peer_address, "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* c) {
  if (!c) return;
  // Only the first character counts: a leading 0 disables, other text enables.
  if (const char* v = value_of("SNES_NETPLAY")) c->enabled = v[0] != '0';
  read_i32("SNES_NET_SLOT", &c->local_slot);
  read_i32("SNES_NET_SLOTS", &c->slot_count);
  read_i32("SNES_NET_INPUT_PLAYER", &c->input_player);
  read_i32("SNES_NET_DELAY", &c->input_delay);
  read_i32("SNES_RB_PREDICTION", &c->rb_prediction);
  if (const char* v = value_of("SNES_NET_MODE")) c->rollback_mode = strcmp(v, "rollback") == 0 || strcmp(v, "rb") == 0;
  if (const char* v = value_of("SNES_NET_SESSION_ID")) c->session_id = uint32_t(read_number(v, 0, UINT32_MAX));
  read_address("SNES_NET_BIND", &c->bind_address);
  read_address("SNES_NET_PEER", &c->peer_address);
  if (const char* v = value_of("SNES_NET_TRANSPORT")) {
    // An unknown name keeps the earlier transport, whereas an unknown mode above turns rollback
    // off.
    if (strcmp(v, "ice") == 0 || strcmp(v, "ICE") == 0) c->transport = 1;
    else if (strcmp(v, "lan") == 0 || strcmp(v, "LAN") == 0) c->transport = 2;
  }
}

uint32_t snes_netplay_set_profile_caps(uint32_t profile_id, int32_t a, int32_t b, int32_t c, int32_t d,
                                       const void* profile_data) {
  // The seed itself would XOR to 0 and hash to 0, so it shares one result with id 0. Other ids
  // give a nonzero hash, because multiplying by an odd number loses nothing modulo 2^32:
  // 0x534E4100 becomes 1 and then 16777619.
  const uint32_t hash =
      profile_id == 0 || profile_id == kProfileSeed ? kProfileSeed : (profile_id ^ kProfileSeed) * 16777619u;
  // Only the pointer to the profile data is kept, so the data must outlive its use through
  // g_profiles.
  g_profiles = {hash, {a, b, c, d}, profile_data};
  return hash;
}

void snes_netplay_set_sync_byte_hooks() {}
void snes_netplay_set_sram_permissions() {}
int snes_netplay_rollback_active() { return 0; }
int snes_netplay_quiesced() { return 0; }
int snes_netplay_draining() { return 0; }
int snes_netplay_active() { return 0; }
int snes_netplay_is_running() { return 0; }
const char* snes_netplay_transport_name() { return "none"; }
int snes_netplay_ice_failed() { return 0; }
int snes_netplay_local_slot() { return -1; }
int snes_netplay_is_spectator() { return 0; }
int snes_netplay_slot_count() { return 2; }
int snes_netplay_input_player() { return 0; }
uint64_t snes_netplay_sim_tick() { return 0; }
uint64_t snes_netplay_frames_finished() { return 0; }
int snes_netplay_start() { return -1; }
void snes_netplay_shutdown() {}
void snes_netplay_connect_wait_reset() {}
int snes_netplay_connect_timed_out() { return 0; }
void snes_netplay_stage_local() {}
int snes_netplay_needs_local_sample() { return 0; }
int snes_netplay_input_desync() { return 0; }
int snes_netplay_peer_disconnected() { return 0; }
int snes_netplay_poll_admit() { return 1; }
void snes_netplay_pump() {}
void snes_netplay_apply_host_sync() {}
void snes_netplay_finish_frame() {}
int snes_netplay_remote_lead() { return 0; }
int snes_netplay_input_delay() { return 2; }
uint32_t snes_netplay_published_inputs() { return 0; }
uint32_t snes_netplay_active_mask() { return 0; }
// The request stays set through any number of reads until it is cleared.
void snes_netplay_request_return_to_lobby() { s_return_to_lobby = true; }
int snes_netplay_return_to_lobby_requested() { return s_return_to_lobby; }
void snes_netplay_clear_return_to_lobby() { s_return_to_lobby = false; }
int snes_netplay_refusal() { return 0; }
int snes_netplay_is_host() { return 0; }
int snes_netplay_menu_open() { return 0; }
int snes_netplay_menu_paused() { return 0; }
int snes_netplay_menu_ready() { return 0; }
int snes_netplay_menu_idle() { return 0; }
void snes_netplay_menu_cursor(int) {}
int snes_netplay_menu_save(int) { return 0; }
int snes_netplay_menu_load(int) { return 0; }
int snes_netplay_menu_close() { return 0; }
int snes_netplay_request_save() { return 0; }
int snes_netplay_request_load() { return 0; }
int snes_netplay_state_barrier() { return 0; }
void snes_netplay_diag_tick() {}
void snes_netplay_log_peer_disconnect() {}
void snes_netplay_note_slow_operation(const char*, ...) {}
