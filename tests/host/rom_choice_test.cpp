// Which image the game's program takes, as a player meets it.
#include <sys/stat.h>

#include "game/game_module.h"
#include "base/hashes.h"
#include "host/desktop_fixture.h"
#include "support/hex.h"
#include "support/rom_builder.h"

namespace {

using namespace desktop_test;

// Refusals must end with this. The leading line feed makes the sentence a line of its own, so a
// longer line ending in the same words does not match.
const char kTail[] = "\nYou must legally own a copy of Gorvash.\n";

// A program that does nothing but wait for interrupts, entered at 0x8000. RAM size code 1 means 1
// KB shifted left once, 2,048 bytes, which is the size the tests expect of save.srm.
std::vector<uint8_t> battery_image() {
  Asm code(0x008000);
  code.label("idle").wai().bra("idle");
  return RomBuilder(RomMap::kLoRom).title("BATTERY").chipset(0x02).ram_size_code(1).reset(0x8000).code(code).build();
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, and the file
// is complete before a test starts the program on it.
std::string write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  return Hex(d, 32);
}

using RomChoice = Desktop;

}  // namespace

TEST_F(RomChoice, TheDemoImageIsVerifiedAndCached) {
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[Launcher] ROM: " GORVASH_DEMO_ROM "\n")) << r.out;
  for (const char* absent : {"[Launcher] Warning", "not recognized", "[saves]"})
    EXPECT_FALSE(has(r.err, absent)) << absent << "\n" << r.err;
  // The chosen path is stored as one line, the same form the SkipLauncher test writes by hand to
  // fake an earlier choice.
  EXPECT_EQ(slurp(exe_dir_ + "rom.cfg"), GORVASH_DEMO_ROM "\n");
  EXPECT_TRUE(exists(exe_dir_ + "saves"));
  // An empty listing shows that no subfolder was made: a recognized image uses saves/ itself, an
  // unverified one gets a folder inside it.
  EXPECT_EQ(list(exe_dir_ + "saves"), std::vector<std::string>{}) << "the game's own saves/";
}

TEST_F(RomChoice, AnUnverifiedImagePlaysAndSavesApart) {
  use_game_without_mods();
  const std::vector<uint8_t> image = battery_image();
  const std::string rom = write(cwd_ + "battery.sfc", image);
  const std::string sha = sha256_hex(image);
  Outcome r = run({rom});
  ASSERT_EQ(r.code, 0) << r.err;
  // Matched as one piece, so the order of the three lines counts as well as their wording.
  // battery_image() sets neither version nor region, so "v1.0 (North America)" rests on the
  // builder's defaults.
  const std::string expected =
      "[Launcher] ROM not recognized: '" + rom +
      "'\n[Launcher] Its header reads \"BATTERY\" v1.0 (North America). This file does not match any known dump (its "
      "SHA-256 is " + sha + "). It may be another revision or region, a hack, a translation or a bad dump. Gorvash "
      "needs the Gorvash demo image (SHA-256 " + kGameHost.rom_sha256 + "). Headered (.smc) and headerless (.sfc) "
      "copies of the right dump both work; renaming a file does not change which dump it is.\n"
      "[Launcher] Warning: continuing anyway with an unverified ROM\n";
  EXPECT_TRUE(has(r.err, expected)) << r.err;
  EXPECT_TRUE(has(r.err, "[saves] unverified ROM: saves in saves/" + sha.substr(0, 16) + "\n")) << r.err;
  EXPECT_TRUE(r.out.starts_with("[Launcher] ROM: " + rom + "\n")) << r.out;
  // The folder is named by the first 16 of the 64 hash digits. Comparing the whole listing also
  // rules out any other entry beside it.
  EXPECT_EQ(list(exe_dir_ + "saves"), std::vector<std::string>{sha.substr(0, 16)});
  EXPECT_EQ(slurp(exe_dir_ + "saves/" + sha.substr(0, 16) + "/save.srm").size(), 2048u);
  EXPECT_FALSE(exists(exe_dir_ + "saves/save.srm"));
}

