// Start-up and shutdown of the game's executable.
#include "host/desktop_main.h"

#include "audio/audio_lock.h"
#include "host/desktop_fixture.h"
#include "host/test_game_host.h"
#include "support/rom_builder.h"

namespace {

using namespace desktop_test;

// The part of the usage that does not depend on the program's name. The tests look for it word for
// word, so a change to the help text has to be made here as well.
const char kUsageText[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --capture-out <dir>   headless: write presented frames (PNG) here.\n"
    "  --capture-size WxH    drawable size a window would have (default native).\n"
    "  --capture-from/--capture-to N, --capture-every K   frame range.\n"
    "  --capture-wav <file>  headless: mixed audio (16-bit stereo).\n"
    "  --input-script <file> frame-indexed input: '<frame> [P:]BUTTONS'.\n"
    "  --exit-at-frame N     stop after N simulated frames.\n"
    "  --load-state <path>   load this save state before the first frame (kept).\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";


// Help wins over the rest of the command line: in the second case -h stands between two options
// that contradict each other, and the run still ends with 0 and no complaint about them.
TEST_F(Desktop, HelpPrintsTheUsageAndExitsZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"--launcher", "-h", "--no-launcher"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.code, 0);
    // The name in the usage is argv[0] as given, and run() passes "../exe/gorvash" unless told
    // otherwise.
    EXPECT_TRUE(has(r.err, std::string("usage: ../exe/gorvash [options] [<rom>]\n\n") + kUsageText)) << r.err;
    EXPECT_FALSE(has(r.err, "mutually exclusive"));
  }
}

// All three are refused while the arguments are read. "15x200" has the right shape, so it is the
// value that is refused, with the same message a malformed size would need.
TEST_F(Desktop, BadCommandLinesEndWithTheirCode) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int code;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option: --bogus\n\nusage: ../exe/gorvash [options] [<rom>]\n", 2},
      {{"--capture-size", "15x200"}, "--capture-size expects WxH, got '15x200'\n", 2},
      {{"--exit-at-frame", "ten"}, "--exit-at-frame expects a number, got 'ten'\n", 2},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
  }
  // A start that gets further generates config.ini beside the executable, so its absence shows how
  // early the refusal came.
  EXPECT_FALSE(exists(exe_dir_ + "config.ini")) << "refused before the working directory is touched";
}

// Five ways to have no image: no argument, a missing file, a folder, a link to nowhere, and no
// argument with the launcher turned off. The folder and the link do exist as directory entries, so
// a check for the bare name would not be enough.
TEST_F(Desktop, WithoutAUsableRomItAsksForTheGame) {
  ASSERT_EQ(mkdir((cwd_ + "folder.sfc").c_str(), 0777), 0);
  ASSERT_EQ(symlink("nowhere.sfc", (cwd_ + "dangling.sfc").c_str()), 0);
  const std::string tail = std::string(kUsageText) + "\nYou must legally own a copy of Gorvash.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"missing.sfc"}, std::vector<std::string>{"folder.sfc"},
        std::vector<std::string>{"dangling.sfc"}, std::vector<std::string>{"--no-launcher"}}) {
    // This overrides the dummy driver that run() sets. As run() also removes DISPLAY, x11 cannot
    // open a window, so no launcher can come up and wait for input; the usage is what remains.
    Outcome r = run(args, {{"SDL_VIDEODRIVER", "x11"}});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "usage: ../exe/gorvash [options] [<rom>]\n\n" + tail)) << r.err;
  }
  EXPECT_FALSE(exists(exe_dir_ + "saves"));
}

// The 1000 bytes are less than one 32 KiB LoROM bank and end before the place of its header. The
// refusal has to come from SnesInit and pass through the fatal exit, before any save folder is
// made.
TEST_F(Desktop, ARefusedImageEndsThroughTheFatalPath) {
  use_game_without_mods();
  std::ofstream(cwd_ + "short.sfc") << std::string(1000, 'x');
  Outcome r = run({"short.sfc"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "] SnesInit: FAILED\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] FATAL: unable to load rom\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: unable to load rom\n") || has(r.err, "Error: unable to load rom\n")) << r.err;
  EXPECT_FALSE(exists(exe_dir_ + "saves")) << "no save touched";
  EXPECT_FALSE(exists(cwd_ + "saves"));
}

