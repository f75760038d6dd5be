/*
 * Checks the calls that open a desktop file dialog, together with the texts and checks for file
 * types they rely on. A fake zenity script stands in for the dialog: its output and exit code
 * decide the result, and args() returns the exact command line it was given. Notices go to a hook
 * that stores them in s_notice, so a refused choice can be read back. The last tests switch on the
 * picker self-test through an environment variable and compare what it prints.
 */
#include "launcher/ui/pickers/native_pickers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/ui/launcher_entry.h"
#include "support/fake_dialog.h"

namespace {

struct Notice {
  std::string title, text;
  int count = 0;
};
// The hook captures nothing, so the notice is kept here and SetUp clears it for each test.
Notice s_notice;

class NativePickers : public fake_dialog::Helpers {
 protected:
  void SetUp() override {
    Helpers::SetUp();
    s_notice = {};
    launcher_pickers_set_notice_hook([](const char* title, const char* text) {
      s_notice.title = title;
      s_notice.text = text;
      ++s_notice.count;
    });
  }
  void TearDown() override {
    launcher_pickers_set_notice_hook(nullptr);
    // Left set, the variable would make a later run of the launcher window start the self-test
    // instead.
    unsetenv("OSTREL_UI_PICKER_SELFTEST");
    Helpers::TearDown();
  }
};

// The 512 bytes are the limit that the long case below runs into.
std::string types(std::vector<const char*> patterns) {
  char out[512];
  launcher_file_types_text(patterns.data(), int(patterns.size()), out, sizeof(out));
  return out;
}

}  // namespace

// Extensions that differ only in case are named once, in their first spelling. A "*" beside real
// extensions adds the remark about other names, while on its own it means any file. Null and empty
// patterns are skipped.
TEST(LauncherFileTypes, SummariseThePatterns) {
  struct Row {
    std::vector<const char*> patterns;
    const char* expected;
  } rows[] = {
      {{"*.sfc", "*.SFC", "*"}, ".sfc (other filenames also shown)"},
      {{"*.sfc", "*.SFC", "*.smc", "*"}, ".sfc, .smc (other filenames also shown)"},
      {{"*", "*.*"}, "Any file"},
      {{}, "Any file"},
      {{nullptr, "", "*.sfc"}, ".sfc"},
      {{"game.bin", "*sfc"}, "game.bin, *sfc"},  // only a star before a dot is dropped
  };
  for (const Row& row : rows) EXPECT_EQ(types(row.patterns), row.expected);
  std::vector<std::string> many(200, "");
  std::vector<const char*> list;
  for (size_t i = 0; i < many.size(); ++i) {
    // Each extension starts with a two-byte character. Two hundred of them with their separators
    // need well over 1000 bytes, so the text has to be cut.
    many[i] = "*.\xC3\xA9" + std::to_string(i);
    list.push_back(many[i].c_str());
  }
  const std::string long_text = types(list);
  EXPECT_LE(long_text.size(), 511u);
  // Steps back over UTF-8 continuation bytes, which have 10 as their top bits, to the first byte
  // of the last character. That byte tells how long the character must be, and as many bytes have
  // to be there: a text ending in the first half of a pair would fail.
  size_t lead = long_text.size() - 1;
  while (lead > 0 && (static_cast<unsigned char>(long_text[lead]) & 0xC0) == 0x80) --lead;
  const unsigned char c = static_cast<unsigned char>(long_text[lead]);
  EXPECT_EQ(long_text.size() - lead, c < 0x80 ? 1u : c < 0xE0 ? 2u : 3u) << "cut on a character";
}

