// The launcher model's start from the host's records, its views, its small
// accessors and the console profiles.
#include "launcher/model/launcher_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/game_image.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"

namespace {

// What the host's operations were asked, for the tests that hand them over.
struct Calls {
  int views_changed = 0;
  std::vector<int32_t> views_told;
  int sources_read = 0;
  int netplay_asked = 0;
};
// Global, since the host's operations are plain functions and have nowhere else to leave their
// notes. SetUp of the Model fixture resets it, so a count does not carry over from one of its
// tests to the next.
Calls s_calls;

void record_views_changed(int32_t entered) {
  ++s_calls.views_changed;
  s_calls.views_told.push_back(entered);
}

// Tests fill host_ and settings_, then call init(). There is one model per test and each init()
// rebuilds it in place, so references from earlier calls show the newest state and not the one
// they were taken from.
class Model : public testing::Test {
 protected:
  void SetUp() override { s_calls = Calls{}; }
  // Builds the model from the host and settings as they stand.
  LauncherModel& init(const char* image = nullptr) {
    launcher_model_init(model_.get(), &settings_, &host_, image);
    return *model_;
  }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
};

TEST_F(Model, AnAllZeroHostGivesTheSnesDefaults) {
  const LauncherModel& m = init();
  EXPECT_STREQ(m.host.game_name, "Unknown Game");
  EXPECT_STREQ(m.host.game_subtitle, "");
  EXPECT_STREQ(m.host.media_noun, "ROM");
  EXPECT_EQ(m.player_count, 2);
  EXPECT_EQ(m.profile, &kSystemProfileSnes);
  EXPECT_EQ(m.title_action_selected, -1);
  EXPECT_EQ(m.view, kLauncherViewDashboard);
  EXPECT_EQ(m.disc_selected, -1);
  EXPECT_FLOAT_EQ(m.progress, -1);
  // Index 4 is the A button and 11 is Select, in the SNES profile's button order. Keys have
  // default labels while pads start unbound.
  EXPECT_STREQ(m.key_labels[0][4], "X");
  EXPECT_STREQ(m.key_labels[0][11], "RShift");
  EXPECT_STREQ(m.pad_labels[0][0], "(unbound)");
  EXPECT_STREQ(m.key_labels[0][12], "") << "the SNES pad has 12 buttons";

  // No host record at all: the same.
  launcher_model_init(model_.get(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(model_->host.game_name, "Unknown Game");
  EXPECT_EQ(model_->player_count, 2);
  EXPECT_EQ(model_->profile, &kSystemProfileSnes);
}

TEST_F(Model, DiscListEndsAtTheFirstRowWithoutAPath) {
  // The third row has a path but stands behind the gap, so it is lost too and one disc remains.
  // The setting asks for disc 3, which is then out of reach, and the selection lands on index 0.
  const OstrelLauncherCDisc discs[] = {{0, "One", "/d/one.cue"}, {0, "Two", nullptr}, {0, "Three", "/d/three.cue"}};
  host_.discs = discs;
  host_.disc_count = 3;
  settings_.disc_number = 3;
  const LauncherModel& m = init();
  EXPECT_EQ(m.host.disc_count, 1);
  EXPECT_EQ(m.disc_selected, 0);

  // An empty path ends the list just as a null one does. Here that leaves no row, and the model
  // drops the pointer and the selection along with the count.
  const OstrelLauncherCDisc none[] = {{0, "One", ""}};
  host_.discs = none;
  host_.disc_count = 1;
  EXPECT_EQ(init().host.disc_count, 0) << "a list that ends at once is no list";
  EXPECT_EQ(model_->host.discs, nullptr);
  EXPECT_EQ(model_->disc_selected, -1);
}

int32_t nine_sources(void*) { return 9; }
int32_t one_source(void*) { return 1; }
// Fills the whole path without a terminator, to show that the model ends a source's text itself
// and does not rely on the host.
int32_t read_source(void*, int32_t index, OstrelLauncherCRomSource* row) {
  ++s_calls.sources_read;
  row->primary = 1;
  memset(row->path, 'p', sizeof(row->path));  // no NUL: the model ends it
  return 1;
}
int32_t set_source(void*, int32_t, const char*) { return 1; }

TEST_F(Model, RomSourcesCountOnlyFromOneToEight) {
  OstrelLauncherCRomSources sources{nullptr, nine_sources, read_source, set_source, nullptr};
  host_.rom_sources = &sources;
  EXPECT_EQ(launcher_model_rom_source_count(&init()), 0) << "nine is none, not eight";
  // The count is judged before a row is read, so a table that claims too many is not asked for
  // one.
  EXPECT_EQ(s_calls.sources_read, 0);

  sources.count = one_source;
  const LauncherModel& m = init();
  EXPECT_EQ(launcher_model_rom_source_count(&m), 1);
  EXPECT_EQ(s_calls.sources_read, 2) << "read for the initial image, then by its adoption";
  EXPECT_EQ(strlen(m.image_path), kLauncherPathSize - 1) << "the primary source's path, cut at its last byte";
  EXPECT_EQ(m.save_import_source, 0);

  sources.set = nullptr;
  EXPECT_EQ(launcher_model_rom_source_count(&init()), 0) << "a table without set is no table";
}

// Each row changes one setting and the host offer that governs it.
struct StartCase {
  const char* name;
  std::function<void(OstrelLauncherCHost&, OstrelLauncherCSettings&)> given;
  std::function<void(const LauncherModel&)> check;
};

// Two kinds of repair appear: a value that is not among the choices goes to a default, such as
// interval 30 to 15, and one outside a range goes to its nearer end, such as run-ahead 9 to 4.
TEST_F(Model, StartBringsSettingsIntoRange) {
  const StartCase cases[] = {
      {"rewind interval and depth",
       [](auto&, auto& s) {
         s.rewind_interval = 30;
         s.rewind_depth = 70;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rewind_interval, 15);
         EXPECT_EQ(m.settings.rewind_depth, 50);
       }},
      {"window width",
       [](auto& h, auto& s) {
         h.window_size_offered = 1;
         // A width outside the choices becomes 960. The next case has the same width without the
         // offer, and there the setting is left as it is.
         s.window_width = 1366;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.window_width, 960); }},
      {"window width not offered",
       [](auto&, auto& s) { s.window_width = 1366; },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.window_width, 1366); }},
      {"refresh 60 leaves only the display's rate",
       [](auto& h, auto& s) {
         h.frame_interp_offered = 1;
         h.display_refresh_hz = 60;
         s.interp_fps = 90;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.interp_rate_count, 1);
         EXPECT_EQ(m.settings.interp_fps, 0);
       }},
      {"refresh 144 allows 0, 90, 120 and 144",
       [](auto& h, auto& s) {
         h.frame_interp_offered = 1;
         h.display_refresh_hz = 144;
         s.interp_fps = 144;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.interp_rate_count, 4);
         EXPECT_EQ(m.settings.interp_fps, 144);
       }},
      {"refresh 144 refuses 165",
       [](auto& h, auto& s) {
         h.frame_interp_offered = 1;
         h.display_refresh_hz = 144;
         s.interp_fps = 165;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.interp_fps, 0); }},
      {"deadzone 37 in steps",
       [](auto& h, auto& s) {
         h.deadzone_steps = 1;
         // Index 1 does not keep a value of its own: its 90 is neither rounded nor capped at 50
         // but replaced by the 35 that 37 became at index 0.
         s.deadzone_pct[0] = 37;
         s.deadzone_pct[1] = 90;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.deadzone_pct[0], 35);
         EXPECT_EQ(m.settings.deadzone_pct[1], 35);
       }},
      {"deadzone 75 in steps",
       [](auto& h, auto& s) {
         h.deadzone_steps = 1;
         s.deadzone_pct[0] = 75;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.deadzone_pct[0], 50);
         EXPECT_EQ(m.settings.deadzone_pct[1], 50);
       }},
      {"ROM patch on without a path",
       [](auto& h, auto& s) {
         h.rom_patch_offered = 1;
         s.rom_patch_enabled = 1;
         strcpy(s.rom_patch_output, "/old/output.sfc");
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rom_patch_enabled, 0);
         EXPECT_STREQ(m.settings.rom_patch_output, "");
       }},
      {"ROM patch not offered",
       [](auto&, auto& s) {
         s.rom_patch_enabled = 1;
         strcpy(s.rom_patch_path, "/p.ips");
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.rom_patch_enabled, 0);
         EXPECT_STREQ(m.settings.rom_patch_path, "");
       }},
      {"run-ahead",
       [](auto& h, auto& s) {
         h.run_ahead_offered = 1;
         s.run_ahead = 9;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.run_ahead, 4); }},
      {"vsync 4 without VRR",
       [](auto& h, auto& s) {
         h.vsync_offered = 1;
         // Value 4 is allowed only with VRR; otherwise it falls back to 1. The next case differs
         // in that one offer.
         s.vsync = 4;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.vsync, 1); }},
      {"vsync 4 with VRR",
       [](auto& h, auto& s) {
         h.vsync_offered = 1;
         h.vrr_offered = 1;
         s.vsync = 4;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.vsync, 4); }},
      {"first mouse use",
       [](auto& h, auto&) { h.mouse_source_offered = 1; },
       [](const LauncherModel& m) {
         // A zeroed mouse block counts as never set up, so the whole set of defaults is written in
         // one go, with -1 for the button that stays unbound.
         EXPECT_FLOAT_EQ(m.settings.mouse_sensitivity, 0.06f);
         EXPECT_EQ(m.settings.source[0], 1);
         EXPECT_EQ(m.settings.mouse_source, 1);
         EXPECT_EQ(m.settings.mouse_invert_x, 0);
         EXPECT_EQ(m.settings.mouse_invert_y, 1);
         EXPECT_EQ(m.settings.mouse_button_bind[0], 0);
         EXPECT_EQ(m.settings.mouse_button_bind[1], 2);
         EXPECT_EQ(m.settings.mouse_button_bind[2], -1);
       }},
      {"memory-card switches",
       [](auto&, auto& s) {
         // Zero means not set yet and becomes on, so a negative number is needed to say off: -3
         // gives 0 and 0 gives 1.
         s.memcard_enabled[0] = -3;
         s.memcard_enabled[1] = 0;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.settings.memcard_enabled[0], 0);
         EXPECT_EQ(m.settings.memcard_enabled[1], 1);
       }},
      {"player-count override",
       [](auto& h, auto&) {
         h.player_count = 1;
         h.player_count_override = 12;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.player_count, 8); }},
      {"netplay launch block",
       [](auto&, auto& s) { memset(s.netplay_launch, 0x5A, sizeof(s.netplay_launch)); },
       [](const LauncherModel& m) {
         EXPECT_FALSE(launcher_settings_netplay_match(m.settings));
         // A block left from an earlier match must not start another one, so each of its bytes is
         // zeroed.
         for (uint8_t byte : m.settings.netplay_launch) ASSERT_EQ(byte, 0);
       }},
      {"record replay in game",
       [](auto& h, auto& s) {
         h.record_replay_offered = 1;
         h.in_game = 1;
         s.record_replay = 1;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.record_replay, 0); }},
      {"aspect by mask",
       [](auto& h, auto& s) {
         h.aspect_mask = 1u << 1;  // 16:9 only
         s.aspect = 2;
       },
       [](const LauncherModel& m) { EXPECT_EQ(m.settings.aspect, 1); }},
      {"fast-forward speed",
       [](auto& h, auto& s) {
         // The limits are repaired as well: the minimum 0 rises to 2, the maximum 1 is lifted to
         // that minimum, and the speed -5 has to fit into the range 2 to 2.
         h.fast_forward_min = 0;
         h.fast_forward_max = 1;
         s.fast_forward_speed = -5;
       },
       [](const LauncherModel& m) {
         EXPECT_EQ(m.host.fast_forward_min, 2);
         EXPECT_EQ(m.host.fast_forward_max, 2);
         EXPECT_EQ(m.settings.fast_forward_speed, 2);
       }},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    host_ = OstrelLauncherCHost{};
    settings_ = OstrelLauncherCSettings{};
    c.given(host_, settings_);
    c.check(init());
  }
}

