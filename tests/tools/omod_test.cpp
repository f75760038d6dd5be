// Runs the built omod program as a child process, as a modder would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;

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

std::string write_manifest(const std::string& text) {
  const std::string path = scratch("manifest.toml");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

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
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Outcome r = omod({"check", fifo});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "omod: cannot open manifest: " + fifo + "\n");
  unlink(fifo.c_str());
}

TEST(Omod, BadCommandLinesExitTwo) {
  const std::vector<std::vector<std::string>> cases = {{}, {"check"}, {"check", ""}, {"check", "a", "b"}, {"lint", "a"}};
  for (const auto& args : cases) {
    Outcome r = omod(args);
    EXPECT_EQ(r.code, 2) << args.size() << " arguments";
    EXPECT_EQ(r.err, "usage: omod check FILE\n");
  }
}
