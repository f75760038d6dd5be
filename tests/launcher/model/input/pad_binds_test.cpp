/*
 * Tests the gamepad binding store, which keeps a default mapping and per-GUID profiles for each
 * pad spec in one ini file shared with other programs' lines. A call names a spec, a path and
 * usually a GUID; the store loads the path when it changes, alters its memory and rewrites the
 * file. The tests compare labels, names and deadzones from memory with the text on disk, and call
 * init on the same path to prove that written data reads back. Later tests force size limits,
 * hostile names, failing reads and writes, and a kill in the middle of a rewrite.
 */
#include "launcher/model/input/pad_binds.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/pad_specs.h"
#include "platform/fs.h"

namespace {

using bind_test::has;

const OvuPadSpec* const kGba = &kOvuGbaPadSpec;
// Exactly 32 characters, the length of an SDL GUID string; its last eight, 01000000, appear in the
// fallback name.
const std::string kGuid32 = "03000000aaaa0000bbbb000001000000";

class PadBinds : public bind_test::Files {
 protected:
  // A file of its own for every use: the store reloads when the path changes.
  std::string file(const std::string& name, const char* text = nullptr) {
    const std::string p = text ? write(name, text) : path(name);
    ovu_pad_binds_init(kGba, p.c_str());
    return p;
  }
  // An empty GUID asks for the file's own [mapping] and not for a device. The result is built from
  // a plain char buffer, so it relies on the store to terminate it.
  std::string label(const std::string& p, const std::string& guid, int row) {
    char out[kOvuPadTokenSize];
    ovu_pad_binds_label(kGba, p.c_str(), guid.c_str(), row, out, sizeof out);
    return out;
  }
  std::string name(const std::string& p, const std::string& guid) {
    char out[kOvuPadNameSize];
    ovu_pad_binds_name(kGba, p.c_str(), guid.c_str(), out, sizeof out);
    return out;
  }
  // Gives 0 when there is no file. A rewrite puts a new file in place of the old one, so a changed
  // inode number shows that the store wrote, even if the text came out equal.
  ino_t inode(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// The 22 newlines are the section line, twenty rows (ten controls and their ten _alt rows) and the
// closing blank line. An unknown pad such as g1 gets the spec's deadzone of 20.
TEST_F(PadBinds, AMissingGbaFileIsTheDefaultMappingAlone) {
  ovu_pad_binds_init(kGba, path("input.ini").c_str());
  const std::string text = read("input.ini");
  EXPECT_TRUE(text.starts_with("[mapping]\nup          = dpup\ndown        = dpdown\n")) << text;
  EXPECT_TRUE(has(text, "\nselect      = back\nup_alt      = none\n")) << text;
  EXPECT_TRUE(text.ends_with("\nselect_alt  = none\n\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, path("input.ini").c_str()), 0);
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, path("input.ini").c_str(), "g1"), 20);
}

// Rows 0 to 3 are the directions, and two of them on one source send a row back to its default.
// With up = dpdown and down = dpleft, down clashes with left's default dpleft and returns to
// dpdown, while up keeps dpdown. A full turn of all four has no duplicate and stays, as do
// duplicates outside this group.
TEST_F(PadBinds, ReadingTokensSectionsAndTheDirectionGroup) {
  // An empty guid reads [mapping], and a null file means that nothing is written before the load.
  // The rewritten flag tells whether loading alone must replace the file, which happens after a
  // heal or when the file is missing.
  const struct {
    const char* what;
    const char* file;
    const char* guid;
    int row;
    const char* label;
    bool rewritten;
  } cases[] = {
      {"two sources keep the first", "[mapping.g1]\na = A, b\n", "g1", 4, "a", false},
      {"NONE", "[mapping.g1]\nb = NONE\n", "g1", 5, "(unbound)", false},
      {"Disabled", "[mapping]\nl = Disabled\n", "", 6, "(unbound)", false},
      {"lower case", "  [MAPPING]  \r\nR\t=  RightTrigger+ \r\n", "", 7, "righttrigger+", false},
      {"empty token", "[mapping]\nstart =\n", "", 8, "(unbound)", false},
      {"row 25", "[mapping]\n", "", 25, "(unbound)", false},
      {"row -1", "[mapping]\n", "", -1, "(unbound)", false},
      {"a row past the count", "[mapping]\n", "", 20, "(unbound)", false},
      {"a device starts from the file's mapping", "[mapping]\na = x\n[mapping.g1]\ndeadzone = 5\n", "g1", 4, "x",
       false},
      {"an unknown pad reads the default mapping", "[mapping]\na = x\n", "g2", 4, "x", false},
      {"keys before any section", "a = x\n[mapping]\n", "", 4, "a", false},
      {"a GUID in capitals", "[mapping.ABC]\na = y\n", "abc", 4, "y", false},
      {"comments", "[mapping]\n# a = x\n; a = y\n", "", 4, "a", false},
      {"up = down's default heals", "[mapping]\nup = dpdown\ndown = dpdown\n", "", 0, "dpup", true},
      {"and in a device", "[mapping.g1]\nup = dpdown\ndown = dpdown\n", "g1", 0, "dpup", true},
      {"down moved away: up stays", "[mapping]\nup = dpdown\ndown = dpleft\n", "", 0, "dpdown", true},
      {"while left holds dpleft, down heals", "[mapping]\nup = dpdown\ndown = dpleft\n", "", 1, "dpdown", true},
      {"a turn of all four: no heal", "[mapping]\nup = dpdown\ndown = dpleft\nleft = dpright\nright = dpup\n", "", 0,
       "dpdown", false},
      {"outside the group: no heal", "[mapping]\na = b\nb = b\n", "", 4, "b", false},
      {"a missing file", nullptr, "", 0, "dpup", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each case gives the store a new path, which forces a reload.
    const std::string name = "case" + std::to_string(n++) + ".ini";
    if (c.file) write(name, c.file);
    // Taken after the test's own write and before file() loads, so any difference comes from the
    // store.
    const ino_t before = inode(path(name));
    // file() gets no text here; passing it would write the file again and spoil the inode check.
    EXPECT_EQ(label(file(name), c.guid, c.row), c.label) << c.what;
    EXPECT_EQ(inode(path(name)) != before, c.rewritten) << c.what;
    if (c.rewritten) {
      EXPECT_TRUE(read(name).starts_with("[mapping]\nup          = ")) << c.what;
    }
  }
}

// The [gamepads] entry wins whichever section comes first in the file. Within a section the first
// name line wins, so Beta beats the later Gamma.
TEST_F(PadBinds, AGamepadsNameBeatsASectionNameInEitherOrder) {
  const std::string a = file("a.ini", "[gamepads]\ng1 = Alpha\n[mapping.g1]\nname = Beta\n");
  EXPECT_EQ(name(a, "g1"), "Alpha");
  const std::string b = file("b.ini", "[mapping.g1]\nname = Beta\n[gamepads]\ng1 = Alpha\n");
  EXPECT_EQ(name(b, "g1"), "Alpha");
  const std::string c = file("c.ini", "[mapping.g1]\nname = Beta\nname = Gamma\n");
  EXPECT_EQ(name(c, "g1"), "Beta");
}

TEST_F(PadBinds, RememberSaveRenameAndDelete) {
  const std::string p = file("input.ini");
  const char* f = p.c_str();
  ovu_pad_binds_remember(kGba, f, "g1", "Pad One", 30);
  // The generic name Gamepad does not replace a real one, and -1 means keep the deadzone, so Pad
  // One and 30 remain.
  ovu_pad_binds_remember(kGba, f, "g1", "Gamepad", -1);
  EXPECT_EQ(name(p, "g1"), "Pad One");
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g1"), 30);
  // A real name does replace an earlier one that the player did not choose, and 150 is clamped to
  // 100.
  ovu_pad_binds_remember(kGba, f, "g1", "Other", 150);
  EXPECT_EQ(name(p, "g1"), "Other");
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g1"), 100);
  // Renaming sets the custom flag, and from then on remember leaves the name alone.
  ovu_pad_binds_rename(kGba, f, "g1", "Mine");
  ovu_pad_binds_remember(kGba, f, "g1", "Descriptor", -1);
  EXPECT_EQ(name(p, "g1"), "Mine") << "a name the player chose stays";
  EXPECT_EQ(ovu_pad_binds_name_is_custom(kGba, f, "g1"), 1);
  // Without a GUID there is nothing to file the pad under, so both calls are dropped and the count
  // stays at 1.
  ovu_pad_binds_remember(kGba, f, "", "Nobody", 5);
  ovu_pad_binds_remember(kGba, f, nullptr, "Nobody", 5);
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, f), 1);

  // An empty name keeps Mine, but the custom flag is overwritten with 0. Here -1 means the spec's
  // default of 20, unlike in remember, where it keeps the stored value.
  ovu_pad_binds_save_profile(kGba, f, "g1", "", 0, -1);
  EXPECT_EQ(name(p, "g1"), "Mine");
  EXPECT_EQ(ovu_pad_binds_name_is_custom(kGba, f, "g1"), 0);
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g1"), 20) << "the layout's default";
  // Any nonzero flag is stored as 1, so 7 reads back as 1, and 400 is clamped to 100.
  ovu_pad_binds_save_profile(kGba, f, "g2", "Two", 7, 400);
  EXPECT_EQ(ovu_pad_binds_name_is_custom(kGba, f, "g2"), 1);
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g2"), 100);
  // The first 37 characters are 11 for the section line, 10 and 9 for the two pads, 1 for the
  // blank line and 6 of the next section's name.
  EXPECT_EQ(read("input.ini").substr(0, 37), "[gamepads]\ng1 = Mine\ng2 = Two\n\n[mappi");
  EXPECT_TRUE(has(read("input.ini"), "[mapping.g2]\ndeadzone    = 100\nname_custom = 1\nup          = dpup\n"));

  // What was written reads back the same.
  ovu_pad_binds_init(kGba, f);
  EXPECT_EQ(name(p, "g2"), "Two");
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g1"), 20);
  ovu_pad_binds_delete(kGba, f, "g1");
  // Deleting an unknown GUID changes nothing, so only g2 is left. The deleted g1 must vanish from
  // both [gamepads] and the mapping sections, and its getters fall back to the defaults.
  ovu_pad_binds_delete(kGba, f, "nobody");
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, f), 1);
  EXPECT_FALSE(has(read("input.ini"), "g1"));
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g1"), 20);
  EXPECT_EQ(ovu_pad_binds_name_is_custom(kGba, f, "g1"), 0);
}

