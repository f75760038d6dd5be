/*
 * Checks the controller settings view: its labels, limits, key capture, automatic mapping,
 * conflict warnings and the cards that depend on the seat. A test sets the host and the settings,
 * loads the bindings with with_binds() and draws the view headlessly, then compares the drawn text
 * and colours. Pad input comes from a fake source with one pad, whose buttons a test holds by
 * setting bits in s_held and calling poll(). The theme pointer, the pad list, the installed
 * sources and the automatic mapping are shared by the whole process, so SetUp and TearDown both
 * put them back.
 */
#include "launcher/ui/pages/settings/controller_config.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/capture.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/shell/binding_capture.h"
#include "mods/mod_provider.h"
#include "support/drawn_text.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace {

// The drawn text is compared without spaces, so expected phrases go through here first.
std::string bare(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}
ImU32 packed(const KvqColor& c) { return drawn_text::packed(ImVec4(c.r, c.g, c.b, c.a)); }

SDL_Event key(SDL_Keycode sym, SDL_Scancode scancode) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  return e;
}

// One pad (instance 7) whose held buttons a test sets.
uint32_t s_held = 0;
int32_t one_pad() { return 1; }
// Only index 0 exists; any other returns false and leaves `out` alone.
bool listed(int32_t index, LauncherGamepadListing* out) {
  if (index != 0) return false;
  *out = {7, "Pad", "0300aaaa"};
  return true;
}
// The address of s_held serves as a handle that is not null; the callbacks ignore it and read the
// global itself.
void* open_pad(int32_t, uint32_t) { return &s_held; }
void close_pad(void*) {}
const char* no_text(void*) { return nullptr; }
std::string no_mapping(void*) { return {}; }
bool no(void*) { return false; }
bool no_set(void*, bool) { return false; }
bool no_read(void*, float*) { return false; }
// Bit b stands for button b, so s_held = 1 holds button 0 and nothing else.
bool held(void*, int32_t b) { return (s_held >> b) & 1u; }
int16_t rest_axis(void*, int32_t) { return 0; }
// The entries are matched by position, so their order must follow the fields of
// LauncherGamepadSource.
const LauncherGamepadSource kPad = {one_pad, listed, open_pad,  close_pad, no_text, no_text,
                                    no_mapping, no,   no_set,   no_read,   held,    rest_axis};

// A provider listing one enabled feature that declares camera controls.
int one(void*) { return 1; }
int camera_feature(void*, int, OstrelLauncherCModFeature* f) {
  *f = {};
  fixed_text_copy(f->feature_id, "revuz");
  f->enabled = 1;
  f->reserved = 1;
  return 1;
}

class ControllerView : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    launcher_theme_for_game(&theme_, "snes");
    // The global points into this fixture, so TearDown has to clear it before theme_ is destroyed.
    g_th = &theme_;
    g_pad_count = 0;
    s_held = 0;
    controller_automap_stop();
    launcher_input_names_install(launcher_input_names_sdl());
  }
  void TearDown() override {
    controller_automap_stop();
    // Input shuts down while the fake source is still installed, so anything it closes goes
    // through the source that opened it.
    launcher_input_shutdown();
    launcher_gamepads_install(nullptr);
    launcher_input_names_install(nullptr);
    g_pad_count = 0;
    g_th = nullptr;
    ModelFixture::TearDown();
  }
  LauncherModel& with_binds(const char* system) {
    host_.system_name = system;
    LauncherModel& m = init();
    // The stores keep both paths for the rest of the process.
    static std::string config, binds;
    // The strings are filled again on each call because every test has its own directory; the load
    // that follows hands over the current paths.
    config = config_ = write("config.ini", "[KeyMap]\n");
    binds = dir_ + "keybinds.ini";
    launcher_binds_load(&m, config.c_str(), binds.c_str());
    return m;
  }
  std::string view(int frames = 2) {
    // ImGui works out sizes and the hovered item from the frame before, so one frame is not enough
    // to read the settled view.
    for (int i = 0; i < frames; ++i) ui_.frame([&] { draw_controller_config_view(&m(), theme_); });
    return drawn_text::all();
  }
  void poll() { g_pad_count = launcher_input_poll(g_pads, kLauncherGamepadMax, 0); }

  LauncherTheme theme_;
  std::string config_;
  imgui_test::Headless ui_{1100, 1200};
};