TEST_F(Model, AnImageTheHostPreparesWaitsInTheQueue) {
  host_.prepares_images = 1;
  host_.image_locked = 1;  // no rom.cfg of other runs stands in for the paths given
  const LauncherModel& m = init("/roms/a.sfc");
  EXPECT_TRUE(lm_pending_image(&m));
  EXPECT_STREQ(m.pending_image_path, "/roms/a.sfc");
  EXPECT_FALSE(m.image_adopted);

  // Still said once the start has finished.
  const std::string too_long = "/" + std::string(1100, 'r') + ".sfc";
  // The path has 1 + 1100 + 4 = 1105 characters. It is refused as a whole and not cut, because a
  // shortened path would name another file; the message must survive the rest of the start.
  const LauncherModel& refused = init(too_long.c_str());
  EXPECT_FALSE(lm_pending_image(&refused));
  EXPECT_FALSE(refused.image_adopted);
  EXPECT_STREQ(refused.error_text, "The game image path is too long.");
}

TEST_F(Model, TitleActionDefaultsFillUnsetKeys) {
  const int32_t keys[] = {40, 41};
  host_.title_action_count = 2;
  host_.title_action_default_keys = keys;
  // Counted from 1: the value 2 selects index 1.
  host_.default_title_action = 2;
  // A key already set is kept, yet the host's 41 is still recorded as this action's default.
  settings_.title_action_key[1] = 7;
  settings_.title_action_pad[3] = 1003;
  const LauncherModel& m = init();
  EXPECT_EQ(m.settings.title_action_key[0], 40);
  EXPECT_EQ(m.settings.title_action_key[1], 7);
  EXPECT_EQ(m.title_action_default_key[1], 41);
  EXPECT_EQ(m.title_action_default_pad[3], 1003) << "without host pads the settings' pads are the defaults";
  EXPECT_EQ(m.title_action_selected, 1);
}

