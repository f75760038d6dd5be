/*
 * Feeds hand-made SDL events to the binding capture code and checks what is stored, ignored or
 * passed on. Two paths are exercised: raw_capture_event works on the global s_mod_binding_capture
 * alone, while try_capture and capture_after_pad_poll act on a LauncherModel in which a
 * launcher_model_begin_* call has first started a capture. CaptureInputs carries the surroundings
 * of the second path: the polled pads, the release gate, the store callback and whether mouse
 * buttons count as keys. The capture record, the name source and the pad source are process-wide,
 * so the fixture resets them around its tests.
 */
#include "launcher/ui/shell/binding_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "launcher/model/capture.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "support/launcher_fixture.h"

namespace {

// Both the keycode and the scancode are filled in and must name the same key, because the stored
// text and the labels may come from either one.
SDL_Event key(SDL_Keycode sym, SDL_Scancode scancode, bool down = true, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  e.key.repeat = repeat;
  return e;
}
// A `which` of SDL_TOUCH_MOUSEID makes the click look like one SDL synthesised from a touch.
SDL_Event mouse(int button, bool down = true, uint32_t which = 0) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = uint8_t(button);
  e.button.which = which;
  return e;
}
// With the flipped direction SDL reports y with its sign reversed, so y = 1 then means a turn
// downwards.
SDL_Event wheel(int y, bool flipped = false) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = y;
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}
SDL_Event pad_button(uint32_t pad, int button, bool down = true) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = SDL_JoystickID(pad);
  e.cbutton.button = uint8_t(button);
  return e;
}
// The value is narrowed to SDL's signed 16-bit axis range, so callers keep it within
// -32768..32767.
SDL_Event pad_axis(uint32_t pad, int axis, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = SDL_JoystickID(pad);
  e.caxis.axis = uint8_t(axis);
  e.caxis.value = int16_t(value);
  return e;
}

// One pad (instance 7) whose held buttons a test sets.
uint32_t s_held = 0;
int32_t fake_count() { return 1; }
// Only index 0 exists, matching fake_count; any other index reports failure and leaves `out`
// untouched.
bool fake_listed(int32_t index, LauncherGamepadListing* out) {
  if (index != 0) return false;
  *out = {7, "Pad", "0300aaaa"};
  return true;
}
// The handle just has to be non-null. The other fakes ignore it and read s_held directly, so it is
// never dereferenced.
void* fake_open(int32_t, uint32_t) { return &s_held; }
void fake_close(void*) {}
const char* fake_text(void*) { return nullptr; }
std::string fake_mapping(void*) { return {}; }
bool fake_no(void*) { return false; }
bool fake_set(void*, bool) { return false; }
bool fake_read(void*, float*) { return false; }
// Bit b of s_held is button b, so b has to stay within 0..31 for the shift to be defined.
bool fake_button(void*, int32_t b) { return (s_held >> b) & 1u; }
int16_t fake_axis(void*, int32_t) { return 0; }
// Filled in by position: the order of the functions has to follow the fields of
// LauncherGamepadSource.
const LauncherGamepadSource kFakePads = {fake_count, fake_listed, fake_open, fake_close, fake_text, fake_text,
                                         fake_mapping, fake_no,   fake_set,  fake_read,  fake_button, fake_axis};

struct Stored {
  int32_t kind, index, direction;
};
std::vector<Stored> s_stored;
// Stands in for the pad_store callback. It leaves the model alone, so a test sees exactly which
// kind, index and direction the capture chose.
void record_store(LauncherModel*, int32_t kind, int32_t index, int32_t direction) {
  s_stored.push_back({kind, index, direction});
}