// A pad code from 1 is a button number plus one: 5 is button 4, "select". From 100 the codes go in
// pairs, minus then plus, for each axis. Above 1000 the rest is a set of button bits: 1000 + 16 +
// 512 holds bits 4 and 9, which reads "select + l1". 1000 alone has no bits and is unbound.
TEST(ControllerLabels, PadAndKeyCodesReadAsTheirLabelsOrUnbound) {
  launcher_input_names_install(launcher_input_names_sdl());
  const struct {
    int32_t code;
    const char* text;
  } pads[] = {{0, "(unbound)"},          {-1, "(unbound)"},   {1, "a"},          {5, "select"},
              {10, "l1"},                {11, "r1"},          {8, "l3"},         {99, "button"},
              {100, "leftx-"},           {101, "leftx+"},     {180, "axis-"},    {181, "axis+"},
              {999, "axis+"},            {1000, "(unbound)"}, {1000 + (1 << 4) + (1 << 9), "select + l1"},
              {1000 + 1 + (1 << 30), "a + button"}};
  for (const auto& c : pads) {
    char text[128];
    const int n = settings_pad_label(c.code, text, sizeof(text));
    EXPECT_STREQ(text, c.text) << c.code;
    EXPECT_EQ(n, int(std::strlen(c.text))) << c.code;
  }
  char text[128];
  settings_pad_label(INT32_MAX, text, sizeof(text));
  EXPECT_LE(std::strlen(text), 95u) << "every bit below 31 set: cut at 95 characters";
  EXPECT_EQ(std::string(text).rfind("a + b", 0), 0u) << text;
  char small[4];
  // The result is the length written, 3, and not the 6 letters of "select"; the fourth byte holds
  // the terminator.
  EXPECT_EQ(settings_pad_label(1000 + (1 << 4), small, sizeof(small)), 3);
  EXPECT_STREQ(small, "sel");

  const struct {
    int32_t code;
    const char* text;
  } keys[] = {{0, "(unbound)"},   {-1, "(unbound)"}, {512, "(unbound)"}, {518, "(unbound)"}, {600, "(unbound)"},
              {INT32_MIN, "(unbound)"}, {513, "Mouse1"}, {517, "Mouse5"},  {SDL_SCANCODE_Z, "Z"},
              {SDL_SCANCODE_F1, "F1"}};
  // Scancodes lie below 512 and mouse buttons are 512 plus 1 to 5, so 512 itself and 518 are both
  // unbound.
  for (const auto& c : keys) EXPECT_STREQ(settings_key_label(c.code), c.text) << c.code;
  launcher_input_names_install(nullptr);
}

TEST(ControllerLabels, DeadzoneRangeAndGyroOutputHoldTheirLimits) {
  const struct {
    int32_t stored, top;
  } zones[] = {{0, 50}, {50, 50}, {51, 100}, {80, 100}, {100, 100}};
  // The slider's top is 50 until the stored value passes it; from 51 on it is 100, so a larger
  // stored value still fits.
  for (const auto& z : zones) EXPECT_EQ(controller_deadzone_max(z.stored), z.top) << z.stored;
  const struct {
    float rate, sensitivity, out;
  } gyro[] = {{1, 1, -128}, {-2, 0.5f, 128}, {100, 4, -1536}, {-100, 4, 1536}, {0, 4, 0}, {NAN, 1, 0}};
  // The output is rate times sensitivity times -128, held within 1536 either way: -2 * 0.5 gives
  // 128, while 100 * 4 would give -51200 and stops at -1536. A rate that is not a number gives 0.
  for (const auto& g : gyro) EXPECT_EQ(controller_gyro_output(g.rate, g.sensitivity), g.out) << g.rate;
}

TEST_F(ControllerView, SnesKeyboardGridBindsAByCaptureAndBackspaceUnbinds) {
  settings_.source[0] = 1;
  host_.mouse_keys_offered = 1;  // as the game offers
  LauncherModel& m = with_binds("SUPER NINTENDO");
  std::string text = view();
  size_t at = 0;
  for (const char* part : {"CONTROLLER-PLAYER1", "Inputsource", "Keyboard", "Deadzone", "KEYBOARDBINDINGS-PLAYER1",
                           "Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select",
                           "AutoMapAll", "ResettoDefaults"}) {
    // Each search starts from the previous hit, so a label that is drawn too early is not found.
    at = text.find(part, at);
    ASSERT_NE(at, std::string::npos) << part << " in order in " << text;
  }
  // capbtn:4, then Z.
  launcher_model_begin_capture(&m, 4);
  text = view();
  EXPECT_NE(text.find(bare("Press key or click")), std::string::npos) << "the host takes mouse buttons: " << text;
  // One key press ends the capture, changes the label and writes the bindings file, all without a
  // separate save.
  try_capture(&m, key(SDLK_z, SDL_SCANCODE_Z), CaptureInputs{});
  EXPECT_FALSE(m.capture_active);
  text = view();
  EXPECT_NE(text.find("AZB"), std::string::npos) << "A on Z, then B's label: " << text;
  EXPECT_TRUE(config_test::has(read("keybinds.ini"), "a       = Z")) << read("keybinds.ini");

  launcher_model_begin_capture(&m, 4);
  // Backspace is not bound as a key here: it clears the row.
  try_capture(&m, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), CaptureInputs{});
  text = view();
  EXPECT_NE(text.find("A(unbound)B"), std::string::npos) << text;
}