// Every count of the host record at one value, each list exactly that long
// when it is given at all.
struct HostLists {
  // n is the true length of the lists. It is 0 for -1 and for INT_MAX, which no list could match,
  // so those counts arrive without any list behind them.
  explicit HostLists(int32_t count) : n(count > 0 && count < 100 ? size_t(count) : 0) {
    labels.assign(n, "label");
    values.assign(n, 7);
    filters.assign(n, 7u);
    keys.assign(n, 9);
    for (size_t i = 0; i < n; ++i) discs.push_back({0, "Disc", "/d/disc.cue"});
  }
  // `given` false hands every list over as null, its count kept.
  void fill(OstrelLauncherCHost& h, int32_t count, bool given) const {
    // Null also when n is 0, as data() of an empty vector need not be null. The pointers lead into
    // this object, which must outlive the use of the host record.
    const char* const* l = given && n ? labels.data() : nullptr;
    h.player_count = count;
    h.default_port_type = count;
    h.language_labels = l, h.language_count = count;
    h.aspect_labels = l, h.aspect_count = count;
    h.audio_device_labels = l, h.audio_device_count = count;
    h.renderer_labels = l, h.renderer_ids = l, h.renderer_count = count;
    h.pak_port_count = count;
    h.display_layout_labels = l, h.display_layout_count = count;
    h.title_action_labels = l, h.title_action_count = count;
    h.title_action_default_keys = given && n ? keys.data() : nullptr;
    h.title_action_default_pads = given && n ? keys.data() : nullptr;
    h.discs = given && n ? discs.data() : nullptr, h.disc_count = count;
    h.netplay_view_labels = l, h.netplay_view_count = count;
    h.image_patterns = l, h.image_pattern_count = count;
    h.bios_patterns = l, h.bios_pattern_count = count;
    h.internal_resolution_labels = l, h.internal_resolution_count = count;
    h.internal_resolution_values = given && n ? values.data() : nullptr;
    h.texture_filter_labels = l, h.texture_filter_count = count;
    h.texture_filter_values = given && n ? filters.data() : nullptr;
    h.rom_catalog_count = count;
    h.msu1_pack_count = count;
    h.extra_buttons = l, h.extra_button_count = count;
    h.dlc_patterns = l, h.dlc_pattern_count = count;
    h.system_keys_labels = l, h.system_keys_paths = l, h.system_keys_count = count;
    h.peripheral_count = count;
    h.default_title_action = count;
  }
  size_t n;
  std::vector<const char*> labels;
  std::vector<int32_t> values, keys;
  std::vector<uint32_t> filters;
  std::vector<OstrelLauncherCDisc> discs;
};

// A table with no callbacks at all: netplay counts as present, while the engine gives no answer to
// anything the model might ask.
const OstrelLauncherCNetplayCallbacks kQuietNetplay{};

