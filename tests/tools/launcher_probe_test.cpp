// Runs the built launcher_probe program as a new user would: an image and
// what the host expects of it in, the model's report out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "support/launcher_fixture.h"
#include "support/sha_hex.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;

// The tests run launcher_probe as a child process and compare its exit code, report and log text
// with what a user should see. One group feeds it ROM images and expected digests, another uses
// virtual controllers, and the rest change settings, bindings or generated sources. Runs within a
// test share state only through files and through environment variables, which the child inherits
// from this process. A refused command line is expected to exit with 2, and a valid request that
// fails with 1.
Outcome probe(const std::vector<std::string>& args) {
  return romrun_child::run_program(GORVASH_LAUNCHER_PROBE_PATH, args, 60);
}

// Goes through iterators rather than a C string, so zero bytes in an image are kept. Returns the
// path to hand to the probe.
std::string write_file(const std::string& name, const std::string& bytes) {
  const std::vector<uint8_t> data(bytes.begin(), bytes.end());
  return romrun_child::write_image(name, data);
}

// A plain substring match. Lines that must follow each other are passed as one string with their
// newlines, which checks their order too.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Probe : public testing::Test {
 protected:
  const std::string rom_ = launcher_test::pattern_bytes(64 * 1024);
  // Members are initialised in order of declaration, so rom_ has to stay above sha_.
  const std::string sha_ = sha_hex(rom_);
};

TEST_F(Probe, TheSupportedImageIsVerified) {
  const std::string path = write_file("good.sfc", rom_);
  Outcome r = probe({"--expect-sha256", sha_, path});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Gorvash: ROM verified\nFile: " + path + "\nSHA-256: " + sha_ + "\nSHA-1: ")) << r.out;
  char crc[32];
  snprintf(crc, sizeof(crc), "\nCRC32: %08X\n", crc32_compute(rom_.data(), rom_.size()));
  EXPECT_TRUE(has(r.out, crc)) << r.out;

  // The label before the digits, newline and trailing space included, is 8 characters long, so the
  // eight hex digits start at index 8.
  r = probe({"--expect-crc32", std::string(crc).substr(8, 8), path});
  EXPECT_TRUE(has(r.out, "Gorvash: ROM verified")) << "the CRC-32 alone, when it is all the host states";
  // No --expect option is given here: the catalogue entry marked `required` is the only thing that
  // can verify the image.
  r = probe({"--catalog", "Gorvash (USA)=" + sha_ + ":required", path});
  EXPECT_TRUE(has(r.out, "Gorvash: ROM verified\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Identified as: Gorvash (USA)\n")) << r.out;
  r = probe({path});
  EXPECT_TRUE(has(r.out, "Gorvash: ROM not recognized\n")) << "the game's own identity: " << r.out;
  r = probe({GORVASH_DEMO_ROM});
  EXPECT_TRUE(has(r.out, "Gorvash: ROM verified\n")) << "the demo image is the supported dump here: " << r.out;
}