TEST_F(PadBinds, SetTakesSdlStringsAndResetTheSpecsDefaults) {
  const std::string p = file("input.ini", "[mapping]\na = x\n");
  const char* f = p.c_str();
  // Kind 1 is a button and kind 2 an axis, with SDL's game controller numbers as codes. Button 1
  // gives b and axis 0 with direction -1 gives leftx-, while direction 0 counts as plus. Button 15
  // and the unknown kinds 8 and -1 unbind the row; axis 9 has no name and becomes axis+.
  const struct {
    int row;
    int32_t kind, code, direction;
    const char* label;
  } sets[] = {
      {4, 1, 1, 0, "b"},     {5, 1, 15, 0, "(unbound)"}, {6, 2, 0, -1, "leftx-"},     {7, 2, 4, 0, "lefttrigger+"},
      {8, 2, 9, 1, "axis+"}, {9, 8, 1, 0, "(unbound)"},  {10, -1, 1, 0, "(unbound)"}, {19, 1, 11, 0, "dpup"},
  };
  for (const auto& s : sets) {
    ovu_pad_binds_set(kGba, f, kGuid32.c_str(), s.row, s.kind, s.code, s.direction);
    EXPECT_EQ(label(p, kGuid32, s.row), s.label) << s.row;
  }
  const std::string before = read("input.ini");
  // Rows run from 0 to 19, so 20, -1 and 24 must be ignored without a write.
  ovu_pad_binds_set(kGba, f, kGuid32.c_str(), 20, 1, 1, 0);
  ovu_pad_binds_set(kGba, f, kGuid32.c_str(), -1, 1, 1, 0);
  ovu_pad_binds_set(kGba, f, kGuid32.c_str(), 24, 1, 1, 0);
  EXPECT_EQ(read("input.ini"), before);
  // An unbound row is none in the file, while the label function shows it as (unbound).
  EXPECT_TRUE(has(before, "\na           = b\nb           = none\nl           = leftx-\nr           = lefttrigger+\n"
                          "start       = axis+\nselect      = none\n"))
      << before;

  ovu_pad_binds_reset(kGba, f, kGuid32.c_str());
  EXPECT_EQ(label(p, kGuid32, 4), "a") << "the layout's default, not the file's [mapping]";
  EXPECT_EQ(label(p, kGuid32, 19), "(unbound)");
  // Resetting a device leaves the shared [mapping] alone, so its x is still there.
  EXPECT_EQ(label(p, "", 4), "x");
}

