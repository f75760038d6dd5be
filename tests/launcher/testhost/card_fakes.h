// The test host's memory cards and paks: "--cards fake" hands over the
// in-memory card service with two cards in the launcher's slots (Memory
// Card 1 with two saves, Memory Card 2 empty); "--cartlib fake" a cartridge
// library of two Game Boy cartridges; the "psx" and "n64" profiles get what
// their card and pak pages need.
#pragma once

struct OstrelLauncherCHost;
struct OstrelLauncherCSettings;

// The two card files' names as the fake service keeps them.
constexpr const char kFakeCard1[] = "cards/Memory Card 1.mcd";
constexpr const char kFakeCard2[] = "cards/Memory Card 2.mcd";

void card_fakes_install_cards(OstrelLauncherCHost* host, OstrelLauncherCSettings* settings);
void card_fakes_install_cartridge_library(OstrelLauncherCHost* host);
// For "n64" a Transfer Pak on its
// own panel; other profiles stay as given.
void card_fakes_profile(const char* profile, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings);