class BindingCapture : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_mod_binding_capture = ModBindingCapture{};
    s_stored.clear();
    s_held = 0;
    // The labels compared in the tests, such as "F11" and "Z", need this name source installed
    // first.
    launcher_input_names_install(launcher_input_names_sdl());
  }
  void TearDown() override {
    // The input layer shuts down while its pad source is still installed; only then is the source
    // taken away.
    launcher_input_shutdown();
    launcher_gamepads_install(nullptr);
    launcher_input_names_install(nullptr);
    s_mod_binding_capture = ModBindingCapture{};
    ModelFixture::TearDown();
  }
  // The system name is set before init() so that the model is built for it. The config starts with
  // an empty [KeyMap] section, into which the hotkey tests then see their bindings written.
  LauncherModel& snes() {
    host_.system_name = "SUPER NINTENDO";
    LauncherModel& m = init();
    config_ = write("config.ini", "[KeyMap]\n");
    launcher_binds_load(&m, config_.c_str(), (dir_ + "keybinds.ini").c_str());
    return m;
  }
  std::string config_;
};

}  // namespace

// An id of 0 means no capture runs. A true result means the event was consumed, which is not the
// same as stored: several events here are swallowed while the text stays as it was.
TEST_F(BindingCapture, RawCaptureStoresKeysButtonsAndTheAllowedWheel) {
  ModBindingCapture& cap = s_mod_binding_capture;
  EXPECT_FALSE(raw_capture_event(key(SDLK_F1, SDL_SCANCODE_F1))) << "no capture, the event goes on";
  cap.id = 42;
  EXPECT_TRUE(raw_capture_event(key(SDLK_F1, SDL_SCANCODE_F1)));
  // 58 is SDL's scancode for F1, so the text holds the physical key and not the keycode.
  EXPECT_EQ(cap.text, "key:58");
  EXPECT_FALSE(raw_capture_event(key(SDLK_F2, SDL_SCANCODE_F2, true, true))) << "repeats go on";
  // The release of a captured key is swallowed too, so the rest of the interface does not see half
  // a key press.
  EXPECT_TRUE(raw_capture_event(key(SDLK_F1, SDL_SCANCODE_F1, false)));
  EXPECT_TRUE(raw_capture_event(mouse(4)));
  EXPECT_EQ(cap.text, "mouse:4");
  EXPECT_TRUE(raw_capture_event(mouse(7)));
  EXPECT_EQ(cap.text, "mouse:4") << "buttons past 5 are swallowed";
  EXPECT_TRUE(raw_capture_event(wheel(1)));
  EXPECT_EQ(cap.text, "mouse:4") << "the wheel only when the capture allows it";
  cap.wheel_allowed = true;
  // A wheel event without vertical movement is consumed but has no direction to store, so the
  // earlier text stays.
  EXPECT_TRUE(raw_capture_event(wheel(0)));
  EXPECT_EQ(cap.text, "mouse:4");
  EXPECT_TRUE(raw_capture_event(wheel(1)));
  EXPECT_EQ(cap.text, "wheel:up");
  // y = 1 alone gave "wheel:up"; the flipped flag turns the same number into "wheel:down".
  EXPECT_TRUE(raw_capture_event(wheel(1, true)));
  EXPECT_EQ(cap.text, "wheel:down");
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Events that are not input pass through even during a capture, so the application can still be
  // closed.
  EXPECT_FALSE(raw_capture_event(quit));
  EXPECT_EQ(cap.id, 42u);
  // Escape cancels: the id returns to 0 and the text collected so far is dropped.
  EXPECT_TRUE(raw_capture_event(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)));
  EXPECT_EQ(cap.id, 0u);
  EXPECT_EQ(cap.text, "");
}