TEST_F(PadBinds, OtherProgramsLinesStayAboveTheStoresSections) {
  std::string foreign = "; my notes\n[controller]\nenabled = true\nodd";
  // The zero byte is appended as a char because a string literal passed as a C string would end
  // there. It must survive the rewrite like any other foreign byte.
  foreign += '\0';
  foreign += "byte = 1\n";
  const std::string p =
      write("input.ini", foreign + "\n[mapping]\nup = dpup\n[mapping.g1]\nup = dpup\n[tail]\nz = 1\n");
  ovu_pad_binds_init(kGba, p.c_str());
  ovu_pad_binds_rename(kGba, p.c_str(), "g1", "Pad");
  const std::string text = read("input.ini");
  // The store's own sections move to the end. [tail] stood after them and now follows the other
  // foreign lines directly, without the blank line that came before [mapping].
  EXPECT_TRUE(text.starts_with(foreign + "[tail]\nz = 1\n[gamepads]\ng1 = Pad\n\n[mapping]\n")) << text;

  // A file of only the store's sections gains the layout's header.
  const std::string s = write("snes.ini", "[mapping]\nup = dpup\n\n[gamepads]\ng1 = Pad\n");
  // Renaming to the name already stored still rewrites the file, which is enough to bring in the
  // header. The SNES spec has header text of its own; the GBA spec writes none.
  ovu_pad_binds_rename(&kSnesPadSpec, s.c_str(), "g1", "Pad");
  EXPECT_TRUE(read("snes.ini")
                  .starts_with("; varlune input mapping. A SNES button is active when any listed\n"
                               "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
                               "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
                               "; [gamepads] lists previously used pads (guid = display name).\n"
                               "\n[gamepads]\ng1 = Pad\n\n[mapping]\n"))
      << read("snes.ini");
}