// One complete run of one frame, the number run() sets by VARLUNE_RUN_FRAMES, checked by its
// messages, its files and its log.
TEST_F(Desktop, DemoImageStartsAndShutsDown) {
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  // Entries that begin with "] " leave out the prefix before them and match as parts of a line.
  // The values hang together: scale 3 turns 320x240 into the 960x720 window, and the single frame
  // gives ppu_compositions 1.
  const std::string lines[] = {
      "[varlune] session pid=" + std::to_string(r.pid) + "; console=off\n",
      "[Launcher] Config/saves anchored to '" + exe_dir_ + "'.\n",
      "[config.ini] Generated config.ini in the anchored directory\n",
      "] config parsed: output=0 new_renderer=1 scale=3 fullscreen=0 audio=1 freq=32000 samples=512\n",
      "] SDL init ok: video=dummy audio=dummy\n",
      "] window created: 960x720 flags=0x20\n",
      "] entering main loop\n",
      "{\"varlune_frame_outputs\":{\"enhanced_fields_produced\":0,\"enhanced_compositions\":0,\"game_compositions\":0,"
      "\"ppu_compositions\":1,\"external_compositions\":0,\"hires_compositions\":0}}\n",
  };
  for (const std::string& line : lines) EXPECT_TRUE(has(r.err, line)) << line << "\n---\n" << r.err;
  // The ROM line goes to standard output, unlike those above, which is why the log check further
  // down joins both streams.
  EXPECT_TRUE(has(r.out, "[Launcher] ROM: " GORVASH_DEMO_ROM "\n")) << r.out;

  // Config, logs and saves beside the executable, nothing where it was started.
  EXPECT_TRUE(has(slurp(exe_dir_ + "config.ini"), "[Graphics]\n"));
  EXPECT_TRUE(has(slurp(exe_dir_ + "config.ini"),
                  "# Open the rewind filmstrip: choose a moment of the last seconds and play on from there.\n"
                  "Rewind = F12\n"))
      << "what the key does, not what it does not";
  EXPECT_TRUE(exists(exe_dir_ + "saves"));
  // list() skips names that begin with a dot, so a hidden file would not be noticed here.
  EXPECT_EQ(list(cwd_), std::vector<std::string>{});
  // The log holds every line that reached the redirected streams.
  std::string log = log_of(exe_dir_ + "logs/", r.pid);
  std::istringstream err_lines(r.err + r.out);
  // Each line is looked for with its newline but in no particular order, since the two streams are
  // joined one after the other. If there is no log, log_of returns a "(no log in ...)" text and
  // these checks fail.
  for (std::string line; std::getline(err_lines, line);) EXPECT_TRUE(has(log, line + "\n")) << line;

  // A second run reads the same folder and generates nothing.
  Outcome again = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(again.code, 0);
  EXPECT_FALSE(has(again.err, "Generated"));
}

