// Gamepads: stick directions, triggers, chords and their releases, pulled
// pads; seats given to SDL virtual pads as they appear.
#include "host/input/gamepads.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config/config.h"
#include "support/config_files.h"
#include "host/input/input.h"
#include "host/loop/ingame_launcher.h"

namespace {

using config_test::Files;
using config_test::has;

// Stick directions use the same bit values as the directions in the pad mask, so kUp equals
// kPadUp.
constexpr uint8_t kUp = 0x10, kDown = 0x20, kLeft = 0x40, kRight = 0x80;
constexpr uint32_t kSelect = 1u << 2, kPadB = 1u << 0, kPadUp = 1u << 4;

// The dead zone of 3277 is itself already outside: 3276 gives nothing and 3277 gives right. A
// second direction joins in by the ratio of the axes: 7000 to 20000 (0.35) stays plain right, 9000
// to 20000 (0.45) becomes a diagonal. The last case is the far corner, where the squares of both
// axes add up to 2^31, one more than a signed 32-bit integer holds.
TEST(GamepadStick, DirectionsAndDeadZone) {
  struct Case {
    int x, y;
    uint8_t dirs;
  } cases[] = {
      {20000, 7000, kRight},           {20000, 9000, kRight | kDown}, {1000, 1000, 0},
      {0, -30000, kUp},                {-30000, 0, kLeft},             {0, 30000, kDown},
      {-20000, -20000, kLeft | kUp},   {20000, -20000, kUp | kRight},  {-20000, 20000, kDown | kLeft},
      {20000, -7000, kRight},          {3276, 0, 0},                   {3277, 0, kRight},
      {-32768, -32768, kLeft | kUp},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GamepadStickDirections(c.x, c.y, 3277), c.dirs) << c.x << ", " << c.y;
}

// Pads, held buttons, turbo and chosen seats are globals, so they are cleared before each test.
// The seats are cleared again afterwards, so that no pad stays seated for a later test.
class Gamepads : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    GamepadSlotsReset();
    g_pad_buttons = 0;
    g_turbo = false;
    // A choice is stored as the pad's instance id plus 1, which leaves 0 to mean that nothing is
    // chosen.
    for (int32_t& chosen : g_seat_instance) chosen = 0;
  }
  void TearDown() override {
    for (int32_t& chosen : g_seat_instance) chosen = 0;
    GamepadSlotsReset();
    Files::TearDown();
  }
  void parse(const std::string& text) {
    testing::internal::CaptureStderr();
    ParseConfigFile(write("config.ini", text).c_str());
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(Gamepads, TriggersPressAt16000AndReleaseBelow12000) {
  parse("");
  GamepadSlotTake(0, 7, false, nullptr);
  // The order matters, because 13000 has two outcomes: on the way up it is below the press level
  // and does nothing, but after 17000 it is still above the release level and the trigger stays
  // held. The gap keeps a trigger resting near one level from flickering.
  const std::vector<std::pair<int, bool>> steps = {{0, false}, {13000, false}, {17000, true}, {13000, true},
                                                   {11000, false}, {-5000, false}};
  for (const auto& [value, held] : steps) {
    HandleGamepadAxisInput(0, 4, value);
    // Triggers are kept as two more buttons in the mask: axis 4 drives bit 15 and axis 5 bit 16.
    EXPECT_EQ((g_gamepad[0].buttons >> 15) & 1, held ? 1u : 0u) << value;
  }
  EXPECT_EQ(g_gamepad[0].trigger_l, 0) << "negative values are stored as 0";
  HandleGamepadAxisInput(0, 5, 30000);
  EXPECT_EQ((g_gamepad[0].buttons >> 16) & 1, 1u);
  HandleGamepadAxisInput(0, 0, 20000);
  // Each event brings one axis, so the directions have to be worked out from this value and the x
  // stored before it. 20000 and 9000 give the diagonal from the table above.
  HandleGamepadAxisInput(0, 1, 9000);
  EXPECT_EQ(g_gamepad[0].stick_dirs, kRight | kDown);
}

TEST_F(Gamepads, ChordReleaseEndsWhatItsPressStarted) {
  parse("[GamepadMap]\nTurbo = Back+A\n");
  GamepadSlotTake(0, 7, false, nullptr);
  // A first: the chord is not complete, so A is its plain self (SNES B).
  HandleGamepadInput(0, 0, true);
  // Whether a chord applies is settled when its last button goes down. Back arriving after A is
  // therefore just Select and does not turn the held A into Turbo.
  HandleGamepadInput(0, 4, true);
  EXPECT_EQ(g_pad_buttons, kPadB | kSelect);
  EXPECT_FALSE(g_turbo);
  HandleGamepadInput(0, 0, false);
  HandleGamepadInput(0, 4, false);
  EXPECT_EQ(g_pad_buttons, 0u);
  // Back held, then A: the chord's command, which its own release ends.
  HandleGamepadInput(0, 4, true);
  HandleGamepadInput(0, 0, true);
  EXPECT_TRUE(g_turbo);
  EXPECT_EQ(g_pad_buttons, kSelect);
  HandleGamepadInput(0, 4, false);
  EXPECT_TRUE(g_turbo) << "Back's release ends Select only";
  // Back is up by now, so looking A up afresh would find its plain binding and press SNES B as
  // well.
  HandleGamepadInput(0, 0, true);
  EXPECT_TRUE(g_turbo) << "a press of a held button changes nothing";
  // The release has to end the command that the press started. A lookup at this point, without
  // Back, would find SNES B and leave Turbo on for good.
  HandleGamepadInput(0, 0, false);
  EXPECT_FALSE(g_turbo);
  EXPECT_EQ(g_pad_buttons, 0u);
}

// The first seat reports through g_pad_buttons and the third through g_seat_pad[2], so a pad is
// pulled from each to see both masks cleared.
TEST_F(Gamepads, PulledMidChordReleasesEverything) {
  parse("[GamepadMap]\nTurbo = Back+A\nControlsP3 = DpadUp\n");
  GamepadSlotTake(0, 7, false, nullptr);
  GamepadSlotTake(2, 9, false, nullptr);
  HandleGamepadInput(0, 4, true);
  HandleGamepadInput(0, 0, true);
  HandleGamepadInput(0, 11, true);
  // The stick is pushed left, but that shows up in stick_dirs and not in g_pad_buttons, which is
  // why the mask below has no left bit.
  HandleGamepadAxisInput(0, 0, -30000);
  HandleGamepadInput(2, 11, true);
  ASSERT_TRUE(g_turbo);
  ASSERT_EQ(g_pad_buttons, kSelect | kPadUp);
  ASSERT_EQ(g_seat_pad[2], kPadUp);
  GamepadSlotRemoved(0);
  GamepadSlotRemoved(2);
  EXPECT_FALSE(g_turbo);
  EXPECT_EQ(g_pad_buttons, 0u);
  EXPECT_EQ(g_seat_pad[2], 0);
  EXPECT_EQ(g_gamepad[0].joystick_id, -1);
  EXPECT_EQ(g_gamepad[0].stick_dirs, 0);
  EXPECT_EQ(g_gamepad[0].buttons, 0u);
}

// SDL's virtual pads under the dummy video driver.
class VirtualPads : public Gamepads {
 protected:
  void SetUp() override {
    Gamepads::SetUp();
    // Both the driver and the hint have to be set before SDL_Init. The hint lets joystick events
    // through while no window has the focus.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override {
    SDL_Quit();
    Gamepads::TearDown();
  }
  // A pad of its own GUID (vendor and product tell them apart); its device index.
  int attach(int n) {
    // Starts from zero so that the callbacks are null. SDL checks the version field to know the
    // layout of the struct.
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.vendor_id = uint16_t(0x1200 + n);
    d.product_id = uint16_t(0x100 + n);
    d.name = "Test Pad";
    return SDL_JoystickAttachVirtualEx(&d);
  }
  static std::string guid(int index) {
    // A GUID is 16 bytes, written as 32 hex digits and a terminating zero.
    char text[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof(text));
    return text;
  }
  // Hands every pending event to the device handler; what it printed.
  std::string pump() {
    testing::internal::CaptureStdout();
    SDL_Event e;
    while (SDL_PollEvent(&e)) HandleDeviceEvent(&e);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  static void press(int32_t id, int button, bool down) {
    // Finds only joysticks that are open, so the code under test must have seated the pad first.
    // The new button state is held back by SDL until the next update, so a press reaches the
    // handlers with the following pump().
    SDL_Joystick* j = SDL_JoystickFromInstanceID(id);
    ASSERT_NE(j, nullptr);
    SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0);
  }
};

TEST_F(VirtualPads, AThirdPadFindsNoSeat) {
  parse("");
  for (int n = 0; n < 3; ++n) attach(n);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  OpenAllGamepads();
  const std::string err = testing::internal::GetCapturedStderr();
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the first two seats are enabled for gamepads, which leaves the third pad with nowhere to
  // go.
  EXPECT_EQ(err,
            "[Gamepad] SDL reports 3 joystick(s). enable_gamepad=[1,1,0,0,0]\n"
            "[Gamepad]   #0 name=Test Pad is_game_controller=1\n"
            "[Gamepad]   #1 name=Test Pad is_game_controller=1\n"
            "[Gamepad]   #2 name=Test Pad is_game_controller=1\n");
  // The number printed is the seat plus 1, so a pad without a seat (-1) is reported as player 0.
  EXPECT_EQ(out,
            "Found controller 'Test Pad' assigning to player 1\n"
            "Found controller 'Test Pad' assigning to player 2\n"
            "Found controller 'Test Pad' assigning to player 0\n");
  const int32_t third = SDL_JoystickGetDeviceInstanceID(2);
  EXPECT_EQ(GamepadSlotOf(third), -1);
  // SDL returns null here for a controller that is not open, so the pad left over was not kept
  // open.
  EXPECT_EQ(SDL_GameControllerFromInstanceID(third), nullptr) << "closed";
  EXPECT_EQ(g_gamepad[0].joystick_id, SDL_JoystickGetDeviceInstanceID(0));
  EXPECT_EQ(g_gamepad[1].joystick_id, SDL_JoystickGetDeviceInstanceID(1));
  // The added events of the pads already open: the joystick and gamepad
  // events of one pad are one device, seated once.
  EXPECT_EQ(pump(), "Found controller 'Test Pad' assigning to player 0\n");
}

TEST_F(VirtualPads, AChosenPadInAnotherSeatAsksForReseating) {
  parse("");
  for (int n = 0; n < 2; ++n) attach(n);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  OpenAllGamepads();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  const int32_t first = SDL_JoystickGetDeviceInstanceID(0), second = SDL_JoystickGetDeviceInstanceID(1);
  ASSERT_EQ(g_gamepad[1].joystick_id, second);
  EXPECT_FALSE(GamepadChoicesNeedReseating()) << "nothing chosen";
  // Instance id plus 1, as stored by a choice: the second seat now asks for the pad in the first.
  g_seat_instance[1] = first + 1;
  EXPECT_TRUE(GamepadChoicesNeedReseating()) << "player 2 chose the pad player 1 holds";
  g_seat_instance[1] = second + 1;
  EXPECT_FALSE(GamepadChoicesNeedReseating()) << "already in its seat";
  g_seat_instance[1] = second + 50;
  EXPECT_FALSE(GamepadChoicesNeedReseating()) << "a chosen pad that is not connected";
  // What the launcher's return then does: every pad closed and opened again.
  g_seat_instance[0] = second + 1;
  g_seat_instance[1] = first + 1;
  ASSERT_TRUE(GamepadChoicesNeedReseating());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Pads get their seats as they are opened, so a swap needs both closed first. Afterwards the
  // second pad sits in seat 0 and the first in seat 1.
  host_sdl_close_all_gamepads();
  OpenAllGamepads();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_gamepad[0].joystick_id, second);
  EXPECT_EQ(g_gamepad[1].joystick_id, first);
  EXPECT_FALSE(GamepadChoicesNeedReseating());
}