TEST_F(BindingCapture, HotkeyCaptureWaitsOutModifiersAndBackspaceUnbinds) {
  LauncherModel& m = snes();
  CaptureInputs in;
  // Row 0 is the hotkey that the config file calls Fullscreen, as the checks on the file below
  // show.
  launcher_model_begin_hk_capture(&m, 0);
  try_capture(&m, key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), in);
  EXPECT_TRUE(m.hk_capture_active) << "Left Shift alone keeps waiting";
  try_capture(&m, key(SDLK_F11, SDL_SCANCODE_F11), in);
  EXPECT_FALSE(m.hk_capture_active);
  EXPECT_STREQ(m.hotkey_labels[0], "F11");
  // The capture itself writes the file; no separate save is called between the key press and this
  // read.
  EXPECT_TRUE(config_test::has(read("config.ini"), "Fullscreen = F11\n"));

  launcher_model_begin_hk_capture(&m, 0);
  try_capture(&m, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), in);
  EXPECT_FALSE(m.hk_capture_active);
  EXPECT_STREQ(m.hotkey_labels[0], "(unbound)");
  // An unbound hotkey has two spellings: "None" in the file and "(unbound)" on screen.
  EXPECT_TRUE(config_test::has(read("config.ini"), "Fullscreen = None\n"));

  // Escape has to leave no capture of any kind behind, hence the check with capture_running
  // instead of the single flag.
  launcher_model_begin_hk_capture(&m, 3);
  try_capture(&m, key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), in);
  EXPECT_FALSE(capture_running(&m));
}

TEST_F(BindingCapture, KeyCaptureTakesMouseButtonsOnlyWhenTheHostAllows) {
  LauncherModel& m = snes();
  CaptureInputs in;
  launcher_model_begin_capture(&m, 4);
  try_capture(&m, mouse(1), in);
  EXPECT_TRUE(m.capture_active) << "one binding slot: a click is not a key";
  // From here on mouse buttons count as keys, which leaves the event's `which` as the remaining
  // reason to refuse a click.
  in.host_mouse_keys = true;
  try_capture(&m, mouse(1, true, SDL_TOUCH_MOUSEID), in);
  EXPECT_TRUE(m.capture_active) << "the touch pseudo-mouse is ignored";
  try_capture(&m, mouse(1), in);
  EXPECT_FALSE(m.capture_active);

  launcher_model_begin_capture(&m, 4);
  try_capture(&m, key(SDLK_z, SDL_SCANCODE_Z), in);
  EXPECT_FALSE(m.capture_active);
  EXPECT_STREQ(m.key_labels[0][4], "Z");
  launcher_model_begin_capture(&m, 4);
  try_capture(&m, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), in);
  EXPECT_FALSE(m.capture_active);
  EXPECT_STREQ(m.key_labels[0][4], "(unbound)");
}

// Walks the filters a pad event passes before it is stored: the seat's pad, the row's own rule,
// the axis threshold and finally the release gate. With record_store in place a refused event
// shows as an empty s_stored.
TEST_F(BindingCapture, PsxDpadRowsTakeOnlyTheirButton) {
  host_.system_name = "PLAYSTATION";
  settings_.source[0] = 2;
  LauncherModel& m = init();
  m.profile = &kSystemProfilePsx;
  CaptureInputs in;
  in.pad_store = record_store;
  launcher_model_begin_pad_capture(&m, 0);
  ASSERT_TRUE(m.capture_active);
  try_capture(&m, pad_button(7, 11), in);
  EXPECT_TRUE(s_stored.empty()) << "psx ignores pads while the seat has none";
  // The setting holds the instance id plus one, so that 0 can mean no pad: 7 + 1 = 8.
  m.settings.pad_instance[0] = 8;  // pad 7
  try_capture(&m, pad_button(3, 11), in);
  EXPECT_TRUE(s_stored.empty()) << "another pad";
  // SDL numbers the D-pad 11 up, 12 down, 13 left and 14 right. Row 0 must refuse the other three
  // directions as well as ordinary buttons.
  for (int b : {0, 1, 4, 12, 13, 14}) try_capture(&m, pad_button(7, b), in);
  try_capture(&m, pad_axis(7, 1, 32767), in);
  EXPECT_TRUE(s_stored.empty()) << "row 0 takes only button 11";
  try_capture(&m, pad_button(7, 11), in);
  ASSERT_EQ(s_stored.size(), 1u);
  // Kind 1 is a button and kind 2, further down, is an axis; the direction matters for the axis.
  EXPECT_EQ(s_stored[0].kind, 1);
  EXPECT_EQ(s_stored[0].index, 11);

  s_stored.clear();
  launcher_model_begin_pad_capture(&m, 5);
  for (int b : {11, 12, 13, 14}) try_capture(&m, pad_button(7, b), in);
  // Axis 0 is a stick and refused however far it moves. Axis 4 is the left trigger, allowed on
  // this row, but 19999 falls one short of the 20000 that the next accepted event reaches.
  try_capture(&m, pad_axis(7, 0, 30000), in);
  try_capture(&m, pad_axis(7, 4, 19999), in);
  EXPECT_TRUE(s_stored.empty()) << "row 5 refuses the D-pad and the sticks";
  // The size of the deflection counts, not its sign: -20000 passes and is stored with direction
  // -1.
  try_capture(&m, pad_axis(7, 4, -20000), in);
  ASSERT_EQ(s_stored.size(), 1u);
  EXPECT_EQ(s_stored[0].kind, 2);
  EXPECT_EQ(s_stored[0].index, 4);
  EXPECT_EQ(s_stored[0].direction, -1);

  s_stored.clear();
  // The gate is a flag owned by the caller and cleared through the pointer. No pads are handed
  // over in `in`, so pad 7 counts as released and the flag falls, yet the press that triggered the
  // check is still dropped.
  uint8_t waiting = 1;
  in.wait_for_release = &waiting;
  try_capture(&m, pad_button(7, 0), in);
  EXPECT_TRUE(s_stored.empty()) << "a press while waiting for release only runs the gate";
  EXPECT_FALSE(waiting) << "the unopened pad counts as at rest";
}