// A pad without a real name is shown as Controller plus the last eight characters of its GUID. The
// six characters of abcdef are too few and give no suffix, while the eight of abcdefgh are just
// enough. Indexes follow the order in which pads were added, and a rename adds an unknown pad.
TEST_F(PadBinds, KnownPadsAndTheirNamesToShow) {
  const std::string p = file("input.ini");
  const char* f = p.c_str();
  ovu_pad_binds_remember(kGba, f, kGuid32.c_str(), "Gamepad", -1);
  ovu_pad_binds_remember(kGba, f, "abcdef", "", -1);
  ovu_pad_binds_remember(kGba, f, "abcdefgh", "", -1);
  ovu_pad_binds_rename(kGba, f, "g4", "Living room pad");
  ASSERT_EQ(ovu_pad_binds_known_count(kGba, f), 4);
  const char* const names[] = {"Controller …01000000", "Controller", "Controller …abcdefgh", "Living room pad"};
  char guid[kOvuPadGuidSize], shown[kOvuPadNameSize];
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ovu_pad_binds_known_at(kGba, f, i, guid, sizeof guid, shown, sizeof shown), 1);
    EXPECT_STREQ(shown, names[i]);
  }
  EXPECT_STREQ(guid, "g4");
  // An index out of range returns 0 and also empties both buffers, so a caller never shows the
  // previous pad's text.
  for (int index : {-1, 4}) {
    EXPECT_EQ(ovu_pad_binds_known_at(kGba, f, index, guid, sizeof guid, shown, sizeof shown), 0);
    EXPECT_STREQ(guid, "");
    EXPECT_STREQ(shown, "");
  }

  // Small buffers: cut, and always terminated.
  char tiny[5] = "xxxx", one[1] = {'x'}, none[1] = {'x'};
  EXPECT_EQ(ovu_pad_binds_known_at(kGba, f, 0, tiny, sizeof tiny, one, sizeof one), 1);
  EXPECT_STREQ(tiny, "0300");
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(ovu_pad_binds_known_at(kGba, f, 0, none, 0, nullptr, 0), 1);
  EXPECT_EQ(none[0], 'x');
  char label_out[3] = "xx";
  ovu_pad_binds_label(kGba, f, "", 0, label_out, sizeof label_out);
  EXPECT_STREQ(label_out, "dp");
  ovu_pad_binds_label(kGba, f, "", 0, one, 1);
  EXPECT_EQ(one[0], 0);
  none[0] = 'x';
  ovu_pad_binds_label(kGba, f, "", 0, none, 0);
  ovu_pad_binds_name(kGba, f, "g4", none, 0);
  EXPECT_EQ(none[0], 'x');
  ovu_pad_binds_name(kGba, f, "g4", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Livi");
}

