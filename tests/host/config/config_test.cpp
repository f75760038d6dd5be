/*
 * Feeds small ini texts to the configuration reader and compares both the fields of g_config and
 * the exact warnings on stderr. The fixture writes a text into its directory, parses that file and
 * hands back what was printed, so an empty result means a silent read. g_config, the extra
 * bindings and g_game are global, and successive parses in one test build on each other, so the
 * order of calls is part of what is tested. The later tests cover what surrounds the reader: text
 * copying, extra bindings, pad seats and the built-in default text, which is finally read back
 * through the same parser.
 */
#include "host/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/config_files.h"
#include "host/game_host.h"
#include "host/input/command_maps.h"

namespace {

using config_test::Files;
using config_test::has;

// Resets the configuration on both sides of a test, since it lives in globals that would otherwise
// carry values into the next one.
class ConfigRead : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    ConfigResetForTests();
  }
  void TearDown() override {
    ConfigResetForTests();
    Files::TearDown();
  }
  // Parses `text` as a file of that name and returns what it printed.
  std::string parse(const std::string& text, const std::string& name = "config.ini") {
    // Writing the same name again replaces the file, so warnings keep the prefix
    // "config.ini:<line>". There is no reset here: a second parse lands on top of the values from
    // the first.
    const std::string path = write(name, text);
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
};

// The empty strings expected from parse() matter as much as the fields: the comparison is with the
// whole stderr text, so one stray warning fails it.
TEST_F(ConfigRead, DefaultsThenTheFilesInOrder) {
  EXPECT_EQ(parse("[Graphics]\nWindowScale = 2\n[Sound]\nVolume = 70\n"), "");
  // A reference, not a copy, so the checks after the second parse see its values.
  const Config& c = g_config;
  EXPECT_EQ(c.audio_freq, 32040) << "no file set it";
  EXPECT_EQ(c.audio_samples, 512);
  EXPECT_EQ(c.vsync, 1);
  EXPECT_EQ(c.mode7_scale, 8u);
  EXPECT_EQ(c.coverage_capture, -1);
  EXPECT_EQ(c.gamepad_deadzone, 3277);
  EXPECT_EQ(c.enable_gamepad[1], 1);
  EXPECT_EQ(c.enable_gamepad[2], 0);
  EXPECT_EQ(c.source[0], 1);
  EXPECT_EQ(c.source[1], 0);
  // No line has set this seat's own deadzone yet, which shows as -1 and not as the common 3277.
  EXPECT_EQ(c.deadzone[7], -1);
  EXPECT_EQ(c.rewind_depth, 60);
  EXPECT_EQ(c.enable_snes9x_oracle, 1);
  EXPECT_EQ(c.window_scale, 2);
  EXPECT_EQ(c.volume, 70);

  // config.local.ini over it: only what it names changes.
  EXPECT_EQ(parse("[Sound]\nVolume = 40\n", "config.local.ini"), "");
  EXPECT_EQ(c.volume, 40);
  EXPECT_EQ(c.window_scale, 2);
  EXPECT_EQ(c.audio_freq, 32040);
}

