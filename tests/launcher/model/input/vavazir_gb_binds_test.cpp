/*
 * Checks two bind stores that keep their settings inside a file shared with other content. The
 * vavazir store has one section per player, the gb store flat lines with two key slots per action.
 * In both, init loads the file into memory, the getters answer from there, and a setter writes the
 * values back while keeping lines that aren't its own. The last test of each store makes reading
 * fail and expects the file to survive.
 */
#include "launcher/model/input/vavazir_gb_binds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/bind_file.h"

namespace {

using bind_test::Files;
using bind_test::has;

using VavazirBinds = Files;
using GbBinds = Files;

std::string player_lines(const std::string& keys, const std::string& pads) { return keys + pads; }

// Player 1's defaults in the order in which the store writes them. A line's position is also its
// index in the calls: Up is 0, A is 4 and Mode is 11.
const char kP1Keys[] =
    "key.Up = 82\nkey.Down = 81\nkey.Left = 80\nkey.Right = 79\nkey.A = 29\nkey.B = 27\nkey.C = 6\n"
    "key.Start = 40\nkey.X = 4\nkey.Y = 22\nkey.Z = 7\nkey.Mode = 42\n";
// Pad defaults in the same order. Player 4 gets these too, although its keys default to 0.
const char kPads[] =
    "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = button:1\n"
    "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
    "pad.Z = button:10\npad.Mode = button:4\n";

TEST_F(VavazirBinds, ReadsKeysAndPads) {
  // Indentation and a carriage return are tolerated, but names are case sensitive. The unclosed
  // [input.p1 opens no section, so the key below it must not reach player 1. Players count from 0
  // in the calls, so p2 is player 1.
  const std::string file = write("settings.ini",
                                 "[input.p2]\n  key.A = 5\r\npad.A = axis:3\npad.B = axis:3:-\npad.C = axis:\npad.X = none\n"
                                 "key.B = 99999999999\nkey.a = 9\n[input.p7]\nkey.A = 9\n[input.p0]\nkey.A = 9\n"
                                 "[input.p1\nkey.A = 9\n");
  ovu_vavazir_binds_init(file.c_str());
  int32_t kind = -1, code = -1, direction = 0;
  EXPECT_EQ(ovu_vavazir_binds_get_key(file.c_str(), 1, 4), 5);
  EXPECT_EQ(ovu_vavazir_binds_get_pad(file.c_str(), 1, 4, &kind, &code, &direction), 1);
  // Packs two results into one check: 23 means kind 2 (an axis) and code 3.
  EXPECT_EQ(kind * 10 + code, 23);
  EXPECT_EQ(ovu_vavazir_binds_get_pad(file.c_str(), 1, 5, &kind, &code, &direction), -1);
  EXPECT_EQ(kind * 10 + code, 23);
  // An axis without a number is read as axis 0 in the positive direction, hence 20 below.
  EXPECT_EQ(ovu_vavazir_binds_get_pad(file.c_str(), 1, 6, &kind, &code, &direction), 1) << "axis: alone";
  EXPECT_EQ(kind * 10 + code, 20);
  ovu_vavazir_binds_get_pad(file.c_str(), 1, 8, &kind, &code, &direction);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(ovu_vavazir_binds_get_key(file.c_str(), 1, 5), 0) << "past 32 bits: unbound";
  EXPECT_EQ(ovu_vavazir_binds_get_key(file.c_str(), 0, 4), 29) << "[input.p0], a seventh player and key.a ignored";
  EXPECT_EQ(ovu_vavazir_binds_get_key(file.c_str(), 6, 4), 0);
  EXPECT_EQ(ovu_vavazir_binds_get_pad(file.c_str(), -1, 0, &kind, &code, &direction), 0);
  // The or is zero only when all three are, so a refused player clears the outputs instead of
  // leaving the last answer in them.
  EXPECT_EQ(kind | code | direction, 0);
  EXPECT_EQ(ovu_vavazir_binds_default_key(1, 11), 56);
  EXPECT_EQ(ovu_vavazir_binds_default_key(2, 0), 0);
}

TEST_F(VavazirBinds, RewritesOnlyThePlayersSection) {
  const std::string theirs = "[video]\r\nscale = 2\r\n[input.p2]\nkey.A = 5\n";
  const std::string file = write("settings.ini", theirs);
  ovu_vavazir_binds_init(file.c_str());
  // Changing one key writes the whole section, 12 keys and 12 pads, even though 29 is already the
  // default. Carriage returns in the rest of the file are dropped on the way.
  ovu_vavazir_binds_set_key(file.c_str(), 0, 4, 29);
  EXPECT_EQ(read("settings.ini"), "[video]\nscale = 2\n[input.p2]\nkey.A = 5\n\n[input.p1]\n" +
                                      player_lines(kP1Keys, kPads));

  // The file changes behind the store without a new init, so key.Up = 1 is overwritten by the 82
  // held in memory. Known lines are updated where they stand, the comment and the odd line stay,
  // and missing lines go in before the trailing blank lines. [input.p10] must not be taken for p1.
  write("settings.ini", "[input.p1]\n# mine\n  pad.A\t= button:7\nkey.Up = 1\nodd line\n\n\n[input.p10]\nkey.A = 1\n");
  // Only the sign of the direction is stored: -3 is written as ":-".
  ovu_vavazir_binds_set_pad(file.c_str(), 0, 4, 2, 5, -3);
  std::string pads = kPads;
  pads.replace(pads.find("pad.A = button:1"), 16, "pad.A = axis:5:-");
  std::string keys = kP1Keys;
  // The next steps build the expected text: key.Up and pad.A already have their places in the
  // section, so they are taken out of the lists of lines to be added.
  keys.erase(0, keys.find("key.Down"));
  const std::string up = "key.Up = 82\n";
  std::string expected = "[input.p1]\n# mine\n" + std::string("pad.A = axis:5:-\n") + up + "odd line\n" + keys;
  pads.erase(pads.find("pad.A = axis:5:-\n"), 17);
  expected += pads + "\n\n[input.p10]\nkey.A = 1\n";
  EXPECT_EQ(read("settings.ini"), expected);

  const std::string before = read("settings.ini");
  // Players 0 to 5 and rows 0 to 11 are valid; anything else must leave the file as it is.
  for (int player : {-1, 6, 8, 100}) ovu_vavazir_binds_set_key(file.c_str(), player, 0, 4);
  ovu_vavazir_binds_set_key(file.c_str(), 0, 12, 4);
  EXPECT_EQ(read("settings.ini"), before);
  ovu_vavazir_binds_reset(file.c_str(), 3);
  EXPECT_TRUE(read("settings.ini").ends_with("[input.p4]\nkey.Up = 0\nkey.Down = 0\nkey.Left = 0\nkey.Right = 0\n"
                                             "key.A = 0\nkey.B = 0\nkey.C = 0\nkey.Start = 0\nkey.X = 0\nkey.Y = 0\n"
                                             "key.Z = 0\nkey.Mode = 0\n" + std::string(kPads)));
}

// Stands in for a read error on any path, as opposed to a file that doesn't exist.
int fail_reads(const char*) { return EIO; }

TEST_F(VavazirBinds, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string kept = "[input.p1]\nkey.A = 5\n";
  const std::string file = write("settings.ini", kept);
  bind_file_set_read_fault_hook(fail_reads);
  ovu_vavazir_binds_init(file.c_str());
  // After the failed load memory holds no picture of the file, and saving now would replace the
  // user's bindings with defaults.
  ovu_vavazir_binds_set_key(file.c_str(), 0, 0, 4);
  bind_file_set_read_fault_hook(nullptr);
  EXPECT_EQ(read("settings.ini"), kept);
}

// One key may serve one slot only. Key 29 is the default of a, so b, which was set to it on
// purpose, keeps it and a loses it. Key 44 is off its default in both places, so slot 0 of down
// beats slot 1 of up. The commented line and the capitalised name are ignored, which leaves right
// at 79 and 7.
TEST_F(GbBinds, DuplicatesResolveAtLoad) {
  const std::string file = write("runtime_prefs.ini",
                                 "keyboard.a.0=key:29\n  keyboard.b.1 = key:29 \nkeyboard.up.1=key:44\n"
                                 "keyboard.down.0=key:44\nkeyboard.start.0=none\nkeyboard.select.0=bogus\n"
                                 "keyboard.left.0=key:-5\nkeyboard.left.1=key:99999999999\n# keyboard.right.0=key:4\n"
                                 "Keyboard.right.1=key:5\n");
  ovu_gb_binds_init(file.c_str());
  EXPECT_EQ(ovu_gb_binds_get_slot(file.c_str(), 5, 1), 29) << "a binding off its default wins";
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 4), 0);
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 1), 44) << "slot 0 beats slot 1";
  EXPECT_EQ(ovu_gb_binds_get_slot(file.c_str(), 0, 1), 0);
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 6), 0);
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 7), 42) << "an unknown value leaves the key";
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 2), -5) << "no range check but 32 bits";
  EXPECT_EQ(ovu_gb_binds_get_slot(file.c_str(), 2, 1), 0);
  EXPECT_EQ(ovu_gb_binds_get_slot(file.c_str(), 3, 0), 79);
  EXPECT_EQ(ovu_gb_binds_get_slot(file.c_str(), 3, 1), 7);
}

