/*
 * Checks the host-facing entry points of the launcher front end: taking the launcher options out
 * of a command line, deciding whether to skip the launcher, and the host's controls and frame
 * hook. The parser edits argc and argv in place and returns a mode, which the skip decision
 * combines with whether an image was given. Controls and hook are process-wide pointers, so the
 * test that sets them also clears them.
 */
#include "launcher/ui/shell/frontend_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CliCase {
  const char* why;
  std::vector<const char*> args;  // after the program name
  int32_t mode;
  std::vector<std::string> kept;  // after the program name
};

TEST(FrontEndHost, LauncherOptionsLeaveTheRest) {
  // Options match only as whole strings and only before "--", which itself stays. In the fourth
  // case argc goes from 6 to 5: "--launcher" is removed, while the "--no-launcher" after the "--"
  // is kept and has no effect on the mode.
  const CliCase cases[] = {
      {"an image after --launcher", {"--launcher", "game.sfc"}, kLauncherCliLauncher, {"game.sfc"}},
      {"the last one wins", {"--no-launcher", "--launcher"}, kLauncherCliLauncher, {}},
      {"and the other way", {"--launcher", "--skip-launcher"}, kLauncherCliSkip, {}},
      {"-- stops the walk", {"--", "--launcher"}, kLauncherCliUnsaid, {"--", "--launcher"}},
      {"options before -- count", {"-x", "--launcher", "--", "--no-launcher", "b"}, kLauncherCliLauncher,
       {"-x", "--", "--no-launcher", "b"}},
      {"near misses stay", {"--launcher=1", "-launcher", "--no-launcher "}, kLauncherCliUnsaid,
       {"--launcher=1", "-launcher", "--no-launcher "}},
      {"nothing", {}, kLauncherCliUnsaid, {}},
  };
  for (const CliCase& c : cases) {
    std::vector<char*> argv{const_cast<char*>("game")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // A non-null entry at argv[argc] shows that the parser writes the closing null itself, even
    // when nothing was removed.
    argv.push_back(const_cast<char*>("sentinel"));  // where argv[argc] stands
    int argc = int(c.args.size()) + 1;
    EXPECT_EQ(ostrel_launcher_parse_cli_args(&argc, argv.data()), c.mode) << c.why;
    // This has to stop the test on a mismatch, since the loop below indexes argv by the expected
    // count.
    ASSERT_EQ(argc, int(c.kept.size()) + 1) << c.why;
    EXPECT_STREQ(argv[0], "game") << c.why;
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(argv[i + 1], c.kept[i]) << c.why;
    EXPECT_EQ(argv[size_t(argc)], nullptr) << c.why << ": the kept entries end with null";
  }
}

TEST(FrontEndHost, MalformedArgumentsStayUnchanged) {
  // A null entry before argc ends makes the whole list malformed: the option behind the hole is
  // neither obeyed nor removed.
  char* with_hole[] = {const_cast<char*>("game"), nullptr, const_cast<char*>("--launcher"), nullptr};
  int argc = 3;
  EXPECT_EQ(ostrel_launcher_parse_cli_args(&argc, with_hole), kLauncherCliUnsaid);
  EXPECT_EQ(argc, 3);
  EXPECT_STREQ(with_hole[2], "--launcher");
  EXPECT_EQ(ostrel_launcher_parse_cli_args(nullptr, with_hole), kLauncherCliUnsaid);
  EXPECT_EQ(ostrel_launcher_parse_cli_args(&argc, nullptr), kLauncherCliUnsaid);
  int none = 0;
  EXPECT_EQ(ostrel_launcher_parse_cli_args(&none, with_hole), kLauncherCliUnsaid);
  EXPECT_EQ(none, 0);
  char* alone[] = {const_cast<char*>("game"), const_cast<char*>("junk")};
  int one = 1;
  EXPECT_EQ(ostrel_launcher_parse_cli_args(&one, alone), kLauncherCliUnsaid);
  EXPECT_EQ(one, 1);
  // With argc = 1 the parser still writes null to argv[1], so a caller's array needs argc + 1
  // slots.
  EXPECT_EQ(alone[1], nullptr);
}

TEST(FrontEndHost, SkipDecision) {
  struct Case {
    int32_t mode;
    int has_image;
    bool skip;
  };
  // Without an option the image decides. An explicit option wins either way, so a skip request
  // holds even when there is no image to start.
  const Case cases[] = {
      {kLauncherCliUnsaid, 1, true},  {kLauncherCliLauncher, 1, false}, {kLauncherCliSkip, 1, true},
      {kLauncherCliUnsaid, 0, false}, {kLauncherCliLauncher, 0, false}, {kLauncherCliSkip, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ostrel_launcher_cli_should_skip(c.mode, c.has_image), c.skip) << c.mode << " " << c.has_image;
}

TEST(FrontEndHost, TextsAndNames) {
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
  EXPECT_STREQ(launcher_i18n_language(), "en");
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  const char* play = "Play";
  // Compares pointers, not text: the string comes back as the very same pointer.
  EXPECT_EQ(launcher_i18n_text(play), play);
}

struct Seen {
  int calls = 0;
  LauncherModel* model = nullptr;
  int32_t phase = -1;
};

TEST(FrontEndHost, ControlsAndFrameHookAreKeptUntilCleared) {
  EXPECT_EQ(launcher_host_controls(), nullptr);
  launcher_host_frame(nullptr, nullptr, kLauncherFrameBefore);  // no hook: nothing happens
  OstrelLauncherCHostControls controls{};
  controls.title = "Host";
  ostrel_launcher_set_host_controls(&controls);
  // The host's struct is kept by address and not copied, so it has to outlive its registration.
  EXPECT_EQ(launcher_host_controls(), &controls);
  Seen seen;
  // The lambda captures nothing so that it converts to a plain function pointer; its state travels
  // through the context argument.
  ostrel_launcher_set_host_frame_hook(
      [](void* context, LauncherModel* model, LauncherPlatform*, int32_t phase) {
        Seen& s = *static_cast<Seen*>(context);
        ++s.calls;
        s.model = model;
        s.phase = phase;
      },
      &seen);
  // Only an address to compare. No LauncherModel lives there, so neither the hook nor
  // launcher_host_frame may read through it.
  auto* model = reinterpret_cast<LauncherModel*>(&controls);
  launcher_host_frame(model, nullptr, kLauncherFrameDrawn);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.model, model);
  EXPECT_EQ(seen.phase, kLauncherFrameDrawn);
  // Both registrations point at locals of this test and would dangle in later tests if left set.
  ostrel_launcher_set_host_frame_hook(nullptr, nullptr);
  ostrel_launcher_set_host_controls(nullptr);
  launcher_host_frame(model, nullptr, kLauncherFrameBefore);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(launcher_host_controls(), nullptr);
}

}  // namespace
