// Keys through the command map: hotkeys, key-map pad bits, the keyboard poll
// and what the input word gets from pads, scripts and keys.
#include "host/input/input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/config/config.h"
#include "support/config_files.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/input/command_maps.h"
#include "host/input/gamepads.h"
#include "host/input/input_script.h"
#include "host/loop/main_loop.h"
#include "host/render/presentation.h"
#include "host/render/renderer.h"
#include "host/settings/live_settings.h"

namespace {

using config_test::Files;
using config_test::has;

// Each test starts with a new descriptor and the key map an empty config gives. g_game points at
// the fixture's own member, so TearDown clears it before that object goes away.
class Hotkeys : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    game_ = SnesGameHost{};
    g_game = &game_;
    parse("");
  }
  void TearDown() override {
    g_game = nullptr;
    Files::TearDown();
  }
  void parse(const std::string& text) {
    testing::internal::CaptureStderr();
    ParseConfigFile(write("config.ini", text).c_str());
    testing::internal::GetCapturedStderr();
    // Cleared after the parse, so a dirty flag seen later in a test comes from the key or command
    // under test.
    g_config_dirty = false;
  }
  // A key pressed and released; what it printed on either stream.
  static std::string key(int32_t keycode, uint16_t modifiers = 0) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    HandleInput(keycode, modifiers, true);
    // The release follows at once, so a command that lasts only while its key is down, such as
    // turbo, is over when this returns.
    HandleInput(keycode, modifiers, false);
    fflush(stdout);
    fflush(stderr);
    // The result is stdout's text followed by stderr's, whatever order the two were written in.
    std::string err = testing::internal::GetCapturedStderr();
    return testing::internal::GetCapturedStdout() + err;
  }
  SnesGameHost game_;
};

TEST_F(Hotkeys, VolumeKeysStepByFive) {
  EXPECT_EQ(key(SDLK_KP_MINUS), "");
  // The second press of two: 100 - 2 * 5 = 90, and the mixer gets (90 * 128 + 48) / 100 = 115 in
  // integer division.
  key(SDLK_KP_MINUS);
  EXPECT_EQ(g_config.volume, 90);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 115);
  EXPECT_TRUE(g_config_dirty);
  const struct {
    int from, step, to;
  } cases[] = {{98, 1, 100}, {3, -1, 0}, {100, 1, 100}, {0, -1, 0}, {50, 1, 55}};
  for (const auto& c : cases) {
    g_config.volume = c.from;
    HandleVolumeAdjustment(c.step);
    EXPECT_EQ(g_config.volume, c.to) << c.from;
    // The mixer's range is 0 to 128: volume 100 gives 12848 / 100 = 128, 55 gives 70 and 0 gives
    // 0.
    EXPECT_EQ(g_sdl_audio_mixer_volume, (c.to * 128 + 48) / 100);
  }
  g_config.volume = 100;
  key(SDLK_KP_PLUS);
  EXPECT_EQ(g_config.volume, 100);
}

