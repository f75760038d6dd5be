// The launcher window over this game's host records, for tests that drive it
// (KVQ_SCRIPT) and read back what it handed over.
//
//   launcher_testhost [--expect FILE] [--rom FILE] [--setup] [--in-game] [--profile ID]
//                     [--offers aspect,shader,rewind,msu1,actions] [--mods fake|runtime] [--content fake]
//                     [--netplay fake] [--loading N] [--cards fake] [--cartlib fake]
//
// The records are seeded as the game seeds them, from config.ini in the
// working folder. --expect makes FILE the one supported dump (its SHA-256 and
// CRC-32, no catalog); --rom is the image the launcher opens on; --setup asks
// for the first-run setup; --in-game seeds as the in-game launcher does;
// --profile names the console (psx, ps2, gba, n64, gamecube and wii bring
// fake services of such a host, profile_fakes.h); --offers turns on what this
// game leaves out;
// --mods fake hands over a provider with every kind of feature row, option
// and file the pages draw, whose commit refuses; --mods runtime
// starts the mod runtime on mods/preloaded in the working folder (its target
// the --expect file, else the game's dump) and hands over the game's own
// composed provider with it; --content fake an
// importer of custom content (content_fakes.h); --cards fake an in-memory
// memory-card service with a card in each slot; --cartlib fake a Game Boy
// cartridge library (card_fakes.h). --loading N shows the
// stand-alone loading window instead, whose callback answers 7 on its Nth
// call, or 1 once cancelled, and prints "loading=%d"; --netplay fake turns
// netplay on over the in-process fake engine's sample room. After the run the
// settings are committed to config.ini (unless the launcher handed back
// without commit) and printed: "result=%d rom=%s", then one "NAME=VALUE" a
// line. Exit 0, or 2 for a bad command line or an --expect file that cannot
// be read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/hashes.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "game/game_module.h"
#include "game/widescreen_policy.h"
#include "host/config/config.h"
#include "host/host_bridge.h"
#include "host/host_state.h"
#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/shell/loading_window.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/commit.h"
#include "card_fakes.h"
#include "content_fakes.h"
#include "mods_fake.h"
#include "profile_fakes.h"
#include "support/netplay_engine_fake.h"

namespace {

struct Options {
  const char* expect = nullptr;
  const char* rom = nullptr;
  bool setup = false, in_game = false;
  const char* profile = nullptr;
  std::string offers;
  const char* mods = nullptr;
  const char* content = nullptr;
  int loading = 0;
  bool netplay = false;
  bool cards = false, cartlib = false;
};

int usage() {
  std::fprintf(stderr,
               "usage: launcher_testhost [--expect FILE] [--rom FILE] [--setup] [--in-game] [--profile ID]\n"
               "                         [--offers aspect,shader,rewind,msu1,actions] [--mods fake|runtime]\n"
               "                         [--content fake] [--netplay fake] [--loading N] [--cards fake] [--cartlib fake]\n");
  return 2;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool value = i + 1 < argc;
    if (!std::strcmp(a, "--expect") && value) {
      o->expect = argv[++i];
    } else if (!std::strcmp(a, "--rom") && value) {
      o->rom = argv[++i];
    } else if (!std::strcmp(a, "--setup")) {
      o->setup = true;
    } else if (!std::strcmp(a, "--in-game")) {
      o->in_game = true;
    } else if (!std::strcmp(a, "--profile") && value) {
      o->profile = argv[++i];
    } else if (!std::strcmp(a, "--offers") && value) {
      o->offers = argv[++i];
    } else if (!std::strcmp(a, "--mods") && value &&
               (!std::strcmp(argv[i + 1], "fake") || !std::strcmp(argv[i + 1], "runtime"))) {
      o->mods = argv[++i];
    } else if (!std::strcmp(a, "--content") && value && !std::strcmp(argv[i + 1], "fake")) {
      o->content = argv[++i];
    } else if (!std::strcmp(a, "--loading") && value && std::atoi(argv[i + 1]) > 0) {
      o->loading = std::atoi(argv[++i]);
    } else if (!std::strcmp(a, "--netplay") && value && !std::strcmp(argv[i + 1], "fake")) {
      o->netplay = true;
      ++i;
    } else if (!std::strcmp(a, "--cards") && value && !std::strcmp(argv[i + 1], "fake")) {
      o->cards = true;
      ++i;
    } else if (!std::strcmp(a, "--cartlib") && value && !std::strcmp(argv[i + 1], "fake")) {
      o->cartlib = true;
      ++i;
    } else {
      return false;
    }
  }
  std::stringstream list(o->offers);
  for (std::string item; std::getline(list, item, ',');)
    if (item != "aspect" && item != "shader" && item != "rewind" && item != "msu1" && item != "actions") return false;
  return true;
}

