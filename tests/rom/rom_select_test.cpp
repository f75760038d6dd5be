// ROM selection. rom.cfg lives beside the executable, so each test runs again
// in a copy of this program in a folder of its own.
#include "rom/rom_select.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "support/hex.h"
#include "support/own_folder.h"
#include "support/rom_builder.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

using own_folder::InOwnFolder;
using own_folder::slurp;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The stream is a temporary, closed at the end of the statement, so the file is complete before a
// resolver opens it.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A minimal program that branches to itself at the reset address. Only the title is chosen by the
// caller, which is enough to give two images different digests and a header name to look for in
// messages.
std::vector<uint8_t> image(const char* title) {
  Asm code(0x008000);
  code.label("spin").bra("spin");
  return RomBuilder().title(title).reset(0x8000).code(code).build();
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  return Hex(d, 32);
}

// A zenity on the PATH and a display for it: the open dialog answers with
// the lines of `picks` in turn (then cancels); message boxes are recorded.
void fake_zenity(const std::string& folder, const std::vector<std::string>& picks) {
  // The script counts its open dialogs in the file "picked": the first call reads 0, stores 1 and
  // prints picks[0]. Once the picks run out it reaches exit 1, which stands for a cancel. Any
  // other call appends its arguments to "boxes", each followed by '|', and then a newline. Folder
  // and picks go inside single quotes, so they must not contain one.
  std::string script = "#!/bin/sh\nd='" + folder + "'\n"
                       "if [ \"$1\" != --file-selection ]; then printf '%s|' \"$@\" >> \"$d/boxes\"; echo >> "
                       "\"$d/boxes\"; exit 0; fi\n"
                       "n=$(cat \"$d/picked\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$d/picked\"\n";
  for (size_t i = 0; i < picks.size(); ++i)
    script += "[ $n = " + std::to_string(i) + " ] && { printf '%s\\n' '" + picks[i] + "'; exit 0; }\n";
  script += "exit 1\n";
  // The folder must already end in a slash, because names are appended to it directly.
  const std::string path = folder + "zenity";
  std::ofstream(path) << script;
  chmod(path.c_str(), 0755);
  // Put first, so that this script is found before an installed zenity. The change lasts for the
  // rest of the process.
  setenv("PATH", (folder + ":" + getenv("PATH")).c_str(), 1);
  setenv("DISPLAY", ":77", 1);
  unsetenv("SDL_VIDEODRIVER");
}

// The path is kept even when ok is 0, since tests check whether a refused path stays in the buffer
// or is cleared.
struct Resolved {
  int ok;
  std::string path, out, err;
};

// Accepts any callable with argc, argv, buffer and size, so each test can bind its own identity,
// CRC or digests in a lambda. "game" takes the place of argv[0], and the list has no null at its
// end, so a resolver has to go by argc.
template <typename Resolve>
Resolved resolve(Resolve fn, std::vector<const char*> args) {
  args.insert(args.begin(), "game");
  // The old text reveals a resolver that fails without clearing the buffer.
  char buffer[1024] = "stale";
  CaptureStdout();
  CaptureStderr();
  Resolved r;
  r.ok = fn(int(args.size()), args.data(), buffer, sizeof(buffer));
  // Both captures must end here, because GoogleTest allows only one at a time per stream and the
  // next call starts new ones.
  r.out = GetCapturedStdout();
  r.err = GetCapturedStderr();
  r.path = buffer;
  return r;
}

}  // namespace