TEST_F(Probe, OtherFilesSayWhatTheyAre) {
  std::string changed = rom_;
  // XOR with a non-zero value is certain to change the byte, so the digest differs while the size
  // stays the same.
  changed[1000] ^= 0x55;
  Outcome r = probe({"--expect-sha256", sha_, write_file("bad.sfc", changed)});
  EXPECT_TRUE(has(r.out, "Gorvash: ROM not recognized\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Gorvash needs the ROM it was built from (SHA-256 " + sha_ + "). Headered (.smc) and "
                         "headerless (.sfc) copies of the right dump both work; renaming a file does not change "
                         "which dump it is.\n"))
      << "the host's hint follows: " << r.out;

  // The same changed bytes as before, but now the catalogue knows their digest. That turns "not
  // recognized" into "Wrong ROM" with a name; without `:required` the entry identifies an image
  // but does not accept it.
  r = probe({"--expect-sha256", sha_, "--catalog", "Gorvash (Europe)=" + sha_hex(changed), write_file("eu.sfc", changed)});
  EXPECT_TRUE(has(r.out, "Gorvash: Wrong ROM\n")) << r.out;
  EXPECT_TRUE(has(r.out, "This is Gorvash (Europe). Gorvash needs the ROM it was built from")) << r.out;

  // Only the four-byte ZIP signature is real; pattern bytes follow it, so the verdict cannot come
  // from unpacking the file.
  r = probe({"--expect-sha256", sha_, write_file("game.zip", std::string("PK\3\4", 4) + rom_)});
  EXPECT_TRUE(has(r.out, "Gorvash: Archive, not a ROM\n")) << r.out;
  EXPECT_TRUE(has(r.out, "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was "
                         "inside.\n"))
      << r.out;

  const std::string big = scratch("big.sfc");
  const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Sets the length without writing any data. The cast comes before the shift because 3 << 30 is
  // 3,221,225,472, too large for a 32-bit int. The report shows it as 3 x 1,024 = 3,072 MB, and 8
  // times that in Mbit.
  ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
  close(fd);
  r = probe({"--expect-sha256", sha_, big});
  unlink(big.c_str());
  EXPECT_TRUE(has(r.out, "size: 3072.00 MB (24576 Mbit)\nGorvash: ROM unreadable\n")) << r.out;
  EXPECT_TRUE(has(r.out, "This file could not be read.\n")) << r.out;
}

// SDL's virtual controllers through the launcher's pad pass.
TEST(ProbePads, VirtualPadsAreListedAndAssigned) {
  Outcome r = probe({"--virtual-pads", "2", "--pads"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Exactly one log line for each pad opened, and nothing else on standard error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_TRUE(has(r.err, "[launcher] gamepad opened: id=0 name=\"Launcher virtual pad\" guid=")) << r.err;
  EXPECT_TRUE(has(r.err, " mapping=\"")) << r.err;
  // The guid is not known in advance, so it is cut from the first pad's line, up to the next
  // space, and then expected on both lines.
  const size_t guid = r.out.find("guid=");
  ASSERT_NE(guid, std::string::npos) << r.out;
  const std::string guid_text = r.out.substr(guid, r.out.find(' ', guid) - guid);
  EXPECT_TRUE(has(r.out, "pad 0: id=0 name=\"Launcher virtual pad\" " + guid_text + " identity=-\n")) << r.out;
  EXPECT_TRUE(has(r.out, "pad 1: id=1 name=\"Launcher virtual pad\" " + guid_text + " identity=-\n")) << r.out;

  // Assignments read player:pad, with players counted from 1 and pads from 0. They apply in order:
  // pad 0 goes to player 1, then moves to player 2, which leaves player 1 with None.
  r = probe({"--virtual-pads", "2", "--assign", "1:0", "--assign", "2:0", "--pads"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "player 1: None \"None\"\nplayer 2: Gamepad \"Launcher virtual pad (1)\"\n")) << r.out;

  r = probe({"--virtual-pads", "9", "--pads"});
  EXPECT_TRUE(has(r.out, "pad 7: ") && !has(r.out, "pad 8: ")) << "eight are listed: " << r.out;
  // The option is well formed, but only pad 0 exists. That shows up once the pads are listed, so
  // the code is 1 and not 2.
  r = probe({"--virtual-pads", "1", "--assign", "1:3", "--pads"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "launcher_probe: no pad 3 is listed")) << r.err;
}

// A folder of its own with a copy of the probe: the sidecars it writes beside
// itself and in the working folder stay there.
class ProbeInFolder : public testing::Test {
 protected:
  // dir_ ends in a slash because names are appended to it directly. The program is copied before
  // the chdir, so a relative build path still resolves.
  void SetUp() override {
    dir_ = scratch("folder/");
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "t/varlune' '" + dir_ + "t/ostrel'").c_str()), 0);
    ASSERT_EQ(system(("cp '" + std::string(GORVASH_LAUNCHER_PROBE_PATH) + "' '" + dir_ + "probe'").c_str()), 0);
    ASSERT_TRUE(getcwd(cwd_, sizeof(cwd_)));
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // The working folder and the environment belong to the whole test process, so both are put back
  // for later tests. After a failure the folder is kept for inspection.
  void TearDown() override {
    unsetenv("VARLUNE_PROJECT_ROOT");
    EXPECT_EQ(chdir(cwd_), 0);
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }
  Outcome run(const std::vector<std::string>& args) {
    return romrun_child::run_program((dir_ + "probe").c_str(), args, 60);
  }
  // The temporary stream is closed at the end of the statement, so the text is on file before a
  // child starts. The folder must already exist.
  void put(const std::string& name, const std::string& text) { std::ofstream(dir_ + name) << text; }
  std::string dir_;
  char cwd_[4096];
};