bool offers(const Options& o, const char* what) {
  std::stringstream list(o.offers);
  for (std::string item; std::getline(list, item, ',');)
    if (item == what) return true;
  return false;
}

void read_configuration() {
  g_game = &kGameHost;
  GorvWidescreenRegisterConfig();
  ConfigEnableInputActions(kGameHost.title_action_count);
  if (kGameHost.state_menu_pad) ConfigEnableStateMenuPadBinding();
  ConfigSetPadSeats(kGameHost.players);
  g_active_config_file = "config.ini";
  ParseConfigFile("config.ini");
  if (kGameHost.state_menu_pad && g_config.save_state_menu_pad == 0) g_config.save_state_menu_pad = 1384;
  if (kGameHost.rewind) ConfigEnableRewindKeys();
  g_rom_identity_ok = uint8_t(DecodeRomIdentity());
  HostBuildRomCatalog();
}

// The loading window's host: 7 on the Nth call, 1 once cancelled.
struct LoadingHost {
  int calls = 0, answer_on = 0;
};
int32_t loading_poll(void* user, int32_t cancel, char*, int32_t) {
  LoadingHost& h = *static_cast<LoadingHost*>(user);
  ++h.calls;
  if (cancel) return 1;
  return h.calls == h.answer_on ? 7 : 0;
}

// The runtime as the game starts it, on mods/preloaded here: its target is
// the supported dump, so that the commit takes the image that is expected.
void start_mod_runtime(const std::string* expected) {
  const std::string target = expected                ? Varlune::normalized_sha256(*expected)
                             : kGameHost.rom_sha256 ? kGameHost.rom_sha256
                                                    : "";
  if (!snes_mod_runtime_initialize_c("mods/preloaded", kGameHost.game_id, target.c_str())) {
    std::fprintf(stderr, "mods: unavailable: %s\n", snes_mod_runtime_last_error_c());
    return;
  }
  HostSetModStatePath("mods/preloaded/state.toml");
  g_mods_ready = 1;
}

