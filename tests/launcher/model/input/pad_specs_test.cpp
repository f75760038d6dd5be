/*
 * Drives the pad bind stores of three consoles against real files in a test directory. A table of
 * function pointers sends the same sequence of calls through the PSX, SNES and N64 entry points,
 * and the smaller tests then pin what is particular to one console. State passes between calls
 * through the ini file named in each of them, so init comes before the reads and edits, and the
 * results are checked both through the getters and in the file's text.
 */
#include "launcher/model/input/pad_specs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher/model/input/bind_fixture.h"

namespace {

using bind_test::has;

class PadSpecs : public bind_test::Files {
 protected:
  // Tells a replaced file from an untouched one: a rewrite that puts a new file in place changes
  // the inode, even where the text would be equal. Returns 0 when stat fails.
  ino_t inode(const std::string& name) {
    struct stat st;
    return stat(path(name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// One console's thirteen entry points.
struct Console {
  const char* what;
  const OvuPadSpec* spec;
  void (*init)(const char*);
  void (*label)(const char*, const char*, int, char*, size_t);
  void (*set)(const char*, const char*, int, int32_t, int32_t, int32_t);
  void (*reset)(const char*, const char*);
  void (*remember)(const char*, const char*, const char*, int32_t);
  void (*save_profile)(const char*, const char*, const char*, int32_t, int32_t);
  void (*rename)(const char*, const char*, const char*);
  void (*del)(const char*, const char*);
  int (*known_count)(const char*);
  int (*known_at)(const char*, int, char*, size_t, char*, size_t);
  void (*name)(const char*, const char*, char*, size_t);
  int (*name_is_custom)(const char*, const char*);
  int32_t (*deadzone)(const char*, const char*);
  // Valid rows run from 0 to rows - 1, so rows itself serves as the first index out of range.
  int rows;
  const char* row0;
  // Expected for a pad the file doesn't know, and for one saved without a dead zone of its own.
  int32_t default_deadzone;
  const char* top;  // the file's first bytes
};

// The order must follow the fields of Console. N64 names its label function differently, but it
// has the same signature and fills the same slot.
const Console kConsoles[] = {
    {"psx", &kPsxPadSpec, ovu_psx_pad_binds_init, ovu_psx_pad_binds_label, ovu_psx_pad_binds_set,
     ovu_psx_pad_binds_reset, ovu_psx_pad_binds_remember, ovu_psx_pad_binds_save_profile, ovu_psx_pad_binds_rename,
     ovu_psx_pad_binds_delete, ovu_psx_pad_binds_known_count, ovu_psx_pad_binds_known_at, ovu_psx_pad_binds_name,
     ovu_psx_pad_binds_name_is_custom, ovu_psx_pad_binds_deadzone, 24, "dpup", 10, "; Brellix input mapping."},
    {"snes", &kSnesPadSpec, ovu_snes_pad_binds_init, ovu_snes_pad_binds_label, ovu_snes_pad_binds_set,
     ovu_snes_pad_binds_reset, ovu_snes_pad_binds_remember, ovu_snes_pad_binds_save_profile, ovu_snes_pad_binds_rename,
     ovu_snes_pad_binds_delete, ovu_snes_pad_binds_known_count, ovu_snes_pad_binds_known_at, ovu_snes_pad_binds_name,
     ovu_snes_pad_binds_name_is_custom, ovu_snes_pad_binds_deadzone, 12, "dpup", 10, "; varlune input mapping."},
    {"n64", &kN64PadSpec, ovu_n64_pad_binds_init, ovu_n64_pad_binds_source, ovu_n64_pad_binds_set,
     ovu_n64_pad_binds_reset, ovu_n64_pad_binds_remember, ovu_n64_pad_binds_save_profile, ovu_n64_pad_binds_rename,
     ovu_n64_pad_binds_delete, ovu_n64_pad_binds_known_count, ovu_n64_pad_binds_known_at, ovu_n64_pad_binds_name,
     ovu_n64_pad_binds_name_is_custom, ovu_n64_pad_binds_deadzone, 18, "a", 15, "; tarvek input mapping."},
};

TEST_F(PadSpecs, EachConsolesEntryPointsReachItsOwnStore) {
  for (const Console& c : kConsoles) {
    const std::string name = std::string(c.what) + ".ini", p = path(name);
    const char* f = p.c_str();
    char out[kOvuPadNameSize], guid[kOvuPadGuidSize];
    // The file doesn't exist yet, so init has to create it, starting with the console's own
    // banner. A spec wired to the wrong console would show here.
    c.init(f);
    EXPECT_TRUE(read(name).starts_with(c.top)) << c.what;
    // An empty guid reads the shared [mapping] section instead of one pad's overrides.
    c.label(f, "", 0, out, sizeof out);
    EXPECT_STREQ(out, c.row0) << c.what;
    c.set(f, "g1", 0, 1, 1, 0);
    // One past the last row. The write must be dropped: that row still reads as unbound below, and
    // the last real row (23 for PSX) keeps a binding.
    c.set(f, "g1", c.rows, 1, 1, 0);
    c.label(f, "g1", 0, out, sizeof out);
    EXPECT_STREQ(out, "b") << c.what;
    c.label(f, "g1", c.rows, out, sizeof out);
    EXPECT_STREQ(out, "(unbound)") << c.what;
    c.label(f, "g1", c.rows - 1, out, sizeof out);
    EXPECT_STRNE(out, "(unbound)") << c.what;
    c.remember(f, "g1", "Pad", 33);
    EXPECT_EQ(c.deadzone(f, "g1"), 33) << c.what;
    // A name that came from remember doesn't count as custom; only the rename below makes it so.
    EXPECT_EQ(c.name_is_custom(f, "g1"), 0) << c.what;
    c.rename(f, "g1", "Mine");
    c.name(f, "g1", out, sizeof out);
    EXPECT_STREQ(out, "Mine") << c.what;
    EXPECT_EQ(c.name_is_custom(f, "g1"), 1) << c.what;
    c.save_profile(f, "g2", "", 0, -1);
    EXPECT_EQ(c.deadzone(f, "g2"), c.default_deadzone) << c.what;
    EXPECT_EQ(c.deadzone(f, "nobody"), c.default_deadzone) << c.what;
    // g1 and g2. Asking for the dead zone of "nobody" must not have added a third pad.
    EXPECT_EQ(c.known_count(f), 2) << c.what;
    EXPECT_EQ(c.known_at(f, 1, guid, sizeof guid, out, sizeof out), 1) << c.what;
    EXPECT_STREQ(guid, "g2") << c.what;
    c.reset(f, "g1");
    // With the override of row 0 gone, g1 shows the console's default again instead of "b".
    c.label(f, "g1", 0, out, sizeof out);
    EXPECT_STREQ(out, c.row0) << c.what;
    c.del(f, "g1");
    EXPECT_EQ(c.known_count(f), 1) << c.what;
    // The generic store under the same spec sees the same pads.
    EXPECT_EQ(ovu_pad_binds_known_count(c.spec, f), 1) << c.what;
  }
}

// Inodes show whether init wrote. The first init adds the missing stick rows and replaces the
// file; the second finds them there and must leave it alone, or each start would rewrite the
// user's file.
TEST_F(PadSpecs, APsxFileWithoutStickRowsIsRewrittenOnce) {
  write("old.ini", "[mapping]\nup = dpup\n");
  const ino_t before = inode("old.ini");
  ovu_psx_pad_binds_init(path("old.ini").c_str());
  const ino_t after = inode("old.ini");
  EXPECT_NE(after, before);
  EXPECT_TRUE(has(read("old.ini"), "\nselect    = back\nls_up     = lefty-\n")) << read("old.ini");
  ovu_psx_pad_binds_init(path("old.ini").c_str());
  EXPECT_EQ(inode("old.ini"), after);

  // A single stick row is enough to count as current, even when it is indented and ls_up and the
  // others are absent.
  write("new.ini", "[mapping]\n  rs_up = righty-\n");
  const ino_t today = inode("new.ini");
  ovu_psx_pad_binds_init(path("new.ini").c_str());
  EXPECT_EQ(inode("new.ini"), today);
}

// The [controller] block is written once at creation and afterwards carried along as foreign text.
// A rename rewrites the file around it: [gamepads] goes in between the block and [mapping], and
// the blank line after the comments disappears.
TEST_F(PadSpecs, ANewPsxFileKeepsItsControllerBlockAsAnotherProgramsSection) {
  const std::string p = path("input.ini");
  ovu_psx_pad_binds_init(p.c_str());
  const std::string comments =
      "; Brellix input mapping. PSX buttons are active when any listed\n"
      "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
      "; [gamepads] lists previously used pads (guid = display name).\n";
  const std::string block = "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n";
  EXPECT_TRUE(read("input.ini").starts_with(comments + "\n" + block + "\n[mapping]\nup        = dpup\n"))
      << read("input.ini");
  ovu_psx_pad_binds_rename(p.c_str(), "g1", "Pad");
  EXPECT_TRUE(read("input.ini").starts_with(comments + block + "[gamepads]\ng1 = Pad\n\n[mapping]\n"))
      << read("input.ini");
}

// dpad_up = dpdown collides with the default of dpad_down, so dpad_up is put back to dpup. The
// same token on a, outside the direction group, stays, and so does b shared by z and b.
TEST_F(PadSpecs, TheN64DirectionGroupIsTheDpad) {
  write("input.ini", "[mapping]\ndpad_up = dpdown\na = dpdown\nz = b\nb = b\n");
  const std::string p = path("input.ini");
  ovu_n64_pad_binds_init(p.c_str());
  const struct {
    int row;
    const char* label;
  } rows[] = {{4, "dpup"}, {5, "dpdown"}, {0, "dpdown"}, {2, "b"}, {17, "leftx+"}};
  char out[kOvuPadTokenSize];
  for (const auto& r : rows) {
    ovu_n64_pad_binds_source(p.c_str(), "", r.row, out, sizeof out);
    EXPECT_STREQ(out, r.label) << r.row;
  }
  // The repair has to reach the file as well as the labels, with the key padded to the column
  // width of the store.
  EXPECT_TRUE(has(read("input.ini"), "\ndpad_up     = dpup\n")) << "healed and written";

  // The directory part is kept as given, mixed separators included, and a bare file name gets no
  // directory.
  ovu_n64_pad_binds_path("C:\\runner/n64\\input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "C:\\runner/n64\\input.ini");
  ovu_n64_pad_binds_path("input.cfg", out, sizeof out);
  EXPECT_STREQ(out, "input.ini");
}

// Legacy names match in any letter case but only as a whole: a trailing space, a current token
// such as leftshoulder, empty, null and overlong text all give null. A null token in the table
// marks such a rejection.
TEST(PadSpecsSnes, LegacyTokensAndPageRows) {
  const struct {
    const char* text;
    const char* token;
  } legacy[] = {{"DpadUp", "dpup"},
                {"dpadright", "dpright"},
                {"LB", "leftshoulder"},
                {"r1", "rightshoulder"},
                {"L2", "lefttrigger"},
                {"r3", "rightstick"},
                {"Guide", "guide"},
                {"back", "back"},
                {"leftshoulder", nullptr},
                {"", nullptr},
                {nullptr, nullptr},
                {"dpadup ", nullptr},
                {"abcdefghijklmnopqrstuvwx", nullptr}};  // 24 characters
  for (const auto& l : legacy) {
    const char* got = ovu_snes_pad_binds_legacy_token(l.text);
    if (l.token)
      EXPECT_STREQ(got, l.token) << l.text;
    else
      EXPECT_EQ(got, nullptr) << (l.text ? l.text : "null");
  }

  // The page shows store rows 4 and 5 last and in reverse: page row 4 is store row 6, page row 10
  // is store row 5 and page row 11 is store row 4. Rows outside 0 to 11 give -1.
  const int store_rows[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  for (int row = 0; row < 12; ++row) EXPECT_EQ(ovu_snes_pad_binds_index_from_ui(row), store_rows[row]) << row;
  EXPECT_EQ(ovu_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_EQ(ovu_snes_pad_binds_index_from_ui(-1), -1);
}

}  // namespace