// With --config the program stays in the folder it was started in, so the relative "mine.ini" is
// found and the saves land there too. The 320x240 window proves that the file was read: the
// default scale of 3 would give 960x720.
TEST_F(Desktop, ConfigOptionKeepsTheWorkingDirectory) {
  std::ofstream(cwd_ + "mine.ini") << "[Graphics]\nWindowScale = 1\n";
  Outcome r = run({"--config", "mine.ini", GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(has(r.err, "anchored"));
  EXPECT_TRUE(has(r.err, "] window created: 320x240 ")) << r.err;
  EXPECT_FALSE(exists(exe_dir_ + "config.ini"));
  EXPECT_TRUE(exists(cwd_ + "saves"));
  EXPECT_TRUE(exists(exe_dir_ + "logs")) << "logs stay beside the executable";
}

TEST_F(Desktop, ReadOnlyExecutableFolderKeepsTheCurrentDirectory) {
  // A folder where the probe and the logs would go stands for a folder this
  // user may not write (tests may run as root, who may write anywhere).
  ASSERT_EQ(mkdir((exe_dir_ + ".varlune_write_probe").c_str(), 0777), 0);
  // A plain file under the name "logs" keeps a folder of that name from being made, which forces
  // the log to its second place.
  std::ofstream(exe_dir_ + "logs") << "not a folder";
  ASSERT_EQ(mkdir((root_ + "tmp").c_str(), 0777), 0);
  // The second place for logs lies under TMPDIR. Pointing it into the test's own folder lets
  // log_of find the file and TearDown remove it.
  Outcome r = run({GORVASH_DEMO_ROM}, {{"TMPDIR", root_ + "tmp"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "[Launcher] Executable directory '" + exe_dir_ +
                             "' is not writable; config and saves stay in the current directory.\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "(exe-dir anchor: declined)"));
  EXPECT_TRUE(exists(cwd_ + "config.ini"));
  EXPECT_TRUE(exists(cwd_ + "saves"));
  EXPECT_TRUE(has(log_of(root_ + "tmp/varlune/logs/", r.pid), "] entering main loop\n"));
}

// The blocked probe declines the executable's folder, so the search starts in cwd/, which has no
// config.ini, and goes up to the one in root_. That folder then becomes the working directory: the
// saves appear there and no new config is generated.
TEST_F(Desktop, UnanchoredRunsFindAParentsConfig) {
  ASSERT_EQ(mkdir((exe_dir_ + ".varlune_write_probe").c_str(), 0777), 0);
  std::ofstream(root_ + "config.ini") << "[General]\n";
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  // The messages print the folder without the slash at the end of root_.
  std::string parent = root_.substr(0, root_.size() - 1);
  EXPECT_TRUE(has(r.err, "Found config.ini in " + parent + "\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] config dir anchored: " + parent + " (exe-dir anchor: declined)\n")) << r.err;
  EXPECT_TRUE(exists(root_ + "saves"));
  EXPECT_FALSE(exists(cwd_ + "config.ini"));
}

// The two images have the same code, size and header settings and differ in the title they are
// built with. If that did not lead to separate save folders, the second game would load and
// overwrite the battery save of the first.
TEST_F(Desktop, SavesOfDifferentImagesNeverMeet) {
  use_game_without_mods();
  for (const char* title : {"BATTERY A", "BATTERY B"}) {
    Asm code(0x008000);
    // A branch to itself: the program only has to run its one frame, after which shutdown leaves
    // the save behind.
    code.label("spin").bra("spin");
    std::vector<uint8_t> image =
        RomBuilder(RomMap::kLoRom).title(title).chipset(0x02).ram_size_code(1).reset(0x8000).code(code).build();
    std::string path = cwd_ + title + ".sfc";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    ASSERT_EQ(run({path}).code, 0);
  }
  std::vector<std::string> roots = list(exe_dir_ + "saves");
  ASSERT_EQ(roots.size(), 2u);
  for (const std::string& name : roots) {
    EXPECT_EQ(name.size(), 16u) << name;
    // RAM size code 1 means 1024 << 1 = 2048 bytes, so the save has exactly the size the header
    // asks for.
    EXPECT_EQ(slurp(exe_dir_ + "saves/" + name + "/save.srm").size(), 2048u) << name;
  }
}

// Gives a display_name and leaves game_info null, so that one missing field alone must cause the
// refusal. The log variable makes the session line say console=enabled, which the test expects.
int run_without_game_info() {
  setenv("VARLUNE_LOG_CONSOLE", "1", 1);
  SnesGameHost game{};
  game.display_name = "Gorvash";
  char name[] = "game";
  char* argv[] = {name, nullptr};
  return varlune_desktop_main(&game, 1, argv);
}

// Descriptor and argv are both null, so the check has to come before the first use of either;
// reading a field earlier would crash instead of ending with 2.
int run_without_descriptor() {
  setenv("VARLUNE_LOG_CONSOLE", "1", 1);
  return varlune_desktop_main(nullptr, 0, nullptr);
}

// The game naming required packages, started in `dir`, whose mods/preloaded
// holds the package "req.pkg", with an image path that names no file: the
// rom.cfg other tests' runs leave beside the test program is never read.
int run_requiring(const std::string& dir, const char* const* ids) {
  // 120 differs from the code 1 that the tests expect, so a failed setup cannot pass for a
  // refusal.
  if (chdir(dir.c_str()) != 0) return 120;
  setenv("VARLUNE_LOG_CONSOLE", "1", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  static SnesGameInfo info{};
  // rom_sha256 is a bare pointer into this string, which must therefore live as long as the run.
  // It has to equal the hash in the manifest that RequiredModsMustBeInstalled writes.
  static const std::string target(64, 'a');
  SnesGameHost game{};
  game.display_name = "Gorvash";
  game.game_info = &info;
  game.game_id = "gorvash-usa";
  game.rom_sha256 = target.c_str();
  game.required_mods = ids;
  char name[] = "game", config[] = "--config", file[] = "c.ini", quiet[] = "--no-launcher", rom[] = "none.sfc";
  char* argv[] = {name, config, file, quiet, rom, nullptr};
  return varlune_desktop_main(&game, 5, argv);
}

// Accepted and refused lists both end with code 1, so only the message tells them apart. Each
// start runs in a child process of EXPECT_EXIT, which keeps its chdir and setenv calls away from
// the other tests.
TEST(DesktopMain, RequiredModsMustBeInstalled) {
  const std::string dir = testing::TempDir() + "required_mods_" + std::to_string(getpid());
  const std::string manifest = dir + "/mods/preloaded/packages/req.pkg/1.0.0/manifest.toml";
  ASSERT_EQ(system(("mkdir -p '" + dir + "/mods/preloaded/packages/req.pkg/1.0.0'").c_str()), 0);
  std::ofstream(manifest) << "format_version = 1\nid = \"req.pkg\"\nversion = \"1.0.0\"\nname = \"Req\"\n"
                             "[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \""
                          << std::string(64, 'a') << "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n";
  const char* present[] = {"req.pkg", nullptr};
  const char* absent[] = {"req.pkg", "other.pkg", nullptr};
  const char* none[] = {nullptr};
  const char* hidden[] = {"varlune.diagnostics.coverage", nullptr};
  // Past the check, the start goes on to the image, which names no file.
  EXPECT_EXIT(exit(run_requiring(dir, present)), testing::ExitedWithCode(1),
              "mods: plan rejected: cannot open .*/none\\.sfc");
  // One absent package is enough for a refusal even though req.pkg is there, and a list that is
  // given but empty is refused as well.
  for (const char* const* ids : {absent, none, hidden})
    EXPECT_EXIT(exit(run_requiring(dir, ids)), testing::ExitedWithCode(1),
                "Error: Required mod files are missing. Extract the complete download into a new folder and try "
                "again. Keep your existing saves and settings.\n");
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// An SPC player object whose third pointer-sized member is its reset.
struct TestSpcPlayer {
  void* first;
  void* second;
  void (*reset)(void* player);
  // locked counts the resets that came while the audio lock was held, so the two numbers are equal
  // when no reset ran without it.
  int resets, locked;
};
TestSpcPlayer g_spc_player{nullptr, nullptr,
                           [](void* p) {
                             TestSpcPlayer* player = static_cast<TestSpcPlayer*>(p);
                             ++player->resets;
                             player->locked += RtlApuLockDepth() > 0;
                           },
                           0, 0};

// The demo image with an SPC player, a script that resets the console once.
int run_with_spc_player(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) return 120;
  setenv("VARLUNE_LOG_CONSOLE", "1", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The script resets once and then quits. Together with the reset at start-up that makes two, and
  // without "quit" nothing here would end the run.
  std::ofstream("s.txt") << "wait 2\nreset\nwait 2\nquit\n";
  SnesGameHost game = test_game_host();
  game.game_id = nullptr;  // no mods: any image plays
  game.spc_player = []() -> void* { return &g_spc_player; };
  char name[] = "game", config[] = "--config", file[] = "c.ini", script[] = "--script", path[] = "s.txt";
  char rom[] = GORVASH_DEMO_ROM;
  char* argv[] = {name, config, file, script, path, rom, nullptr};
  const int code = varlune_desktop_main(&game, 6, argv);
  // The counters change in the child process, where the parent cannot read them, so they are
  // printed for EXPECT_EXIT to match.
  fprintf(stderr, "spc player resets=%d locked=%d\n", g_spc_player.resets, g_spc_player.locked);
  return code;
}

TEST(DesktopMain, TheSpcPlayerIsResetAtOnceAndAtEveryMachineResetUnderTheAudioLock) {
  // A whole run in a new process: a fork of a process other tests used may hold their locks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In this style the child starts the test again from the top, so it names a folder by its own
  // pid and creates it before run_with_spc_player enters it.
  const std::string dir = testing::TempDir() + "spc_player_" + std::to_string(getpid());
  ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  // The pattern also fixes the order: the player is initialised, then the script quits, and the
  // counts come after varlune_desktop_main has returned.
  EXPECT_EXIT(exit(run_with_spc_player(dir)), testing::ExitedWithCode(0),
              "\\] SPC player initialized\n(.|\n)*script f=[0-9]+ quit\n(.|\n)*spc player resets=2 locked=2\n");
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(DesktopMain, DescriptorWithoutGameInfoIsRefused) {
  // Anchored at both ends, this allows no output besides the session line and the error.
  EXPECT_EXIT(exit(run_without_game_info()), testing::ExitedWithCode(2),
              "^\\[varlune\\] session pid=[0-9]+; console=enabled\n"
              "varlune_desktop_main: descriptor needs display_name and game_info\n$");
  EXPECT_EXIT(exit(run_without_descriptor()), testing::ExitedWithCode(2),
              "descriptor needs display_name and game_info\n$");
}

}  // namespace
