// Runs the built bindings program as a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;
using romrun_child::slurp;

Outcome bindings(const std::vector<std::string>& args) { return romrun_child::run_program(GORVASH_BINDINGS_PATH, args); }

TEST(Bindings, ASetReachesTheFileAndAGetReadsItBack) {
  const std::string keybinds = scratch("keybinds.ini"), nes = scratch("n.ini");
  unlink(keybinds.c_str());
  unlink(nes.c_str());
  Outcome r = bindings({"keybinds", keybinds, "set", "1", "a", "Q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string text = slurp(keybinds);
  EXPECT_TRUE(text.starts_with("# Controller Keybinds\n")) << text;
  EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\na       = Q\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[player2]\na       = X\n"), std::string::npos) << text;
  r = bindings({"keybinds", keybinds, "get", "1", "a"});
  EXPECT_EQ(r.out, "Q\n") << "store messages go to standard error: " << r.err;

  ASSERT_EQ(bindings({"nes", nes, "set", "1", "a", "None"}).code, 0);
  r = bindings({"nes", nes, "get", "1", "a"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "None\n");
  r = bindings({"nes", nes, "get", "zapper"});
  EXPECT_EQ(r.out, "mouse = true\ncrosshair = true\n");

  const std::string psx = scratch("psx.ini"), vv = scratch("settings.ini"), gb = scratch("prefs.ini");
  for (const std::string& f : {psx, vv, gb}) unlink(f.c_str());
  ASSERT_EQ(bindings({"psx", psx, "set", "2", "cross", "Mouse3", "1"}).code, 0);
  EXPECT_EQ(bindings({"psx", psx, "get", "2", "cross", "1"}).out, "Mouse3\n");
  ASSERT_EQ(bindings({"vavazir", vv, "set", "1", "mode", "axis:2:-", "pad"}).code, 0);
  EXPECT_EQ(bindings({"vavazir", vv, "get", "1", "Mode", "pad"}).out, "axis:2:-\n");
  ASSERT_EQ(bindings({"gb", gb, "set", "1", "start", "Space", "1"}).code, 0);
  EXPECT_EQ(bindings({"gb", gb, "get", "1", "start", "1"}).out, "Space\n");
  for (const std::string& f : {keybinds, nes, psx, vv, gb}) unlink(f.c_str());
}

TEST(Bindings, AChangeThatCannotBeWrittenExitsOne) {
  const std::string folder = scratch("no_such_folder") + "/keybinds.ini";
  Outcome r = bindings({"keybinds", folder, "set", "1", "a", "Q"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bindings: " + folder + " was not written\n"), std::string::npos) << r.err;
  EXPECT_EQ(bindings({"nes", folder, "reset", "2"}).code, 1);
  EXPECT_EQ(bindings({"nes", folder, "get", "2", "a"}).code, 0) << "a read of a missing file serves the defaults";
}

TEST(Bindings, BadCommandLinesExitTwoAndWriteNothing) {
  const std::string file = scratch("untouched.ini");
  unlink(file.c_str());
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"keybinds", file, "get", "1"},
      {"snes", file, "get", "1", "a"},
      {"keybinds", file, "get", "9", "a"},
      {"keybinds", file, "set", "1", "a", "NoSuchKey"},
      {"keybinds", file, "set", "1", "z9", "Q"},
      {"psx", file, "get", "1", "cross", "2"},
      {"gb", file, "get", "2", "a"},
      {"vavazir", file, "set", "1", "a", "axis:2", "pad"},
      {"nes", file, "set", "zapper", "maybe", "true"},
      {"keybinds", "", "get", "1", "a"},
  };
  for (const auto& args : cases) {
    Outcome r = bindings(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]) << " " << args.size();
    EXPECT_NE(r.err.find("usage: bindings"), std::string::npos) << r.err;
  }
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

}  // namespace