TEST_F(Model, HostCountsOutOfRangeAreDroppedOrClamped) {
  // One count below the range, one just above the limit of 8 that players and discs have, and the
  // largest possible, where arithmetic on the count could overflow.
  for (const int32_t count : {-1, 9, INT_MAX}) {
    for (const bool given : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (given ? " with lists" : " with null lists"));
      const HostLists lists(count);
      host_ = OstrelLauncherCHost{};
      lists.fill(host_, count, given);
      host_.system_name = "SUPER NINTENDO";
      host_.netplay_offered = 1;
      host_.netplay = &kQuietNetplay;
      for (int32_t OstrelLauncherCHost::*flag :
           {&OstrelLauncherCHost::internal_resolution_offered, &OstrelLauncherCHost::texture_filter_offered,
            &OstrelLauncherCHost::settings_bindings})
        host_.*flag = 1;
      settings_ = OstrelLauncherCSettings{};
      // The values in the lists are 7 throughout and the language list has nine labels, so none of
      // these three settings fits: 5 becomes 7 and 20 becomes index 8. With the lists dropped, the
      // resolution 5 and the language 20 stay, while the texture filter goes to 1.
      settings_.internal_resolution = 5;
      settings_.texture_filter = 5;
      settings_.language = 20;
      const LauncherModel& m = init();
      const OstrelLauncherCHost& h = m.host;
      // A list that needs its rows survives only in the run with a count of 9 and the lists given.
      const bool kept = given && count == 9;
      EXPECT_EQ(m.player_count, count == -1 ? 1 : 8);
      EXPECT_EQ(h.default_port_type, count == -1 ? 0 : 2);
      EXPECT_EQ(h.language_count, kept ? 9 : 0);
      EXPECT_EQ(m.settings.language, kept ? 8 : 20);
      EXPECT_EQ(h.renderer_count, kept ? 9 : 0);
      EXPECT_EQ(h.pak_port_count, count == -1 ? 0 : 4);
      // Title actions need no labels, so 9 holds with null lists as well, and INT_MAX is capped at
      // 16.
      EXPECT_EQ(h.title_action_count, count == -1 ? 0 : count == 9 ? 9 : 16);
      // default_title_action is given the same number as the count and starts at 1: 9 is the last
      // of nine, while -1 and INT_MAX match no action.
      EXPECT_EQ(m.title_action_selected, count == 9 ? 8 : -1);
      EXPECT_EQ(h.disc_count, kept ? 8 : 0);
      EXPECT_EQ(h.netplay_view_count, kept ? 9 : 0);
      EXPECT_EQ(h.internal_resolution_count, kept ? 9 : 0);
      EXPECT_EQ(m.settings.internal_resolution, kept ? 7 : 5);
      EXPECT_EQ(h.texture_filter_count, kept ? 9 : 0);
      EXPECT_EQ(m.settings.texture_filter, kept ? 7 : 1);
      EXPECT_EQ(h.rom_catalog_count, 0) << "no catalog without rows";
      EXPECT_EQ(h.msu1_pack_count, 0);
      EXPECT_EQ(h.peripheral_count, 0);
      EXPECT_EQ(m.extra_button_count, kept ? 9 : 0) << "12 SNES buttons leave room for 12 more";
      EXPECT_EQ(h.system_keys_count, kept ? 9 : 0);
    }
  }

  // The largest count over lists as long as the model ever reads them.
  const std::vector<OstrelLauncherCDisc> discs(8, OstrelLauncherCDisc{0, "Disc", "/d/disc.cue"});
  // These vectors are exactly as long as the model's own limits of 8 and 16. A loop that trusted
  // the count and went one step further would read past their end.
  const std::vector<int32_t> keys(16, 9);
  const std::vector<const char*> views(16, "view");
  host_ = OstrelLauncherCHost{};
  host_.discs = discs.data(), host_.disc_count = INT_MAX;
  host_.title_action_default_keys = keys.data(), host_.title_action_default_pads = keys.data();
  host_.title_action_count = INT_MAX;
  host_.netplay_offered = 1, host_.netplay = &kQuietNetplay;
  host_.netplay_view_labels = views.data(), host_.netplay_view_count = INT_MAX;
  settings_ = OstrelLauncherCSettings{};
  const LauncherModel& m = init();
  EXPECT_EQ(m.host.disc_count, 8);
  EXPECT_EQ(m.host.title_action_count, 16);
  EXPECT_EQ(m.settings.title_action_key[15], 9);
  EXPECT_EQ(m.host.netplay_view_count, 16);
}

// The settings record filled with one extreme: every int32 at `word`, every
// float at `real`, every text without a NUL.
OstrelLauncherCSettings extreme_settings(int32_t word, float real) {
  // The order matters: the word fill covers the whole record, texts and floats included, and these
  // are overwritten afterwards. It steps by four bytes and so needs a record size that is a
  // multiple of four.
  OstrelLauncherCSettings s;
  auto* bytes = reinterpret_cast<unsigned char*>(&s);
  for (size_t at = 0; at < sizeof(s); at += sizeof(word)) memcpy(bytes + at, &word, sizeof(word));
  s.mouse_sensitivity = real;
  s.gyro_sensitivity = real;
// sizeof takes in the whole field, so arrays of texts such as pad_guid lose the terminator of each
// row at once.
#define TEXT(field) memset(&s.field, 'A', sizeof(s.field))
  TEXT(msu1_dir), TEXT(bios_path), TEXT(memcard_path), TEXT(audio_device), TEXT(pak_rom_path);
  TEXT(pak_save_path), TEXT(hd_pack_dir), TEXT(netplay_name), TEXT(pad_guid), TEXT(solar_zip);
  TEXT(solar_country), TEXT(identity_name), TEXT(shader_path), TEXT(rom_patch_path), TEXT(rom_patch_output);
  TEXT(rom_patch_status), TEXT(rom_patch_crc), TEXT(renderer_id), TEXT(pad_identity), TEXT(pad_name);
  TEXT(msu1_pack);
#undef TEXT
  return s;
}