TEST_F(ConfigRead, ValuesAcceptedAndRefused) {
  // 32 hex digits, half upper and half lower case: the stored form must be all lower case, and
  // substr(1) further down gives 31 digits, which is refused.
  const std::string guid = "0123456789ABCDEF0123456789abcdef";
  struct Case {
    std::string line;  // under its section
    // The text after the "file:line: " prefix, without the newline; the loop adds both.
    std::string warning;  // "" for none
    // Called after the row's line is parsed. It reads the live configuration through `c`, so it
    // sees what this row and the rows above it left behind.
    std::function<bool()> holds;
  };
  const Config& c = g_config;
  // Rows share one configuration and run top to bottom, so a refused row also proves that the
  // earlier value survives: WindowSize = 800 leaves the width at 640 from the row before, and
  // VSync = sometimes leaves the 1 that ON had set. Moving or inserting a row can change what
  // later rows find. Out of range is handled per key: Volume = 250 is clamped to 100 in silence,
  // while Mode7Scale = 65 is refused and 64 is taken.
  const Case cases[] = {
      {"[Graphics]\nWindowSize = 640x480", "", [&] { return c.windowed_width == 640 && c.windowed_height == 480; }},
      {"[Graphics]\nWindowSize = 800", "Can't parse 'WindowSize'", [&] { return c.windowed_width == 640; }},
      {"[Graphics]\nWindowSize = Auto", "", [&] { return c.windowed_width == 0 && c.windowed_height == 0; }},
      {"[Graphics]\nVSync = adaptive", "", [&] { return c.vsync == 2; }},
      {"[Graphics]\nVsync = 0", "", [&] { return c.vsync == 0; }},
      {"[Graphics]\nVSync = 2", "", [&] { return c.vsync == 2; }},
      {"[Graphics]\nVSync = ON", "", [&] { return c.vsync == 1; }},
      {"[Graphics]\nVSync = sometimes", "Can't parse 'VSync'", [&] { return c.vsync == 1; }},
      {"[Graphics]\nMode7Scale = 0", "Can't parse 'Mode7Scale'", [&] { return c.mode7_scale == 8; }},
      {"[Graphics]\nMode7Scale = 65", "Can't parse 'Mode7Scale'", [&] { return c.mode7_scale == 8; }},
      {"[Graphics]\nMode7Scale = 64", "", [&] { return c.mode7_scale == 64; }},
      {"[Graphics]\nMode7Supersample = 5", "Can't parse 'Mode7Supersample'", [&] { return c.mode7_supersample == 1; }},
      {"[Graphics]\nDisplayAspect = squarepixels", "", [&] { return c.display_aspect == 1; }},
      {"[Graphics]\nOutputMethod = OpenGL", "", [&] { return c.output_method == kConfigOutputOpenGL; }},
      {"[Graphics]\nOutputMethod = anything", "", [&] { return c.output_method == kConfigOutputSdl; }},
      {"[Graphics]\nShader = presets/crt#1.glslp", "", [&] { return c.shader && strcmp(c.shader, "presets/crt") == 0; }},
      {"[Graphics]\nWidescreen = 1", "", [&] { return c.widescreen_enabled == 1 && ConfigHasWidescreen(); }},
      {"[Graphics]\nPixels = 3", "Can't parse 'Pixels'", [] { return true; }},
      {"[Sound]\nVolume = 250", "", [&] { return c.volume == 100; }},
      {"[Sound]\nAudioFreq = 44100Hz", "", [&] { return c.audio_freq == 44100; }},
      {"[General]\nAutosave = 7", "", [&] { return c.autosave == 1; }},
      {"[Controller]\nDeadzoneP1 = 10", "", [&] { return c.deadzone[0] == 3277 && ConfigPlayerDeadzone(0) == 3277; }},
      {"[Controller]\nDeadzoneP1 = 101", "Can't parse 'DeadzoneP1'", [&] { return c.deadzone[0] == 3277; }},
      {"[Controller]\nDeadzoneP9 = 5", "", [] { return true; }},
      {"[Controller]\nGuidP1 = " + guid + " ; my pad", "",
       [&] { return std::string(c.guid[0]) == "0123456789abcdef0123456789abcdef"; }},
      {"[Controller]\nGuidP1 = " + guid.substr(1), "Can't parse 'GuidP1'", [&] { return c.guid[0][0] == '0'; }},
      {"[Controller]\nGuidP1 =", "", [&] { return c.guid[0][0] == 0; }},
      {"[Controller]\nSaveStateMenuPad = 1000", "Can't parse 'SaveStateMenuPad'", [&] { return c.save_state_menu_pad == 0; }},
      {"[Controller]\nSaveStateMenuPad = 1001", "", [&] { return c.save_state_menu_pad == 1001; }},
      {"[Controller]\nSaveStateMenuPad = -1", "", [&] { return c.save_state_menu_pad == -1; }},
      {"[Controller]\nAction1Pad = -1", "Can't parse 'Action1Pad'", [&] { return c.action_pad[0] == 0; }},
      {"[Controller]\nAction1Key = 512", "Can't parse 'Action1Key'", [&] { return c.action_key[0] == 0; }},
      {"[Controller]\nAction1Key = 513 ; mouse 1", "", [&] { return c.action_key[0] == 513; }},
      {"[Controller]\nSourceP3 = 3", "Can't parse 'SourceP3'", [] { return !ConfigHasPlayerSource(2); }},
      {"[Controller]\nSourceP3 = 2", "", [&] { return c.source[2] == 2 && ConfigHasPlayerSource(2); }},
      {"[Controller]\nLauncherOwnKey = x", "", [] { return true; }},
      {"[Diagnostics]\nCoverageCapture = yes", "", [&] { return c.coverage_capture == 1; }},
      {"[Diagnostics]\nCoverageCapture = 5", "Can't parse 'CoverageCapture'", [&] { return c.coverage_capture == 1; }},
      {"[GamepadMap]\nGamepadDeadzone = 10000", "", [&] { return c.gamepad_deadzone == 3277 && ConfigDeadzoneMigrated(); }},
      {"[Video]\nLinearFilter = 1\nOldKey = 3", "", [&] { return c.linear_filtering == 1; }},
      {"[Features]\nAnything = 1", "Can't parse 'Anything'", [] { return true; }},
  };
  for (const Case& k : cases) {
    // An unknown key warns in some sections and not in others: Pixels under [Graphics] does,
    // LauncherOwnKey under [Controller] does not.
    const std::string err = parse(k.line + "\n");
    if (k.warning.empty()) {
      EXPECT_EQ(err, "") << k.line;
    } else {
      EXPECT_EQ(err, dir_ + "config.ini:2: " + k.warning + "\n") << k.line;
    }
    EXPECT_TRUE(k.holds()) << k.line;
  }
}