TEST_F(BindingCapture, AssistCaptureStoresChordsAndRefusesButtonsPast31) {
  host_.system_name = "SUPER NINTENDO";
  // The host keeps a pointer to this local array, so it has to live as long as the model uses the
  // labels.
  const char* actions[] = {"Menu", "Skip"};
  host_.title_action_labels = actions;
  host_.title_action_count = 2;
  LauncherModel& m = init();
  launcher_gamepads_install(&kFakePads);
  LauncherGamepadInfo pads[8];
  // The poll has to come after the fake source is installed; it fills the entry for instance 7
  // that the chord check needs.
  ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);
  CaptureInputs in;
  in.pads = pads;
  in.pad_count = 1;

  launcher_model_begin_assist_capture(&m, 0, true);
  s_held = 1u << 0;
  try_capture(&m, pad_button(7, 4), in);
  EXPECT_FALSE(m.capture_active);
  // A chord is 1000 plus a bit mask. Button 0 is already held and button 4 arrives as the event,
  // giving 1000 + 1 + 16 = 1017.
  EXPECT_EQ(m.settings.title_action_pad[0], 1000 + (1 << 0) + (1 << 4));

  // Released again, otherwise button 0 would join the next presses and turn them into chords.
  s_held = 0;
  launcher_model_begin_assist_capture(&m, 1, true);
  try_capture(&m, pad_button(7, SDL_CONTROLLER_BUTTON_BACK), in);
  EXPECT_TRUE(m.capture_active) << "select is taken only on the select row";
  try_capture(&m, pad_button(7, 2), in);
  // A single button is stored as its number plus one, so button 2 becomes 3 and 0 stays free for
  // unbound.
  EXPECT_EQ(m.settings.title_action_pad[1], 3);

  launcher_model_begin_assist_capture(&m, 1, true);
  try_capture(&m, pad_button(7, 40), in);
  EXPECT_EQ(m.settings.title_action_pad[1], 0) << "button 40 has no code and no bit";
  launcher_model_begin_assist_capture(&m, 1, true);
  try_capture(&m, pad_axis(7, 40, -32768), in);
  // A negative axis is stored as 100 + 2 * axis, here 180. The value -32768 has no positive 16-bit
  // counterpart, so its size cannot be taken in the event's own type.
  EXPECT_EQ(m.settings.title_action_pad[1], 100 + 80);
}