TEST_F(ControllerView, HeldPadHoldsTheAutoMapUntilReleased) {
  settings_.source[0] = 2;
  settings_.pad_instance[0] = 8;
  std::strcpy(settings_.pad_guid[0], "0300aaaa");
  LauncherModel& m = with_binds("NINTENDO 64");
  launcher_gamepads_install(&kPad);
  // The button is down before the mapping starts. Otherwise the press that started it could be
  // taken as the answer for the first row.
  s_held = 1;
  poll();
  controller_automap_start(&m);
  std::string text = view();
  EXPECT_NE(text.find(bare("Auto Map - release the controller to continue")), std::string::npos) << text;
  EXPECT_FALSE(m.capture_active) << "nothing is taken while the pad is held";
  const std::vector<drawn_text::Run> line = drawn_text::find("Auto Map - release");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].colour, packed(theme_.warn));

  s_held = 0;
  // The view sees the release only after a new poll. Drawing it then moves the mapping on and
  // starts the capture for row 0.
  poll();
  text = view();
  EXPECT_TRUE(m.capture_active && m.capture_pad);
  EXPECT_EQ(m.capture_row, 0);
  const std::string first = launcher_model_button_label(&m, 0);
  EXPECT_NE(text.find(bare("Auto Map 1/" + std::to_string(launcher_model_active_button_count(&m, 0)) + " - press " +
                           first + " on the controller")),
            std::string::npos)
      << text;
}

TEST_F(ControllerView, OneKeyOnTwoPlayStationButtonsWarnsOnBoth) {
  settings_.source[0] = 1;
  LauncherModel& m = with_binds("PLAYSTATION");
  ASSERT_STREQ(m.profile->id, "psx");
  // The labels are set directly, with no real key behind them, so the warning must come from
  // comparing label texts. The odd text appears nowhere else, which lets the search count exactly
  // two.
  fixed_text_copy(m.key_labels[0][4], "Kq");
  fixed_text_copy(m.key_labels[0][5], "Kq");
  view();
  const std::vector<drawn_text::Run> twins = drawn_text::find("Kq");
  ASSERT_EQ(twins.size(), 2u) << drawn_text::all();
  for (const drawn_text::Run& r : twins) EXPECT_EQ(r.colour, packed(theme_.warn));
  // The grid's order draws row 5 before row 4: each names the other.
  const std::string names[2] = {launcher_model_button_label(&m, 5), launcher_model_button_label(&m, 4)};
  for (int i = 0; i < 2; ++i) {
    // The pointer rests just inside the label, and three frames are drawn so that the hover is
    // noticed and the hint appears.
    ui_.io().MousePos = ImVec2(twins[i].pos.x + 2, twins[i].pos.y + 4);
    const std::string text = view(3);
    EXPECT_NE(text.find(bare("Also bound to: " + names[1 - i])), std::string::npos) << names[1 - i] << ": " << text;
  }
}

TEST_F(ControllerView, OnlySeatOneHasTheMotionAndCameraCards) {
  static OstrelLauncherCModProvider provider{};
  provider.feature_count = one;
  provider.feature_get = camera_feature;
  host_.mod_provider = &provider;
  host_.gyro_offered = 1;
  // Both seats use the keyboard, so the seat is the only difference between the two views.
  settings_.source[0] = settings_.source[1] = 1;
  LauncherModel& m = with_binds("SUPER NINTENDO");
  std::string text = view();
  EXPECT_NE(text.find("MOTION"), std::string::npos) << text;
  EXPECT_NE(text.find(bare("No gyro controller detected")), std::string::npos);
  EXPECT_NE(text.find("3DCAMERA"), std::string::npos);
  // Seats count from zero here, so 1 is the one titled player 2.
  m.configured_player = 1;
  text = view();
  EXPECT_NE(text.find("CONTROLLER-PLAYER2"), std::string::npos) << text;
  EXPECT_EQ(text.find("MOTION"), std::string::npos);
  EXPECT_EQ(text.find("3DCAMERA"), std::string::npos);
}

TEST_F(ControllerView, StoredDeadzonesOutOfRangeShowClamped) {
  const struct {
    int32_t stored;
    const char* shown;
  } cases[] = {{-5, "0%"}, {150, "100%"}, {30, "30%"}};
  for (const auto& c : cases) {
    settings_.source[0] = 1;
    settings_.deadzone_pct[0] = c.stored;
    // Each case builds a new model, since the stored value is set before init().
    with_binds("SUPER NINTENDO");
    const std::string text = view();
    // The value must follow the label directly, so "0%" cannot match the end of "100%".
    EXPECT_NE(text.find(std::string("Deadzone") + c.shown), std::string::npos) << c.stored << ": " << text;
  }
}

}  // namespace