TEST_F(Model, ExtremeSettingsComeIntoRange) {
  const char* languages[] = {"English", "Deutsch", "Francais"};
  const char* aspects[] = {"4:3", "16:9"};
  const OstrelLauncherCDisc discs[] = {{0, "1", "/d/1.cue"}, {0, "2", "/d/2.cue"}};
  // NaN is worth a row of its own because ordering comparisons with it are false, so a clamp made
  // of two of them would let it through.
  const struct {
    int32_t word;
    float real;
  } extremes[] = {{INT_MIN, std::numeric_limits<float>::quiet_NaN()},
                  {INT_MAX, std::numeric_limits<float>::infinity()},
                  {INT_MIN, -std::numeric_limits<float>::infinity()}};
  for (const auto& e : extremes) {
    SCOPED_TRACE(std::to_string(e.word) + " " + std::to_string(e.real));
    host_ = OstrelLauncherCHost{};
    host_.system_name = "SEGA VAVAZIR";  // the profile that offers widescreen cells
    // An offer can decide whether a setting is repaired at all, as the window width cases above
    // show, so these are switched on before the extremes are tried.
    for (int32_t OstrelLauncherCHost::*flag :
         {&OstrelLauncherCHost::window_size_offered, &OstrelLauncherCHost::internal_resolution_offered,
          &OstrelLauncherCHost::screen_kind_offered, &OstrelLauncherCHost::texture_filter_offered,
          &OstrelLauncherCHost::fmv_filter_offered, &OstrelLauncherCHost::frame_interp_offered,
          &OstrelLauncherCHost::vsync_offered, &OstrelLauncherCHost::deadzone_steps,
          &OstrelLauncherCHost::mouse_source_offered, &OstrelLauncherCHost::gyro_offered,
          &OstrelLauncherCHost::run_ahead_offered, &OstrelLauncherCHost::frame_blend_offered,
          &OstrelLauncherCHost::sharp_filter_offered, &OstrelLauncherCHost::rom_patch_offered,
          &OstrelLauncherCHost::record_replay_offered, &OstrelLauncherCHost::adaptive_view_offered})
      host_.*flag = 1;
    host_.language_labels = languages, host_.language_count = 3;
    host_.aspect_labels = aspects, host_.aspect_count = 2;
    host_.discs = discs, host_.disc_count = 2;
    host_.fast_forward_min = 2, host_.fast_forward_max = 8;
    settings_ = extreme_settings(e.word, e.real);
    const LauncherModel& m = init();
    const OstrelLauncherCSettings& s = m.settings;
    // The same for both extremes: choices fall back to a default. Where the expectation depends on
    // e.word, the setting has a range and ends at its lower or upper bound.
    EXPECT_EQ(s.rewind_depth, 50);
    EXPECT_EQ(s.rewind_interval, 15);
    EXPECT_EQ(s.window_width, 960);
    EXPECT_EQ(s.supersampling, e.word < 0 ? 1 : 4);
    EXPECT_EQ(s.screen_kind, e.word < 0 ? 0 : 3);
    EXPECT_EQ(s.texture_filter, 1);
    EXPECT_EQ(s.fmv_filter, 4);
    EXPECT_EQ(s.interp_fps, 0);
    EXPECT_EQ(s.vsync, 1);
    EXPECT_EQ(s.language, e.word < 0 ? 0 : 2);
    EXPECT_EQ(s.aspect, e.word < 0 ? 0 : 1);
    EXPECT_EQ(s.display_layout, 0);
    EXPECT_EQ(s.deadzone_pct[0], e.word < 0 ? 0 : 50);
    EXPECT_EQ(s.deadzone_pct[1], s.deadzone_pct[0]);
    EXPECT_EQ(s.run_ahead, e.word < 0 ? 0 : 4);
    EXPECT_EQ(s.frame_blend, 1);
    EXPECT_EQ(s.fast_forward_speed, e.word < 0 ? 2 : 8);
    EXPECT_EQ(s.ws_cells, e.word < 0 ? 1 : 16);
    EXPECT_EQ(s.memcard_enabled[0], e.word < 0 ? 0 : 1);
    EXPECT_EQ(s.netplay_view, 0);
    EXPECT_EQ(s.record_replay, e.word < 0 ? 0 : 1);
    EXPECT_EQ(m.disc_selected, e.word < 0 ? 0 : 1);
    EXPECT_EQ(s.rom_patch_enabled, 1) << "on, and its path is there";
    // Positive infinity stops at the upper bound. NaN and negative infinity go to the default
    // 0.06, the one used for a first mouse use, and e.real > 0 is false for both of them.
    EXPECT_FLOAT_EQ(s.mouse_sensitivity, e.real > 0 ? 0.5f : 0.06f);
    EXPECT_FLOAT_EQ(s.gyro_sensitivity, e.real > 0 ? 4.0f : 1.0f);
    EXPECT_EQ(reinterpret_cast<const char*>(&s)[sizeof(s) - 1], 0);
    EXPECT_EQ(strlen(s.msu1_dir), sizeof(s.msu1_dir) - 1);
    EXPECT_EQ(strlen(s.pad_guid[7]), sizeof(s.pad_guid[7]) - 1);
    EXPECT_EQ(strlen(s.rom_patch_path), sizeof(s.rom_patch_path) - 1);
    EXPECT_EQ(strlen(s.netplay_name), sizeof(s.netplay_name) - 1);
  }
}

TEST(Profiles, SystemNamesPickTheirConsole) {
  struct Case {
    const char* system;
    int32_t renderer_offered;
    const LauncherSystemProfile* profile;
  } const cases[] = {
      {"SUPER NINTENDO", 0, &kSystemProfileSnes},
      {"super nintendo", 0, &kSystemProfileSnes},
      {"Super Nintendo", 1, &kSystemProfileSnes},
      {"Famicom", 0, &kSystemProfileNes},
      {"sega saturn", 0, &kSystemProfileSaturn},
      {"ogxbox", 0, &kSystemProfileXbox},
      {"Virtual Boy", 0, &kSystemProfile_vb},
      {"SUPER NINTENDO ", 0, &kSystemProfileSnes},  // unknown, nothing desktop-like offered
      {"Unknown Console", 1, &kSystemProfilePsx},
      {"Unknown Console", 0, &kSystemProfileSnes},
      {nullptr, 1, &kSystemProfilePsx},
      {nullptr, 0, &kSystemProfileSnes},
  };
  // A known name decides alone, whatever its letter case or the renderer offer. For an unknown or
  // null name, renderer_offered picks between the PSX profile and the SNES one; a trailing space
  // is enough to make a name unknown.
  for (const Case& c : cases) {
    OstrelLauncherCHost host{};
    host.system_name = c.system;
    host.renderer_offered = c.renderer_offered;
    EXPECT_EQ(launcher_system_profile_choose(&host), c.profile) << (c.system ? c.system : "(null)");
  }
  EXPECT_EQ(launcher_system_profile_choose(nullptr), &kSystemProfileSnes);
  // The result 0 means not equal. The two texts differ in case alone, but only the plain t and T
  // are folded; the accented letters differ in their second byte. Two nulls are not equal either.
  EXPECT_EQ(lps_streq_ci("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9"), 0) << "only A-Z fold";
  EXPECT_EQ(lps_streq_ci(nullptr, nullptr), 0);
}

