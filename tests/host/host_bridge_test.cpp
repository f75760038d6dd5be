/*
 * Checks the layer between a game's descriptor, the host configuration and the launcher. The first
 * tests point g_game at a local descriptor and look at the decoded ROM identity and the catalog
 * built from it. The later ones use the Bridge fixture: parse() loads a config.ini into g_config,
 * seed() fills the launcher's settings and host data from it, the test changes settings as a
 * player would, and commit() carries them back to g_config and the file. Because g_game, g_config
 * and the renderer list are global, a descriptor has to be in place before seeding and be
 * withdrawn before it goes out of scope.
 */
#include "host/host_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config/config.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/input/pad_actions.h"
#include "mods/mod_provider.h"
#include "mods/settings_provider.h"
#include "support/rom_builder.h"
#include "rom/rom_identity.h"
#include "support/config_files.h"

namespace {

// 64 hex digits for 32 bytes, with lower case in the first half and upper case in the second, so
// both must decode and comparisons must ignore case.
const char kSha[] = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";

TEST(HostBridge, DecodesAWellFormedIdentityOnly) {
  SnesGameHost game{};
  game.rom_sha256 = kSha;
  game.rom_crc32 = "DEADbeef";
  // The global points at a local variable, so each test sets it back to null before it returns.
  g_game = &game;
  ASSERT_EQ(DecodeRomIdentity(), 1);
  EXPECT_EQ(g_rom_sha256[0], 0x00);
  EXPECT_EQ(g_rom_sha256[1], 0x11);
  EXPECT_EQ(g_rom_sha256[31], 0xFF);
  EXPECT_EQ(g_rom_crc32, 0xDEADBEEFu);
  // One digit too few, one too many, a character that is not hex, and nothing at all: the CRC must
  // be exactly eight hex digits.
  for (const char* crc : {"DEADBEE", "DEADBEEF0", "DEADBEEG", ""}) {
    game.rom_crc32 = crc;
    EXPECT_EQ(DecodeRomIdentity(), 0) << crc;
  }
  // The CRC is made valid again so that the digest alone can cause the failures below.
  game.rom_crc32 = "DEADBEEF";
  game.rom_sha256 = "0011";
  EXPECT_EQ(DecodeRomIdentity(), 0);
  game.rom_sha256 = nullptr;
  EXPECT_EQ(DecodeRomIdentity(), 0);
  g_game = nullptr;
}

TEST(HostBridge, CatalogGainsARowForTheExpectedDump) {
  const SnesRomRevision rows[] = {{"Gorvash (USA) Rev 1", "aa", nullptr, nullptr, "A later revision."}};
  SnesGameHost game{};
  game.display_name = "Gorvash";
  game.region = "USA";
  game.rom_sha256 = kSha;
  game.rom_crc32 = "01234567";
  game.rom_revisions = rows;
  game.rom_revision_count = 1;
  g_game = &game;
  HostBuildRomCatalog();
  // The game's own rows come first and the expected dump is appended, named from the display name
  // with the region in brackets.
  ASSERT_EQ(g_rom_catalog_count, 2);
  EXPECT_STREQ(g_rom_catalog[0].name, "Gorvash (USA) Rev 1");
  EXPECT_STREQ(g_rom_catalog[1].name, "Gorvash (USA)");
  EXPECT_STREQ(g_rom_catalog[1].sha256, kSha);
  EXPECT_STREQ(g_rom_catalog[1].crc32, "01234567");

  // Already listed (case aside): no extra row; no region: the name alone.
  const SnesRomRevision listed[] = {{"Known", "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"}};
  game.rom_revisions = listed;
  HostBuildRomCatalog();
  EXPECT_EQ(g_rom_catalog_count, 1);
  // The count still says 1, so a null list has to be taken as empty whatever the count is.
  game.rom_revisions = nullptr;
  game.region = nullptr;
  HostBuildRomCatalog();
  ASSERT_EQ(g_rom_catalog_count, 1);
  EXPECT_STREQ(g_rom_catalog[0].name, "Gorvash");
  // A malformed digest adds no row, and with no revisions either the catalog ends up empty.
  game.rom_sha256 = "short";
  HostBuildRomCatalog();
  EXPECT_EQ(g_rom_catalog_count, 0);
  g_game = nullptr;
}

}  // namespace

