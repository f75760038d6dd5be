// Runs the built omod program as a child process, as a modder would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/sha_hex.h"
#include "support/zip_builder.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;
using romrun_child::slurp;

// Each call is a separate process: the tests can see only its exit code, its two output streams
// and the files it leaves.
Outcome omod(const std::vector<std::string>& args) { return romrun_child::run_program(GORVASH_OMOD_PATH, args); }

// A first manifest written by hand: one target, one feature, one integer option.
const char kHello[] =
    "# hello/manifest.toml\n"
    "format_version = 1\n"
    "id = \"demo.hello\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Hello\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"gorvash\"\n"
    "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
    "\n"
    "[[feature]]\n"
    "id = \"greet\"\n"
    "name = \"Greeting\"\n"
    "\n"
    "[[option]]\n"
    "feature = \"greet\"\n"
    "id = \"speed\"\n"
    "label = \"Speed\"\n"
    "type = \"integer\"\n"
    "min = 1\n"
    "max = 5\n"
    "default = 3\n";

// The path is the same at each call, and a new text replaces the old one. The stream is closed on
// return, so a child can read the file at once; the caller unlinks it.
std::string write_manifest(const std::string& text) {
  const std::string path = scratch("manifest.toml");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Changes the first match only, in a copy of the text. `from` must occur: otherwise find gives
// npos and replace throws std::out_of_range, so a pattern that no longer fits kHello stops the
// test instead of passing unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

// The three counts come from the tables in kHello: one feature, one option and no resource.
// Leaving out default_enabled and the resources must be no error.
TEST(Omod, CheckAcceptsAHandWrittenManifest) {
  const std::string path = write_manifest(kHello);
  Outcome r = omod({"check", path});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ok demo.hello 1.0.0: 1 features, 1 options, 0 resources\n");
  EXPECT_EQ(r.err, "");
  unlink(path.c_str());
}

TEST(Omod, CheckNamesTheFirstProblem) {
  const struct {
    std::string text, err;
  } cases[] = {
      {replaced(kHello, "name = \"Hello\"\n", ""), "omod: manifest is missing required package fields\n"},
      {replaced(kHello, "id = \"speed\"\n", "speed 3\n"), "omod: invalid manifest line 17\n"},
      {replaced(kHello, "default = 3\n", "default = 6\n"), "omod: Speed is outside its allowed range\n"},
  };
  for (const auto& c : cases) {
    const std::string path = write_manifest(c.text);
    Outcome r = omod({"check", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    unlink(path.c_str());
  }
  // A FIFO is refused at once, not waited on.
  const std::string fifo = scratch("fifo.toml");
  // mkfifo fails when the path exists, so a leftover of an aborted run has to go first.
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Outcome r = omod({"check", fifo});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "omod: cannot open manifest: " + fifo + "\n");
  unlink(fifo.c_str());
}

TEST(Omod, BadCommandLinesExitTwo) {
  // The single letters are bare words, not files made here: a line must be refused for its form,
  // with exit code 2, where a file that cannot be opened gives 1. The `apply` line is one argument
  // short, having file, address and one byte string but not the second.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"check"}, {"check", ""}, {"check", "a", "b"}, {"lint", "a"},
      {"--game", "g", "--rom", "r"},                        // no command
      {"--game", "g", "list"},                              // no ROM
      {"--rom", "r", "commit"},                             // no game
      {"--game", "g", "--rom", "r", "--root", "", "list"},  // an empty root
      {"--game", "g", "--rom", "r", "--level", "1", "list"},
      {"--game", "g", "--rom", "r", "list", "remove"},
      {"--game", "g", "--rom", "r", "list", "install"},  // no archive
      {"--game", "g", "--rom", "r", "apply", "f", "0", "00"},
      {"--game", "g", "--rom", "r", "--show"},
  };
  for (const auto& args : cases) {
    Outcome r = omod(args);
    EXPECT_EQ(r.code, 2) << args.size() << " arguments";
    EXPECT_EQ(r.err.rfind("usage: omod check FILE\n", 0), 0u) << r.err;
  }
}

// The manifest names the hash of the first image only, so the same package and the same saved
// state must commit with one ROM and be refused with the other.
TEST(Omod, ContextListsAndCommitsAgainstTheRom) {
  const std::string rom = scratch("image.sfc"), other = scratch("other.sfc"), root = scratch("mods");
  std::ofstream(rom, std::ios::binary) << "stock image";
  std::ofstream(other, std::ios::binary) << "another image";
  const std::string package = root + "/packages/demo.hello/1.0.0";
  ASSERT_EQ(system(("rm -rf '" + root + "' && mkdir -p '" + package + "'").c_str()), 0);
  // The inner call puts in the hash of the stock image, the outer one switches the feature on by
  // default, so no enable step is needed before the commit.
  std::ofstream(package + "/manifest.toml", std::ios::binary)
      << replaced(replaced(kHello, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                           sha_hex("stock image")),
                  "name = \"Greeting\"\n", "name = \"Greeting\"\ndefault_enabled = true\n");

  Outcome r = omod({"--root", root, "--game", "gorvash", "--rom", rom, "list", "commit"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.out.rfind("demo.hello greet on\n", 0), 0u) << r.out;
  // Skips the three characters of "on\n"; what remains is the identity that commit prints. It is
  // 64 hex digits and a newline, so the first character outside the hex set is at 64.
  const std::string identity = r.out.substr(r.out.find("on\n") + 3);
  EXPECT_EQ(identity.size(), 65u) << identity;
  EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_NE(slurp(root + "/state.toml").find("id = \"greet\"\nenabled = true\n"), std::string::npos);

  // `list` still shows the feature as on, with the reason below it. The output ends there: a
  // refused commit prints no identity.
  r = omod({"--root", root, "--game", "gorvash", "--rom", other, "list", "commit"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "demo.hello greet on\n"
            "    target:gorvash: This feature does not support the selected stock ROM.\n");
  EXPECT_EQ(r.err, "omod: Resolve the highlighted mod conflicts before Play.\n");

  // A folder given as the ROM cannot be read as an image, and `list` alone already fails on it,
  // without a commit.
  r = omod({"--root", root, "--game", "gorvash", "--rom", root, "list"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "omod: Cannot read original image or resource\n");
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  unlink(rom.c_str());
  unlink(other.c_str());
}

// Install and commit run in one process, so the commit has to see the package that was unpacked a
// step earlier.
TEST(Omod, InstallsAnArchiveOnceAndCommitsIt) {
  const std::string rom = scratch("image.sfc"), root = scratch("mods"), archive = scratch("hello.omod");
  std::ofstream(rom, std::ios::binary) << "stock image";
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  zip_builder::Archive hello;
  // Besides the manifest there is an entry for the folder itself, empty and ending in a slash, and
  // a file inside it; the installer has to cope with both.
  hello.entries = {zip_builder::deflated(
                       "manifest.toml",
                       replaced(replaced(kHello, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                         sha_hex("stock image")),
                                "name = \"Greeting\"\n", "name = \"Greeting\"\ndefault_enabled = true\n")),
                   zip_builder::stored("data/", ""), zip_builder::deflated("data/words.txt", "hello, world\n")};
  std::ofstream(archive, std::ios::binary) << hello.bytes();

  const std::vector<std::string> args = {"--root", root, "--game", "gorvash", "--rom", rom, "install", archive, "commit"};
  Outcome r = omod(args);
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.out.rfind("installed demo.hello 1.0.0\n", 0), 0u) << r.out;
  // The install line is 27 characters with its newline, the identity 64 and a newline.
  EXPECT_EQ(r.out.size(), 27u + 65u) << "the identity follows";
  EXPECT_EQ(slurp(root + "/packages/demo.hello/1.0.0/data/words.txt"), "hello, world\n");
  EXPECT_NE(slurp(root + "/state.toml").find("enabled = true\n"), std::string::npos);

  // The same line again: the install is refused and the steps after it do not run, so no identity
  // is printed.
  r = omod(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "omod: demo.hello 1.0.0 is already installed\n");
  // ls -A lists names with a leading dot too, so a hidden staging folder would show up here.
  Outcome left = romrun_child::run_program("/bin/sh", {"-c", "ls -A '" + root + "'"});
  EXPECT_EQ(left.out, "packages\nstate.toml\n") << "no staging folder left";
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  unlink(rom.c_str());
  unlink(archive.c_str());
}

// Takes one package through setting an option, committing, activating its plugin and patching a
// file, with a new process for each command line.
TEST(Omod, EmbedsTheFlatInterfaceWithAPluginAndAFileEngine) {
  const std::string rom = scratch("image.sfc"), root = scratch("mods"), copy = scratch("copy.sfc");
  std::string image(0x8000, '\0');
  // Neighbouring bytes differ by 7 modulo 256, so a patch at the wrong address would meet other
  // bytes. At 7FC0 and 7FC1 they are 40 and 47 in hex.
  for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
  std::ofstream(rom, std::ios::binary) << image;
  const std::string package = root + "/packages/demo.hello/1.0.0";
  ASSERT_EQ(system(("rm -rf '" + root + "' && mkdir -p '" + package + "'").c_str()), 0);
  std::string manifest = replaced(kHello, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                  sha_hex(image));
  // The plugin table goes in right after the feature's own lines, so default_enabled still belongs
  // to `greet`.
  manifest = replaced(manifest, "name = \"Greeting\"\n",
                      "name = \"Greeting\"\ndefault_enabled = true\n[[plugin]]\nfeature = \"greet\"\n"
                      "id = \"print-options\"\n");
  // The range becomes 0 to 10, so the 5 below is accepted and 11 is the first value above it.
  manifest = replaced(replaced(manifest, "min = 1\n", "min = 0\n"), "max = 5\n", "max = 10\n");
  std::ofstream(package + "/manifest.toml", std::ios::binary) << manifest;
  const std::vector<std::string> head = {"--root", root, "--game", "gorvash", "--rom", rom};
  // Puts the steps behind a copy of the common arguments, so each run has the same root, game and
  // ROM.
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> args = head;
    args.insert(args.end(), tail.begin(), tail.end());
    return omod(args);
  };

  Outcome r = with({"--show", "speed", "option", "demo.hello", "greet", "speed", "5", "commit", "activate"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The first 65 characters are the identity from the commit. The 5 after them differs from the
  // default of 3, so the plugin saw the value set on this command line.
  EXPECT_EQ(r.out.substr(65), "print-options: speed = 5\n") << r.out;
  r = with({"option", "demo.hello", "greet", "speed", "11"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "omod: Speed is outside its allowed range\n");
  r = with({"enable", "demo.hello", "nothing", "1"});
  EXPECT_EQ(r.err, "omod: Unknown package feature.\n");
  // An earlier run did commit, but activation needs a commit in the same process; the saved state
  // is not enough.
  r = with({"activate"});
  EXPECT_EQ(r.err, "omod: nothing committed to activate\n");

  // apply: the two bytes at 7FC0 of a copy of the image become "AB".
  char two[5];
  // Four hex digits and the final zero fill the buffer. The cast keeps a negative char from being
  // widened to eight digits.
  snprintf(two, sizeof two, "%02x%02x", uint8_t(image[0x7FC0]), uint8_t(image[0x7FC1]));
  std::ofstream(copy, std::ios::binary) << image;
  // The bytes there are 4047, not 0000, so the guard must refuse before anything is written to the
  // copy.
  r = with({"commit", "apply", copy, "7FC0", "0000", "4142"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "omod: Expected-byte guard failed\n");
  EXPECT_EQ(slurp(copy), image) << "unchanged";
  // With the right bytes expected the patch goes through. Commit and apply each print 65
  // characters, 130 together.
  r = with({"commit", "apply", copy, "7FC0", two, "4142"});
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(r.out.size(), 130u) << r.out;  // two identities
  std::string patched = image;
  patched[0x7FC0] = 'A';
  patched[0x7FC1] = 'B';
  // Compares the whole file, so a change outside the two bytes or in the length would show as
  // well.
  EXPECT_EQ(slurp(copy), patched);
  r = with({"apply", copy, "7FC0", "41", "4142"});
  EXPECT_EQ(r.code, 1) << "bytes of two lengths";
  ASSERT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
  unlink(rom.c_str());
  unlink(copy.c_str());
}