TEST_F(VirtualPads, SeatGuidsKeepOtherPadsOff) {
  // The pads are attached before parsing because the config needs the GUID of the third. None is
  // opened until pump() handles their added events, so the seat rule is already in force by then.
  for (int n = 0; n < 3; ++n) attach(n);
  // Player 2's seat wants the third pad: the second pad, which SDL numbers
  // as player 2, finds no seat.
  parse("[Controller]\nGuidP2 = " + guid(2) + "\n");
  const std::string out = pump();
  EXPECT_EQ(g_gamepad[0].joystick_id, SDL_JoystickGetDeviceInstanceID(0));
  EXPECT_EQ(g_gamepad[1].joystick_id, SDL_JoystickGetDeviceInstanceID(2)) << out;
  EXPECT_EQ(GamepadSlotOf(SDL_JoystickGetDeviceInstanceID(1)), -1);
}

// The configured GUID belongs to neither pad, so seat 0 takes none. The first pad moves on to seat
// 1, and the second is left without a seat.
TEST_F(VirtualPads, AGuidOfNoConnectedPadLeavesItsSeatEmpty) {
  attach(0);
  attach(1);
  parse("[Controller]\nGuidP1 = 0123456789abcdef0123456789abcdef\n");
  pump();
  EXPECT_EQ(g_gamepad[0].joystick_id, -1);
  EXPECT_EQ(g_gamepad[1].joystick_id, SDL_JoystickGetDeviceInstanceID(0));
}