void print_settings(const OstrelLauncherCSettings& s) {
  std::printf("skip_launcher=%d\n", s.skip_launcher);
  std::printf("record_replay=%d\n", s.record_replay);
  std::printf("assist_tools_enabled=%d\n", s.assist_tools_enabled);
  std::printf("fast_forward_speed=%d\n", s.fast_forward_speed);
  std::printf("aspect=%d\n", s.aspect);
  std::printf("widescreen=%d\n", s.widescreen);
  std::printf("volume=%d\n", s.volume);
  std::printf("audio_freq=%d\n", s.audio_freq);
  std::printf("audio_enabled=%d\n", s.audio_enabled);
  std::printf("msu1_enabled=%d\n", s.msu1_enabled);
  std::printf("window_scale=%d\n", s.window_scale);
  std::printf("fullscreen=%d\n", s.fullscreen);
  std::printf("shader_path=%s\n", s.shader_path);
  for (int i = 0; i < 3; ++i)
    std::printf("title_action_key%d=%d title_action_pad%d=%d\n", i, s.title_action_key[i], i, s.title_action_pad[i]);
  std::printf("netplay_launch=");
  for (uint8_t byte : s.netplay_launch) std::printf("%02x", byte);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  read_configuration();
  std::string expected;
  if (o.expect) {
    std::ifstream in(o.expect, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "launcher_testhost: cannot read %s\n", o.expect);
      return 2;
    }
    expected.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (o.mods && !std::strcmp(o.mods, "runtime")) start_mod_runtime(o.expect ? &expected : nullptr);
  static OstrelLauncherCSettings settings;
  static OstrelLauncherCHost host;
  LauncherSeed(&settings, &host, "config.ini", o.in_game ? 1 : 0);

  uint8_t sha[32];
  if (o.expect) {
    const std::string& bytes = expected;
    omod_sha256_compute(bytes.data(), bytes.size(), sha);
    host.expected_sha256 = &sha;
    host.expected_sha256_count = 1;
    host.expected_crc32 = crc32_compute(bytes.data(), bytes.size());
    host.expected_crc32_valid = 1;
    host.rom_catalog = nullptr;
    host.rom_catalog_count = 0;
    host.accepted_sha1 = nullptr;
    host.accepted_sha1_count = 0;
  }
  if (o.setup) host.setup_required = 1;
  if (o.profile && !profile_fakes_install(o.profile, &host)) host.system_name = o.profile;
  card_fakes_profile(o.profile, &host, &settings);
  if (o.cards) card_fakes_install_cards(&host, &settings);
  if (o.cartlib) card_fakes_install_cartridge_library(&host);
  static const char* const kAspects[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};
  if (offers(o, "aspect")) {
    host.aspect_mask = 6;
    host.builtin_aspect_offered = 1;
    host.aspect_labels = kAspects;  // the game's own choices when it offers them
    host.aspect_count = 3;
  }
  if (offers(o, "shader")) host.shader_offered = 1;
  if (offers(o, "rewind")) host.rewind_offered = 1;
  if (offers(o, "msu1")) host.msu1_offered = 1;
  static const char* const kActions[] = {"Action 1", "Action 2", "Action 3"};
  static const int32_t kKeys[] = {0, 0, 0}, kPads[] = {0, 0, 0};
  if (offers(o, "actions")) {
    host.title_action_labels = kActions;
    host.title_action_count = 3;
    host.title_action_default_keys = kKeys;
    host.title_action_default_pads = kPads;
  }
  if (o.mods && !std::strcmp(o.mods, "fake")) {
    host.mod_provider = testhost_mods_fake();
    host.quick_mods_offered = 1;
  }
  static OstrelLauncherCNetplayCallbacks netplay{};
  if (o.netplay) {
    netplay_fake::reset();
    netplay_fake::sample_room();
    netplay = netplay_fake::table();
    host.netplay_offered = 1;
    host.netplay = &netplay;
  }
  if (kGameHost.version && *kGameHost.version) ostrel_launcher_set_game_version(kGameHost.version);

  char assets[1024];
  if (!varlune_install_dir_path("assets", assets, sizeof(assets))) std::snprintf(assets, sizeof(assets), "assets");
  if (o.content) content_fake_install(&host);
  if (o.loading) {
    LoadingHost h;
    h.answer_on = o.loading;
    std::printf("loading=%d\n", ostrel_launcher_run_loading(kGameHost.display_name, &host, assets, loading_poll, &h));
    return 0;
  }
  char rom[1024] = {};
  const int result = ostrel_launcher_run_window("Launcher test host", &host, &settings, assets, o.rom, rom, sizeof(rom));
  if (result == kLauncherLaunch || result == kLauncherQuit || result == kLauncherRebuild)
    LauncherCommit(&settings, "config.ini");
  std::printf("result=%d rom=%s\n", result, rom);
  print_settings(settings);
  return 0;
}