// Mouse buttons are coded as 512 plus the button, which makes 513 Mouse1. The values on either
// side of buttons 1 to 5, 512 and 518, must fall back to "(unbound)".
TEST(BindingCaptureLabels, CodesOutsideTheKeyRangeReadUnbound) {
  launcher_input_names_install(launcher_input_names_sdl());
  for (int32_t code : {0, -1, 512, 518, 600}) EXPECT_STREQ(scancode_label(code), "(unbound)") << code;
  EXPECT_STREQ(scancode_label(513), "Mouse1");
  launcher_input_names_install(nullptr);
}

// SDL2's virtual game controllers: real pad events and the after-poll steps.
TEST_F(BindingCapture, VirtualPadWaitsForReleaseThenTakesTheHeldDpad) {
  ASSERT_TRUE(launcher_gamepads_sdl_start(1));
  launcher_gamepads_install(launcher_gamepads_source_sdl());
  testing::internal::CaptureStderr();
  LauncherGamepadInfo pads[8];
  ASSERT_EQ(launcher_input_poll(pads, 8, 0), 1);
  const uint32_t id = pads[0].instance_id;
  // SDL finds a joystick by instance id only while it is open, so this relies on the poll above
  // having opened the pad.
  SDL_Joystick* stick = SDL_JoystickFromInstanceID(SDL_JoystickID(id));
  ASSERT_NE(stick, nullptr);

  host_.system_name = "PLAYSTATION";
  settings_.source[0] = 2;
  LauncherModel& m = init();
  m.profile = &kSystemProfilePsx;
  launcher_binds_load(&m, write("config.ini", "").c_str(), (dir_ + "keybinds.ini").c_str());
  // Stored as instance id plus one, as in the test with bare events.
  m.settings.pad_instance[0] = int32_t(id) + 1;
  uint8_t waiting = 1;
  CaptureInputs in;
  in.pads = pads;
  in.pad_count = 1;
  in.wait_for_release = &waiting;
  // One simulated frame. SDL applies a virtual button only at its next update, the poll then
  // refreshes the array that in.pads points to, and the capture step reads that array; in another
  // order it would see the previous frame.
  auto poll = [&](int button, int down) {
    SDL_JoystickSetVirtualButton(stick, button, uint8_t(down));
    SDL_GameControllerUpdate();
    launcher_input_poll(pads, 8, 0);
    capture_after_pad_poll(&m, in);
  };

  launcher_model_begin_pad_capture(&m, 0);
  poll(SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  EXPECT_TRUE(waiting) << "held since the capture began";
  EXPECT_TRUE(m.capture_active);
  // The release clears the gate without storing anything; only the next press counts as the
  // answer.
  poll(SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
  EXPECT_FALSE(waiting);
  poll(SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
  EXPECT_FALSE(m.capture_active) << "D-pad up held on row 0 is stored";
  poll(SDL_CONTROLLER_BUTTON_DPAD_UP, 0);

  // Events as SDL delivers them: row 5 takes A, refused D-pad first.
  in.pad_store = record_store;
  // The polls above also queued controller events. They are drained here so that the next capture
  // sees only new ones.
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
  launcher_model_begin_pad_capture(&m, 5);
  // Down is still held when A arrives, so the single stored entry shows that a refused button does
  // not block a later valid one.
  for (int b : {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_A}) {
    SDL_JoystickSetVirtualButton(stick, b, 1);
    SDL_PumpEvents();
    while (SDL_PollEvent(&e)) try_capture(&m, e, in);
  }
  ASSERT_EQ(s_stored.size(), 1u);
  EXPECT_EQ(s_stored[0].kind, 1);
  EXPECT_EQ(s_stored[0].index, SDL_CONTROLLER_BUTTON_A);
  // The pads are closed and the source removed before SDL's side stops. TearDown repeats the first
  // two steps, so both have to tolerate a second call.
  launcher_input_shutdown();
  launcher_gamepads_install(nullptr);
  testing::internal::GetCapturedStderr();
  launcher_gamepads_sdl_stop();
}
