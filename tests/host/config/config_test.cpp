#include "host/config/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/game_host.h"

namespace {

TEST(Config, FirstReadSetsTheDefaults) {
  testing::internal::CaptureStderr();
  ParseConfigFile(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[config.ini] not read yet (config.ini); defaults in force\n");
  const Config& c = g_config;
  EXPECT_EQ(c.audio_freq, 32040);
  EXPECT_EQ(c.audio_samples, 512);
  EXPECT_EQ(c.audio_channels, 2);
  EXPECT_EQ(c.enable_audio, 1);
  EXPECT_EQ(c.volume, 100);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.mode7_scale, 8u);
  EXPECT_EQ(c.coverage_capture, -1);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  EXPECT_EQ(c.enable_gamepad[1], 1);
  EXPECT_EQ(c.enable_gamepad[2], 0);
  EXPECT_EQ(c.source[0], 1);
  EXPECT_EQ(c.source[1], 0);
  EXPECT_EQ(c.deadzone[7], -1);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.window_scale, 0);
  EXPECT_EQ(ConfigPlayerDeadzone(0), 3277);

  // Later reads keep what is in force.
  g_config.volume = 40;
  testing::internal::CaptureStderr();
  ParseConfigFile("config.local.ini");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_config.volume, 40);
}

TEST(Config, PadSeatsAreClamped) {
  const int cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {9, 8}};
  for (const auto& c : cases) {
    ConfigSetPadSeats(c[0]);
    EXPECT_EQ(ConfigPadSeats(), c[1]) << c[0];
  }
}

TEST(Config, DefaultTextFollowsTheGame) {
  SnesGameHost game{};
  g_game = &game;
  std::string plain = DefaultConfigIni();
  EXPECT_NE(plain.find("NoSpriteLimits = 1\n\n[Sound]"), std::string::npos);
  EXPECT_NE(plain.find("AudioFreq = 32000\n"), std::string::npos);
  EXPECT_NE(plain.find("SaveStateMenu = F11\n"), std::string::npos);
  EXPECT_EQ(plain.find("Widescreen"), std::string::npos);

  game.widescreen = 1;
  game.alt_hotkeys = 1;
  std::string both = DefaultConfigIni();
  EXPECT_NE(both.find("NoSpriteLimits = 1\nWidescreen = 1\n\n[Sound]"), std::string::npos);
  const char kAlt[] =
      "SaveStateMenu = F7\nRewind = F8\nScreenshot = PrintScreen\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"
      "# Save to save-state slots 1 to 10.\nSave = Shift+F1,";
  EXPECT_NE(both.find(kAlt), std::string::npos) << both;
  EXPECT_EQ(both.find("F11\n# Rewind"), std::string::npos);
  // Nothing else changes: the plain text with the two edits gives the same.
  std::string expected = plain;
  expected.insert(expected.find("NoSpriteLimits = 1\n") + 19, "Widescreen = 1\n");
  size_t from = expected.find("SaveStateMenu = F11\n");
  size_t to = expected.find('\n', expected.find("\nLoad =", from) + 1) + 1;
  expected.replace(from, to - from,
                   "SaveStateMenu = F7\nRewind = F8\nScreenshot = PrintScreen\n"
                   "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n");
  EXPECT_EQ(both, expected);

  game.default_config_text = "[General]\nAutosave = 1\n";
  EXPECT_STREQ(DefaultConfigIni(), "[General]\nAutosave = 1\n");
  g_game = nullptr;
}

}  // namespace