// The result is the path up to its last slash or backslash, whichever comes later, plus the new
// name. Without a directory the name stands alone, and an empty or null name gives an empty
// result, not the directory. Size 7 leaves room for the six characters of dir/in and the
// terminator.
TEST_F(PadBinds, SiblingPaths) {
  const struct {
    const char* path;
    const char* name;
    size_t size;
    const char* out;
  } cases[] = {
      {"C:\\games/psx\\keys.ini", "input.ini", 64, "C:\\games/psx\\input.ini"},
      {"a\\b/c/keys.ini", "input.ini", 64, "a\\b/c/input.ini"},
      {"keys.ini", "input.ini", 64, "input.ini"},
      {nullptr, "input.ini", 64, "input.ini"},
      {"dir/keys.ini", "", 64, ""},
      {"dir/keys.ini", nullptr, 64, ""},
      {"dir/keys.ini", "input.ini", 7, "dir/in"},
      {"dir/keys.ini", "input.ini", 1, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    // Filled with x so that a missing terminator shows up as a wrong string.
    memset(out, 'x', sizeof out);
    ovu_pad_binds_sibling_path(c.path, c.name, out, c.size);
    EXPECT_STREQ(out, c.out) << (c.path ? c.path : "null");
  }
}

// Each spec address takes one of a fixed number of stores for the life of the process, so this
// runs in the child that EXPECT_EXIT starts and does not use up the stores of other tests. The
// child exits with 0 only if the fifth spec wrote no file, knows no pads and still answers with
// the spec's deadzone of 20.
TEST_F(PadBinds, AFifthSpecFindsNoStore) {
  const std::string dir = dir_;
  EXPECT_EXIT(
      {
        static OvuPadSpec specs[5];
        for (OvuPadSpec& s : specs) s = kOvuGbaPadSpec;
        for (int i = 0; i < 5; ++i)
          ovu_pad_binds_remember(&specs[i], (dir + "s" + std::to_string(i)).c_str(), "g", "P", 1);
        _exit(access((dir + "s4").c_str(), F_OK) == 0 || ovu_pad_binds_known_count(&specs[4], "x") != 0 ||
                      ovu_pad_binds_deadzone(&specs[4], "x", "g") != 20
                  ? 1
                  : 0);
      },
      testing::ExitedWithCode(0), "\\[pad_binds\\] no free store for spec 0x[0-9a-f]+ — raise OVU_PAD_MAX_STORES");
}

// Pads g0 to g15 fill the table and g16 is turned away. Calls for it then neither write nor evict
// another pad, and its getters answer as for an unknown one.
TEST_F(PadBinds, SixteenPadsAtMost) {
  const std::string p = file("input.ini");
  const char* f = p.c_str();
  for (int i = 0; i < 17; ++i) ovu_pad_binds_remember(kGba, f, ("g" + std::to_string(i)).c_str(), "Pad", i);
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, f), 16);
  const std::string before = read("input.ini");
  ovu_pad_binds_set(kGba, f, "g16", 4, 1, 1, 0);
  ovu_pad_binds_rename(kGba, f, "g16", "Seventeen");
  EXPECT_EQ(read("input.ini"), before);
  EXPECT_EQ(name(p, "g16"), "");
  EXPECT_EQ(label(p, "g16", 4), "a");
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g15"), 15);
  ovu_pad_binds_delete(kGba, f, "g3");
  ovu_pad_binds_remember(kGba, f, "g16", "Seventeen", -1);
  EXPECT_EQ(name(p, "g16"), "Seventeen") << "a freed slot is taken again";
}