TEST(Profiles, SegaCdIsBuiltOnceFromTheVavazirProfile) {
  OstrelLauncherCHost host{};
  host.system_name = "SEGA CD";
  auto first = std::make_unique<LauncherModel>();
  auto second = std::make_unique<LauncherModel>();
  launcher_model_init(first.get(), nullptr, &host, nullptr);
  // Spelled in another case, the name must still give the second model the same profile by
  // address, so the row is built once and shared by both.
  host.system_name = "sega cd";
  launcher_model_init(second.get(), nullptr, &host, nullptr);
  ASSERT_EQ(first->profile, second->profile);
  const LauncherSystemProfile& cd = *first->profile;
  // A changed copy of the Vavazir row: the name and the disc rules are its own, while the button
  // count comes over unchanged.
  EXPECT_STREQ(cd.name, "SEGA CD");
  EXPECT_STREQ(cd.id, "vavazir");
  EXPECT_STREQ(cd.media_noun, "Disc");
  EXPECT_EQ(cd.verifies_discs, 1);
  EXPECT_EQ(cd.region_verdict, 1);
  EXPECT_STREQ(cd.settings_panels[0], "system");
  EXPECT_EQ(cd.button_count, kSystemProfileVavazir.button_count);
  EXPECT_STREQ(kSystemProfileVavazir.name, "SEGA VAVAZIR") << "the source row stays as it was";
  EXPECT_EQ(kSystemProfileVavazir.verifies_discs, 0);
}

TEST(Profiles, TheSnesProfileIsThisGamesPad) {
  const LauncherSystemProfile& p = kSystemProfileSnes;
  ASSERT_EQ(p.button_count, 12);
  const char* labels[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(p.buttons[i].label, labels[i]);
    // Position, index and mapping order agree for this pad, so a button's place in the label list
    // is also its number.
    EXPECT_EQ(p.buttons[i].index, i);
    EXPECT_EQ(p.map_all_order[i], i);
  }
  EXPECT_EQ(p.hotkey_mask, 51199u);
  EXPECT_EQ(p.card_kind, kLauncherCardBattery);
  EXPECT_EQ(p.media_pattern_count, 4);
  EXPECT_STREQ(p.media_patterns[3], "*.swc");
  EXPECT_EQ(p.home_panels[2], nullptr);
}

TEST_F(Model, ViewsAndTheirNames) {
  EXPECT_STREQ(launcher_view_name(0), "Dashboard");
  EXPECT_STREQ(launcher_view_name(10), "Custom Content");
  EXPECT_STREQ(launcher_view_name(11), "?");
  EXPECT_STREQ(launcher_view_name(-1), "?");

  LauncherModel& m = init();
  // Named views are 0 to 10, and Custom Content also needs a table from the host. A refused view
  // leaves the dashboard in place.
  for (int32_t view : {11, -1, int32_t(kLauncherViewCustomContent)}) {
    launcher_model_set_view(&m, view);
    EXPECT_EQ(m.view, kLauncherViewDashboard) << view;
  }
  OstrelLauncherCCustomContent content{};
  content.entry_count = [](void*) { return 0; };
  content.entry_get = [](void*, int32_t, OstrelLauncherCCustomContentEntry*) { return 0; };
  host_.custom_content = &content;
  LauncherModel& with = init();
  launcher_model_set_view(&with, kLauncherViewCustomContent);
  EXPECT_EQ(with.view, kLauncherViewCustomContent);
  launcher_model_open_config(&with, 12);
  // The player index is capped at 7, the last of eight, though this model has two players.
  EXPECT_EQ(with.view, kLauncherViewController);
  EXPECT_EQ(with.configured_player, 7);
}

TEST_F(Model, NetplayViewsAreAnnouncedOnceAndWithdrawnAtTheDashboard) {
  host_.netplay_views_changed = record_views_changed;
  LauncherModel& off = init();
  launcher_model_set_view(&off, kLauncherViewNetplay);
  launcher_model_set_view(&off, kLauncherViewDashboard);
  EXPECT_EQ(s_calls.views_changed, 0) << "netplay not offered";

  host_.netplay_offered = 1;
  host_.netplay = &kQuietNetplay;
  LauncherModel& m = init();
  // Entering view 3 reports 1; 7, 8, 9 and 1 report nothing more, and the dashboard, 0, reports
  // the withdrawal. The second 0 changes nothing, and 9 reports 1 again. Moving on to view 1 thus
  // does not count as leaving netplay.
  for (int32_t view : {3, 7, 8, 9, 1, 0, 0, 9})
    launcher_model_set_view(&m, view);
  EXPECT_EQ(s_calls.views_told, (std::vector<int32_t>{1, 0, 1}));
}

// A netplay engine that answers every question the model asks at start.
OstrelLauncherCNetplayCallbacks talking_netplay() {
  OstrelLauncherCNetplayCallbacks net{};
  net.default_player_name = [](void*) { return "Ann"; };
  net.lobby_server = [](void*) { return "lobby.example:7000"; };
  // The sizes differ by lan, and the rollback answer by size, so the test can see which room the
  // model asked about.
  net.default_room_size = [](void*, int32_t lan) { return lan ? 3 : 6; };
  net.rollback_default = [](void*, int32_t size) { return size == 6 ? 1 : -1; };
  net.in_lobby = [](void*) {
    ++s_calls.netplay_asked;
    return 1;
  };
  net.input_delay = [](void*) { return 1; };
  net.rollback_enabled = [](void*) { return 0; };
  return net;
}