// The commit replaces the unavailable renderer with auto and saves that, while the sound settings
// must come through unchanged.
TEST_F(ProbeInFolder, CommitKeepsThePlayersAudioChoice) {
  put("config.ini", "[Graphics]\nRenderer = direct3d11\n[Sound]\nEnableAudio = 0\nVolume = 40\n");
  Outcome r = run({"--config", dir_ + "config.ini", "--commit", GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "[video] Renderer 'direct3d11' is not available in this build; using Auto\n")) << r.err;
  const std::string after = romrun_child::slurp(dir_ + "config.ini");
  EXPECT_TRUE(has(after, "EnableAudio = 0\n")) << after;
  EXPECT_TRUE(has(after, "Volume = 40\n")) << after;
  EXPECT_TRUE(has(after, "Renderer = auto\n")) << after;
}

TEST_F(ProbeInFolder, PrepareRunsTheGenerateRoad) {
  put("t/ostrel/bank00.cfg", "bank 0\n");
  put("t/varlune/varlune_cli.py",
      "import sys\n"
      "print('{\"event\":\"phase\",\"message\":\"Scanning banks\",\"pct\":0.5}', flush=True)\n"
      "sys.exit(int(open('exit_code').read()))\n");
  put("t/exit_code", "0");
  // A relative path, valid because SetUp made dir_ the working folder.
  setenv("VARLUNE_PROJECT_ROOT", "t", 1);
  Outcome r = run({"--prepare", GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "status: Generating sources\xE2\x80\xA6\n")) << r.out;
  // This text exists only in the script's JSON event, so it proves that progress messages are
  // passed on.
  EXPECT_TRUE(has(r.out, "status: Scanning banks\n")) << r.out;
  EXPECT_TRUE(has(r.out, "status: Sources ready \xE2\x80\x94 building\xE2\x80\xA6\n")) << r.out;
  EXPECT_TRUE(has(r.out, "exit action: 3\n")) << r.out;
  EXPECT_TRUE(has(romrun_child::slurp(dir_ + "t/build/ostrel_deferred_rebuild.sh"), "#!/bin/sh\n"));
  EXPECT_EQ(romrun_child::slurp(dir_ + "rom.cfg"), std::string(GORVASH_DEMO_ROM) + "\n");

  // Only the exit code changes. The script's 3 must come out as the wrong-dump error and a probe
  // exit of 1.
  put("t/exit_code", "3");
  r = run({"--prepare", GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "error: ROM verification failed (wrong dump).\n")) << r.out;
  EXPECT_FALSE(has(r.out, "exit action:")) << r.out;

  unsetenv("VARLUNE_PROJECT_ROOT");
  r = run({"--prepare", GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 1) << "no tree: nothing to prepare";
  EXPECT_TRUE(has(r.err, "prepares no images")) << r.err;
}

TEST(ProbeCommandLine, BadOptionsExitTwo) {
  // Several rows miss by one detail: 64 characters ending in a non-hex `g`, a CRC of seven digits,
  // a catalogue entry with an empty name, virtual pads without --pads.
  const std::vector<std::vector<std::string>> cases = {
      {"--expect-sha256", "abc"},
      {"--expect-sha256", std::string(63, 'a') + "g"},
      {"--expect-crc32", "1234567"},
      {"--catalog", "no-digest"},
      {"--catalog", "=" + std::string(64, 'a')},
      {"--catalog", "Name=" + std::string(64, 'a') + ":optional"},
      {"--bogus"},
      {"a.sfc", "b.sfc"},
      {"--virtual-pads", "2"},
      {"--virtual-pads", "-1", "--pads"},
      {"--assign", "0:0", "--pads"},
      {"--assign", "9:0", "--pads"},
      {"--assign", "1", "--pads"},
      {"--pads", "a.sfc"},
      {"--prepare"},
      {"--config"},
  };
  for (const auto& args : cases) {
    Outcome r = probe(args);
    EXPECT_EQ(r.code, 2) << args[0];
    EXPECT_TRUE(has(r.err, "usage: launcher_probe")) << r.err;
  }
}

}  // namespace

