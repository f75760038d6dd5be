// Player 1's pad actions: gesture texts and their fallbacks, gesture and
// state-menu binding edges, and title actions owning their keys (quick save
// and load, the gate, speculative frames, the input word's bits).
#include "host/input/pad_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audio/audio_output.h"
#include "host/game_host.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "runtime/state/saves.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

// Two separate numberings: the first three are bits of the pad word, the stick clicks are bits of
// the raw button mask. A chord such as Select+R3 therefore needs one mask of each kind.
constexpr uint32_t kSelect = 0x4, kStart = 0x8, kR = 0x800, kL3 = 1u << 7, kR3 = 1u << 8;

TEST(PadGesture, SettingsAndTheirFallbacks) {
  // 200 characters go in, and the message quotes the first 63 of them: "l+r+" and 59 letters. A
  // single button name is cut to 23 characters, as the alphabet case also shows.
  const std::string long_tail = "l+r+" + std::string(196, 'y');
  const std::string cut = "l+r+" + std::string(59, 'y');
  const struct {
    std::string text;
    bool enabled;
    uint32_t pad, raw;
    std::string messages;
  } cases[] = {
      {"", true, kSelect, kR3, ""},
      {"Select+R3", true, kSelect, kR3, ""},
      {"  back +start", true, kSelect | kStart, 0, ""},
      {"a x+b", true, 0x100 | 0x1, 0, ""},  // what follows a name up to the next "+" is not read
      {"l3+r3+r", true, kR, kL3 | kR3, ""},
      {"start", true, kSelect, kR3, "[rewind] \"start\" is not a usable gesture; using Select+R3\n"},
      {"select r3", true, kSelect, kR3, "[rewind] \"select r3\" is not a usable gesture; using Select+R3\n"},
      {"+", true, kSelect, kR3, "[rewind] \"+\" is not a usable gesture; using Select+R3\n"},
      {"Select+Turbo", true, kSelect, kR3,
       "[rewind] unknown button \"turbo\" in [Controller] RewindGesture\n"
       "[rewind] \"select+turbo\" is not a usable gesture; using Select+R3\n"},
      {"abcdefghijklmnopqrstuvwxyz1234+select", true, kSelect, kR3,
       "[rewind] unknown button \"abcdefghijklmnopqrstuvw\" in [Controller] RewindGesture\n"
       "[rewind] \"abcdefghijklmnopqrstuvwxyz1234+select\" is not a usable gesture; using Select+R3\n"},
      {long_tail, true, kSelect, kR3,
       "[rewind] unknown button \"" + std::string(23, 'y') + "\" in [Controller] RewindGesture\n[rewind] \"" + cut +
           "\" is not a usable gesture; using Select+R3\n"},
      {"NONE", false, 0, 0, "[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
  };
  for (const auto& c : cases) {
    // Starts with stale masks, so a right result was written by the call and not left over. A
    // usable chord needs at least two known buttons: "start" alone falls back, and so does "select
    // r3", where the text after the space is skipped and one name remains.
    PadGesture g{0xFFFF, 0xFFFF, 0, 1};
    testing::internal::CaptureStderr();
    PadGestureConfigure(&g, c.text.c_str(), "Select+R3", "rewind", "RewindGesture");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.text;
    EXPECT_EQ(bool(g.enabled), c.enabled) << c.text;
    EXPECT_EQ(g.pad_mask, c.pad) << c.text;
    EXPECT_EQ(g.raw_mask, c.raw) << c.text;
    EXPECT_EQ(g.was_pressed, 0) << c.text;
  }
}

TEST(PadGesture, FiresOncePerPressOfTheWholeChord) {
  PadGesture g{};
  PadGestureConfigure(&g, "", "Select+R3", "rewind", "RewindGesture");
  int fired = 0;
  // A, 0x100, is held along with the chord: extra buttons do not stop it. The first of the 60
  // polls fires and the rest see it still held.
  for (int frame = 0; frame < 60; ++frame) fired += PadGestureStep(&g, kSelect | 0x100, kR3);
  EXPECT_EQ(fired, 1) << "held for 60 polls";
  EXPECT_EQ(PadGestureStep(&g, kSelect, 0), 0) << "R3 let go";
  EXPECT_EQ(PadGestureStep(&g, kSelect, kR3), 1) << "R3 again";
  // Letting go of Select arms the gesture again, so the next poll stays at 0 because of the wrong
  // stick and not because the chord was still held.
  EXPECT_EQ(PadGestureStep(&g, 0, kR3), 0);
  EXPECT_EQ(PadGestureStep(&g, kSelect, kL3), 0) << "the wrong stick";
  PadGesture off{};
  testing::internal::CaptureStderr();
  PadGestureConfigure(&off, "none", "Select+R3", "rewind", "RewindGesture");
  testing::internal::GetCapturedStderr();
  // A disabled gesture has both masks at 0, and such a chord is contained in any button state, so
  // the enabled flag has to stop it.
  EXPECT_EQ(PadGestureStep(&off, 0xFFF, 0xFFFF), 0) << "disabled";
}

TEST(PadGesture, ReadsPlayerOnesPadKeyboardAndStick) {
  g_launcher_gesture = PadGesture{};
  PadGestureConfigure(&g_launcher_gesture, "Select+L3", "Select+L3", "launcher", "LauncherGesture");
  // All three sources are globals: the pad's buttons, the input word and the raw buttons of slot
  // 0. They are cleared here and again at the end.
  g_pad_buttons = g_input_state = 0;
  g_gamepad[0] = GamepadSlot{};
  g_gamepad[0].buttons = kL3;
  g_input_state = kSelect;  // Select from the keyboard
  EXPECT_EQ(PadGesturePressed(&g_launcher_gesture), 1);
  EXPECT_EQ(PadGesturePressed(&g_launcher_gesture), 0);
  // Each player has twelve bits in the input word, so this is 0x4000. The poll also counts as a
  // release of player 1's chord, which lets the pad's Select fire below.
  g_input_state = kSelect << 12;  // player 2's Select does not count
  EXPECT_EQ(PadGesturePressed(&g_launcher_gesture), 0);
  g_pad_buttons = kSelect;
  EXPECT_EQ(PadGesturePressed(&g_launcher_gesture), 1);
  g_pad_buttons = g_input_state = 0;
  g_gamepad[0] = GamepadSlot{};
}

TEST(StateMenuPad, ABindingHeldSinceStartUpWaitsForARelease) {
  const struct {
    const char* name;
    std::string held;  // one poll per character: 1 held, 0 not
    std::string fires;
  } cases[] = {
      {"held from the start", "111011", "000010"},
      {"pressed later", "0110", "0100"},
      {"tapped", "010101", "010101"},
  };
  for (const auto& c : cases) {
    // Goes back to the start-up state for each case. In "111011" the three held polls are ignored,
    // the 0 arms the binding, the next 1 fires and the last is still held: "000010".
    PadGesturesReset();
    std::string fires;
    for (char h : c.held) {
      // Cleared before the step, so each character of the result tells whether that very poll set
      // the flag.
      g_state_menu_pad_hotkey = false;
      StateMenuPadStep(h == '1');
      fires += g_state_menu_pad_hotkey ? '1' : '0';
    }
    EXPECT_EQ(fires, c.fires) << c.name;
  }
  SnesGameHost game{};
  g_game = &game;
  // Set beforehand to show that the poll drops an old request even when the descriptor has no
  // binding to read.
  g_state_menu_pad_hotkey = true;
  StateMenuPadPoll();
  EXPECT_FALSE(g_state_menu_pad_hotkey) << "cleared, and nothing more without state_menu_pad";
  g_game = nullptr;
}

// At file scope because the descriptor's callbacks are lambdas without captures, which cannot
// reach the fixture.
int s_resets = 0;
int s_gate = 1;

// Runs title actions against a booted machine, so that quick save and quick load have a real state
// to work on, with the save root in a folder of this process.
class TitleActions : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::TempDir() + "title_actions_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    RtlSetSaveRoot(root_.c_str());
    char path[512];
    ASSERT_TRUE(RtlSaveSlotPath(kQuickSaveSlot, path, sizeof(path)));
    quick_ = path;
    game_.title_actions = kNames;
    // One less than the names in kNames: the fourth, "Never", lies past the count.
    game_.title_action_count = 3;
    game_.title_action_keys = 1;
    game_.state_changed = [] { ++s_resets; };
    g_game = &game_;
    s_resets = 0;
    s_gate = 1;
    // Actions fire on a press, and the keys held last are remembered between calls. A call with no
    // bits releases whatever the test before left held.
    TitleActionsApply(0);
  }
  void TearDown() override {
    g_game = nullptr;
    g_rtl_speculative_frame = 0;
  }
  bool saved() { return access(quick_.c_str(), F_OK) == 0; }

  static constexpr const char* kNames[] = {"Quick save", "Quick load", "Map", "Never"};
  BootedMachine machine_{RomBuilder().title("ACTIONS").build()};
  SnesGameHost game_{};
  std::string root_, quick_;
};