TEST_F(ConfigRead, MalformedLinesAreReportedAndReadingGoesOn) {
  const std::string err = parse(
      "Stray = 1\n"
      "[ KeyMap ]\n"
      "Fullscreen = x\n"
      "[Graphics]\n"
      "no equals sign\n"
      "# a comment\n"
      "\n"
      "WindowScale = 4\n");
  const std::string at = dir_ + "config.ini:";
  EXPECT_EQ(err, at + "1: Expecting [section]\n" + at + "2: Invalid .ini section [ KeyMap ]\n" + at +
                     "5: Expecting 'key=value'\n");
  EXPECT_EQ(g_config.window_scale, 4);
}

TEST_F(ConfigRead, IncludesRelativeDeepAndSelf) {
  // Files 0..12 each include the next one; 11 levels below the top is the last read.
  for (int level = 0; level <= 12; ++level)
    write("inc" + std::to_string(level) + ".ini", "[General]\nRunAhead = " + std::to_string(level) + "\n!include inc" +
                                                      std::to_string(level + 1) + ".ini\n");
  // This replaces the inc0.ini written by the loop with a bare include, which makes it level 0 of
  // the chain.
  std::string err = parse("!include inc1.ini\n", "inc0.ini");
  // inc12.ini does exist on disk, so this warning comes from the depth limit and not from a
  // missing file.
  EXPECT_EQ(err, "Warning: Unable to read " + dir_ + "inc12.ini\n");
  // Each file sets RunAhead before it includes the next, so the deepest file read has the last
  // word.
  EXPECT_EQ(g_config.run_ahead, 11);

  // The blank in the folder name is why the include below needs its quotes.
  ASSERT_EQ(mkdir((dir_ + "sub dir").c_str(), 0755), 0);
  write("sub dir/my file.ini", "[Sound]\nVolume = 33\n");
  // The include takes effect at its place in the file: Volume is 10 until the included file sets
  // 33.
  err = parse("[Sound]\nVolume = 10\n!include \"sub dir/my file.ini\"\nAudioSamples = 1024\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(g_config.volume, 33);
  EXPECT_EQ(g_config.audio_samples, 1024) << "the includer's section goes on";

  err = parse("[General]\nRunAhead = 1\n!include self.ini\n", "self.ini");
  EXPECT_EQ(err, dir_ + "self.ini:3: " + dir_ + "self.ini is already read in this load; not read again\n")
      << "a self-include ends at once";
}

// Twelve files that include each other eight times over are each read once;
// a load reads at most 64 files and reports the include that would be the 65th.
TEST_F(ConfigRead, IncludesAreReadOncePerLoadAndAtMost64Files) {
  // File i includes the eight files after it, modulo 12, so each file can be reached again by many
  // routes. AudioSamples tells which file was applied last.
  for (int i = 0; i < 12; ++i) {
    std::string text = "[Sound]\nAudioSamples = " + std::to_string(100 + i) + "\n";
    for (int k = 1; k <= 8; ++k) text += "!include m" + std::to_string((i + k) % 12) + ".ini\n";
    write("m" + std::to_string(i) + ".ini", text);
  }
  // Includes are followed depth first. m0 is level 1, it opens m1, and so on down to m10 at level
  // 11, whose eight includes are all too deep. Back in m9 the next include is m11, again at level
  // 11, with eight more refused, which makes the 16 counted below.
  std::string err = parse("!include m0.ini\n", "top.ini");
  EXPECT_EQ(g_config.audio_samples, 111) << "the last file reached first is m11";
  size_t reported = 0;
  // Counts the messages about repeats; an include beyond the depth limit is worded differently and
  // is not counted.
  for (size_t at = err.find("already read"); at != std::string::npos; at = err.find("already read", at + 1)) ++reported;
  EXPECT_EQ(reported, 69u) << err;  // 97 include lines: 12 reads, 16 beyond the depth limit, the rest repeats

  std::string top;
  for (int i = 1; i <= 70; ++i) {
    write("f" + std::to_string(i) + ".ini", "[General]\nRunAhead = " + std::to_string(i) + "\n");
    top += "!include f" + std::to_string(i) + ".ini\n";
  }
  err = parse(top, "many.ini");
  EXPECT_EQ(g_config.run_ahead, 63) << "the top file and 63 includes";
  // Compares just the beginning, which leaves open what is printed for f65 to f70.
  EXPECT_TRUE(err.starts_with(dir_ + "many.ini:64: more than 64 files in one load; " + dir_ + "f64.ini is not read\n"))
      << err;
  // The next load counts anew.
  EXPECT_EQ(parse("!include f70.ini\n", "again.ini"), "");
  // f70 was beyond the limit in the load before, so 70 can only come from this one.
  EXPECT_EQ(g_config.run_ahead, 70);
}

// A header with a remark after its "]" is the section itself.
TEST_F(ConfigRead, HeadersWithARemark) {
  const std::string err = parse(
      "[Graphics] ; display settings\nWindowScale = 2\nLinearFiltering = 1\n"
      "[Sound]   # audio\nVolume = 30\n"
      "[Graphics]x\nWindowScale = 5\n");
  EXPECT_EQ(err, dir_ + "config.ini:6: Invalid .ini section [Graphics]x\n");
  EXPECT_EQ(g_config.window_scale, 2);
  EXPECT_EQ(g_config.linear_filtering, 1);
  EXPECT_EQ(g_config.volume, 30);
}

// A file the reader cannot take whole says so once; what came before applies.
TEST_F(ConfigRead, NulBytesAndUtf16AreReportedOnce) {
  std::string nul = "[Sound]\nVolume = 30\nAudio";
  nul += '\0';
  nul += "Samples = 64\n[General]\nRunAhead = 3\n";
  EXPECT_EQ(parse(nul), dir_ + "config.ini:3: NUL byte; this line and the rest of the file are not read\n");
  EXPECT_EQ(g_config.volume, 30);
  EXPECT_EQ(g_config.audio_samples, 512);
  EXPECT_EQ(g_config.run_ahead, 0);

  std::string utf16 = "\xFF\xFE";
  // ASCII text in little-endian UTF-16: the FF FE mark, then each character followed by a zero
  // byte. Those zeros are NUL bytes as well, so the expected message shows that the mark is
  // recognised first.
  for (char c : std::string("[Sound]\nVolume = 20\n")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(parse(utf16), dir_ + "config.ini:1: UTF-16 text is not read; save the file as UTF-8\n");
  EXPECT_EQ(g_config.volume, 30);

  // If the three mark bytes stayed on the line, it would not begin with "[" and the header would
  // be lost.
  EXPECT_EQ(parse("\xEF\xBB\xBF[Sound]\nVolume = 20\n"), "") << "a UTF-8 mark is no part of the first line";
  EXPECT_EQ(g_config.volume, 20);
}

// Values the writer could only put back cut are refused; texts cut to their
// field end on a character boundary.
TEST_F(ConfigRead, LongValuesAndCutTexts) {
  // A path is refused whole, since a shortened one would name another file. 1100 bytes leave the
  // field null, and exactly 1023 are still taken.
  const std::string long_path(1100, 'p');
  EXPECT_EQ(parse("[Graphics]\nShader = " + long_path + "\n"),
            dir_ + "config.ini:2: The value of 'Shader' is longer than 1023 bytes; ignored\n");
  EXPECT_EQ(g_config.shader, nullptr);
  EXPECT_EQ(parse("[Graphics]\nShader = " + long_path.substr(0, 1023) + "\n"), "");
  // An ASSERT, because strlen on a null pointer would crash the test run.
  ASSERT_NE(g_config.shader, nullptr);
  EXPECT_EQ(strlen(g_config.shader), 1023u);
  EXPECT_EQ(parse("[KeyMap]\nPause = " + std::string(1100, ' ') + "Ctrl+j\n"), "") << "lists are never written back";

  const std::string name = std::string(62, 'n') + "\xC3\xA9";  // 64 bytes, the last character two of them
  // 61 letters and a three-byte character, again 64 bytes. A plain byte cut would leave part of
  // that character behind; the expected 61 letters show it is dropped whole.
  const std::string gesture = std::string(61, 'g') + "\xE2\x82\xAC";
  EXPECT_EQ(parse("[Netplay]\nPlayerName = " + name + "\n[Controller]\nRewindGesture = " + gesture +
                  "\n[Graphics]\nRenderer = " + std::string(30, 'r') + "\xC3\xA9\n"),
            "");
  EXPECT_EQ(std::string(g_config.player_name), std::string(62, 'n'));
  EXPECT_EQ(std::string(g_config.rewind_gesture), std::string(61, 'g'));
  EXPECT_EQ(std::string(g_config.renderer), std::string(30, 'r'));
  // Room for three bytes and the terminator. "ab" plus a two-byte character needs four, so the
  // character goes completely; "a" plus the same character needs three and fits, and the z is cut.
  char field[4];
  ConfigCopyText(field, sizeof(field), "ab\xC3\xA9");
  EXPECT_STREQ(field, "ab");
  ConfigCopyText(field, sizeof(field), "a\xC3\xA9z");
  EXPECT_STREQ(field, "a\xC3\xA9");
}

TEST_F(ConfigRead, FilesThatCannotBeReadNeverWait) {
  // A plain open for reading on a FIFO without a writer blocks, and /dev/zero never reaches an
  // end, so a reader that fell for either would hang here instead of failing.
  ASSERT_EQ(mkfifo((dir_ + "fifo.ini").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir_ + "folder.ini").c_str(), 0755), 0);
  for (const std::string& path : {dir_ + "fifo.ini", dir_ + "folder.ini", std::string("/dev/zero"), dir_ + "none.ini"}) {
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file " + path + "\n");
  }
  // A failed read still loads the defaults; the writer tests rely on this to set up their
  // configuration.
  EXPECT_EQ(g_config.volume, 100) << "the defaults stay";
}

// Doubling leaves a trace: 18 from WindowScale = 9 can only have come through this handler.
int parse_twice(void* target, const char* value) {
  *static_cast<int*>(target) = 2 * atoi(value);
  return 1;
}

TEST_F(ConfigRead, ExtraKeysComeFirst) {
  // The targets and the rows are static because they are passed by address and used after the call
  // that registers them, and TearDown runs when the test body's locals are gone.
  static uint8_t flag = 0;
  static uint16_t word = 0;
  static char name[8] = "";
  static int doubled = 0;
  // The third field selects how a value is stored: 0 goes with the uint8_t, 2 with the uint16_t, 6
  // with a char array whose size follows. A row with its own handler, like the last one, is
  // converted by that handler.
  static const ConfigBinding rows[] = {
      {"Gorvash", "Flag", 0, &flag, 0, nullptr, nullptr},
      {"Gorvash", "Word", 2, &word, 0, nullptr, nullptr},
      {"Gorvash", "Name", 6, name, sizeof(name), nullptr, nullptr},
      {"Graphics", "WindowScale", 0, &doubled, 0, parse_twice, nullptr},
  };
  ConfigSetBindings(rows, 4);
  // Section and key match without regard to case, and 0x10 is read as hexadecimal. The 11
  // characters of toolongname do not fit name[8], and such a text is refused here, not cut.
  const std::string err = parse(
      "[gorvash]\nflag = on\nWord = 0x10\nName = toolongname\nOther = 1\n"
      "[Graphics]\nWindowScale = 9\n");
  EXPECT_EQ(err, dir_ + "config.ini:4: Can't parse 'Name'\n") << "a foreign section's unclaimed keys are ignored";
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(word, 16);
  EXPECT_EQ(doubled, 18);
  EXPECT_EQ(g_config.window_scale, 0) << "the host's handler never saw it";
  // The array has four rows, so the count has to be rejected before the rows are walked. The death
  // test runs in a child process and leaves the bindings here as they are.
  EXPECT_DEATH(ConfigSetBindings(rows, 65), "Invalid extra configuration bindings");
}

TEST(Config, PadSeatsAreClamped) {
  // Pairs of requested and resulting seats: below 2 is raised to 2, above 8 is lowered to 8, and 3
  // passes unchanged.
  const int cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {9, 8}};
  for (const auto& c : cases) {
    ConfigSetPadSeats(c[0]);
    EXPECT_EQ(ConfigPadSeats(), c[1]) << c[0];
  }
}

