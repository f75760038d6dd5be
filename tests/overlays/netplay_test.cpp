/*
 * Checks the netplay settings and the answers the netplay calls give while no session exists.
 * Settings are built in two steps, defaults first and environment variables over them, and a table
 * runs that pair once per variable and value. The second test reads the global profile record,
 * changes it through its setter, then asks the session queries, so its opening checks need a
 * process in which no profile has been set yet. Nothing here opens a connection: the one start
 * call is expected to return -1.
 */
#include "overlays/netplay.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

TEST(NetplayTest, DefaultsAndEnvironment) {
  SnesNetplayConfig c;
  // Fills the struct with a pattern that matches none of the expected values, so a field the
  // defaults call leaves alone shows up as 0x5A bytes instead of passing by luck.
  memset(&c, 0x5A, sizeof c);
  snes_netplay_config_defaults(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.local_slot, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.rb_prediction, 0);
  EXPECT_EQ(c.rollback_mode, 1);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind_address, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer_address, "127.0.0.1:7778");
  EXPECT_EQ(c.transport, 0);
  // Both calls have to return on a null config; there is no result to compare, and a crash is the
  // failure.
  snes_netplay_config_defaults(nullptr);
  snes_netplay_apply_env(nullptr);

  // Longer than the 63 characters the peer field keeps. The table below stores only its c_str()
  // pointer, so the string has to stay alive and unchanged until the loop ends.
  const std::string peer100(100, 'p');
  struct Case {
    const char* name;
    const char* value;
    // A plain function pointer accepts only lambdas without captures, which is why the peer check
    // builds its own 63-character string instead of using peer100.
    bool (*check)(const SnesNetplayConfig&);
  };
  // The number cases fix the parsing rules: no digits gives 0, "12x" gives its leading 12, and
  // 99999999999 stops at INT32_MAX, or at UINT32_MAX for the unsigned session id, where -5 becomes
  // 0.
  const Case cases[] = {
      {"SNES_NETPLAY", "0", [](const SnesNetplayConfig& c) { return c.enabled == 0; }},
      {"SNES_NETPLAY", "yes", [](const SnesNetplayConfig& c) { return c.enabled == 1; }},
      {"SNES_NETPLAY", "", [](const SnesNetplayConfig& c) { return c.enabled == 0; }},
      {"SNES_NET_MODE", "lockstep", [](const SnesNetplayConfig& c) { return c.rollback_mode == 0; }},
      {"SNES_NET_MODE", "rb", [](const SnesNetplayConfig& c) { return c.rollback_mode == 1; }},
      {"SNES_NET_TRANSPORT", "udp", [](const SnesNetplayConfig& c) { return c.transport == 0; }},
      {"SNES_NET_TRANSPORT", "ICE", [](const SnesNetplayConfig& c) { return c.transport == 1; }},
      {"SNES_NET_TRANSPORT", "lan", [](const SnesNetplayConfig& c) { return c.transport == 2; }},
      {"SNES_NET_DELAY", "abc", [](const SnesNetplayConfig& c) { return c.input_delay == 0; }},
      {"SNES_NET_DELAY", "-5", [](const SnesNetplayConfig& c) { return c.input_delay == -5; }},
      {"SNES_NET_DELAY", "12x", [](const SnesNetplayConfig& c) { return c.input_delay == 12; }},
      {"SNES_NET_DELAY", "99999999999", [](const SnesNetplayConfig& c) { return c.input_delay == INT32_MAX; }},
      {"SNES_NET_SLOT", "-99999999999", [](const SnesNetplayConfig& c) { return c.local_slot == INT32_MIN; }},
      {"SNES_NET_SLOTS", "4", [](const SnesNetplayConfig& c) { return c.slot_count == 4; }},
      {"SNES_NET_INPUT_PLAYER", "1", [](const SnesNetplayConfig& c) { return c.input_player == 1; }},
      {"SNES_RB_PREDICTION", "3", [](const SnesNetplayConfig& c) { return c.rb_prediction == 3; }},
      {"SNES_NET_SESSION_ID", "4000000000", [](const SnesNetplayConfig& c) { return c.session_id == 4000000000u; }},
      {"SNES_NET_SESSION_ID", "99999999999", [](const SnesNetplayConfig& c) { return c.session_id == UINT32_MAX; }},
      {"SNES_NET_SESSION_ID", "-5", [](const SnesNetplayConfig& c) { return c.session_id == 0; }},
      {"SNES_NET_BIND", "10.0.0.1:1", [](const SnesNetplayConfig& c) { return std::string(c.bind_address) == "10.0.0.1:1"; }},
      {"SNES_NET_PEER", peer100.c_str(), [](const SnesNetplayConfig& c) { return std::string(c.peer_address) == std::string(63, 'p'); }},
  };
  for (const Case& k : cases) {
    setenv(k.name, k.value, 1);
    // Defaults are restored for each row and the variable is removed right after use, so no row
    // sees the value of the row before.
    snes_netplay_config_defaults(&c);
    snes_netplay_apply_env(&c);
    unsetenv(k.name);
    EXPECT_TRUE(k.check(c)) << k.name << "=" << k.value;
  }
}

