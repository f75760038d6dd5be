/*
 * Runs the host's command line parser on word lists and checks the fields it fills, the arguments
 * it leaves behind and what it prints to stderr. Most tests go through parse(), which builds an
 * argv as main would receive it and gathers all three results in a Parsed. The tests of unknown
 * options and of null pointers call the host functions directly. A result of 1 means the program
 * may go on, and 0 means the arguments were refused.
 */
#include "host/host_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one call of the parser produced. The path fields in args are plain pointers, so read them
// before the next call of parse().
struct Parsed {
  int ok = 0;
  varlune_host_args args{};
  std::vector<std::string> left;  // argv after parsing, program name first
  std::string err;
};

Parsed parse(std::vector<std::string> words) {
  // Static, so that a pointer the parser may keep into these words outlives this function. The
  // next call overwrites them.
  static std::vector<std::string> storage;
  storage = words;
  storage.insert(storage.begin(), "game");
  std::vector<char*> argv;
  // The pointers lead into the strings themselves, so storage must not change from here until the
  // parser has run.
  for (std::string& s : storage) argv.push_back(s.data());
  // The list ends with a null pointer as main's argv does, and argc below does not count it.
  argv.push_back(nullptr);
  int argc = int(storage.size());
  // The parser takes the address of the list and of the count, so both are local variables it can
  // change.
  char** list = argv.data();
  Parsed p;
  testing::internal::CaptureStderr();
  p.ok = varlune_host_args_parse(&argc, &list, &p.args);
  p.err = testing::internal::GetCapturedStderr();
  for (int i = 0; i < argc; ++i) p.left.push_back(list[i]);
  // After options are taken out, the shortened list must still end with a null pointer at its new
  // count.
  EXPECT_EQ(list[argc], nullptr);
  return p;
}

TEST(HostArgs, DefaultsWithoutOptions) {
  Parsed p = parse({});
  ASSERT_EQ(p.ok, 1);
  EXPECT_EQ(p.args.rom_path, nullptr);
  EXPECT_EQ(p.args.capture_from, -1);
  EXPECT_EQ(p.args.capture_to, -1);
  EXPECT_EQ(p.args.capture_every, 1);
  EXPECT_EQ(p.args.exit_at_frame, -1);
  // -1 stands for an option that was not given, which keeps it apart from the 0 that
  // --coverage-capture=off stores.
  EXPECT_EQ(p.args.coverage_capture, -1);
  EXPECT_EQ(p.args.capture_width, 0);
  EXPECT_EQ(p.left, std::vector<std::string>{"game"});
}

TEST(HostArgs, OptionsFillTheirFieldsAndLeaveTheList) {
  // The size 16x16384 sits on both accepted limits, and the -1 after --capture-to must be read as
  // its value and not as another option.
  Parsed p = parse({"--paused", "--no-launcher", "--expose-coverage-mod", "--coverage-capture=off", "--capture-size",
                    "16x16384", "--capture-from", "5", "--capture-to", "-1", "--capture-every", "0",
                    "--exit-at-frame", "30", "--capture-out", "frames", "--load-state", "/abs/state.sav", "rom.sfc",
                    "-", "", "second.sfc", "--unknown"});
  ASSERT_EQ(p.ok, 1) << p.err;
  EXPECT_TRUE(p.args.paused && p.args.no_launcher && p.args.expose_coverage_mod);
  EXPECT_FALSE(p.args.launcher);
  EXPECT_EQ(p.args.coverage_capture, 0);
  EXPECT_EQ(p.args.capture_width, 16);
  EXPECT_EQ(p.args.capture_height, 16384);
  EXPECT_EQ(p.args.capture_from, 5);
  EXPECT_EQ(p.args.capture_to, -1);
  EXPECT_EQ(p.args.capture_every, 1) << "an interval below 2 stores 1";
  EXPECT_EQ(p.args.exit_at_frame, 30);
  EXPECT_STREQ(p.args.load_state_path, "/abs/state.sav");
  // Relative paths are made absolute at once.
  ASSERT_NE(p.args.rom_path, nullptr);
  EXPECT_EQ(p.args.rom_path[0], '/');
  // Only the ending is compared, because the front part is the directory the test happens to run
  // in.
  EXPECT_TRUE(std::string(p.args.rom_path).ends_with("/rom.sfc"));
  EXPECT_TRUE(std::string(p.args.capture_out).ends_with("/frames"));
  // A lone dash, an empty argument, further positionals and unknown options stay.
  EXPECT_EQ(p.left, (std::vector<std::string>{"game", "-", "", "second.sfc", "--unknown"}));
}