TEST_F(PadBinds, BadInputStaysInsideTheBuffers) {
  // A token is cut to 47 characters and put in lower case, and a 60-character key matches no row.
  std::string text = "[mapping]\nup = " + std::string(295, 'X') + "\n" + std::string(60, 'k') + " = x\n";
  // The empty GUID in [mapping.] must not count as [mapping], so a keeps its default. The long
  // [gamepads] line takes the first slot, with its GUID cut to 39 characters and its name to 63.
  text += "[mapping.]\na = y\n[gamepads]\n" + std::string(60, 'G') + " = " + std::string(100, 'n') + "\n";
  text += "[mapping.g0]\ndeadzone = -5\na = " + std::string(60, 'T') + "\n";
  // Numbers too large for an int must end at the upper limit and not wrap: 100 for the deadzone
  // and 1 for the flag.
  text += "[mapping.g1]\ndeadzone = 99999999999\nname_custom = 99999999999\n";
  // With the long GUID in slot 1 and g0 and g1 in slots 2 and 3, g2 to g14 fill the remaining
  // thirteen of sixteen. g15 is the first to find none.
  for (int i = 2; i < 100; ++i) text += "[mapping.g" + std::to_string(i) + "]\ndeadzone = 3\n";
  text += "[other]\nnul = a";
  text += '\0';
  text += "b\n[" + std::string(300, 's') + "]\n";
  // Written as a std::string first, because file() takes a C string and would cut the text at the
  // zero byte.
  write("input.ini", text);
  const std::string p = file("input.ini");
  const char* f = p.c_str();
  EXPECT_EQ(label(p, "", 0), std::string(47, 'x'));
  EXPECT_EQ(label(p, "", 4), "a");
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, f), 16);
  char guid[kOvuPadGuidSize], shown[kOvuPadNameSize];
  ASSERT_EQ(ovu_pad_binds_known_at(kGba, f, 0, guid, sizeof guid, shown, sizeof shown), 1);
  EXPECT_EQ(std::string(guid), std::string(39, 'g'));
  EXPECT_EQ(std::string(shown), std::string(63, 'n'));
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g0"), 0);
  EXPECT_EQ(label(p, "g0", 4), std::string(47, 't'));
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g1"), 100);
  EXPECT_EQ(ovu_pad_binds_name_is_custom(kGba, f, "g1"), 1);
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g14"), 3);
  EXPECT_EQ(ovu_pad_binds_deadzone(kGba, f, "g15"), 20) << "the 17th section finds no slot";

  // A rewrite keeps the foreign lines byte for byte and reads back the same.
  ovu_pad_binds_rename(kGba, f, "g1", "One");
  const std::string written = read("input.ini");
  std::string kept = "[other]\nnul = a";
  kept += '\0';
  kept += "b\n[" + std::string(300, 's') + "]\n[gamepads]\n";
  EXPECT_TRUE(written.starts_with(kept)) << written.substr(0, 500);
  EXPECT_FALSE(has(written, "[mapping.]"));
  ovu_pad_binds_init(kGba, f);
  EXPECT_EQ(label(p, "", 0), std::string(47, 'x'));
  EXPECT_EQ(label(p, "g0", 4), std::string(47, 't'));
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, f), 16);
  EXPECT_EQ(name(p, "g1"), "One");
}