namespace {

using config_test::has;

// Fixed names make the renderer list the same on every machine. Three drivers give only Auto,
// OpenGL and Software, so opengles2 gets no label of its own.
const char* const kFakeDrivers[] = {"opengl", "opengles2", "software"};

// The configuration parsed from `text` and a descriptor of four players with
// the save-state menu on the pad, over the fake render drivers.
class Bridge : public config_test::Files {
 protected:
  // The base class runs first because path_ is built from its dir_. Tests may change game_ later,
  // since g_game points at it and the next seed() or commit() reads the change.
  void SetUp() override {
    Files::SetUp();
    game_.display_name = "Gorvash";
    game_.region = "USA";
    game_.players = 4;
    game_.state_menu_pad = 1;
    game_.rewind = 1;
    g_game = &game_;
    RendererEnumerateFrom(kFakeDrivers, 3);
    path_ = dir_ + "config.ini";
  }
  // The descriptor dies with the fixture and the fake drivers must not reach other tests, so both
  // globals are cleared before the files go.
  void TearDown() override {
    g_game = nullptr;
    RendererListReset();
    Files::TearDown();
  }
  // Goes through a real file, so values pass the same parser as a player's config.ini. Its
  // messages are captured and dropped to keep the test output short.
  void parse(const std::string& text) {
    write("config.ini", text);
    testing::internal::CaptureStderr();
    ParseConfigFile(path_.c_str());
    testing::internal::GetCapturedStderr();
  }
  // Seeds (as in game: no generate-and-rebuild host); what it printed.
  std::string seed() {
    testing::internal::CaptureStderr();
    LauncherSeed(&settings_, &host_, path_.c_str(), 1);
    return testing::internal::GetCapturedStderr();
  }
  void commit() {
    testing::internal::CaptureStderr();
    // Writes to the same path that was parsed, so a test can read the file back afterwards.
    LauncherCommit(&settings_, path_.c_str());
    testing::internal::GetCapturedStderr();
  }

