// Runs the built rompatch program as a child process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher/model/util/launcher_hashes.h"
#include "support/rom_patch_pack.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;
using romrun_child::slurp;
using romrun_child::write_image;

// Checks the patch tool from the outside, through its exit code, its two output streams and the
// file it leaves. The tests that reach a patch write source and patch as scratch files, pass them
// with an output path to rompatch() and compare the Outcome. Code 0 means the image was written, 1
// a refused, unreadable or unwritable file, 2 a bad command line. Scratch names repeat within a
// process, so an output path is unlinked before its first run.
Outcome rompatch(const std::vector<std::string>& args) { return romrun_child::run_program(GORVASH_ROMPATCH_PATH, args); }

// The expected line is worked out from the fixture's target, not from the file the tool wrote, so
// a wrong image cannot vouch for itself.
std::string summary(const char* format, const PatchCase& c) {
  uint8_t sha1[20];
  // 20 digest bytes make 40 hex digits, plus the closing zero.
  char hex[41];
  ostrelui_sha1_compute(c.target.data(), c.target.size(), sha1);
  ostrelui_sha1_hex(sha1, hex);
  char line[160];
  snprintf(line, sizeof(line), "%s: %zu -> %zu bytes, crc32 %08x, sha1 %s\n", format, c.source.size(),
           c.target.size(), ostrelui_crc32_compute(c.target.data(), c.target.size()), hex);
  return line;
}

}  // namespace

TEST(Rompatch, BadCommandLinesExitTwo) {
  // The last case has the right count of arguments, but its empty SOURCE must be refused as a
  // usage error too.
  const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {"a", "b", "c", "d"}, {"", "b", "c"}};
  for (const auto& args : cases) {
    Outcome r = rompatch(args);
    EXPECT_EQ(r.code, 2) << args.size() << " arguments";
    EXPECT_NE(r.err.find("usage: rompatch SOURCE PATCH OUT"), std::string::npos) << r.err;
  }
}

TEST(Rompatch, WritesThePatchedImageNewAndPrintsItsDigests) {
  GORVASH_PATCH_PACK(pack, "named.pack");
  const struct {
    const char* fixture;
    const char* format;
  } cases[] = {{"ips_extend_gap", "IPS"}, {"ips32_mixed", "IPS32"}, {"bps_delta_mixed", "BPS"}};
  for (const auto& c : cases) {
    const PatchCase& f = pack.at(c.fixture);
    const std::string src = write_image("src.sfc", f.source), patch = write_image("p.bin", f.patch);
    const std::string out = scratch("out.sfc");
    unlink(out.c_str());
    Outcome r = rompatch({src, patch, out});
    EXPECT_EQ(r.code, 0) << c.fixture << ": " << r.err;
    EXPECT_EQ(r.out, summary(c.format, f)) << c.fixture;
    EXPECT_EQ(slurp(out), std::string(f.target.begin(), f.target.end())) << c.fixture;
    // Never over an existing file.
    r = rompatch({src, patch, out});
    // The inputs are the same as in the run that passed, so only the existing output can cause
    // this failure.
    EXPECT_EQ(r.code, 1) << c.fixture;
    EXPECT_NE(r.err.find("rompatch: cannot write " + out), std::string::npos) << r.err;
    EXPECT_EQ(slurp(out).size(), f.target.size());
    unlink(out.c_str());
    unlink(src.c_str());
    unlink(patch.c_str());
  }
}

TEST(Rompatch, ARefusedPatchWritesNothing) {
  GORVASH_PATCH_PACK(pack, "named.pack");
  const PatchCase& f = pack.at("bps_other_source");
  const std::string src = write_image("src.sfc", f.source), patch = write_image("p.bps", f.patch);
  const std::string out = scratch("refused.sfc");
  unlink(out.c_str());
  Outcome r = rompatch({src, patch, out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "rompatch: patch refused\n");
  EXPECT_EQ(r.out, "");
  // A refusal must not leave even an empty file behind.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  unlink(src.c_str());
  unlink(patch.c_str());
}

// A folder, a FIFO without a writer, a device that never ends and a missing
// file are refused at once, as a source or as a patch.
TEST(Rompatch, UnreadableInputsAreRefused) {
  const std::string rom = write_image("rom.sfc", std::vector<uint8_t>(64, 1));
  // An IPS header followed directly by its end mark: a patch with no records.
  const std::string ips = write_image("p.ips", {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'});
  const std::string fifo = scratch("fifo");
  unlink(fifo.c_str());
  // mkfifo fails on an existing path, hence the unlink before it. Nothing opens the FIFO for
  // writing, so a plain blocking open in the tool would hang until the alarm, giving code -1
  // instead of 1.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = scratch("never.sfc");
  unlink(out.c_str());
  for (const std::string& bad : {testing::TempDir(), fifo, std::string("/dev/zero"), scratch("missing")}) {
    for (int as_patch = 0; as_patch < 2; ++as_patch) {
      // The other input is a good file, so the message has to name the bad one.
      Outcome r = rompatch({as_patch ? rom : bad, as_patch ? bad : ips, out});
      EXPECT_EQ(r.code, 1) << bad;
      EXPECT_EQ(r.err, "rompatch: cannot read " + bad + "\n");
      EXPECT_NE(access(out.c_str(), F_OK), 0) << bad;
    }
  }
  unlink(fifo.c_str());
  unlink(rom.c_str());
  unlink(ips.c_str());
}