TEST_F(Hotkeys, MessagesAndTheScreenshotSpacing) {
  // key() sends a press and a release, but the message comes once: the release prints nothing.
  EXPECT_EQ(key('w', KMOD_LALT), "Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
  testing::internal::CaptureStderr();
  const double now = 1e9;  // later than any request before
  EXPECT_TRUE(RequestScreenshotAt(now));
  // A request 0.3 after an accepted one is refused and one 0.8 after it is taken, so the least
  // spacing lies between the two.
  EXPECT_FALSE(RequestScreenshotAt(now + 0.3));
  EXPECT_TRUE(RequestScreenshotAt(now + 0.8));
  // Two lines for three calls: the refused request prints nothing. An accepted one returns true
  // even when the output method cannot take the picture.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n"
            "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n");
  g_config.output_method = kConfigOutputOpenGL;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RequestScreenshotAt(now + 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the OpenGL renderer takes it";
  g_config.output_method = kConfigOutputSdl;
  EXPECT_TRUE(has(key('r'), "New renderer = ")) << "r toggles the renderer flag";
}

TEST_F(Hotkeys, TogglesAndRequests) {
  g_paused = false;
  key('p');
  EXPECT_TRUE(g_paused) << "PauseDimmed";
  key('p', KMOD_RSHIFT);
  EXPECT_FALSE(g_paused) << "Pause";
  // Sent as two separate calls because turbo holds only between press and release; key() would be
  // back to false before it could be checked.
  HandleInput('\t', 0, true);
  EXPECT_TRUE(g_turbo);
  HandleInput('\t', 0, false);
  EXPECT_FALSE(g_turbo);
  // These request flags are globals that nothing here resets, so they are cleared before the keys
  // that set them.
  g_savestate_menu_hotkey = g_rewind_hotkey = g_open_launcher_hotkey = false;
  key(SDLK_F11);
  key(SDLK_F12);
  key('l', KMOD_LCTRL);
  EXPECT_TRUE(g_savestate_menu_hotkey);
  EXPECT_TRUE(g_rewind_hotkey);
  EXPECT_FALSE(g_open_launcher_hotkey) << "no in-game launcher in this descriptor";
  game_.ingame_launcher = 1;
  // The command is sent directly, so this checks the descriptor's permission without depending on
  // a key binding.
  HandleCommand(kCmdOpenLauncher, true);
  EXPECT_TRUE(g_open_launcher_hotkey);

  g_config.display_perf_in_title = 0;
  key('f');
  EXPECT_EQ(g_config.display_perf_in_title, 1);
  key('f');
  EXPECT_EQ(g_config.display_perf_in_title, 0);

  // A negative run-ahead goes to 0 first, and only the next toggle turns it on. With no_run_ahead
  // set the command leaves the value as it was.
  g_config.run_ahead = -3;
  HandleCommand(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_config.run_ahead, 0);
  HandleCommand(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_config.run_ahead, 1);
  game_.no_run_ahead = 1;
  HandleCommand(kCmdToggleRunAhead, true);
  EXPECT_EQ(g_config.run_ahead, 1);

  // A 2 here goes to 1 and then to 0, while the same starting value for vsync below goes to 0
  // first, so the two settings cannot share one toggle rule.
  g_config.frame_blend = 2;
  HandleCommand(kCmdToggleFrameBlend, true);
  EXPECT_EQ(g_config.frame_blend, 1);
  HandleCommand(kCmdToggleFrameBlend, true);
  EXPECT_EQ(g_config.frame_blend, 0);
  game_.no_frame_blend = 1;
  HandleCommand(kCmdToggleFrameBlend, true);
  EXPECT_EQ(g_config.frame_blend, 0);

  g_config.vsync = 2;
  HandleCommand(kCmdToggleVSync, true);
  EXPECT_EQ(g_config.vsync, 0);
  HandleCommand(kCmdToggleVSync, true);
  EXPECT_EQ(g_config.vsync, 1);
}

TEST_F(Hotkeys, TitleActionsOwnTheirKeys) {
  // The keycode's scancode comes from SDL's keyboard map.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  parse("[Controller]\nAction1Key = 27\n");  // x: player 1's A
  game_.title_action_keys = 1;
  // Polls first so that key bits left from earlier input are gone; the zero expected below then
  // means that x was ignored.
  PollLocalControls(nullptr);
  HandleInput('x', 0, true);
  EXPECT_EQ(g_input_state, 0u) << "left to the title actions";
  game_.title_action_keys = 0;
  HandleInput('x', 0, true);
  EXPECT_EQ(g_input_state, 0x100u);
  SDL_Quit();
}

TEST_F(Hotkeys, KeyMapPadBitsLastUntilThePoll) {
  // Player 1 has no keyboard source and player 3 has one. The test sets two routes against each
  // other: the key array read by the poll, and key events through the key map.
  parse("[Controller]\nSourceP1 = 0\nSourceP3 = 1\n[KeyMap]\nControlsP3 = k\n");
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  keys[SDL_SCANCODE_X] = 1;  // player 1's A in keybinds.ini
  PollLocalControls(keys);
  EXPECT_EQ(g_input_state, 0u) << "keybinds.ini keys of a player without the keyboard source";
  HandleInput('x', 0, true);
  EXPECT_EQ(g_input_state, 0x100u) << "its [KeyMap] Controls key still sets the bit";
  PollLocalControls(keys);
  EXPECT_EQ(g_input_state, 0u) << "until the next poll";
  // Player 3's bits go to a word of their own, indexed by seat from 0, and the key's release
  // clears them without a poll.
  HandleInput('k', 0, true);
  EXPECT_EQ(g_seat_keymap[2], 0x10) << "player 3's Up";
  HandleInput('k', 0, false);
  EXPECT_EQ(g_seat_keymap[2], 0);
}

TEST_F(Hotkeys, ConnectedControllersAndTheModTransform) {
  parse("[Controller]\nSourceP1 = 0\n");
  // The script and the gamepad slots are global, and both count as connected controllers, so both
  // are emptied before the first check.
  ScriptClear();
  GamepadSlotsReset();
  EXPECT_EQ(GetActiveControllers(), 0u);
  GamepadSlotTake(1, 5, false, nullptr);
  // Slots count from 0 and slot n reports in bit 30 + n, so slot 1, the second player, is bit 31.
  // The script below presses for player 1, which adds bit 30 and makes 3 << 30.
  EXPECT_EQ(GetActiveControllers(), 1u << 31);
  const std::string path = write("s.txt", "press p1:start\n");
  testing::internal::CaptureStderr();
  LoadScript(path.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetActiveControllers(), 3u << 30);
  // The value has the two connection bits 31 and 30 and all of bits 0 to 26 set, so a change to
  // any of them would show.
  EXPECT_EQ(ModTransformInputs(0xC7FFFFFFu), 0xC7FFFFFFu) << "no mod transforms anything";
  ScriptClear();
}

// Pictures the presentation hands to a renderer that keeps them.
std::vector<uint32_t> g_surface;
uint32_t g_backdrop = 0;
uint32_t g_shown = 0;

// Fills the picture with one colour so that a single pixel tells what was shown. The pitch is in
// bytes, hence the division by 4 for 32-bit pixels.
int fill_backdrop(uint32_t* destination, int pitch, const uint32_t*, int width, int height, double) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) destination[size_t(y) * (pitch / 4) + x] = g_backdrop;
  return 1;
}

