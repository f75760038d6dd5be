/*
 * Checks how the current configuration is merged into an existing ini file: which lines take a new
 * value, which stay, and where missing keys go. Most tests set g_config in memory and compare the
 * rewritten file with exact text; those that need a real read followed by a write run both in a
 * child process. The rest look at the file itself, such as links, permission bits, FIFOs, text
 * that is not plain UTF-8, and a process killed in the middle of the store.
 */
#include "host/config/config_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "host/config/config.h"
#include "support/config_files.h"
#include "platform/fs.h"

namespace {

using config_test::Files;
using config_test::has;

// Starts each test from the defaults, so an expected file can be written out in full.
class ConfigWriter : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    ConfigResetForTests();
    // Parsing a file that does not exist loads the defaults and prints a warning; the capture
    // keeps that out of the test output.
    testing::internal::CaptureStderr();
    ParseConfigFile((dir_ + "none.ini").c_str());  // the defaults
    testing::internal::GetCapturedStderr();
    path_ = dir_ + "config.ini";
  }
  // Writes the configuration over `before` and returns the file and what was printed.
  std::string rewrite(const std::string& before, std::string* err = nullptr) {
    // `before` is never parsed here. The values written come from g_config, which is why a file
    // saying Volume = 1 comes back with 100.
    write("config.ini", before);
    testing::internal::CaptureStderr();
    WriteConfigFile(path_.c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    if (err) *err = printed;
    return read("config.ini");
  }
  void TearDown() override {
    ConfigResetForTests();
    Files::TearDown();
  }
  // Reads config.ini (and config.local.ini when given) and rewrites config.ini
  // in a child, as a start and exit of the program do: the key migration
  // stays in that process. Returns the file and what the child printed.
  std::string start(const std::string& before, const std::string& local = "", std::string* err = nullptr) {
    write("config.ini", before);
    if (!local.empty()) write("config.local.ini", local);
    // The child's stderr goes to a file, since the parent's capture cannot follow what another
    // process prints after reopening the stream.
    const std::string printed = dir_ + "printed.txt";
    const pid_t child = fork();
    if (child == 0) {
      // Exit code 3 fails the status check in the parent, so a lost log is not taken for an empty
      // one.
      if (!freopen(printed.c_str(), "w", stderr)) _exit(3);
      // The fork inherits the defaults loaded by SetUp; the reset makes the child begin like a
      // fresh program.
      ConfigResetForTests();
      ParseConfigFile(path_.c_str());
      // Read second, so its values win over config.ini and are the ones written.
      if (!local.empty()) ParseConfigFile((dir_ + "config.local.ini").c_str());
      WriteConfigFile(path_.c_str());
      // Leaves without the cleanup of the test framework copied from the parent.
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A crash or a sanitizer stop in the child shows up here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (err) *err = read("printed.txt");
    return read("config.ini");
  }
  std::string path_;
};

// The defaults as the writer spells them: the deadzone of 3277 appears as 10 for a player, and the
// unset shader as an empty value. With two seats there are Source and Guid lines for players 1 and
// 2, while the deadzone lines run to 8.
const char kFreshFile[] =
    "\n[Graphics]\nMode7Enabled = 1\nMode7Scale = 8\nMode7Supersample = 1\nWindowScale = 3\nFullscreen = 0\n"
    "DisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\nIntegerScaling = 0\nShader = \nWidescreen = 0\n"
    "FrameBlend = 0\nVSync = 1\nRenderer = auto\n"
    "\n[Sound]\nEnableAudio = 1\nAudioFreq = 32040\nVolume = 100\n"
    "\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n"
    "\n[General]\nSkipLauncher = 0\nDisplayPerfInTitle = 0\nRunAhead = 0\n"
    "\n[Netplay]\nPlayerName = \n"
    "\n[Controller]\nSourceP1 = 1\nSourceP2 = 0\nDeadzoneP1 = 10\nDeadzoneP2 = 10\nDeadzoneP3 = 10\nDeadzoneP4 = 10\n"
    "DeadzoneP5 = 10\nDeadzoneP6 = 10\nDeadzoneP7 = 10\nDeadzoneP8 = 10\nGuidP1 = \nGuidP2 = \n";

TEST_F(ConfigWriter, WithoutAFileTheOwnedKeysBySection) {
  // Called directly, because rewrite() would create the file first.
  WriteConfigFile(path_.c_str());
  EXPECT_EQ(read("config.ini"), kFreshFile);
}

TEST_F(ConfigWriter, EveryOtherLineStaysWhereItWas) {
  g_config.volume = 40;
  g_config.vsync = 2;
  // Longer than a modest fixed line buffer, to show that a long line is neither cut nor split.
  const std::string long_comment = "# " + std::string(3000, 'c');
  // Holds one example of each treatment: a CRLF line, a commented-out key without a live line, a
  // key with a remark, a key given twice, two keys that are removed, a section of the player's own
  // and a last line without a newline.
  const std::string before =
      "; my settings\r\n"
      "[Graphics]\n"
      "  # Renderer = x\n"
      "WindowSize = 640x480   # mine\n"
      "VSync = 0\n"
      "VSync = 0\n"
      "[Sound]\n"
      "AudioChannels = 1\n"
      "Msu1Dir = old\n"
      "\n"
      "[Video]\n"
      "FrameBlend = 1\n"
      "Scanlines = 2\n"
      "[KeyMap]\n"
      "VolumeUp = Shift+=\n" +
      long_comment + "\n[Mine]\nx = 1";
  std::string err;
  const std::string after = rewrite(before, &err);
  EXPECT_EQ(err, "");
  // Of the two VSync lines the last takes the value, since the reader lets later lines win. The
  // commented Renderer line becomes the live one, and keys the section lacked follow after its own
  // lines.
  EXPECT_TRUE(after.starts_with(
      "; my settings\n"
      "[Graphics]\n"
      "Renderer = auto\n"
      "WindowSize = 640x480   # mine\n"
      "VSync = 0\n"
      "VSync = adaptive\n"
      "Mode7Enabled = 1\n"))
      << after;
  // FrameBlend leaves [Video] because the key is written under [Graphics], while Scanlines stays.
  // A section the file lacks is added at the end after a blank line, and the unfinished last line
  // gets its newline.
  EXPECT_TRUE(has(after,
                  "[Sound]\nAudioChannels = 1\n\nEnableAudio = 1\nAudioFreq = 32040\nVolume = 40\n"
                  "[Video]\nScanlines = 2\n[KeyMap]\nVolumeUp = Shift+=\n" +
                      long_comment + "\n[Mine]\nx = 1\n\n[GamepadMap]\n"))
      << after;
  EXPECT_FALSE(has(after, "Msu1Dir")) << after;
}

TEST_F(ConfigWriter, AFileThatCannotBeReadWholeIsLeftAlone) {
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  WriteConfigFile(path_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: unable to write config file " + path_ + "\n");
  // lstat looks at the path itself; a store that renamed a new file into place would show a
  // regular file here.
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ConfigWriter, LinksAreFollowed) {
  write("real.ini", "[Sound]\nVolume = 1\n");
  // The relative target resolves in the link's own folder. Renaming the new text onto path_ itself
  // would replace the link and leave real.ini old.
  ASSERT_EQ(symlink("real.ini", path_.c_str()), 0);
  WriteConfigFile(path_.c_str());
  EXPECT_TRUE(read("real.ini").starts_with("[Sound]\nVolume = 100\n"));
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A kill at any point of the store leaves the old file or the new one.
int s_victim_op = -1;
// SIGKILL cannot be caught, so no cleanup runs. For other operations it returns 0, and the store
// goes on to the chosen one.
int kill_at(PlatformFsOp op, const char*) {
  if (op == s_victim_op) raise(SIGKILL);
  return 0;
}

TEST_F(ConfigWriter, AKillMidWriteLeavesTheOldFile) {
  const std::string before = "[Sound]\nVolume = 1\n# mine\n";
  g_config.volume = 55;
  // The hook fires before the operation takes effect, so even at the rename the old text is still
  // in place.
  for (PlatformFsOp op : {kPlatformFsCreate, kPlatformFsWrite, kPlatformFsSync, kPlatformFsRename}) {
    write("config.ini", before);
    const pid_t child = fork();
    if (child == 0) {
      s_victim_op = op;
      // Set in the child alone; the parent's own write at the end runs without it.
      platform_fs_set_fault_hook(kill_at);
      WriteConfigFile(path_.c_str());
      // Reached just when the hook never fired for this operation, which the WIFSIGNALED check
      // then reports.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << op;
    EXPECT_EQ(read("config.ini"), before) << op;
  }
  // Four killed attempts in the same folder must not stop a normal write from succeeding.
  EXPECT_TRUE(rewrite(before).starts_with("[Sound]\nVolume = 55\n# mine\n"));
}

TEST_F(ConfigWriter, OwnedKeysFollowTheDeclarations) {
  // Each of these calls makes the writer own more keys: player 3's lines, one input action, the
  // menu pad button and the [Rewind] section.
  ConfigSetPadSeats(3);
  ConfigEnableInputActions(1);
  ConfigEnableStateMenuPadBinding();
  ConfigEnableRewindKeys();
  static int32_t level = -7;
  static double ratio = 0.5;
  static const ConfigBinding rows[] = {
      {"Gorvash", "Level", 3, &level, 0, nullptr, nullptr},
      {"Gorvash", "Ratio", 5, &ratio, 0, nullptr, nullptr},
      {"sound", "volume", 3, &level, 0, nullptr, nullptr},  // a core row: not added twice
  };
  ConfigSetBindings(rows, 3);
  // With one action enabled, Action2Key belongs to the player and keeps its 9, and no Action2Pad
  // is added. The empty [Gorvash] section is filled in place.
  const std::string after = rewrite("[Controller]\nAction2Key = 9\n[Gorvash]\n");
  EXPECT_TRUE(has(after, "[Controller]\nAction2Key = 9\nSourceP1 = 1\nSaveStateMenuPad = 0\nAction1Key = 0\n"
                         "Action1Pad = 0\nSourceP2 = 0\n"))
      << after;
  EXPECT_TRUE(has(after, "GuidP3 = \nSourceP3 = 0\n[Gorvash]\nLevel = -7\nRatio = 0.5\n")) << after;
  EXPECT_TRUE(has(after, "\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n"
                         "EnableGamepad3 = false\n"))
      << after;
  EXPECT_TRUE(has(after, "\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n")) << after;
  EXPECT_FALSE(has(after, "Action2Pad")) << after;
  EXPECT_FALSE(has(after, "GuidP4")) << after;
  // The first and the last match are the same, so there is one such line.
  EXPECT_EQ(after.find("Volume ="), after.rfind("Volume =")) << after;
}

// The live line takes the value and a commented-out line above it stays as
// the player wrote it; without a live line the comment is taken over. A
// migrated key list keeps the player's other keys, and a list the migration
// did not touch stays.
TEST_F(ConfigWriter, LiveLinesWinOverCommentedOutOnes) {
  const std::string before =
      "[KeyMap]\n# VolumeUp = Shift+=   (my note)\nVolumeUp = Shift+=\nVolumeDown = F5, Shift+-\n"
      "[Sound]\n#Volume = 20\nVolume = 50\n#EnableAudio = 0\n";
  std::string err;
  // Key lists are migrated when they are read, so this needs a full start in a child. In
  // VolumeDown just Shift+- becomes Keypad -, and F5 keeps its place in front of it.
  const std::string first = start(before, "", &err);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(first.starts_with("[KeyMap]\n# VolumeUp = Shift+=   (my note)\nVolumeUp = Keypad +\n"
                                "VolumeDown = F5, Keypad -\n[Sound]\n#Volume = 20\nVolume = 50\nEnableAudio = 1\n"))
      << first;
  EXPECT_EQ(start(first), first) << "a second start changes nothing";

  EXPECT_TRUE(start("[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = F5\n").starts_with(
      "[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = F5\n"));
}

TEST_F(ConfigWriter, HeadersWithARemarkKeepTheirValues) {
  const std::string before =
      "[Graphics] ; display settings\nWindowScale = 2\nLinearFiltering = 1\n[Sound]   # audio\nVolume = 30\n";
  const std::string after = start(before);
  EXPECT_TRUE(after.starts_with("[Graphics] ; display settings\nWindowScale = 2\nLinearFiltering = 1\n"
                                "Mode7Enabled = 1\n"))
      << after;
  EXPECT_TRUE(has(after, "[Sound]   # audio\nVolume = 30\nEnableAudio = 1\n")) << after;
  // A header not recognised because of its remark would lead to a second [Graphics] at the end.
  EXPECT_EQ(after.find("[Graphics]"), after.rfind("[Graphics]")) << after;
  EXPECT_EQ(start(after), after);
}

// A Shader line read from config.ini stays valid however many files come
// after it (the sanitizer build sees any read of freed text).
TEST_F(ConfigWriter, AShaderLineOutlivesTheFilesReadAfterIt) {
  write("extra.ini", "[Sound]\nAudioSamples = 256\n");
  // The shader comes from the first file, then two more are read before the write uses it, so its
  // text must not sit in a buffer that a later read releases.
  const std::string after =
      start("[General]\nRunAhead = 1\n[Graphics]\nShader = presets/crt.glslp\n",
            "[Sound]\nVolume = 40\n!include extra.ini\n");
  EXPECT_TRUE(has(after, "Shader = presets/crt.glslp\n")) << after;
  EXPECT_TRUE(has(after, "Volume = 40\n")) << "config.local.ini is baked in";
}

TEST_F(ConfigWriter, FilesThatAreNoPlainTextStayAsTheyAre) {
  std::string nul = "[Sound]\nVolume = 30\n";
  nul += '\0';
  nul += "[General]\nRunAhead = 3\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[Sound]\nVolume = 20\n")) utf16 += std::string{c, '\0'};
  for (const std::string& before : {nul, utf16}) {
    std::string err;
    // The whole content must come back byte for byte, since a partial read written back would lose
    // the rest.
    EXPECT_EQ(rewrite(before, &err), before);
    EXPECT_EQ(err, "Warning: config file " + path_ +
                       " is not plain UTF-8 text (a NUL byte or UTF-16); it is not rewritten\n");
  }
  const std::string bom = "\xEF\xBB\xBF[Sound]\nVolume = 30\n";
  // A UTF-8 mark is no obstacle: it stays in front, and the section behind it is recognised.
  EXPECT_TRUE(rewrite(bom).starts_with("\xEF\xBB\xBF[Sound]\nVolume = 100\nEnableAudio = 1\n"));
}

TEST_F(ConfigWriter, AValueTooLongForItsRowKeepsTheLine) {
  const std::string path(1100, 'p');
  // Set directly, as the reader refuses a value this long. The field now points into a local
  // string and is cleared again before that string is gone.
  g_config.shader = path.c_str();
  std::string err;
  const std::string after = rewrite("[Graphics]\nShader = old.glslp\n", &err);
  g_config.shader = nullptr;
  EXPECT_TRUE(after.starts_with("[Graphics]\nShader = old.glslp\n")) << after;
  EXPECT_EQ(err, "Warning: [Graphics] Shader is longer than 1023 bytes; its line stays as it was\n");
}

TEST_F(ConfigWriter, PermissionBitsStay) {
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0664)}) {
    write("config.ini", "[Sound]\nVolume = 1\n");
    // Set by chmod after the write, because the mode a file is created with is subject to the
    // umask.
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
    WriteConfigFile(path_.c_str());
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The store creates a new file and renames it, so the old bits have to be carried over; 0600
    // must not become readable to others, nor 0664 lose group write.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_TRUE(read("config.ini").starts_with("[Sound]\nVolume = 100\n"));
  }
}

}  // namespace