TEST_F(Model, NetplayStartTakesTheEnginesAnswers) {
  const OstrelLauncherCNetplayCallbacks net = talking_netplay();
  host_.netplay = &net;
  const LauncherModel& off = init();
  EXPECT_STREQ(off.settings.netplay_name, "") << "the table is not asked while netplay is off";
  EXPECT_STREQ(off.np_port, "7777");
  EXPECT_STREQ(off.np_direct_ip, "127.0.0.1");
  EXPECT_EQ(off.np_room_size, 2);
  EXPECT_EQ(off.np_selected_lobby, -1);

  // A pending launch with a lobby name describes a return from a game, which makes the start open
  // the netplay view, take that lobby's state and announce the view by itself.
  host_.netplay_offered = 1;
  host_.netplay_launch_pending = 1;
  host_.netplay_lobby_name = "192.168.1.4:7777";
  host_.netplay_views_changed = record_views_changed;
  LauncherModel& m = init();
  EXPECT_STREQ(m.settings.netplay_name, "Ann");
  EXPECT_STREQ(m.np_lobby_server_url, "lobby.example:7000");
  EXPECT_STREQ(m.np_lobby_name, "Ann's Lobby");
  EXPECT_STREQ(m.np_advertised_ip, "Detecting...");
  EXPECT_EQ(m.np_host_room_size, 6);
  EXPECT_EQ(m.np_rollback, 0) << "the live lobby's switch replaces the default";
  EXPECT_EQ(launcher_model_netplay_room_max_players(&m, 1), 3);
  EXPECT_EQ(m.view, kLauncherViewNetplay);
  EXPECT_EQ(s_calls.views_told, (std::vector<int32_t>{1}));
  EXPECT_TRUE(m.np_lan_lobby) << "back in the LAN lobby the game was started from";
  EXPECT_STREQ(m.np_lobby_endpoint, "192.168.1.4:7777");
  EXPECT_EQ(m.np_input_delay, 6) << "a delay below 2 is no delay to keep";
  EXPECT_TRUE(m.np_list_requested);

  host_.netplay_lobby_name = "";
  host_.netplay_launch_pending = 0;
  // in_lobby still answers 1, but with no launch pending and no lobby name the start does not take
  // the lobby's rollback switch, so the default stays.
  LauncherModel& fresh = init();
  EXPECT_EQ(fresh.np_rollback, 1) << "the default for a room of 6";
  EXPECT_EQ(fresh.view, kLauncherViewDashboard);
  EXPECT_FALSE(fresh.np_lan_lobby);

  // The view change asks the engine only with a cartridge library that follows the views.
  s_calls.netplay_asked = 0;
  // m and fresh are the same model, now in its third start, and no longer the one that came back
  // to a lobby.
  launcher_model_set_view(&m, kLauncherViewLobby);
  EXPECT_EQ(s_calls.netplay_asked, 0);
  EXPECT_FALSE(m.np_list_requested) << "leaving view 3";
  OstrelLauncherCCartridgeLibrary library{nullptr, [](void*, int32_t) {}};
  host_.cartridge_library = &library;
  OstrelLauncherCNetplayCallbacks gone = net;
  gone.in_lobby = [](void*) {
    ++s_calls.netplay_asked;
    return 0;
  };
  host_.netplay = &gone;
  // The counter still stands at 0 from above, so the single call expected below also shows that
  // this start does not ask about the lobby.
  LauncherModel& lib = init();
  lib.np_side_tab = kNetplaySideChat;
  lib.np_lobby_chat_shown_seq = 40;
  lib.np_lobby_chat_previous_seq = 41;
  launcher_model_set_view(&lib, kLauncherViewLobby);
  EXPECT_EQ(s_calls.netplay_asked, 1);
  EXPECT_EQ(lib.np_side_tab, kNetplaySideCartridges) << "out of the room: a new room starts on its cartridges";
  EXPECT_EQ(lib.np_lobby_chat_shown_seq, 0);
  EXPECT_EQ(lib.np_lobby_chat_previous_seq, 0);
}

TEST(ScrollIntoView, ScrollsByWhatIsOutOfView) {
  // The last argument is a margin. The item ends at 180, and with 8 more it needs 188 where the
  // view ends at 160, hence 28. Above the view the margin is taken off the top instead: 5 - 8 =
  // -3.
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(150, 180, 0, 160, 8), 28);
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(5, 20, 0, 160, 8), -3);
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(50, 60, 0, 160, 8), 0) << "in view";
  EXPECT_FLOAT_EQ(launcher_model_scroll_into_view(4, 300, 0, 160, 8), 0) << "taller than the view and starting in it";
}