TEST_F(Hotkeys, ToggleFrameBlendMixesTheNextPresentedPicture) {
  parse("[Graphics]\nFrameBlend = 0\n[KeyMap]\nToggleFrameBlend = B\n");
  game_.draw_frame = fill_backdrop;
  // The renderer table is global; this copy is put back at the end so that later tests do not draw
  // through the lambdas below.
  const RendererFuncs before = g_renderer_funcs;
  g_renderer_funcs = RendererFuncs{};
  g_renderer_funcs.BeginDraw = [](int width, int height, uint32_t** pixels, int* pitch) {
    g_surface.assign(size_t(width) * height, 0);
    *pixels = g_surface.data();
    *pitch = width * 4;
  };
  // Keeps the first pixel without its top byte, so only the colour is compared.
  g_renderer_funcs.EndDraw = [] { g_shown = g_surface[0] & 0xFFFFFF; };
  PreparePpuFrame();
  FrameBlendConfigure();
  const auto present = [](uint32_t colour) {
    g_backdrop = colour;
    ++g_present_frame;
    DrawPpuFrameWithPerf();
    return g_shown;
  };
  EXPECT_EQ(present(0x200000), 0x200000u);
  EXPECT_EQ(present(0x0000C0), 0x0000C0u) << "no blending yet";
  // The key changes the setting during play, and the next picture has to follow it without another
  // FrameBlendConfigure call from the test.
  key('b');
  EXPECT_EQ(g_config.frame_blend, 1);
  EXPECT_TRUE(g_config_dirty);
  // Shown unmixed: the 0x0000C0 presented before blending was on must not leak into it.
  EXPECT_EQ(present(0x200000), 0x200000u) << "the blender starts from this picture";
  // Each channel is the mean of the two pictures: 0x20 / 2 = 0x10 and 0xC0 / 2 = 0x60, which gives
  // 0x100060.
  EXPECT_EQ(present(0x0000C0), 0x100060u) << "half of each";
  key('b');
  EXPECT_EQ(present(0x200000), 0x200000u) << "off again at once";
  host_frame_blend_shutdown();
  host_presentation_shutdown();
  g_renderer_funcs = before;
}

}  // namespace