TEST_F(PadBinds, NamesAndGuidsCannotAddLinesOrSections) {
  const std::string p = file("input.ini");
  const char* f = p.c_str();
  // Each CR or LF in a name becomes one space, so this name is saved with two spaces before the
  // bracket and stays on its own line.
  ovu_pad_binds_rename(kGba, f, "g1", "Pad\r\n[mapping.x]");
  ovu_pad_binds_remember(kGba, f, "g2", "Two\nx = y", -1);
  const std::string text = read("input.ini");
  EXPECT_TRUE(text.starts_with("[gamepads]\ng1 = Pad  [mapping.x]\ng2 = Two x = y\n\n[mapping]\n")) << text;
  EXPECT_FALSE(has(text, "\n[mapping.x]"));
  // GUIDs become keys and section names, so brackets, line breaks, spaces, equals signs, control
  // characters and non-ASCII bytes are refused outright and not replaced. All five writing
  // functions must apply the rule, or the file would change.
  for (const char* bad : {"x]\n[mapping.y", "a b", "a=b", "g\x01", "é"}) {
    ovu_pad_binds_remember(kGba, f, bad, "P", 1);
    ovu_pad_binds_set(kGba, f, bad, 0, 1, 1, 0);
    ovu_pad_binds_rename(kGba, f, bad, "P");
    ovu_pad_binds_save_profile(kGba, f, bad, "P", 1, 1);
    ovu_pad_binds_reset(kGba, f, bad);
  }
  EXPECT_EQ(read("input.ini"), text);
  ovu_pad_binds_init(kGba, f);
  EXPECT_EQ(ovu_pad_binds_known_count(kGba, f), 2);
  EXPECT_EQ(name(p, "g1"), "Pad  [mapping.x]");
}

int s_read_fault = 0;
// The returned errno value becomes the result of the read; 0 lets it go ahead.
int fail_reads(const char*) { return s_read_fault; }
int s_write_fault = 0;
// Fails only the write step, so opening and the other operations still run and the store has to
// clean up a half-finished save.
int fail_writes(PlatformFsOp op, const char*) { return op == kPlatformFsWrite ? s_write_fault : 0; }