TEST_F(TitleActions, OwningTheirKeysTheFirstTwoSaveAndLoadTheQuickSlot) {
  testing::internal::CaptureStdout();
  for (int frame = 0; frame < 10; ++frame) {
    // Bit 12 is the first action, quick save, and is taken out of the word. Bit 14, the third,
    // stays for the game together with the pad bits 0x5.
    EXPECT_EQ(TitleActionsApply(0x1000 | 0x4000 | 0x5), 0x4000u | 0x5) << "bits 12 and 13 are the host's";
    if (frame == 0) {
      EXPECT_TRUE(saved());
      // Removed after the first frame, so a second save during the hold would bring the file back
      // and be seen after the loop.
      remove(quick_.c_str());
    }
  }
  EXPECT_FALSE(saved()) << "held for 10 frames, saved once";
  // A frame with the key up has to come between two presses, or the second would count as the same
  // hold.
  TitleActionsApply(0);
  TitleActionsApply(0x1000);
  ASSERT_TRUE(saved());
  for (int frame = 0; frame < 5; ++frame) TitleActionsApply(0x2000);
  EXPECT_EQ(s_resets, 1) << "loaded once, with the host's reset bookkeeping";
  testing::internal::GetCapturedStdout();
}

TEST_F(TitleActions, NothingHappensInASpeculativeFrameOrWithTheGateClosed) {
  game_.title_action_gate = [] { return s_gate; };
  s_gate = 0;
  // The host's two bits are taken out even with the gate closed, so the game does not see them
  // although nothing is saved or loaded.
  EXPECT_EQ(TitleActionsApply(0x3000), 0u);
  s_gate = 1;
  g_rtl_speculative_frame = 1;
  EXPECT_EQ(TitleActionsApply(0), 0u);
  EXPECT_EQ(TitleActionsApply(0x3000), 0u);
  g_rtl_speculative_frame = 0;
  EXPECT_FALSE(saved());
  EXPECT_EQ(s_resets, 0);
  testing::internal::CaptureStdout();
  // The save key has been down since the gate was closed and no live frame has seen it up, so it
  // needs a release first.
  EXPECT_EQ(TitleActionsApply(0x1000), 0u) << "still held: no new press once the frame is live";
  TitleActionsApply(0);
  TitleActionsApply(0x1000);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(saved());
}

TEST_F(TitleActions, WithoutOwningTheKeysTheWordPassesUnchanged) {
  game_.title_action_keys = 0;
  EXPECT_EQ(TitleActionsApply(0x3000), 0x3000u);
  EXPECT_FALSE(saved());
  // Bits 12..14 go to 24..26 of the input word; nothing goes past bit 26.
  EXPECT_EQ(TitleActionsInputBits(0x7000 | 0x8000 | 0x123), 0x7000000u | 0x123);
  // Bit 13 moves up by 12 to bit 25. The shift carries the action bits over player 2's pad bits,
  // which fill 12 to 23 of the input word.
  EXPECT_EQ(TitleActionsInputBits(0x2000), 1u << 25);
}

}  // namespace
