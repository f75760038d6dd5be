// The script driver without a window: parsing, the model-free steps and
// their synthetic events on SDL's queue, and the model commands.
#include "launcher/ui/shell/test_driver.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "support/config_files.h"
#include "support/launcher_fixture.h"

namespace {

using config_test::has;

// Runs scripts through the driver one step at a time and returns what each step printed to stderr.
// The driver's script and handlers are process-wide and its synthetic input lands on SDL's queue,
// so both are cleaned before and after a test.
class Driver : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    // Events left over from an earlier test would otherwise be counted by events().
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    launcher_debug_set_play_handler(nullptr);
    launcher_debug_set_netplay_handler(nullptr);
  }
  void TearDown() override {
    // Drops the script first, while SDL's event queue still exists; the subsystem is closed last.
    launcher_debug_init_script(nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    ModelFixture::TearDown();
  }
  // Parses the script and answers what it printed.
  std::string script(const std::string& text) {
    testing::internal::CaptureStderr();
    launcher_debug_init_script(text.c_str());
    return testing::internal::GetCapturedStderr();
  }
  // One step without a model; what it printed.
  std::string pending(int* quit = nullptr) {
    testing::internal::CaptureStderr();
    // A result of 1 tells the caller to close the launcher.
    const int q = launcher_debug_step_pending(&platform_);
    if (quit) *quit = q;
    return testing::internal::GetCapturedStderr();
  }
  std::string with_model(LauncherModel& m, int* quit = nullptr) {
    testing::internal::CaptureStderr();
    const int q = launcher_debug_step(&platform_, &m);
    if (quit) *quit = q;
    return testing::internal::GetCapturedStderr();
  }
  // Empties the queue as it reads, so a second call returns only what was pushed in between.
  std::vector<SDL_Event> events() {
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (SDL_PollEvent(&e)) out.push_back(e);
    return out;
  }
  // Zeroed and without a window, which is why the shots in these tests report FAILED.
  LauncherPlatform platform_{};
};

TEST_F(Driver, ScriptsKeepSixtyFourCommandsWithoutBlankPieces) {
  // Seventy commands against a limit of 64: the last six are dropped and the count in the message
  // is the one kept.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "wait:1;";
  EXPECT_EQ(script(seventy), "[dbg] script: 64 commands\n");
  EXPECT_EQ(launcher_debug_command_count(), 64);
  EXPECT_EQ(script("   ;view:mods;  ;quit"), "[dbg] script: 2 commands\n");
  EXPECT_EQ(script(";;   ;"), "") << "no commands, no driver";
  EXPECT_FALSE(launcher_debug_active());
  // 3,000 characters are cut at 2,047: the cut piece still counts.
  std::string long_text(3000, 'x');
  // Splits the text into a piece of 1000 characters and, after the cut at 2,047, one of 1046.
  long_text[1000] = ';';
  EXPECT_EQ(script(long_text), "[dbg] script: 2 commands\n");
}

TEST_F(Driver, WaitSkipsFramesThenTheShotRunsOnTheFourthStep) {
  script("wait:3;shot:" + dir_ + "a.png");
  std::vector<std::string> printed;
  // Four silent calls come before the shot, which runs on the fifth, at index 4.
  for (int i = 0; i < 5; ++i) printed.push_back(pending());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(printed[i], "") << i;
  EXPECT_TRUE(has(printed[4], "[dbg] shot FAILED -> " + dir_ + "a.png")) << "no frame buffer here";
  int quit = 0;
  // There is no quit command in this script; running out of commands asks to close as well.
  pending(&quit);
  EXPECT_EQ(quit, 1) << "all commands ran";
}

TEST_F(Driver, BadCommandsPrintAndTheScriptGoesOn) {
  // Each call of with_model below runs one command. A bad one is used up like a good one, so the
  // script cannot get stuck on it.
  script("frobnicate;key:nosuch;key:;click:1,2,6;click:1;size:0x0;shot:" + dir_ +
         "missing/x.png;view:settings;quit");
  LauncherModel& m = init();
  EXPECT_EQ(with_model(m), "[dbg] unknown command: frobnicate\n");
  EXPECT_EQ(with_model(m), "[dbg] unknown key: nosuch\n");
  EXPECT_EQ(with_model(m), "[dbg] unknown key: \n");
  EXPECT_EQ(with_model(m), "") << "button 6 is outside 1..5";
  EXPECT_EQ(with_model(m), "") << "a click without y";
  EXPECT_EQ(with_model(m), "");
  // Covers the unknown keys, both clicks and the 0x0 size at once, since the queue has not been
  // read before.
  EXPECT_TRUE(events().empty()) << "none of them pushed an event";
  EXPECT_EQ(with_model(m), "[dbg] shot FAILED -> " + dir_ + "missing/x.png\n");
  with_model(m);
  EXPECT_EQ(m.view, kLauncherViewSettings);
  int quit = 0;
  with_model(m, &quit);
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(m.exit_action, kLauncherExitQuit);
}

