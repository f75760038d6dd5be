// The records the desktop host and the launcher exchange. The host itself
// reads only the settings record's release callback and netplay-match flag.
#pragma once
#include <cstdint>

struct OstrelLauncherCSettings {
  void (*release)(int keep);
  uint8_t netplay_match;
};

struct OstrelLauncherCHost {
  int32_t in_game;
};
