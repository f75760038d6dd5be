// The configuration keys of the hosts whose config.ini the launcher itself
// reads at start and writes back after a run ("SUPER NINTENDO" and "NINTENDO
// WII"): one table maps every key to a field of the settings record with its
// type, range and the host capability that shows it. Loading fills the record
// over what the host seeded; saving writes only the keys the run changed,
// keeping every other line. Unreadable files, malformed lines and values out
// of range are ignored silently. Other hosts: both do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_records.h"

enum LauncherSettingType : int32_t {
  kLauncherSettingInteger = 0,
  kLauncherSettingBoolean = 1,
  kLauncherSettingText = 2,
  kLauncherSettingOutputMethod = 3,
  kLauncherSettingVsync = 4,
  kLauncherSettingDisplayAspect = 5,
  kLauncherSettingViewMode = 6,
  kLauncherSettingInternalResolution = 7,
};

// Which host capability shows a key.
enum LauncherSettingOffer : int32_t {
  kLauncherOfferAlways,
  kLauncherOfferWiiOnly,
  kLauncherOfferBindings,
  kLauncherOfferHostShortcuts,
  kLauncherOfferShader,
  kLauncherOfferDisplayAspect,
  kLauncherOfferViewMode,
  kLauncherOfferInternalResolution,
  kLauncherOfferFrameBlend,
  kLauncherOfferVsync,
  kLauncherOfferRenderer,
  kLauncherOfferMsu1,
  kLauncherOfferRunAhead,
  kLauncherOfferRewind,
};

struct LauncherSettingDef {
  const char* section;
  const char* key;
  size_t field;  // offset into OstrelLauncherCSettings
  int32_t size;  // 4 for numbers, the buffer length for texts
  LauncherSettingOffer offered;
  LauncherSettingType type;
  int32_t min, max;
};

constexpr size_t kLauncherSettingCount = 450;
// The table, in file order of the sections it lists.
const LauncherSettingDef* launcher_settings_table();

bool launcher_settings_supported(const OstrelLauncherCHost* host);
bool launcher_settings_offered(const LauncherSettingDef* row, const OstrelLauncherCHost* host);
// Fills settings from the host's config path ("config.ini" when it has none).
void launcher_settings_load(OstrelLauncherCSettings* settings, const OstrelLauncherCHost* host);
// Writes the keys whose values differ between before and after.
void launcher_settings_save(const OstrelLauncherCSettings* after, const OstrelLauncherCSettings* before,
                            const OstrelLauncherCHost* host);