// Stricter than the browser's match: a pattern without "*." accepts nothing, not even the file of
// that very name. The extension must belong to the file, so a dot in a folder name does not count.
TEST(LauncherFileTypes, TheExtensionCheckAcceptsOnlyStarDotPatterns) {
  const char* roms[] = {"*.sfc", "*.smc"};
  const char* named[] = {"game.sfc"};
  const char* any[] = {"*.sfc", "*.*"};
  struct Row {
    const char* name;
    const char* const* patterns;
    int count;
    bool accepted;
  } rows[] = {
      {"/r/GAME.SMC", roms, 2, true},   {"/r/game.sfc", roms, 2, true},  {"/r/game.zip", roms, 2, false},
      {"/r/game", roms, 2, false},      {"/r.sfc/game", roms, 2, false}, {"/r/game.sfc", named, 1, false},
      {"/r/anything", any, 2, true},    {"C:\\r\\x.SFC", roms, 2, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(launcher_file_type_accepted(row.name, row.patterns, row.count), row.accepted) << row.name;
}

TEST_F(NativePickers, AChoiceOfTheWrongTypeIsExplainedAndRefused) {
  const char* roms[] = {"*.sfc", "*.smc"};
  char buffer[256];
  fake("zenity", "printf '/roms/GAME.SMC\\n'");
  EXPECT_EQ(launcher_try_pick_file(nullptr, roms, 2, "SNES ROM", buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "/roms/GAME.SMC");
  // The filter shows the description with the summarised extensions, then the raw patterns after
  // the bar. The null title became "Select file".
  EXPECT_EQ(args(), "--file-selection\n--title=Select file\n--file-filter=SNES ROM (.sfc, .smc) | *.sfc *.smc\n");
  EXPECT_EQ(s_notice.count, 0);

  fake("zenity", "printf '/roms/game.zip\\n'");
  // A wrong type returns 0 like a cancel, so the caller does not open another picker. The buffer
  // is emptied, and the one notice carries the dialog's own title.
  EXPECT_EQ(launcher_try_pick_file("Pick", roms, 2, nullptr, buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(s_notice.count, 1);
  EXPECT_EQ(s_notice.title, "Pick");
  EXPECT_EQ(s_notice.text,
            "This file type is not supported here.\nChoose a file with one of these extensions: .sfc, .smc");

  fake("zenity", "printf '/roms/game.zip\\n'");
  EXPECT_EQ(launcher_try_pick_file("Pick", nullptr, 0, nullptr, buffer, sizeof(buffer)), 1) << "no patterns: any file";
}

// The results are 1 for a choice, 0 for a cancel or a refusal, -1 for a buffer that cannot hold an
// answer and -2 when no dialog could do the job. Only -2 calls for another way to ask.
TEST_F(NativePickers, EachCallAnswersByTheDialog) {
  char buffer[64] = "old";
  EXPECT_EQ(launcher_try_pick_file("T", nullptr, 0, nullptr, nullptr, 10), -1);
  EXPECT_EQ(launcher_try_pick_save_file("T", nullptr, 0, nullptr, buffer, 0), -1);
  EXPECT_EQ(launcher_try_pick_folder("T", nullptr, 10), -1);
  EXPECT_FALSE(started()) << "no dialog for an unusable buffer";

  // No script is installed yet, so the call finds no helper. The old text is cleared even then, so
  // a caller cannot take it for an answer.
  EXPECT_EQ(launcher_try_pick_folder(nullptr, buffer, sizeof(buffer)), -2) << "no helper";
  EXPECT_STREQ(buffer, "");

  fake("zenity", "exit 1");
  EXPECT_EQ(launcher_try_pick_folder_in(nullptr, "/games", buffer, sizeof(buffer)), 0);
  EXPECT_EQ(args(), "--file-selection\n--title=Select folder\n--directory\n--filename=/games\n");
  const char* saves[] = {"*.srm"};
  // The plain calls return only whether there is a path, so a cancel and a failed dialog look the
  // same to their callers. Without a description the filter is labelled with the extensions alone.
  EXPECT_FALSE(launcher_pick_save_file(nullptr, saves, 1, "/s/a.srm", buffer, sizeof(buffer)));
  EXPECT_EQ(args(), "--file-selection\n--title=Save file\n--save\n--confirm-overwrite\n--filename=/s/a.srm\n--file-filter=.srm | *.srm\n");
  fake("zenity", "printf '/roms/x\\n'");
  EXPECT_TRUE(launcher_pick_rom(buffer, sizeof(buffer)));
  EXPECT_EQ(args(), "--file-selection\n--title=Select game file\n");
  fake("zenity", "exit 5");
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, buffer, sizeof(buffer)), -2);
  EXPECT_FALSE(launcher_pick_folder(nullptr, buffer, sizeof(buffer)));
}

TEST_F(NativePickers, TheSelfTestRunsOnlyWhenAsked) {
  fake("zenity", "printf '/roms/a b.sfc\\n'");
  // These values count as switched off, whatever their case, and no dialog may start for them.
  for (const char* off : {"", "0", "false", "FALSE"}) {
    setenv("OSTREL_UI_PICKER_SELFTEST", off, 1);
    EXPECT_FALSE(launcher_file_picker_selftest()) << off;
  }
  unsetenv("OSTREL_UI_PICKER_SELFTEST");
  EXPECT_FALSE(launcher_file_picker_selftest());
  EXPECT_FALSE(started());

  setenv("OSTREL_UI_PICKER_SELFTEST", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(launcher_file_picker_selftest());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/roms/a b.sfc]\n"
            "[picker-selftest] builtin_fallback=no\n");
  EXPECT_EQ(args(), "--file-selection\n--title=Select game file\n");

  // With no helper on the path the first line still reports 1. The difference shows in the last
  // line, where the fallback turns to yes.
  setenv("PATH", "/nonexistent", 1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(launcher_file_picker_selftest());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[picker-selftest] native_available=1\n[picker-selftest] result=0 path=[]\n"
            "[picker-selftest] builtin_fallback=yes\n");
}

TEST_F(NativePickers, TheSelfTestTakesTheRunsPlace) {
  fake("zenity", "exit 1");
  setenv("OSTREL_UI_PICKER_SELFTEST", "yes", 1);
  char image[64] = "old";
  testing::internal::CaptureStdout();
  // Everything but the image buffer is null, because the self-test answers before any of it is
  // needed. The run reports that no window was opened.
  EXPECT_EQ(ostrel_launcher_run_window(nullptr, nullptr, nullptr, nullptr, nullptr, image, sizeof(image)),
            kLauncherNoWindow);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[picker-selftest] result=0 path=[]\n"), std::string::npos);
  EXPECT_STREQ(image, "old") << "nothing to play";
}