TEST(RomCache, OneLineBesideTheExecutable) {
  std::string dir;
  // The body runs only where this returns true. The folder path ends in a slash, and rom.cfg is
  // expected in it.
  if (!InOwnFolder(&dir)) return;
  unsetenv("DISPLAY");
  const std::string cfg = dir + "rom.cfg";
  // The size matters below: 63 characters and the terminating zero are the most it can hold.
  char buffer[64] = "stale";
  EXPECT_EQ(varlune_rom_cache_read(buffer, sizeof(buffer)), 0) << "missing";
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(varlune_rom_cache_write(""), 0);
  EXPECT_EQ(varlune_rom_cache_write(nullptr), 0);
  ASSERT_EQ(varlune_rom_cache_write("/roms/a b.sfc"), 1);
  EXPECT_EQ(slurp(cfg), "/roms/a b.sfc\n");
  ASSERT_EQ(varlune_rom_cache_read(buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "/roms/a b.sfc");

  // Both exist but are not regular files, so a cached line naming them is refused. The /roms paths
  // are returned although nothing here creates them, so reading the cache does not require the ROM
  // to be present.
  const std::string folder = dir + "folder.sfc", fifo = dir + "fifo.sfc";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A null cached means that the read must return 0 and empty the buffer. "fits" is a marker, not
  // a path: only the return value is checked then.
  struct Case {
    std::string text;
    const char* cached;
  };
  // Only the first line counts, without its line ending, and an empty first line does not fall
  // through to the second. The explicit length 14 in the last case keeps the embedded zero;
  // without it the text would end at "/roms/a" and be a valid entry.
  const Case cases[] = {
      {"/roms/x.sfc\r\n/roms/y.sfc\n", "/roms/x.sfc"},
      {"/roms/no-newline.sfc", "/roms/no-newline.sfc"},
      {"\n/roms/y.sfc\n", nullptr},
      {folder + "\n", nullptr},
      {fifo + "\n", nullptr},
      {std::string(5000, 'a') + "\n", nullptr},
      {std::string(64, 'a') + "\n", nullptr},  // one more than fits with its end
      {std::string(63, 'a'), "fits"},
      {std::string("/roms/a\0b.sfc\n", 14), nullptr},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole file, and binary mode keeps the bytes exactly as given.
    std::ofstream(cfg, std::ios::binary) << c.text;
    const int got = varlune_rom_cache_read(buffer, sizeof(buffer));
    EXPECT_EQ(got, c.cached ? 1 : 0) << c.text.substr(0, 80);
    if (!c.cached) {
      EXPECT_STREQ(buffer, "");
    } else if (strcmp(c.cached, "fits") != 0) {
      EXPECT_STREQ(buffer, c.cached);
    }
  }

  // rom.cfg itself a folder or a FIFO: no cache, and nothing waits.
  unlink(cfg.c_str());
  // An ordinary open for reading waits on a FIFO until a writer appears, so a blocking read would
  // hang this test instead of failing it.
  ASSERT_EQ(mkfifo(cfg.c_str(), 0644), 0);
  EXPECT_EQ(varlune_rom_cache_read(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(varlune_rom_cache_write("/roms/a.sfc"), 0);
  unlink(cfg.c_str());
  ASSERT_EQ(mkdir(cfg.c_str(), 0777), 0);
  EXPECT_EQ(varlune_rom_cache_read(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(varlune_rom_cache_write("/roms/a.sfc"), 0);
}

TEST(RomSelect, CommandLineRomsByStatus) {
  std::string dir;
  if (!InOwnFolder(&dir)) return;
  unsetenv("DISPLAY");
  const std::vector<uint8_t> good = image("GOOD"), other = image("OTHER");
  write(dir + "good.sfc", good);
  write(dir + "other.sfc", other);
  write(dir + "x.zip", {'P', 'K', 3, 4, 0, 0, 0, 0});
  const std::string expected = sha256_hex(good);
  const SnesRomRevision rows[] = {{"Gorvash (USA)", expected.c_str(), nullptr, nullptr, nullptr}};
  const SnesRomIdentity id = {expected.c_str(), rows, 1, "Gorvash", "A hint."};
  // Adapts the resolver to the four arguments resolve() passes. The identity is captured by
  // reference and must outlive the lambda.
  auto by_identity = [&id](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom_identity(argc, argv, &id, b, n);
  };

  // The flag is passed over as no ROM path, and the relative name comes back, and is cached, as a
  // full path.
  Resolved r = resolve(by_identity, {"--flag", "good.sfc"});
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.path, dir + "good.sfc");
  EXPECT_EQ(r.out, "[Launcher] ROM: " + dir + "good.sfc\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(dir + "rom.cfg"), dir + "good.sfc\n");

  // A readable but unknown dump named on the command line only causes a warning: it is accepted
  // and replaces the cached path. The same file from rom.cfg or the dialog is refused.
  r = resolve(by_identity, {"other.sfc"});
  EXPECT_EQ(r.ok, 1);
  EXPECT_TRUE(has(r.err, "[Launcher] ROM not recognized: '" + dir + "other.sfc'\n[Launcher] Its header reads \"OTHER\""))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("A hint.\n[Launcher] Warning: continuing anyway with an unverified ROM\n")) << r.err;
  EXPECT_EQ(slurp(dir + "rom.cfg"), dir + "other.sfc\n");

  // An archive or an unreadable file stops here, its path kept.
  for (const char* name : {"x.zip", "missing.sfc"}) {
    r = resolve(by_identity, {name});
    EXPECT_EQ(r.ok, 0) << name;
    EXPECT_EQ(r.path, dir + name);
    EXPECT_FALSE(has(r.err, "continuing anyway")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(has(resolve(by_identity, {"x.zip"}).err,
                  "[Launcher] Archive, not a ROM: '" + dir + "x.zip'\n[Launcher] This is a ZIP archive, not a ROM."));
  // The two failed runs left the entry written by the earlier other.sfc run.
  EXPECT_EQ(slurp(dir + "rom.cfg"), dir + "other.sfc\n") << "only a passing ROM is cached";

  // A path the buffer cannot hold is never cut to another file's name.
  const std::string long_path = "./" + std::string(1100, 'd') + "/good.sfc";
  r = resolve(by_identity, {long_path.c_str()});
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.path, "");
  EXPECT_TRUE(has(r.err, "[Launcher] ROM unreadable: '" + long_path + "'\n")) << r.err.substr(0, 200);

  // No identity, or one without an expected digest, takes any path.
  auto unchecked = [](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom_identity(argc, argv, nullptr, b, n);
  };
  // The file does not exist, so success here shows that nothing depends on its contents.
  EXPECT_EQ(resolve(unchecked, {"missing.sfc"}).ok, 1);
  auto by_sha256 = [](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom_sha256(argc, argv, nullptr, b, n);
  };
  EXPECT_EQ(resolve(by_sha256, {"missing.sfc"}).ok, 1);
  // The SHA-256 resolver speaks in the short style.
  uint8_t digest[32];
  sha256_compute(good.data(), good.size(), digest);
  auto by_digest = [&digest](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom_sha256(argc, argv, digest, b, n);
  };
  r = resolve(by_digest, {"other.sfc"});
  EXPECT_EQ(r.ok, 1);
  EXPECT_TRUE(has(r.err, "[Launcher] Not a known dump (header \"OTHER\" v1.0, North America). Select the original "
                         "ROM (SHA-256 " + expected + ").\n"))
      << r.err;
}

TEST(RomSelect, ACachedOrPickedFileThatFailsBringsTheDialogBack) {
  std::string dir;
  if (!InOwnFolder(&dir)) return;
  const std::vector<uint8_t> good = image("GOOD");
  write(dir + "good.sfc", good);
  write(dir + "other.sfc", image("OTHER"));
  const std::string expected = sha256_hex(good);
  const SnesRomIdentity id = {expected.c_str(), nullptr, 0, "Gorvash", nullptr};
  auto by_identity = [&id](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom_identity(argc, argv, &id, b, n);
  };
  // Cached: another dump; then the dialog offers a missing file (no box), then the good one.
  std::ofstream(dir + "rom.cfg") << dir << "other.sfc\n";
  // The expected path is other.sfc from the cache, refused with a box, then gone.sfc from the
  // first dialog, unreadable, then good.sfc from the second.
  fake_zenity(dir, {dir + "gone.sfc", dir + "good.sfc"});
  Resolved r = resolve(by_identity, {});
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.path, dir + "good.sfc");
  EXPECT_EQ(r.out, "[Launcher] ROM: " + dir + "good.sfc\n");
  EXPECT_TRUE(has(r.err, "[Launcher] ROM not recognized: '" + dir + "other.sfc'\n")) << r.err;
  EXPECT_TRUE(has(r.err, "[Launcher] ROM unreadable: '" + dir + "gone.sfc'\n")) << r.err;
  EXPECT_FALSE(has(r.err, "continuing anyway"));
  // The counter is 2 after two dialogs, so the missing file led to exactly one more.
  EXPECT_EQ(slurp(dir + "picked"), "2\n");
  const std::string boxes = slurp(dir + "boxes");
  EXPECT_TRUE(boxes.starts_with("--warning|--no-markup|--title=ROM not recognized|--text=Its header reads \"OTHER\""))
      << boxes;
  EXPECT_TRUE(has(boxes, "\n\nPlease select the correct ROM file.|\n")) << boxes;
  // Two of the newlines belong to the blank line before "Please select"; the third is the one the
  // script adds after each box.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), '\n'), 3) << "one box, for the dump that was read";
  EXPECT_EQ(slurp(dir + "rom.cfg"), dir + "good.sfc\n");

  // Cancelled: nothing chosen.
  unlink((dir + "rom.cfg").c_str());
  // Restarts the dialog count. The cached path has to go as well, since good.sfc would be accepted
  // without any dialog.
  unlink((dir + "picked").c_str());
  fake_zenity(dir, {});
  r = resolve(by_identity, {});
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.path, "");
  EXPECT_EQ(r.err, "[Launcher] No ROM selected - exiting.\n");
}

TEST(RomSelect, CrcAndDigestListResolvers) {
  std::string dir;
  if (!InOwnFolder(&dir)) return;
  unsetenv("DISPLAY");
  const std::vector<uint8_t> good = image("GOOD");
  // A 512-byte block in front of the image, as copier devices add. The CRC and digests below are
  // taken without it, so good.smc matches only if the resolvers leave it out.
  std::vector<uint8_t> headered(512, 0);
  headered.insert(headered.end(), good.begin(), good.end());
  write(dir + "good.smc", headered);
  write(dir + "other.sfc", image("OTHER"));
  const uint32_t crc = crc32_compute(good.data(), good.size());
  auto by_crc = [crc](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom(argc, argv, crc, b, n);
  };
  EXPECT_EQ(resolve(by_crc, {"good.smc"}).ok, 1);
  Resolved r = resolve(by_crc, {"other.sfc"});
  EXPECT_EQ(r.ok, 1);
  char mismatch[160];
  // Stops before the CRC that was found, which the test does not compute; the end of the message
  // is checked separately.
  snprintf(mismatch, sizeof(mismatch), "[Launcher] ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      ", crc);
  EXPECT_TRUE(r.err.starts_with(mismatch)) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\nPlease select the correct ROM file.\n[Launcher] Warning: CRC mismatch for '" + dir +
                              "other.sfc' - continuing anyway\n"))
      << r.err;
  // From rom.cfg the mismatch fails, and without a display the dialog counts as cancelled.
  std::ofstream(dir + "rom.cfg") << dir << "other.sfc\n";
  r = resolve(by_crc, {});
  EXPECT_EQ(r.ok, 0);
  EXPECT_TRUE(r.err.ends_with("[Launcher] No ROM selected - exiting.\n")) << r.err;

  // The good digest is in the second place, so the match below has to return index 1, not merely
  // success. A failed match gives -1, while the verify functions answer 1 or 0.
  uint8_t digests[2][32] = {};
  sha256_compute(good.data(), good.size(), digests[1]);
  EXPECT_EQ(varlune_rom_match_sha256((dir + "good.smc").c_str(), digests, 2), 1);
  EXPECT_EQ(varlune_rom_verify_sha256((dir + "good.smc").c_str(), digests[1]), 1);
  EXPECT_EQ(varlune_rom_verify_crc32((dir + "good.smc").c_str(), crc), 1);
  // An expected CRC of 0 turns the check off, so even a missing file passes.
  EXPECT_EQ(varlune_rom_verify_crc32((dir + "missing.sfc").c_str(), 0), 1) << "nothing expected";
  // One capture spans the three failing calls, so the text also proves their order: the file that
  // cannot be opened, then the list without a match, then the single mismatch.
  CaptureStderr();
  EXPECT_EQ(varlune_rom_verify_crc32((dir + "missing.sfc").c_str(), crc), 0);
  EXPECT_EQ(varlune_rom_match_sha256((dir + "other.sfc").c_str(), digests, 2), -1);
  EXPECT_EQ(varlune_rom_verify_sha256((dir + "other.sfc").c_str(), digests[1]), 0);
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[Launcher] Cannot open '" + dir + "missing.sfc'\n[Launcher] ROM SHA-256 ")) << err;
  EXPECT_TRUE(has(err, " matches no known hash.\n[Launcher] ROM SHA-256 mismatch.\n\nExpected:\n" + Hex(digests[1], 32) +
                           "\n\nGot:\n"))
      << err;

  auto by_list = [&digests](int argc, const char* const* argv, char* b, size_t n) {
    return varlune_launcher_resolve_rom_sha256_multi(argc, argv, digests, 2, b, n);
  };
  // good.smc matches the second digest, and a match leaves the error stream empty.
  EXPECT_EQ(resolve(by_list, {"good.smc"}).err, "");
  r = resolve(by_list, {"other.sfc"});
  EXPECT_EQ(r.ok, 1);
  EXPECT_TRUE(r.err.ends_with("[Launcher] Warning: '" + dir +
                              "other.sfc' is not a recognized ROM for this build - loading anyway; the game may "
                              "misbehave.\n"))
      << r.err;
  // A cached file that has disappeared gets a message of its own, with no hash. With DISPLAY unset
  // the dialog then counts as cancelled, which adds the second line.
  std::ofstream(dir + "rom.cfg") << dir << "gone.sfc\n";
  r = resolve(by_list, {});
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "[Launcher] '" + dir + "gone.sfc' is not readable - pick again.\n"
                   "[Launcher] No ROM selected - exiting.\n");
}
