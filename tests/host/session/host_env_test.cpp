/*
 * Tests that a switch is looked up under VARLUNE_ first and then under the game's own prefix, with
 * a null prefix leaving only the first.
 */
#include "host/session/host_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/game_host.h"

namespace {

TEST(HostEnv, SwitchesUnderBothPrefixes) {
  SnesGameHost game{};
  game.env_prefix = "GORV";
  g_game = &game;
  unsetenv("VARLUNE_KEYMAP_DUMP");
  setenv("GORV_KEYMAP_DUMP", "2", 1);
  EXPECT_STREQ(HostGetenv("KEYMAP_DUMP"), "2");
  setenv("VARLUNE_KEYMAP_DUMP", "", 1);
  EXPECT_STREQ(HostGetenv("KEYMAP_DUMP"), "2") << "an empty value falls through";
  setenv("VARLUNE_KEYMAP_DUMP", "1", 1);
  EXPECT_STREQ(HostGetenv("KEYMAP_DUMP"), "1");
  game.env_prefix = nullptr;
  unsetenv("VARLUNE_KEYMAP_DUMP");
  EXPECT_EQ(HostGetenv("KEYMAP_DUMP"), nullptr);
  EXPECT_EQ(HostGetenv(std::string(100, 'X').c_str()), nullptr) << "names beyond 96 bytes";
  // The game record is a local, so the global pointer is cleared before it goes away.
  g_game = nullptr;
}

}  // namespace
