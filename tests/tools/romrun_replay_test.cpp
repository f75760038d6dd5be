// romrun --replay-out and --trace-out: the writers' first user, and a check
// that two runs of one image give the same files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/replay_flat.h"
#include "base/hashes.h"
#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;
using romrun_child::slurp;

// The tests run romrun as a child on a small ROM and check the text of its replay and trace files.
// The first repeats one command, compares the replay and its .sav byte for byte, then checks the
// lines against hashes computed here. The second points the outputs at places that cannot be
// written and expects exit code 1 with the path and reason. Each test works in its own scratch
// folder and removes it at the end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts frames in work RAM from its NMI handler, so every frame's hashes differ.
std::string counter_image() {
  using enum Am;
  Asm code(0x008000);
  // 0x81 turns on the NMI together with automatic joypad reading.
  code.sei().clc().xce().sep(0x30).lda(Imm, 0x81).sta(Abs, 0x4200);
  code.label("idle").wai().bra("idle");
  // The counter is incremented as a 16-bit word, then A goes back to 8 bits so that only 0x4210 is
  // read, which acknowledges the NMI.
  code.label("nmi").rep(0x20).inc(Abs, 0x0010).sep(0x20).lda(Abs, 0x4210).rti();
  return romrun_child::write_image(
      "replay_counter.sfc", RomBuilder().reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code).build());
}

}  // namespace

TEST(RomrunReplay, TwoRunsGiveTheSameReplayAndTrace) {
  const std::string rom = counter_image();
  const std::string dir = scratch("replay_dir");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string replay[2], sav[2];
  for (int run = 0; run < 2; ++run) {
    const std::string r = dir + "/r" + std::to_string(run) + ".replay";
    Outcome o = romrun_child::run({"--frames", "30", "--input", "5:80", "--replay-out", r, "--trace-out",
                                   dir + "/t/t", "--wram-out", dir + "/wram", rom});
    ASSERT_EQ(o.code, 0) << o.err;
    replay[run] = slurp(r);
    sav[run] = slurp(r + ".sav");
  }
  EXPECT_EQ(replay[0], replay[1]);
  EXPECT_EQ(sav[0], sav[1]);

  const auto lines = lines_of(replay[0]);
  ASSERT_EQ(lines.size(), 2u + 2 * 30);
  EXPECT_EQ(lines[0], "ROMRUN 1");
  char s[64];
  snprintf(s, sizeof s, "S 0 %zu %08x", sav[0].size(), SnesReplayHash(sav[0].data(), sav[0].size()));
  EXPECT_EQ(lines[1], s);
  for (unsigned n = 0; n < 30; ++n) {
    char i[32];
    // The input given as 5:80 shows from frame 5 on and is still held in the last frame.
    snprintf(i, sizeof i, "I %u %08x", n, n < 5 ? 0u : 0x80u);
    EXPECT_EQ(lines[2 + 2 * n], i);
    const std::string& h = lines[3 + 2 * n];
    EXPECT_EQ(h.rfind("H " + std::to_string(n + 1) + " ", 0), 0u) << h;
    // Four hashes follow the number, each a space and eight digits: for frame number 10 that is 2
    // + 2 + 36 = 40 characters.
    EXPECT_EQ(h.size(), 2 + std::to_string(n + 1).size() + 4 * 9) << h;
    if (n) {
      // The frame number is cut off first, since it alone would make the lines differ. Frame 0 is
      // skipped because the line two above it is the S header.
      EXPECT_NE(h.substr(h.find(' ', 2)), lines[1 + 2 * n].substr(lines[1 + 2 * n].find(' ', 2))) << n;
    }
  }

  // The last trace row holds the CRC of the work RAM romrun wrote at the end.
  const auto rows = lines_of(slurp(dir + "/t/t-001.csv"));
  ASSERT_EQ(rows.size(), 31u);
  EXPECT_EQ(rows[0], "frame,wram_crc32");
  const std::string wram = slurp(dir + "/wram");
  char last[32];
  snprintf(last, sizeof last, "29,%08x", crc32_compute(wram.data(), wram.size()));
  EXPECT_EQ(rows[30], last);
  EXPECT_EQ(access((dir + "/t/t-002.csv").c_str(), F_OK), -1);
  std::filesystem::remove_all(dir);
  unlink(rom.c_str());
}

TEST(RomrunReplay, OutputsThatCannotBeWrittenExitOne) {
  const std::string rom = counter_image();
  const std::string dir = scratch("replay_bad");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // /dev/full opens normally but fails each write for lack of space, whereas the missing folder
  // below fails before any write. The -001.csv ending is what romrun adds to the trace prefix.
  ASSERT_EQ(symlink("/dev/full", (dir + "/full-001.csv").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (dir + "/full.replay").c_str()), 0);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--replay-out", dir + "/missing/r.replay"}, "replay file write failed"},
      {{"--replay-out", dir + "/full.replay"}, "replay file write failed"},
      {{"--trace-out", dir + "/full"}, "cannot write diagnostic file"},
  };
  for (const auto& [args, message] : cases) {
    // In each case the path must stay the second argument, because the expected message is built
    // from it.
    std::vector<std::string> all = {"--frames", "3"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(rom);
    Outcome o = romrun_child::run(all);
    EXPECT_EQ(o.code, 1) << args[1];
    EXPECT_NE(o.err.find("romrun: cannot write " + args[1] + ": " + message), std::string::npos) << o.err;
  }
  // remove_all deletes the symlinks themselves and does not follow them to the device.
  std::filesystem::remove_all(dir);
  unlink(rom.c_str());
}