TEST(Config, DefaultTextFollowsTheGame) {
  SnesGameHost game{};
  g_game = &game;
  // Copied into a string so that it can still be compared after the next call to DefaultConfigIni.
  std::string plain = DefaultConfigIni();
  EXPECT_NE(plain.find("NoSpriteLimits = 1\n\n[Sound]"), std::string::npos);
  // The text sets 32000 itself; 32040 is what applies when no file names the key.
  EXPECT_NE(plain.find("AudioFreq = 32000\n"), std::string::npos);
  EXPECT_NE(plain.find("SaveStateMenu = F11\n"), std::string::npos);
  EXPECT_EQ(plain.find("Widescreen"), std::string::npos);

  game.widescreen = 1;
  game.alt_hotkeys = 1;
  std::string both = DefaultConfigIni();
  EXPECT_NE(both.find("NoSpriteLimits = 1\nWidescreen = 1\n\n[Sound]"), std::string::npos);
  // Nothing else changes: the plain text with the two edits gives the same.
  std::string expected = plain;
  // 19 is the length of "NoSpriteLimits = 1" with its newline, so the new line goes right below
  // it.
  expected.insert(expected.find("NoSpriteLimits = 1\n") + 19, "Widescreen = 1\n");
  size_t from = expected.find("SaveStateMenu = F11\n");
  // Finds the Load line at a line start, then the newline that ends it, and steps past that. The
  // range from..to thus covers the lines from SaveStateMenu through Load.
  size_t to = expected.find('\n', expected.find("\nLoad =", from) + 1) + 1;
  // With F7 and F8 given to the menu and rewind, the seventh and eighth Load keys become F11 and
  // F12.
  expected.replace(from, to - from,
                   "SaveStateMenu = F7\nRewind = F8\nScreenshot = PrintScreen\n"
                   "Load = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n");
  EXPECT_EQ(both, expected);

  // A game's own text is returned as it stands: widescreen and alt_hotkeys are still set, yet add
  // nothing to it.
  game.default_config_text = "[General]\nAutosave = 1\n";
  EXPECT_STREQ(DefaultConfigIni(), "[General]\nAutosave = 1\n");
  // The host object is a local, so the global pointer has to be cleared before it goes out of
  // scope.
  g_game = nullptr;
}

// Adds nothing to the fixture; the separate name puts the test in a suite of its own.
class DefaultText : public ConfigRead {};

// The built-in text reads back without a warning into the documented values
// and key bindings.
TEST_F(DefaultText, ReadsBackCleanly) {
  SnesGameHost game{};
  g_game = &game;
  EXPECT_EQ(parse(DefaultConfigIni()), "");
  g_game = nullptr;
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_EQ(g_config.new_renderer, 1);
  EXPECT_EQ(g_config.audio_freq, 32000);
  // The lookups check the key and button lines, which end up in the command maps and not in
  // g_config.
  EXPECT_EQ(FindCmdForKeyName("Keypad +"), kCmdVolumeUp);
  EXPECT_EQ(FindCmdForKeyName("Ctrl+Up"), kCmdWindowBigger);
  // Slots count from 0, so F10 is the tenth slot at offset 9.
  EXPECT_EQ(FindCmdForKeyName("Shift+F10"), kCmdSaveSlot + 9);
  EXPECT_EQ(FindCmdForGamepadButton(10, 0), kCmdPlayer1 + 11) << "Rb is R";
}

}  // namespace
