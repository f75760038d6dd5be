/*
 * Checks the N64 bind table of the launcher and the input.cfg text behind it. Each slot is
 * addressed by device, input and slot number and holds a kind and a code, which the tests compare
 * as "kind:code". Init fills the table with defaults and reads the file over them, while a change
 * through set updates memory and then writes the whole file. The tests go round that loop with
 * default, damaged and full files, then cover a failed write and the labels shown for a bind.
 */
#include "launcher/model/input/n64_binds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/model/input/bind_fixture.h"
#include "platform/fs.h"

namespace {

using bind_test::has;

constexpr int kKb = 0, kPad = 1;
const std::string kHeader =
    "# Harrowfen input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

class N64Binds : public bind_test::Files {
 protected:
  // Both outputs start at 99, a value no test expects, so a call that leaves them untouched is
  // noticed. "0:-1" is an unbound slot.
  std::string get(int device, int input, int slot) {
    int32_t kind = 99, code = 99;
    ovu_n64_binds_get(p_.c_str(), device, input, slot, &kind, &code);
    return std::to_string(kind) + ":" + std::to_string(code);
  }
  void load(const std::string& text) {
    write("input.cfg", text);
    ovu_n64_binds_init(p_.c_str());
  }
  void SetUp() override {
    Files::SetUp();
    p_ = path("input.cfg");
  }
  std::string p_;
};

TEST_F(N64Binds, DefaultsUntilTheFirstChangeThenTheWholeFile) {
  ovu_n64_binds_init(p_.c_str());
  // The kinds are 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+ and 7 joyaxis-, so
  // "1:27" is written to the file as key:27.
  EXPECT_EQ(get(kKb, 0, 0), "1:27");
  EXPECT_EQ(get(kKb, 2, 1), "1:44");
  EXPECT_EQ(get(kPad, 2, 1), "3:5");
  EXPECT_EQ(get(kPad, 10, 0), "4:3");
  EXPECT_EQ(get(kPad, 0, 1), "0:-1");
  EXPECT_FALSE(exists("input.cfg")) << "nothing is written before a change";

  ovu_n64_binds_set(p_.c_str(), kKb, 0, 0, 1, 4);
  const std::string text = read("input.cfg");
  EXPECT_TRUE(text.starts_with(kHeader + "kb.A.0=key:4\nkb.B.0=key:29\nkb.Z.0=key:225\nkb.Z.1=key:44\n")) << text;
  EXPECT_TRUE(has(text, "\npad.Z.0=axis+:4\npad.Z.1=axis+:5\npad.START.0=button:6\n"));
  EXPECT_TRUE(text.ends_with("\npad.STICK_RIGHT.0=axis+:0\n"));
  // Four header lines and 39 binds. The table has 2 devices x 18 inputs x 2 slots = 72 places, so
  // 33 are unbound and get no line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 39) << "no lines for unbound slots";

  ovu_n64_binds_reset_device(p_.c_str(), kKb);
  EXPECT_EQ(get(kKb, 0, 0), "1:27");
  // Null outputs have to be accepted.
  ovu_n64_binds_default(kPad, 11, 0, nullptr, nullptr);
  int32_t kind = 0, code = 0;
  ovu_n64_binds_default(kPad, 11, 0, &kind, &code);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(code, 3);
}

TEST_F(N64Binds, KindZeroWritesNoLineAndTheDefaultComesBack) {
  ovu_n64_binds_init(p_.c_str());
  // Kind 0 leaves no line behind, so the next init finds nothing to override the default. The
  // unknown kinds 8 and -1 are written as "none", which does survive a reload.
  ovu_n64_binds_set(p_.c_str(), kKb, 1, 0, 0, -1);
  ovu_n64_binds_set(p_.c_str(), kKb, 8, 0, 8, 3);
  ovu_n64_binds_set(p_.c_str(), kPad, 9, 0, -1, 3);
  EXPECT_EQ(get(kKb, 1, 0), "0:-1");
  const std::string text = read("input.cfg");
  EXPECT_FALSE(has(text, "kb.B.0"));
  EXPECT_TRUE(has(text, "\nkb.L.0=none\n"));
  EXPECT_TRUE(has(text, "\npad.R.0=none\n"));
  ovu_n64_binds_init(p_.c_str());
  EXPECT_EQ(get(kKb, 1, 0), "1:29");
  EXPECT_EQ(get(kKb, 8, 0), "0:-1");
  EXPECT_EQ(get(kPad, 9, 0), "0:-1");
}

TEST_F(N64Binds, ReadingSkipsWhatItCannotUse) {
  // Order matters here: a slot-0 line clears slot 1, so key:10 is lost and the default 44 does not
  // return either. The pad lines come in the usual order, and the last one also ends in CR LF.
  load("kb.Z.1=key:10\nkb.Z.0=key:11\npad.Z.0=button:3\npad.Z.1=button:4\r\n");
  EXPECT_EQ(get(kKb, 2, 0), "1:11");
  EXPECT_EQ(get(kKb, 2, 1), "0:-1") << "the slot-0 line after it unbinds slot 1";
  EXPECT_EQ(get(kPad, 2, 1), "2:4");

  // Each line breaks one part of the format, such as letter case, device, slot range, separator,
  // number or leading space. A single one being accepted would change a default checked below.
  const char* const skipped[] = {
      "kb.a.0=key:5",  "joy.A.0=key:5", "kb.A.0=key:99999999999", "kb..0=key:1",    "pad.A.2=button:1", "kb.A.0=key:",
      "kb.A.0=axis:3", "kb.A=key:1",    "kb.A.0 key:1",           "# kb.A.0=key:1", "kb.A.x=key:1",     "kb.A.-1=key:1",
      " kb.A.0=key:1", "kb.A.0=Key:1",  "pad.A.0=button:x",       "kb.A.0.0=key:1", "kb.A.0=",          "=key:1",
  };
  std::string text;
  for (const char* line : skipped) text += std::string(line) + "\n";
  // 300 digits overflow any integer type and make a very long line; B must keep its default 29.
  text += "kb.B.0=" + std::string(300, '7') + "\n";
  text += "pad.B.0=joyaxis-:7\npad.L.1=none\n";
  load(text);
  EXPECT_EQ(get(kKb, 0, 0), "1:27");
  EXPECT_EQ(get(kPad, 0, 0), "2:0");
  EXPECT_EQ(get(kKb, 1, 0), "1:29");
  EXPECT_EQ(get(kPad, 1, 0), "7:7");
  EXPECT_EQ(get(kPad, 8, 1), "0:-1");
  EXPECT_EQ(get(kKb, 0, 1), "0:-1");
}

TEST_F(N64Binds, ArgumentsOutOfRangeAreRefused) {
  ovu_n64_binds_init(p_.c_str());
  // Device, input and slot are each tried just past the end and at -1.
  const int refused[][3] = {{2, 0, 0}, {-1, 0, 0}, {0, 18, 0}, {0, -1, 0}, {0, 0, 2}, {0, 0, -1}};
  for (const auto& r : refused) {
    // A refused read still writes the unbound pair, so callers do not see their old values.
    EXPECT_EQ(get(r[0], r[1], r[2]), "0:-1");
    ovu_n64_binds_set(p_.c_str(), r[0], r[1], r[2], 1, 4);
    int32_t kind = 5, code = 5;
    ovu_n64_binds_default(r[0], r[1], r[2], &kind, &code);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(code, -1);
  }
  ovu_n64_binds_reset_device(p_.c_str(), 2);
  ovu_n64_binds_reset_device(p_.c_str(), -1);
  EXPECT_FALSE(exists("input.cfg"));
}

TEST_F(N64Binds, AFullFileRoundTrips) {
  ovu_n64_binds_init(p_.c_str());
  for (int d = 0; d < kN64BindDevices; ++d)
    for (int i = 0; i < kN64BindInputs; ++i)
      for (int s = 0; s < kN64BindSlots; ++s)
        ovu_n64_binds_set(p_.c_str(), d, i, s, 1 + (d * 36 + i * 2 + s) % 7, d * 100 + i * 2 + s - 3);
  const std::string text = read("input.cfg");
  EXPECT_TRUE(text.starts_with(kHeader + "kb.A.0=key:-3\nkb.A.1=button:-2\nkb.B.0=axis+:-1\n")) << text;
  EXPECT_TRUE(has(text, "\nkb.B.1=axis-:0\nkb.Z.0=joybtn:1\nkb.Z.1=joyaxis+:2\nkb.START.0=joyaxis-:3\n")) << text;
  // Loading an empty file puts the defaults back in memory, so the values checked below can only
  // have come from the saved text.
  write("input.cfg", "");
  ovu_n64_binds_init(p_.c_str());
  write("input.cfg", text);
  ovu_n64_binds_init(p_.c_str());
  for (int d = 0; d < kN64BindDevices; ++d)
    for (int i = 0; i < kN64BindInputs; ++i)
      for (int s = 0; s < kN64BindSlots; ++s)
        EXPECT_EQ(get(d, i, s),
                  std::to_string(1 + (d * 36 + i * 2 + s) % 7) + ":" + std::to_string(d * 100 + i * 2 + s - 3));
  ovu_n64_binds_reset_device(p_.c_str(), kPad);
  EXPECT_EQ(get(kPad, 0, 0), "2:0");
  EXPECT_EQ(get(kKb, 0, 0), "1:-3");
}

// Fails write operations with "no space left" and lets the others through by returning 0.
int fail_writes(PlatformFsOp op, const char*) { return op == kPlatformFsWrite ? ENOSPC : 0; }

TEST_F(N64Binds, AFullDiskLeavesTheOldFileAndNoPathMeansInputCfg) {
  load(kHeader + "kb.A.0=key:5\n");
  platform_fs_set_fault_hook(fail_writes);
  ovu_n64_binds_set(p_.c_str(), kKb, 0, 0, 1, 6);
  // The hook has to go before the second half of the test, which needs a save that works.
  platform_fs_set_fault_hook(nullptr);
  // The old text must survive whole, so a failed save may not cut the existing file short.
  EXPECT_EQ(read("input.cfg"), kHeader + "kb.A.0=key:5\n");
  EXPECT_EQ(get(kKb, 0, 0), "1:6") << "memory keeps the change";

  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // An empty path means input.cfg in the working directory, so the test moves to where read() will
  // look for it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ovu_n64_binds_set("", kKb, 0, 0, 1, 7);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(has(read("input.cfg"), "\nkb.A.0=key:7\n"));
}

TEST(N64BindLabels, EveryKind) {
  // Replaces the key-name table for the whole process, so it is taken out again at the end of the
  // test.
  launcher_input_names_install(&bind_test::kFakeNames);
  const struct {
    int32_t kind, code;
    const char* label;
  } cases[] = {
      {1, 4, "A"},       {1, 300, "Key 300"}, {1, -1, "Key -1"},
      {2, 0, "A"},       {2, 9, "LB"},        {2, 14, "D-Pad Right"},
      {2, 15, "Button"}, {2, -1, "Button"},   {3, 0, "L-Stick Right"},
      {3, 4, "LT"},      {3, 6, "Axis+"},     {4, 1, "L-Stick Up"},
      {4, 5, "RT"},      {4, 9, "Axis-"},     {5, 3, "Btn 3"},
      {6, 2, "Axis 2+"}, {7, 1, "Axis 1-"},   {0, -1, "—"},
      {8, 0, "—"},       {-1, 0, "—"},
  };
  for (const auto& c : cases) {
    char out[32];
    ovu_n64_binds_label(c.kind, c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.kind << " " << c.code;
  }
  char small[4] = "xxx", one[1] = {'x'};
  // Four bytes hold three characters and the terminator, so "D-Pad Right" is cut to "D-P". Size 1
  // leaves room for the terminator only, and size 0 must write nothing.
  ovu_n64_binds_label(2, 14, small, sizeof small);
  EXPECT_STREQ(small, "D-P");
  ovu_n64_binds_label(2, 14, one, 1);
  EXPECT_EQ(one[0], 0);
  one[0] = 'x';
  ovu_n64_binds_label(2, 14, one, 0);
  EXPECT_EQ(one[0], 'x');
  launcher_input_names_install(nullptr);
}

}  // namespace