TEST(HostArgs, LaterRepetitionsReplaceAndRomFlagWins) {
  Parsed p = parse({"/a/first.sfc", "--rom", "/a/x.sfc", "--rom", "/a/y.sfc", "--capture-every", "3", "--capture-every",
                    "4"});
  ASSERT_EQ(p.ok, 1);
  // The last --rom wins over the earlier one, and also over the positional path, wherever that
  // stands.
  EXPECT_STREQ(p.args.rom_path, "/a/y.sfc");
  EXPECT_EQ(p.args.capture_every, 4);
  EXPECT_EQ(p.err, "note: --rom /a/y.sfc overrides the positional ROM /a/first.sfc\n");
  EXPECT_EQ(parse({"/a/y.sfc", "--rom", "/a/y.sfc"}).err, "") << "the same path is no override";
  // Dot segments are folded away: b/.. cancels out and ./ disappears.
  EXPECT_STREQ(parse({"/a/b/../c/./d.sfc"}).args.rom_path, "/a/c/d.sfc");
}

TEST(HostArgs, FailuresPrintTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // how stderr starts
    bool usage;           // followed by the usage
  };
  // The sizes lie one step outside the limits of 16 and 16384 or are malformed, and 99999999999
  // does not fit a 32-bit integer. An option without its value prints the usage as well, while a
  // bad value prints its message alone.
  const std::vector<Case> cases = {
      {{"--capture-size", "15x200"}, "--capture-size expects WxH, got '15x200'\n", false},
      {{"--capture-size", "16x16385"}, "--capture-size expects WxH, got '16x16385'\n", false},
      {{"--capture-size", "640x480junk"}, "--capture-size expects WxH, got '640x480junk'\n", false},
      {{"--capture-size", "x480"}, "--capture-size expects WxH, got 'x480'\n", false},
      {{"--exit-at-frame", "ten"}, "--exit-at-frame expects a number, got 'ten'\n", false},
      {{"--capture-from", "12a"}, "--capture-from expects a number, got '12a'\n", false},
      {{"--capture-to", ""}, "--capture-to expects a number, got ''\n", false},
      {{"--capture-every", "99999999999"}, "--capture-every expects a number, got '99999999999'\n", false},
      {{"--coverage-capture=yes"}, "--coverage-capture requires on or off\n", false},
      {{"--capture-wav"}, "--capture-wav requires a value\n\nusage: game [options] [<rom>]\n", true},
      {{"--exit-at-frame"}, "--exit-at-frame requires a value\n\nusage: game [options] [<rom>]\n", true},
      {{"x.sfc", "--config"}, "--config requires a path\n\nusage: game [options] [<rom>]\n", true},
      {{"--launcher", "--no-launcher"},
       "--launcher and --no-launcher are mutually exclusive\n\nusage: game [options] [<rom>]\n",
       true},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.ok, 0) << c.message;
    // Only the start is compared here, since the option list that follows the usage line is not
    // repeated in the table.
    EXPECT_EQ(p.err.compare(0, c.message.size(), c.message), 0) << p.err;
    if (!c.usage) {
      EXPECT_EQ(p.err, c.message);
    }
  }
}

TEST(HostArgs, HelpStopsBeforeTheExclusivityCheck) {
  // The two launcher options alone are an error, yet -h turns the result into a success even
  // though it comes last.
  Parsed p = parse({"--launcher", "--no-launcher", "-h"});
  EXPECT_EQ(p.ok, 1);
  EXPECT_TRUE(p.args.help);
  EXPECT_EQ(p.err, "");
}

TEST(HostArgs, RejectUnknownSkipsALoneDashAndPositionals) {
  std::vector<std::string> words = {"game", "-", "extra.sfc"};
  std::vector<char*> argv;
  for (std::string& s : words) argv.push_back(s.data());
  EXPECT_EQ(varlune_host_args_reject_unknown(int(argv.size()), argv.data(), "game", nullptr), 1);

  // Growing the vector may move its strings, so the pointers taken before are dropped and
  // collected again.
  words.push_back("-x");
  argv.clear();
  for (std::string& s : words) argv.push_back(s.data());
  testing::internal::CaptureStderr();
  // Without a program name the usage says game, and the extra text is printed after the option
  // list.
  EXPECT_EQ(varlune_host_args_reject_unknown(int(argv.size()), argv.data(), nullptr, "extra text\n"), 0);
  std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this is a test of the prefix.
  EXPECT_EQ(err.rfind("unknown option: -x\n\nusage: game [options] [<rom>]\n\n", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("  --help, -h            this message.\nextra text\n")) << err;
}

TEST(HostArgs, NullPointersParseNothing) {
  varlune_host_args args;
  int argc = 1;
  EXPECT_EQ(varlune_host_args_parse(&argc, nullptr, &args), 0);
  EXPECT_EQ(varlune_host_args_parse(nullptr, nullptr, nullptr), 0);
}

}  // namespace