TEST_F(RomChoice, FilesThatAreNoRomStopWithTheirReason) {
  // The first four bytes are the signature of a ZIP local file header. Ten bytes hold no complete
  // entry, so the message has to come without unpacking anything.
  const std::string zip = write(cwd_ + "x.zip", {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0});
  // On Linux a directory can be opened for reading although reads from it fail, so a successful
  // open alone must not count as a readable ROM.
  ASSERT_EQ(mkdir((cwd_ + "folder.sfc").c_str(), 0777), 0);
  // A 1,100-character folder name is beyond the 255-byte limit of common file systems, so this
  // path cannot exist. The expected line repeats it in full, so a message that cut it short would
  // fail.
  const std::string long_path = cwd_ + std::string(1100, 'd') + "/battery.sfc";
  struct Case {
    std::string arg;
    std::string lines;
  };
  const Case cases[] = {
      {zip, "[Launcher] Archive, not a ROM: '" + zip +
                "'\n[Launcher] This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file "
                "that was inside.\n"},
      {cwd_ + "folder.sfc", "[Launcher] ROM unreadable: '" + cwd_ +
                                "folder.sfc'\n[Launcher] This file could not be read. It may have been moved or "
                                "deleted.\n"},
      {long_path, "[Launcher] ROM unreadable: '" + long_path + "'\n"},
      {"", "[Launcher] No ROM selected - exiting.\n"},
  };
  for (const Case& c : cases) {
    // An empty arg stands for no argument at all, not for an empty string passed as the path.
    Outcome r = run(c.arg.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.arg});
    EXPECT_EQ(r.code, 1) << c.arg.substr(0, 80);
    EXPECT_TRUE(has(r.err, c.lines)) << r.err.substr(0, 2000);
    EXPECT_TRUE(has(r.err, "usage: ../exe/gorvash [options] [<rom>]\n")) << r.err.substr(0, 2000);
    EXPECT_TRUE(r.err.ends_with(kTail)) << r.err.substr(0, 2000);
    EXPECT_FALSE(has(r.err, "continuing anyway"));
    EXPECT_EQ(r.out, "");
  }
  // Checked after all four runs: a refused file must not become the cached choice, nor leave a
  // saves folder behind.
  EXPECT_FALSE(exists(exe_dir_ + "rom.cfg"));
  EXPECT_FALSE(exists(exe_dir_ + "saves"));
}

TEST_F(RomChoice, SkipLauncherTakesTheCachedImageWithoutACheck) {
  use_game_without_mods();
  const std::vector<uint8_t> image = battery_image();
  const std::string rom = write(cwd_ + "battery.sfc", image);
  std::ofstream(exe_dir_ + "config.ini") << "[General]\nSkipLauncher = 1\n";
  // The run below gets no argument, so the image can only come from this cache, which has to be in
  // place before the start.
  std::ofstream(exe_dir_ + "rom.cfg") << rom << "\n";
  // A driver other than dummy leaves the launcher to open, or to be skipped;
  // the offscreen driver's graphics libraries keep some memory at exit.
  const std::vector<std::pair<std::string, std::string>> offscreen = {{"SDL_VIDEODRIVER", "offscreen"},
                                                                       {"ASAN_OPTIONS", "detect_leaks=0"}};
  Outcome r = run({}, offscreen);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "] launcher skipped (SkipLauncher=1, cached rom)\n")) << r.err;
  EXPECT_FALSE(has(r.err, "not recognized")) << r.err;
  const std::string hex = sha256_hex(image).substr(0, 16);
  // Skipping the check drops the "not recognized" message, not the separation of saves: the folder
  // still carries the image's own hash.
  EXPECT_TRUE(has(r.err, "[saves] unverified ROM: saves in saves/" + hex + "\n")) << r.err;
  EXPECT_EQ(slurp(exe_dir_ + "saves/" + hex + "/save.srm").size(), 2048u);

  // A cache naming a FIFO is no cache: nothing waits on it, and the launcher
  // opens instead (closed again after its first frame).
  const std::string fifo = cwd_ + "fifo.sfc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Opening for output truncates, so the FIFO replaces the earlier path. config.ini stays as it
  // was, so SkipLauncher is still 1 and only the cache differs from the first run.
  std::ofstream(exe_dir_ + "rom.cfg") << fifo << "\n";
  std::vector<std::pair<std::string, std::string>> closing = offscreen;
  closing.push_back({"KVQ_SMOKE_FRAMES", "1"});
  r = run({}, closing);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(has(r.err, "launcher skipped")) << r.err;
  // Quitting from the launcher is a normal end with code 0, unlike a start that finds no ROM,
  // which gives 1.
  EXPECT_TRUE(has(r.err, "exit: player quit from the launcher\n")) << r.err;
}