TEST_F(PadBinds, AFileThatCannotBeReadOrWrittenStaysAsItWas) {
  const std::string p = file("input.ini", "[controller]\nmine = 1\n");
  const std::string before = read("input.ini");
  s_read_fault = EACCES;
  bind_file_set_read_fault_hook(fail_reads);
  // A rewrite must read the file again to carry over foreign lines. When that read fails, the save
  // is skipped but the new name stays in memory.
  ovu_pad_binds_rename(kGba, p.c_str(), "g1", "Pad");
  bind_file_set_read_fault_hook(nullptr);
  EXPECT_EQ(read("input.ini"), before) << "its lines could not be kept";
  EXPECT_EQ(name(p, "g1"), "Pad") << "the store's memory keeps the change";

  s_write_fault = ENOSPC;
  platform_fs_set_fault_hook(fail_writes);
  ovu_pad_binds_rename(kGba, p.c_str(), "g1", "Full");
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(read("input.ini"), before) << "a full disk leaves the old file";

  // A folder at the path is never replaced; a link is followed.
  ASSERT_EQ(mkdir(path("dir.ini").c_str(), 0755), 0);
  ovu_pad_binds_rename(kGba, path("dir.ini").c_str(), "g1", "Pad");
  struct stat st;
  // lstat does not follow links, which matters for the second check: stat would report the target
  // and hide a link that had been replaced by a plain file.
  ASSERT_EQ(lstat(path("dir.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  write("real.ini", "; theirs\n");
  // The link target is relative, so it resolves beside the link. The save must land in real.ini
  // and keep its first line.
  ASSERT_EQ(symlink("real.ini", path("link.ini").c_str()), 0);
  ovu_pad_binds_rename(kGba, path("link.ini").c_str(), "g1", "Pad");
  ASSERT_EQ(lstat(path("link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(read("real.ini").starts_with("; theirs\n[gamepads]\ng1 = Pad\n")) << read("real.ini");
}

// A child renames a pad 1,000 times and reports each finished rewrite; it is
// killed at a chosen file operation, at each step of one store early on and
// once some 500 rewrites in. The file is the last reported one or the one in
// flight, whole.
int s_ops_left = 0;
// SIGKILL can't be caught, so no cleanup runs in the child, much as in a sudden crash. Until the
// count reaches 0, the hook returns 0 and the operations go on.
int kill_at_op(PlatformFsOp, const char*) {
  if (--s_ops_left == 0) raise(SIGKILL);
  return 0;
}

TEST_F(PadBinds, AKillDuringAThousandRewritesLeavesTheOldOrTheNewFile) {
  const std::string start = "[controller]\nmine = 1\n[gamepads]\ng1 = n0\n";
  const std::string p = path("input.ini"), expect = path("expect.ini");
  // Builds the expected text with the same store on a second path, so the comparison does not
  // depend on the file's layout. It restarts from the same foreign lines each time.
  auto text_after = [&](int n) {
    write("expect.ini", start.c_str());
    ovu_pad_binds_init(kGba, expect.c_str());
    ovu_pad_binds_rename(kGba, expect.c_str(), "g1", ("n" + std::to_string(n)).c_str());
    return read("expect.ini");
  };
  // At 3001 operations for some 500 rewrites, a rewrite takes about six. Counts 40 to 45 in the
  // first six rounds therefore stop at each of its steps once, and the last round stops late.
  for (int round = 0; round < 7; ++round) {
    write("input.ini", start.c_str());
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(progress[0]);
      ovu_pad_binds_init(kGba, p.c_str());
      // Set after init, so that operations done while loading do not use up the count.
      s_ops_left = round < 6 ? 40 + round : 3001;
      platform_fs_set_fault_hook(kill_at_op);
      for (int n = 1; n <= 1000; ++n) {
        ovu_pad_binds_rename(kGba, p.c_str(), "g1", ("n" + std::to_string(n)).c_str());
        // The global write is named explicitly because the fixture has a write of its own. The
        // number is sent only after the rename has returned, so each number the parent reads
        // stands for a finished save.
        if (::write(progress[1], &n, sizeof n) != sizeof n) _exit(4);
      }
      _exit(0);
    }
    // The parent must close its copy of the write end, or the read loop would never reach end of
    // file.
    close(progress[1]);
    int status = 0;
    // Waiting before reading can't block the child: at most 1,000 four-byte numbers go into the
    // pipe, which fits its usual buffer.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << " status " << status;
    int reported = 0, n = 0;
    while (::read(progress[0], &n, sizeof n) == sizeof n) reported = n;
    close(progress[0]);
    ASSERT_GT(reported, round < 6 ? 3 : 300) << "round " << round;
    const std::string now = read("input.ini");
    // The kill can fall after the new file is in place but before its number is sent, so the next
    // text is valid too. Any mixture of the two, or an empty file, fails.
    EXPECT_TRUE(now == text_after(reported) || now == text_after(reported + 1))
        << "round " << round << " after " << reported << ": " << now;
  }
}

}  // namespace