TEST_F(VirtualPads, APadWithoutPlayerIndexTakesTheFirstFreeSeat) {
  parse("");
  attach(0);
  SDL_GameController* held = SDL_GameControllerOpen(0);
  ASSERT_NE(held, nullptr);
  // The index can only be changed through an open controller. The extra handle is kept until the
  // end so that the pad stays open with index -1 while the handler looks for a seat.
  SDL_GameControllerSetPlayerIndex(held, -1);
  const std::string out = pump();
  EXPECT_TRUE(has(out, "Found controller 'Test Pad' assigning to player 1\n")) << out;
  SDL_GameControllerClose(held);
}

// The chord rules once more, this time from SDL's own events through to the masks.
TEST_F(VirtualPads, ChordsTurboAndPulledPads) {
  parse("[GamepadMap]\nTurbo = Back+A\n");
  attach(0);
  pump();
  const int32_t id = g_gamepad[0].joystick_id;
  ASSERT_NE(id, -1);
  press(id, SDL_CONTROLLER_BUTTON_BACK, true);
  // Pumped separately so that Back is already held when A goes down. If both arrived in one
  // update, A could come first and count as plain A.
  pump();
  press(id, SDL_CONTROLLER_BUTTON_A, true);
  press(id, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  pump();
  EXPECT_TRUE(g_turbo);
  EXPECT_EQ(g_pad_buttons, kSelect | kPadUp);
  press(id, SDL_CONTROLLER_BUTTON_BACK, false);
  pump();
  EXPECT_TRUE(g_turbo);
  EXPECT_EQ(g_pad_buttons, kPadUp);
  // Takes a device index, not an instance id. The removal reaches the handler as an event in the
  // next pump().
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  pump();
  EXPECT_FALSE(g_turbo) << "pulling the pad that holds Turbo ends it";
  EXPECT_EQ(g_pad_buttons, 0u);
  EXPECT_EQ(g_gamepad[0].joystick_id, -1);
}

}  // namespace