TEST(NetplayTest, ProfileCapsAndTheNoSessionAnswers) {
  EXPECT_EQ(g_profiles.profile_hash, 0x534E4101u);
  EXPECT_EQ(g_profiles.caps[2], 1);
  EXPECT_EQ(g_profiles.profile_data, nullptr);
  int data = 0;
  // A hash of 0 and the current hash itself both leave 0x534E4101 in place; only the third call,
  // with 7, changes it.
  EXPECT_EQ(snes_netplay_set_profile_caps(0, 1, 2, 3, 4, &data), 0x534E4101u);
  EXPECT_EQ(snes_netplay_set_profile_caps(0x534E4101u, 1, 2, 3, 4, &data), 0x534E4101u);
  // 7 ^ 0x534E4101 is 0x534E4106; the product is unsigned and wraps modulo 2^32.
  EXPECT_EQ(snes_netplay_set_profile_caps(7, 5, 6, 7, 8, &data), (7u ^ 0x534E4101u) * 16777619u);
  EXPECT_EQ(g_profiles.profile_hash, (7u ^ 0x534E4101u) * 16777619u);
  EXPECT_EQ(g_profiles.caps[0], 5);
  EXPECT_EQ(g_profiles.caps[3], 8);
  EXPECT_EQ(g_profiles.profile_data, &data);

  struct Answer {
    const char* name;
    long long got, want;
  };
  // The calls run in the order written while the array is filled, so the queries after "start"
  // also prove that a refused start leaves the no-session answers as they were.
  const Answer answers[] = {
      {"rollback_active", snes_netplay_rollback_active(), 0},   {"quiesced", snes_netplay_quiesced(), 0},
      {"draining", snes_netplay_draining(), 0},                 {"active", snes_netplay_active(), 0},
      {"is_running", snes_netplay_is_running(), 0},             {"ice_failed", snes_netplay_ice_failed(), 0},
      {"local_slot", snes_netplay_local_slot(), -1},            {"is_spectator", snes_netplay_is_spectator(), 0},
      {"slot_count", snes_netplay_slot_count(), 2},             {"input_player", snes_netplay_input_player(), 0},
      {"sim_tick", (long long)snes_netplay_sim_tick(), 0},      {"frames_finished", (long long)snes_netplay_frames_finished(), 0},
      {"start", snes_netplay_start(), -1},                      {"connect_timed_out", snes_netplay_connect_timed_out(), 0},
      {"needs_local_sample", snes_netplay_needs_local_sample(), 0}, {"input_desync", snes_netplay_input_desync(), 0},
      {"peer_disconnected", snes_netplay_peer_disconnected(), 0}, {"poll_admit", snes_netplay_poll_admit(), 1},
      {"remote_lead", snes_netplay_remote_lead(), 0},           {"input_delay", snes_netplay_input_delay(), 2},
      {"published_inputs", snes_netplay_published_inputs(), 0}, {"active_mask", snes_netplay_active_mask(), 0},
      {"refusal", snes_netplay_refusal(), 0},                   {"is_host", snes_netplay_is_host(), 0},
      {"menu_open", snes_netplay_menu_open(), 0},               {"menu_paused", snes_netplay_menu_paused(), 0},
      {"menu_ready", snes_netplay_menu_ready(), 0},             {"menu_idle", snes_netplay_menu_idle(), 0},
      {"menu_save", snes_netplay_menu_save(3), 0},              {"menu_load", snes_netplay_menu_load(3), 0},
      {"menu_close", snes_netplay_menu_close(), 0},             {"request_save", snes_netplay_request_save(), 0},
      {"request_load", snes_netplay_request_load(), 0},         {"state_barrier", snes_netplay_state_barrier(), 0},
  };
  for (const Answer& a : answers) EXPECT_EQ(a.got, a.want) << a.name;
  EXPECT_STREQ(snes_netplay_transport_name(), "none");

  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
  // The request stays set until it is cleared; the last clear also keeps it from reaching later
  // tests.
  snes_netplay_request_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 1);
  snes_netplay_clear_return_to_lobby();
  EXPECT_EQ(snes_netplay_return_to_lobby_requested(), 0);
}
