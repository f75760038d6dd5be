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

// Every test here drives the built bindings program through this helper, one command line to a
// child process, and judges it by exit code, the two output streams and the text of the store
// file. Nothing is kept between calls except that file, so a `get` after a `set` shows that the
// value was really written. The tests expect 0 for success, 1 for a well-formed request that could
// not be carried out and 2 for a command line that is refused.
Outcome bindings(const std::vector<std::string>& args) { return romrun_child::run_program(GORVASH_BINDINGS_PATH, args); }

TEST(Bindings, ASetReachesTheFileAndAGetReadsItBack) {
  const std::string keybinds = scratch("keybinds.ini"), nes = scratch("n.ini");
  // The `set` must start from no file, because the checks below look for the header and the
  // default bindings of a new one. A failed ASSERT also leaves the test before its closing
  // unlinks.
  unlink(keybinds.c_str());
  unlink(nes.c_str());
  Outcome r = bindings({"keybinds", keybinds, "set", "1", "a", "Q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string text = slurp(keybinds);
  EXPECT_TRUE(text.starts_with("# Controller Keybinds\n")) << text;
  // One search string runs from the end of the header through the section name to the first key,
  // so it pins their order and spacing as well as the new value.
  EXPECT_NE(text.find("# put BOTH players on the keyboard -- rebind one if you do.\n\n[player1]\na       = Q\n"),
            std::string::npos)
      << text;
  // Player 2 still has X for the same button: the `set` touches the named player only.
  EXPECT_NE(text.find("[player2]\na       = X\n"), std::string::npos) << text;
  r = bindings({"keybinds", keybinds, "get", "1", "a"});
  EXPECT_EQ(r.out, "Q\n") << "store messages go to standard error: " << r.err;

  ASSERT_EQ(bindings({"nes", nes, "set", "1", "a", "None"}).code, 0);
  r = bindings({"nes", nes, "get", "1", "a"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "None\n");
  // The zapper takes neither player nor button. Nothing has set it, so both lines are defaults.
  r = bindings({"nes", nes, "get", "zapper"});
  EXPECT_EQ(r.out, "mouse = true\ncrosshair = true\n");

  // These stores take one more argument after the button or value, and `get` must repeat the one
  // given to `set`. The vavazir pair also writes `mode` and reads `Mode`, so input names match in
  // either case.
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

TEST(Bindings, GamepadStoresAsANewUserMeetsThem) {
  const std::string ini = scratch("input.ini"), cfg = scratch("input.cfg");
  const std::string guid = "03000000aaaa0000bbbb000001000000";
  unlink(ini.c_str());
  unlink(cfg.c_str());
  Outcome r = bindings({"pad", ini, "--console", "snes", "set", guid, "6", "button", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string text = slurp(ini);
  EXPECT_TRUE(text.starts_with("; varlune input mapping. A SNES button is active when any listed\n")) << text;
  EXPECT_NE(text.find("\n[mapping]\nup          = dpup\n"), std::string::npos) << text;
  // The first `set` for a controller gives it a section of its own next to the shared [mapping].
  EXPECT_NE(text.find("\n[mapping." + guid + "]\ndeadzone    = 10\n"), std::string::npos) << text;
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "label", guid, "6"}).out, "b\n");
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "set", guid, "A", "axis", "2", "-"}).code, 0);
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "label", guid, "a"}).out, "rightx-\n");
  // With `-` in place of a guid the answer is still b, so the axis stored for this one controller
  // has not leaked into the shared mapping.
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "label", "-", "a"}).out, "b\n");
  ASSERT_EQ(bindings({"pad", ini, "--console", "snes", "rename", guid, "Living room pad"}).code, 0);
  EXPECT_NE(slurp(ini).find("\n[gamepads]\n" + guid + " = Living room pad\n"), std::string::npos) << slurp(ini);
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "known"}).out, guid + " = Living room pad\n");
  // The arguments are complete but the guid is turned down, hence 1 and not the usage error 2.
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "remember", "bad guid", "Pad"}).code, 1);
  // Deleting a controller removes its name as well, so `known` prints nothing.
  ASSERT_EQ(bindings({"pad", ini, "--console", "snes", "delete", guid}).code, 0);
  EXPECT_EQ(bindings({"pad", ini, "--console", "snes", "known"}).out, "");

  r = bindings({"n64", cfg, "set", "kb", "A", "0", "key:4"});
  ASSERT_EQ(r.code, 0) << r.err;
  text = slurp(cfg);
  EXPECT_TRUE(text.starts_with("# Harrowfen input bindings - managed by the launcher's\n"
                               "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                               "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                               "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                               "kb.A.0=key:4\n"))
      << text;
  EXPECT_EQ(bindings({"n64", cfg, "get", "kb", "A", "0"}).out, "key:4\n");
  EXPECT_EQ(bindings({"n64", cfg, "label", "kb", "A", "0"}).out, "A\n");
  EXPECT_EQ(bindings({"n64", cfg, "label", "pad", "c_up", "0"}).out, "R-Stick Up\n");
  ASSERT_EQ(bindings({"n64", cfg, "reset", "kb"}).code, 0);
  // Not the key:4 stored above: `reset` brings the default back.
  EXPECT_EQ(bindings({"n64", cfg, "get", "kb", "A", "0"}).out, "key:27\n");
  unlink(ini.c_str());
  unlink(cfg.c_str());
}

TEST(Bindings, AChangeThatCannotBeWrittenExitsOne) {
  // The parent folder is never created, so opening the file for writing must fail.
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
  // Most rows are near misses of a valid command: `axis:2` lacks the direction that `axis:2:-`
  // has, and `axis:1` lacks the sign of `axis+:` or `axis-:`.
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
      {"pad", file, "snes", "known"},
      {"pad", file, "--console", "nes", "known"},
      {"pad", file, "--console", "snes", "set", "g", "12", "button", "1"},
      {"pad", file, "--console", "snes", "set", "g", "a", "button"},
      {"pad", file, "--console", "snes", "set", "g", "a", "axis", "1", "up"},
      {"pad", file, "--console", "gba", "remember", "g", "P", "-1"},
      {"pad", file, "--console", "psx", "label", "g"},
      {"n64", file, "set", "kb", "A", "0", "key:x"},
      {"n64", file, "set", "kb", "A", "0", "axis:1"},
      {"n64", file, "get", "joy", "A", "0"},
      {"n64", file, "get", "kb", "A", "2"},
      {"n64", file, "get", "kb", "Q", "0"},
  };
  for (const auto& args : cases) {
    Outcome r = bindings(args);
    // The first case has no arguments, so args[0] may be read only after the empty check.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]) << " " << args.size();
    EXPECT_NE(r.err.find("usage: bindings"), std::string::npos) << r.err;
  }
  // All cases name the same path or none, so one look after the loop covers them all: a file
  // created by any case would still be there.
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

}  // namespace