TEST_F(Model, StartListIsKeptYetNotOfferedByAnyProfile) {
  std::vector<LauncherStartEntry> entries(60);
  for (LauncherStartEntry& e : entries) {
    e.kind = 1;
    e.slot = 3;
  }
  const LauncherStartSummary summary{1, 2, 3, 4};
  LauncherModel& m = init();
  launcher_model_set_start_entries(&m, entries.data(), int32_t(entries.size()), &summary);
  // Of 60 entries 48 are kept, the most the model holds. They stay in it, while the accessors
  // below answer as if the list were empty, because the profile does not offer it.
  EXPECT_EQ(m.start_count, 48);
  EXPECT_EQ(m.start_summary.replays_dropped, 4);
  EXPECT_FALSE(launcher_model_start_from_available(&m));
  EXPECT_EQ(launcher_model_start_count(&m), 0);
  EXPECT_EQ(launcher_model_start_entry(&m, 0), nullptr);
  EXPECT_EQ(launcher_model_select_start(&m, 0), -1);
  EXPECT_EQ(launcher_model_start_selected(&m), -1);
  // Both start with other values, since a refused handover must still overwrite them with -1 and
  // null and leave nothing stale to the caller.
  int32_t slot = 9;
  const char* path = "stale";
  EXPECT_EQ(launcher_model_start_handover(&m, &slot, &path), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(path, nullptr);
}

TEST_F(Model, RestoringDefaultsKeepsTheReplaySwitch) {
  OstrelLauncherCSettings defaults{};
  defaults.rewind_depth = 70;
  defaults.run_ahead = 9;
  defaults.volume = 80;
  host_.default_settings = &defaults;
  host_.record_replay_offered = 1;
  settings_.record_replay = 1;
  settings_.volume = 20;
  LauncherModel& m = init();
  ASSERT_TRUE(launcher_model_can_restore_defaults(&m));
  launcher_model_request_restore_defaults(&m);
  EXPECT_TRUE(m.restore_requested);
  // The request above marks the wish; this call does the work and clears the mark. The defaults
  // are brought into range too, 70 to 50 and 9 to 4, and the replay switch keeps its 1 although
  // the defaults hold 0.
  launcher_model_restore_defaults(&m);
  EXPECT_FALSE(m.restore_requested);
  EXPECT_EQ(m.settings.volume, 80);
  EXPECT_EQ(m.settings.record_replay, 1);
  EXPECT_EQ(m.settings.rewind_depth, 50);
  EXPECT_EQ(m.settings.run_ahead, 4) << "clamped whether or not run-ahead is offered";

  host_.default_settings = nullptr;
  // The volume is 20 again: restoring changed the model's copy of the settings and not settings_.
  LauncherModel& without = init();
  launcher_model_request_restore_defaults(&without);
  EXPECT_FALSE(without.restore_requested);
  launcher_model_restore_defaults(&without);
  EXPECT_EQ(without.settings.volume, 20);
}

TEST_F(Model, PakPorts) {
  struct Case {
    const char* system;
    int32_t players, host_paks, multitap;
    int32_t ports;
  } const cases[] = {
      {"SUPER NINTENDO", 2, 3, 0, 2},  // limited by the host without the profile's paks
      {"SUPER NINTENDO", 6, 0, 0, 0},
      {"NINTENDO 64", 4, 4, 0, 4},
      {"NINTENDO 64", 4, 0, 0, 0},  // the profile's paks need the host's ports
      {"NINTENDO 64", 1, 2, 0, 1},
      {"PLAYSTATION", 4, 4, 0, 2},  // no multitap: two ports
      {"PLAYSTATION", 4, 4, 1, 4},
  };
  for (const Case& c : cases) {
    host_ = OstrelLauncherCHost{};
    host_.system_name = c.system;
    host_.player_count = c.players;
    host_.pak_port_count = c.host_paks;
    settings_ = OstrelLauncherCSettings{};
    settings_.multitap = c.multitap;
    // The result is the smaller of player count and host ports, as in 1 and 2 giving 1. The
    // PlayStation profile adds a limit of two unless the multitap is on, and an N64 without host
    // ports gets none.
    EXPECT_EQ(launcher_model_pak_ports(&init()), c.ports) << c.system << " " << c.players << " players";
  }
}

TEST_F(Model, UserFolderFollowsTheConfigurationFile) {
  // The folder is the path up to and including its last slash; a bare file name stands for the
  // current directory, and no configuration path gives an empty text.
  host_.config_path = "/games/gorvash/config.ini";
  EXPECT_STREQ(launcher_model_user_dir(&init()), "/games/gorvash/");
  host_.config_path = "config.ini";
  char cwd[1024];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  EXPECT_EQ(std::string(launcher_model_user_dir(&init())), std::string(cwd) + "/");
  host_.config_path = nullptr;
  EXPECT_STREQ(launcher_model_user_dir(&init()), "");
  // The folder has 1 + 600 + 1 = 602 characters with its closing slash. The answer is empty, as a
  // cut path would name some other folder.
  const std::string deep = "/" + std::string(600, 'd') + "/config.ini";
  host_.config_path = deep.c_str();
  EXPECT_STREQ(launcher_model_user_dir(&init()), "") << "a folder past 511 characters";
}

TEST_F(Model, ReleaseFreesWhatTheModelOwns) {
  LauncherModel& m = init();
  // Both buffers come from the C allocator and pass to the model, which must give them back
  // itself; the test does not free them.
  m.review_items = static_cast<OstrelLauncherCCustomContentReviewItem*>(calloc(2, sizeof(*m.review_items)));
  m.review_count = 2;
  m.mod_prep_buffer = static_cast<char*>(malloc(64));
  m.mod_prep_size = 64;
  launcher_model_release(&m);
  EXPECT_EQ(m.review_items, nullptr);
  EXPECT_EQ(m.review_count, 0);
  EXPECT_EQ(m.mod_prep_buffer, nullptr);
  launcher_model_release(nullptr);
}

TEST(NullModel, AnswersItsNeutralValues) {
  // These four calls have no answer to check; that they return at all on a null model is what is
  // tested.
  launcher_model_init(nullptr, nullptr, nullptr, nullptr);
  launcher_model_commit(nullptr, nullptr);
  launcher_model_set_view(nullptr, 3);
  launcher_model_restore_defaults(nullptr);
  EXPECT_STREQ(launcher_model_rom_path(nullptr), "");
  EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
  EXPECT_STREQ(launcher_model_user_dir(nullptr), "");
  EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
  EXPECT_EQ(launcher_model_start_selected(nullptr), -1);
  EXPECT_EQ(launcher_model_select_start(nullptr, 0), -1);
  EXPECT_EQ(launcher_model_start_handover(nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(launcher_model_can_restore_defaults(nullptr));
  EXPECT_FALSE(launcher_model_launch_announced(nullptr));
}

}  // namespace