TEST_F(Driver, ModelCommandsWaitWhileAJobRuns) {
  script("view:mods;key:a");
  // The view command stays the current one when there is no model. It is not skipped, and key:a
  // behind it does not overtake it.
  EXPECT_EQ(pending(), "");
  EXPECT_TRUE(events().empty()) << "view: waits for the model";
  LauncherModel& m = init();
  with_model(m);
  EXPECT_EQ(m.view, kLauncherViewMods);
  // A key needs no model, so the step without one runs it and pushes a press followed by a
  // release.
  pending();
  const std::vector<SDL_Event> keys = events();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].type, uint32_t(SDL_KEYDOWN));
  EXPECT_EQ(keys[0].key.keysym.sym, SDLK_a);
  EXPECT_EQ(keys[1].type, uint32_t(SDL_KEYUP));
}

TEST_F(Driver, RefusedPlayClosesTheLauncher) {
  // Returning 0 means the launch was refused. The driver then asks to close at once, so view:mods
  // is never reached.
  launcher_debug_set_play_handler([](LauncherModel*) { return 0; });
  script("play;view:mods");
  LauncherModel& m = init();
  int quit = 0;
  EXPECT_EQ(with_model(m, &quit), "[dbg] Play refused by the normal launch gate\n");
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(m.exit_action, kLauncherExitQuit);
  // A new script replaces the stopped one. `quit` is overwritten by the next step, so the 1
  // checked below is not left over from the refused play.
  script("netplay:host=1.2.3.4");
  LauncherModel& again = init();
  EXPECT_EQ(with_model(again, &quit), "[dbg] netplay command refused: host=1.2.3.4\n") << "no netplay handler";
  EXPECT_EQ(quit, 1);
}

TEST_F(Driver, AcceptedPlayWaitsForTheLaunch) {
  // Accepts the launch and marks it as announced; the driver holds the script for as long as that
  // flag stays set.
  launcher_debug_set_play_handler([](LauncherModel* m) {
    m->launch_announced = 1;
    return 1;
  });
  script("play;quit");
  LauncherModel& m = init();
  EXPECT_EQ(with_model(m), "[dbg] Play requested through the normal button action\n");
  EXPECT_EQ(with_model(m), "") << "the launch is announced";
  // The flag falling with a message in mod_status is read as a failed preparation. The message is
  // printed and the launcher closes before the script's own quit runs.
  m.launch_announced = 0;
  m.mod_status[0] = 'X', m.mod_status[1] = 0;
  int quit = 0;
  EXPECT_EQ(with_model(m, &quit), "[dbg] Play preparation refused: X\n");
  EXPECT_EQ(quit, 1);
}

TEST_F(Driver, TextGoesInPiecesCutAtCharacterBoundaries) {
  // 300 bytes with a four-byte emoji across byte 32.
  std::string text(29, 'a');
  // The emoji takes bytes 29 to 32, while an SDL text event holds 31 bytes plus the NUL. A plain
  // cut at 31 would split it, so the first piece has to end after the 29 letters.
  text += "\xF0\x9F\x98\x80";
  text += std::string(300 - text.size(), 'b');
  script("text:" + text);
  pending();
  std::string joined;
  int whole = 0;
  for (const SDL_Event& e : events()) {
    ASSERT_EQ(e.type, uint32_t(SDL_TEXTINPUT));
    const std::string piece = e.text.text;
    EXPECT_LE(piece.size(), 31u);
    const unsigned char last = piece.back();
    // A letter follows the emoji, so a last byte of 0x80 or more would mean that a piece was cut
    // inside it.
    EXPECT_TRUE(last < 0x80) << "no piece ends inside a character";
    if (has(piece, "\xF0\x9F\x98\x80")) ++whole;
    joined += piece;
  }
  EXPECT_EQ(joined, text.substr(0, 255)) << "cut to 255 characters";
  EXPECT_EQ(whole, 1) << "the emoji travels whole in one piece";
}

TEST_F(Driver, PadEventsComeFromInstance42) {
  script("padbutton:3;padbutton:32;padaxis:1,-32768;padaxis:6,0");
  LauncherModel& m = init();
  for (int i = 0; i < 4; ++i) with_model(m);
  const std::vector<SDL_Event> e = events();
  // Button 3 gives a press and a release and axis 1 gives one motion, three events from four
  // commands.
  ASSERT_EQ(e.size(), 3u) << "button 32 and axis 6 do nothing";
  EXPECT_EQ(e[0].type, uint32_t(SDL_CONTROLLERBUTTONDOWN));
  EXPECT_EQ(e[1].type, uint32_t(SDL_CONTROLLERBUTTONUP));
  EXPECT_EQ(e[0].cbutton.button, 3);
  EXPECT_EQ(e[2].type, uint32_t(SDL_CONTROLLERAXISMOTION));
  EXPECT_EQ(e[2].caxis.value, -32768);
  // Reading cbutton.which works for the axis event too, because both SDL structs keep `which` at
  // the same offset.
  for (const SDL_Event& x : e) EXPECT_EQ(x.cbutton.which, 42);
}

TEST_F(Driver, ALaunchResumesTheScriptInTheNextRun) {
  script("view:mods;view:settings");
  LauncherModel& m = init();
  with_model(m);
  // Marks the script as interrupted by a launch, so the next launcher_debug_init resumes it.
  launcher_debug_note_launch();
  setenv("KVQ_SCRIPT", "quit", 1);
  launcher_debug_init();
  unsetenv("KVQ_SCRIPT");
  // The script in the environment holds one command, so a count of 2 shows that it was not loaded.
  EXPECT_EQ(launcher_debug_command_count(), 2) << "the script goes on where it stopped";
  with_model(m);
  EXPECT_EQ(m.view, kLauncherViewSettings);
}

}  // namespace