namespace {

// A file that cannot be opened yields an empty string, so the check on its text fails instead of
// the test crashing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProbeBindings, KeysProfilesAndHotkeysGoThroughTheDispatcher) {
  const std::string dir = scratch("binds/");
  ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  const std::string config = dir + "config.ini";
  // Profiles are saved below this folder, so the test stays out of the user's own configuration.
  setenv("XDG_CONFIG_HOME", (dir + "cfg").c_str(), 1);
  Outcome r = probe({"--config", config, "--bind-key", "1:4:K"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "player 1 row 4 key: K\n")) << r.out;
  EXPECT_TRUE(has(read_file(dir + "keybinds.ini"), "[player1]\na       = K\n"));

  // Saves the bindings as they stand, including the K stored by the run before.
  r = probe({"--config", config, "--player", "1", "--kb-profile", "save:Left hand"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(read_file(dir + "cfg/ostrel-ui/keyboard-profiles/snes/Left hand.ini"), "\na         = K\n"));
  // Loading Default also rewrites keybinds.ini, so row 4 goes from K back to X.
  r = probe({"--config", config, "--kb-profile", "load:Default"});
  EXPECT_TRUE(has(r.out, "player 1 row 4 (A): key X, pad B\n")) << r.out;
  EXPECT_TRUE(has(read_file(dir + "keybinds.ini"), "[player1]\na       = X\n"));
  r = probe({"--config", config, "--kb-profile", "list"});
  EXPECT_TRUE(has(r.out, "Default\nLeft hand\nin use: Default\n")) << r.out;
  r = probe({"--config", config, "--kb-profile", "delete:Nobody"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.out, "delete:Nobody: no such profile\n")) << r.out;

  r = probe({"--config", config, "--hotkey", "3:none", "--bind-pad", "2:9:button:10", "--bind-pad", "1:9:axis:5:-"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "hotkey 3 (PauseDimmed): (unbound)\nplayer 2 row 9 pad: R1\nplayer 1 row 9 pad: R1\n"))
      << r.out;
  // The whole file is compared: key and profile changes went elsewhere and left nothing here.
  // Player 2's single change writes out the full button list, and no line is expected for player
  // 1.
  EXPECT_EQ(read_file(config), "[KeyMap]\nPauseDimmed = None\n\n[GamepadMap]\nControlsP2 = DpadUp, DpadDown, DpadLeft, "
                               "DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n");
  unsetenv("XDG_CONFIG_HOME");
  // In turn: no key given, player 0, a row past the end, and an unknown key name.
  for (const char* bad : {"1:4", "0:4:K", "1:12:K", "1:4:NoSuchKey"}) {
    r = probe({"--config", config, "--bind-key", bad});
    EXPECT_EQ(r.code, 2) << bad;
  }
  r = probe({"--config", config, "--bind-pad", "1:0:axis:1:x"});
  EXPECT_EQ(r.code, 2);
  r = probe({"--config", config, "--player", "9", "--reset", "1"});
  EXPECT_EQ(r.code, 2);
}

}  // namespace