  SnesGameHost game_{};
  OstrelLauncherCSettings settings_{};
  OstrelLauncherCHost host_{};
  std::string path_;
};

TEST_F(Bridge, SeedAndCommitCarryTheConfiguration) {
  // The launcher and the configuration use different units and codes, and the checks below follow
  // each value in both directions.
  parse("[Graphics]\nWindowScale = 0\nVSync = adaptive\nOutputMethod = SDL\n[Sound]\nEnableAudio = 0\nVolume = 100\n"
        "[Controller]\nDeadzoneP1 = 100\nDeadzoneP2 = 5\n");
  EXPECT_EQ(seed(), "");
  EXPECT_EQ(settings_.window_scale, 2) << "0 means the default";
  EXPECT_EQ(settings_.vsync, 3) << "adaptive";
  EXPECT_EQ(settings_.deadzone_pct[0], 100);
  EXPECT_EQ(settings_.deadzone_pct[1], 5);
  EXPECT_EQ(settings_.audio_enabled, 0);
  EXPECT_EQ(settings_.volume, 100);
  EXPECT_EQ(settings_.renderer, 0);
  EXPECT_STREQ(host_.system_name, "SUPER NINTENDO");
  EXPECT_STREQ(host_.game_subtitle, "(USA)");
  ASSERT_EQ(host_.renderer_count, 3);
  EXPECT_STREQ(host_.renderer_labels[0], "Auto");
  EXPECT_STREQ(host_.renderer_labels[1], "OpenGL");
  EXPECT_STREQ(host_.renderer_labels[2], "Software");
  EXPECT_EQ(host_.describe_rom, HostDescribeRom);

  commit();
  EXPECT_EQ(g_config.enable_audio, 0) << "the player's choice is kept";
  EXPECT_EQ(g_config.deadzone[0], 32767);
  // Percent is scaled to the stick's range of 32767 and cut to a whole number: 32767 * 5 / 100 is
  // 1638.35, stored as 1638.
  EXPECT_EQ(g_config.deadzone[1], 1638);
  // Adaptive is 3 for the launcher but 2 in the configuration.
  EXPECT_EQ(g_config.vsync, 2);
  // The mixer's full volume is 128, so 100 percent becomes 128.
  EXPECT_EQ(g_sdl_audio_mixer_volume, 128);
  // Reading the file shows that commit saves the choices to disk and does not only change
  // g_config.
  const std::string file = read("config.ini");
  EXPECT_TRUE(has(file, "EnableAudio = 0")) << file;
  EXPECT_TRUE(has(file, "Renderer = auto")) << file;

  struct Row {
    const char* why;
    int32_t vsync, volume;
    uint8_t config_vsync;
    int32_t mixer;
  };
  // The launcher's vsync codes 1, 2 and 4 become 1, 0 and 1. Volume is scaled by 128 / 100 and
  // cut: 1 gives 1.28, stored as 1, and 50 gives 64.
  const Row rows[] = {
      {"VRR goes back as on", 4, 1, 1, 1},
      {"off", 2, 50, 0, 64},
      {"a volume past 100 is 100", 1, 250, 1, 128},
  };
  for (const Row& row : rows) {
    settings_.vsync = row.vsync;
    settings_.volume = row.volume;
    commit();
    EXPECT_EQ(g_config.vsync, row.config_vsync) << row.why;
    EXPECT_EQ(g_sdl_audio_mixer_volume, row.mixer) << row.why;
  }
  settings_.audio_enabled = 1;
  commit();
  EXPECT_EQ(g_config.enable_audio, 1);
}

TEST_F(Bridge, OutOfRangeValuesReachTheLauncherInRange) {
  parse("[Graphics]\nOutputMethod = SDL\n");
  // Set directly in g_config, so that seeding has to bring these values into range whatever the
  // parser would have done with them.
  g_config.display_aspect = 7;
  g_config.deadzone[2] = 40000;
  g_config.volume = 250;
  // The field holds 31 characters and the terminator, so snprintf cuts the 40 letters, and the
  // message below shows 31.
  snprintf(g_config.renderer, sizeof(g_config.renderer), "%s", std::string(40, 'x').c_str());
  game_.launcher_aspect = 1;
  const std::string printed = seed();
  // With three aspects the valid indexes are 0 to 2, so 7 falls back to the first and is not cut
  // to the last.
  EXPECT_EQ(settings_.aspect, 0);
  // 40000 lies above the stick's 32767 and would come out as more than 100 percent without a
  // limit.
  EXPECT_EQ(settings_.deadzone_pct[2], 100);
  EXPECT_EQ(settings_.volume, 100);
  EXPECT_EQ(settings_.renderer, 0);
  EXPECT_EQ(printed, "[video] Renderer '" + std::string(31, 'x') + "' is not available in this build; using Auto\n");
  EXPECT_EQ(host_.aspect_count, 3);
  EXPECT_STREQ(host_.aspect_title, "Display aspect");
}

TEST_F(Bridge, RendererChoiceAndApply) {
  // The fake drivers include no direct3d11, so seeding falls back to entry 0, and the commit
  // replaces the unusable name with auto.
  parse("[Graphics]\nRenderer = direct3d11\nOutputMethod = OpenGL\nMode7Enabled = 0\n");
  EXPECT_EQ(seed(), "[video] Renderer 'direct3d11' is not available in this build; using Auto\n");
  EXPECT_EQ(settings_.renderer, 0);
  commit();
  EXPECT_STREQ(g_config.renderer, "auto");
  EXPECT_EQ(g_config.output_method, kConfigOutputSdl);

  struct Row {
    int32_t index;
    uint8_t mode7;
    const char* id;
    ConfigOutputMethod method;
  };
  // Auto chooses OpenGL when Mode 7 is on and SDL when it is off. Index 9 is past the end of the
  // list and acts as Auto.
  const Row rows[] = {{0, 1, "auto", kConfigOutputOpenGL}, {1, 0, "opengl", kConfigOutputOpenGL},
                      {2, 0, "software", kConfigOutputSdlSoftware}, {9, 0, "auto", kConfigOutputSdl}};
  for (const Row& row : rows) {
    // Must be set before the call, because the output method for Auto depends on it.
    g_config.mode7_enabled = row.mode7;
    RendererApply(row.index);
    EXPECT_STREQ(g_config.renderer, row.id) << row.index;
    EXPECT_EQ(g_config.output_method, row.method) << row.index;
  }
  g_config.renderer[0] = 0;
  g_config.output_method = kConfigOutputSdlSoftware;
  EXPECT_EQ(RendererChoice(), 2) << "without a Renderer the output method names it";

  // The launcher's choice of Auto under Mode 7 is OpenGL; the Auto it was
  // handed for an SDL output leaves that output alone.
  parse("[Graphics]\nRenderer = software\nMode7Enabled = 1\n");
  seed();
  EXPECT_EQ(settings_.renderer, 2);
  // Changes the seeded 2 to 0, as a player picking Auto would, so commit applies Auto under Mode
  // 7.
  settings_.renderer = 0;
  commit();
  EXPECT_STREQ(g_config.renderer, "auto");
  EXPECT_EQ(g_config.output_method, kConfigOutputOpenGL);
  parse("[Graphics]\nRenderer =\nOutputMethod = SDL\nMode7Enabled = 1\n");
  seed();
  // Nothing was changed since seeding, so the empty name and the SDL output must survive. Applying
  // Auto here would switch to OpenGL, because Mode 7 is on.
  commit();
  EXPECT_STREQ(g_config.renderer, "");
  EXPECT_EQ(g_config.output_method, kConfigOutputSdl);

  const char* const drivers[] = {"direct3d11", "opengles", "metal", "mystery"};
  // Replaces the list set up by the fixture. A driver's place here is not its index: direct3d11
  // comes first but is entry 2, and a name without a label of its own, such as mystery, is shown
  // as it is.
  RendererEnumerateFrom(drivers, 4);
  ASSERT_EQ(RendererCount(), 5);
  EXPECT_STREQ(RendererLabels()[2], "Direct3D 11");
  EXPECT_STREQ(RendererLabels()[3], "Metal");
  EXPECT_STREQ(RendererLabels()[4], "mystery");
  RendererApply(2);
  EXPECT_STREQ(g_config.renderer, "direct3d11");
  // A driver that is neither OpenGL nor software is reached through the plain SDL output.
  EXPECT_EQ(g_config.output_method, kConfigOutputSdl);
}

TEST_F(Bridge, TitleActions) {
  parse("[Controller]\nSaveStateMenuPad = 1384\nAction1Pad = 101\n");
  // One more than fits: the save-state menu takes the first of four places, so Jump is left out.
  const char* const actions[] = {"Map", "Items", "Dash", "Jump"};
  game_.title_actions = actions;
  game_.title_action_count = 4;
  seed();
  ASSERT_EQ(host_.title_action_count, 4) << "the save-state menu and the first three";
  EXPECT_STREQ(host_.title_action_labels[0], "Save states");
  EXPECT_STREQ(host_.title_action_labels[3], "Dash");
  EXPECT_EQ(host_.title_action_default_pads[0], 1384);
  EXPECT_EQ(host_.default_title_action, 2);
  EXPECT_EQ(host_.title_action_fixed_keys, 1u);
  // The save-state entry shifts the game's actions by one, so action_pad[0] belongs to
  // title_action_pad[1].
  EXPECT_EQ(settings_.title_action_pad[1], 101) << "Action1Pad after the save-state entry";

  // Clearing is stored in two ways: the save-state menu keeps -1, because 0 means its default
  // there, while an action is stored as 0.
  settings_.title_action_pad[0] = -1;
  settings_.title_action_pad[1] = -1;
  settings_.title_action_pad[2] = 50;  // not a pad code: left alone
  // A recognisable value that the invalid code 50 above must not overwrite.
  g_config.action_pad[1] = 7;
  g_state_menu_pad_hotkey = true;
  commit();
  EXPECT_EQ(g_config.save_state_menu_pad, -1);
  EXPECT_EQ(g_config.action_pad[0], 0);
  EXPECT_EQ(g_config.action_pad[1], 7);
  EXPECT_FALSE(g_state_menu_pad_hotkey) << "the latch forgets the old binding";
  settings_.title_action_pad[0] = 0;
  commit();
  EXPECT_EQ(g_config.save_state_menu_pad, 1384) << "0 is the default";

  // With no actions in the game the save-state menu remains as the only entry, and it is marked as
  // pad only.
  game_.title_actions = nullptr;
  game_.title_action_count = 0;
  seed();
  ASSERT_EQ(host_.title_action_count, 1);
  EXPECT_EQ(host_.title_action_pad_only, 1);
  EXPECT_EQ(settings_.title_action_pad[0], 1384);
}

TEST_F(Bridge, CatalogRowsMarkTheRequiredDump) {
  parse("");
  const char upper[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  // The first row is the expected dump in upper case, so building the catalog adds no third row.
  const SnesRomRevision rows[] = {{"Rev 0", upper, "aa11", nullptr, nullptr}, {"Rev 1", "ff", "bb22", nullptr, nullptr}};
  game_.rom_sha256 = kSha;
  game_.rom_revisions = rows;
  game_.rom_revision_count = 2;
  // The catalog has to be built before seeding, because the rows handed to the launcher come from
  // it.
  HostBuildRomCatalog();
  seed();
  ASSERT_EQ(host_.rom_catalog_count, 2);
  EXPECT_EQ(host_.rom_catalog[0].required, 1) << "the same digest in another case";
  EXPECT_EQ(host_.rom_catalog[1].required, 0);

  // Without a SHA-256 the accepted SHA-1 list decides.
  const char* const accepted[] = {"BB22"};
  // With no digest there is also no row to append, and the count stays at 2. BB22 must match bb22,
  // so this comparison ignores case too.
  game_.rom_sha256 = nullptr;
  game_.accepted_sha1 = accepted;
  game_.accepted_sha1_count = 1;
  HostBuildRomCatalog();
  seed();
  ASSERT_EQ(host_.rom_catalog_count, 2);
  EXPECT_EQ(host_.rom_catalog[0].required, 0);
  EXPECT_EQ(host_.rom_catalog[1].required, 1);
  EXPECT_EQ(host_.accepted_sha1_count, 1u);
}

// Counts the rows that carry both the package and the feature id of the Mode 7 switch, so a result
// of 2 would reveal a provider wrapped twice. A null provider or one without feature_count counts
// as 0.
int count_mode7(const OstrelLauncherCModProvider* p) {
  int found = 0;
  const int count = p && p->feature_count ? p->feature_count(p->user_data) : 0;
  for (int i = 0; i < count; ++i) {
    // A fresh empty row for each index, and the ids are compared only when feature_get reports
    // that it filled it.
    OstrelLauncherCModFeature row{};
    if (p->feature_get(p->user_data, i, &row) && strcmp(row.package_id, "snes-hd-mode7") == 0 &&
        strcmp(row.feature_id, "gpu-mode7") == 0)
      ++found;
  }
  return found;
}

// A game provider of its own that already offers the Mode 7 switch.
int own_count(void*) { return 1; }
// Returns 0 for an index past its single row, and otherwise clears the row before writing the ids.
int own_get(void*, int index, OstrelLauncherCModFeature* row) {
  if (index != 0) return 0;
  *row = OstrelLauncherCModFeature{};
  snprintf(row->package_id, sizeof(row->package_id), "snes-hd-mode7");
  snprintf(row->feature_id, sizeof(row->feature_id), "gpu-mode7");
  return 1;
}
// The provider is static because its address is handed out and used after this function has
// returned.
const OstrelLauncherCModProvider* own_provider() {
  static OstrelLauncherCModProvider p = [] {
    OstrelLauncherCModProvider t{};
    t.feature_count = own_count;
    t.feature_get = own_get;
    return t;
  }();
  return &p;
}

TEST_F(Bridge, TheComposedProviderListsTheMode7SwitchOnce) {
  parse("");
  // The callbacks are plain function pointers, so their lambdas cannot capture. Static variables
  // can be used without a capture.
  static SnesWidescreenState state{1, 1, 1};
  static const SnesWidescreenModRecord record = {
      "gorvash-widescreen", "widescreen", nullptr, 1,
      [](void*, SnesWidescreenState* out) { *out = state; },
      [](void*, const SnesWidescreenState* in) {
        state = *in;
        return 1;
      },
      nullptr, nullptr};
  game_.widescreen_mod = [] { return &record; };
  seed();
  ASSERT_NE(host_.mod_provider, nullptr);
  EXPECT_EQ(count_mode7(host_.mod_provider), 1);
  EXPECT_GE(host_.mod_provider->feature_count(host_.mod_provider->user_data), 2) << "the widescreen feature too";
  // A second seed on the same host must not add another layer on top of the first one's provider.
  seed();
  EXPECT_EQ(count_mode7(host_.mod_provider), 1) << "seeding again builds the chain again";

  // Now the game itself offers the switch, so adding the host's own would list it twice.
  game_.widescreen_mod = nullptr;
  game_.mod_provider = own_provider;
  seed();
  EXPECT_EQ(count_mode7(host_.mod_provider), 1) << "the game's own switch is not wrapped again";
}

TEST_F(Bridge, DescribesRomHeadersOnly) {
  char text[8] = "stale";
  // Missing data must give 0 and not be read.
  EXPECT_EQ(HostDescribeRom(nullptr, nullptr, 0, text, sizeof(text)), 0);
  const std::vector<uint8_t> none(0x8000, 0);
  EXPECT_EQ(HostDescribeRom(nullptr, none.data(), none.size(), text, 0), 0) << "no room";
  // A negative length counts as no room, just like 0.
  EXPECT_EQ(HostDescribeRom(nullptr, none.data(), none.size(), text, -5), 0);
}

}  // namespace

// The launcher's battery save import checks a save against what the chosen
// image's header declares, as the machine would load it.
TEST_F(Bridge, BatterySaveSizeComesFromTheChosenImage) {
  // The last argument is 0 here, unlike in the fixture's seed(), because the save size callback is
  // offered only outside a running game.
  LauncherSeed(&settings_, &host_, path_.c_str(), 0);
  ASSERT_NE(host_.native_save_size_of, nullptr);
  // Building the string from a range keeps the zero bytes in an image, which a conversion from a C
  // string would cut off.
  const auto image = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    return write(name, std::string(bytes.begin(), bytes.end()));
  };
  // The size is 1024 shifted left by the header's RAM size code: code 3 gives 8192 and code 1
  // gives 2048. The copier image must give its size despite the extra header in front, and a size
  // code without a RAM chip counts for nothing.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t expected;
  } cases[] = {
      {"battery.sfc", RomBuilder(RomMap::kLoRom).chipset(0x02).ram_size_code(3).reset(0x8000).build(), 8192},
      {"copier.smc", RomBuilder(RomMap::kHiRom).chipset(0x02).ram_size_code(1).copier_header().reset(0x8000).build(),
       2048},
      {"plain.sfc", RomBuilder(RomMap::kLoRom).ram_size_code(3).reset(0x8000).build(), 0},  // no RAM chip
      {"short.sfc", std::vector<uint8_t>(100, 0xEA), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_.native_save_size_of(image(c.name, c.bytes).c_str()), c.expected) << c.name;
  // A missing file and a directory both answer 0, the same as an image without a save.
  EXPECT_EQ(host_.native_save_size_of((dir_ + "missing.sfc").c_str()), 0u);
  EXPECT_EQ(host_.native_save_size_of(dir_.c_str()), 0u);

  // A new empty host, so that the callback from the first seeding cannot be mistaken for one set
  // by this call.
  OstrelLauncherCHost in_game{};
  LauncherSeed(&settings_, &in_game, path_.c_str(), 1);
  EXPECT_EQ(in_game.native_save_size_of, nullptr);
}