TEST_F(GbBinds, SettingMovesAKeyAndRewritesTheLines) {
  const std::string file = write("runtime_prefs.ini", "# prefs\r\nvolume=3\r\n  keyboard.a.1 = key:13\r\n");
  ovu_gb_binds_init(file.c_str());
  ovu_gb_binds_set(file.c_str(), 4, 13);  // a's own slot 1 gives it up
  EXPECT_EQ(ovu_gb_binds_get_slot(file.c_str(), 4, 1), 0);
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 4), 13);
  // The existing a.1 line is rewritten in its place without its indent, and the other 15 lines are
  // appended in action order.
  EXPECT_EQ(read("runtime_prefs.ini"),
            "# prefs\nvolume=3\nkeyboard.a.1=none\nkeyboard.up.0=key:82\nkeyboard.up.1=key:26\n"
            "keyboard.down.0=key:81\nkeyboard.down.1=key:22\nkeyboard.left.0=key:80\nkeyboard.left.1=key:4\n"
            "keyboard.right.0=key:79\nkeyboard.right.1=key:7\nkeyboard.a.0=key:13\nkeyboard.b.0=key:27\n"
            "keyboard.b.1=key:14\nkeyboard.start.0=key:40\nkeyboard.start.1=none\nkeyboard.select.0=key:42\n"
            "keyboard.select.1=key:229\n");

  ovu_gb_binds_set_slot(file.c_str(), 0, 1, 27);  // taken from b slot 0
  EXPECT_EQ(ovu_gb_binds_get(file.c_str(), 5), 0);
  const std::string before = read("runtime_prefs.ini");
  // Slots are 0 and 1, actions 0 to 7. The setters also refuse keys -1, 512 and 600, although
  // loading accepts any 32-bit number.
  ovu_gb_binds_set_slot(file.c_str(), 0, 2, 4);
  ovu_gb_binds_set_slot(file.c_str(), 0, -1, 4);
  ovu_gb_binds_set_slot(file.c_str(), 8, 0, 4);
  ovu_gb_binds_set_slot(file.c_str(), 0, 0, 600);
  ovu_gb_binds_set_slot(file.c_str(), 0, 0, -1);
  ovu_gb_binds_set(file.c_str(), 0, 512);
  EXPECT_EQ(read("runtime_prefs.ini"), before) << "refused";
  EXPECT_EQ(ovu_gb_binds_default(7, 1), 229);
  EXPECT_EQ(ovu_gb_binds_default(7, 2), 0);

  ovu_gb_binds_set(nullptr, 0, 4);  // memory only
  EXPECT_EQ(ovu_gb_binds_get(nullptr, 0), 4);
  EXPECT_EQ(read("runtime_prefs.ini"), before);
  ovu_gb_binds_reset(file.c_str());
  EXPECT_TRUE(has(read("runtime_prefs.ini"), "keyboard.up.0=key:82\n"));
}

TEST_F(GbBinds, AFileThatCannotBeReadIsNeverReplaced) {
  // The carriage return helps here: a save would normalise it, so even a rewrite with the same
  // binding would show.
  const std::string kept = "keyboard.a.0=key:4\r\n";
  const std::string file = write("runtime_prefs.ini", kept);
  bind_file_set_read_fault_hook(fail_reads);
  ovu_gb_binds_init(file.c_str());
  ovu_gb_binds_set(file.c_str(), 0, 9);
  bind_file_set_read_fault_hook(nullptr);
  EXPECT_EQ(read("runtime_prefs.ini"), kept);
}

}  // namespace
