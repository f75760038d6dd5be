// The launcher's own pads: which stay open, their identities, gyro sensors,
// rest and button masks, on a fake source and on SDL's virtual controllers.
#include "launcher/model/input/launcher_gamepads.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/config_files.h"

namespace {

using config_test::has;

constexpr char kGuid[] = "030000005e0400008e02000010010000";

// One scripted pad. The upper fields are what the test sets, the lower ones record what the
// launcher did to it. A pointer to this struct is the handle the launcher gets from fake_open.
struct FakePad {
  uint32_t id;
  std::string name;
  std::string guid;
  std::string path;
  std::string serial;
  std::string mapping = "xinput,a:b0";
  bool gyro = false;
  // Still counted and listed, but fake_open fails, like a device pulled between listing and
  // opening.
  bool gone_before_open = false;
  // Unplugging clears this flag and leaves the entry in the list, so a handle the launcher still
  // holds stays valid for the close that follows.
  bool plugged = true;
  uint32_t buttons = 0;
  int16_t axes[6] = {};
  // What the fake saw.
  bool open = false;
  // The last state asked for. fake_close does not clear it, but writes "gyro-on" to the log if the
  // sensor was still running.
  bool gyro_on = false;
  int opens = 0;
};

// State shared by the source functions below. It is global because fake_count and fake_listed
// receive no handle or context through which they could find it.
struct Fake {
  std::vector<FakePad> pads;
  bool no_list = false;
  // Closes and gyro switches in the order they happened. Tests compare the whole string, so an
  // extra or misplaced call fails too.
  std::string log;
};
Fake s_fake;

FakePad* pad_of(void* handle) { return static_cast<FakePad*>(handle); }

// The index-th pad still plugged in.
FakePad& plugged(int32_t index) {
  // The index drops only on plugged pads, because && stops early on the others. With pads A
  // (unplugged), B and C, index 1 skips A, falls to 0 at B and returns C.
  for (FakePad& pad : s_fake.pads)
    if (pad.plugged && index-- == 0) return pad;
  // A reference must be returned, so an index past the plugged pads ends the test run.
  abort();
}

int32_t fake_count() {
  // A negative count means that the list could not be read, which is a different answer from an
  // empty list.
  if (s_fake.no_list) return -1;
  return int32_t(std::count_if(s_fake.pads.begin(), s_fake.pads.end(), [](const FakePad& p) { return p.plugged; }));
}
// The listing borrows the pad's own strings, so its pointers last only until the test changes or
// moves that pad.
bool fake_listed(int32_t index, LauncherGamepadListing* out) {
  const FakePad& pad = plugged(index);
  *out = {pad.id, pad.name.c_str(), pad.guid.c_str()};
  return true;
}
void* fake_open(int32_t index, uint32_t id) {
  FakePad& pad = plugged(index);
  // An index can point at a different pad once the list has changed, so the id has to match as
  // well.
  if (pad.gone_before_open || pad.id != id) return nullptr;
  pad.open = true;
  ++pad.opens;
  return &pad;
}
void fake_close(void* handle) {
  s_fake.log += "close " + std::to_string(pad_of(handle)->id) + (pad_of(handle)->gyro_on ? " gyro-on;" : ";");
  pad_of(handle)->open = false;
}
// An empty string stands for a missing path and is reported as null; fake_serial does the same.
const char* fake_path(void* handle) { return pad_of(handle)->path.empty() ? nullptr : pad_of(handle)->path.c_str(); }
const char* fake_serial(void* handle) {
  return pad_of(handle)->serial.empty() ? nullptr : pad_of(handle)->serial.c_str();
}
std::string fake_mapping(void* handle) { return pad_of(handle)->mapping; }
bool fake_has_gyro(void* handle) { return pad_of(handle)->gyro; }
bool fake_set_gyro(void* handle, bool on) {
  s_fake.log += std::string("gyro ") + (on ? "on;" : "off;");
  pad_of(handle)->gyro_on = on;
  return true;
}
// The values are filled in even when the sensor is off; only the return value says whether they
// count. The tests expect the third one, 0.5, in the record.
bool fake_read_gyro(void* handle, float values[3]) {
  values[0] = 1.0f, values[1] = 2.0f, values[2] = 0.5f;
  return pad_of(handle)->gyro_on;
}
bool fake_button(void* handle, int32_t b) { return (pad_of(handle)->buttons >> b) & 1; }
int16_t fake_axis(void* handle, int32_t a) { return pad_of(handle)->axes[a]; }

// The entries are matched by position, so their order must follow the fields of
// LauncherGamepadSource.
const LauncherGamepadSource kFake = {fake_count,    fake_listed,    fake_open,   fake_close,
                                     fake_path,     fake_serial,    fake_mapping, fake_has_gyro,
                                     fake_set_gyro, fake_read_gyro, fake_button, fake_axis};

class LauncherGamepads : public testing::Test {
 protected:
  void SetUp() override {
    // Clears pads, flags and log left by the test before, since s_fake outlives the fixture.
    s_fake = Fake{};
    s_fake.pads.reserve(16);  // handles point into the list
    launcher_gamepads_install(&kFake);
  }
  void TearDown() override {
    // Shutdown closes the open pads through the installed source, so it has to run before the
    // source is removed.
    launcher_input_shutdown();
    launcher_gamepads_install(nullptr);
  }
  // Gives back a reference into the reserved list, which stays valid through later calls up to 16
  // pads. Note that serial comes before path here, but after it in FakePad.
  FakePad& add(uint32_t id, const char* serial = "", const char* path = "") {
    FakePad pad{id, "Pad " + std::to_string(id), kGuid, path, serial};
    s_fake.pads.push_back(pad);
    return s_fake.pads.back();
  }
  int32_t poll(bool gyro = false) { return launcher_input_poll(records_, 8, gyro); }
  LauncherGamepadInfo records_[8] = {};
};

TEST(LauncherGamepadIdentity, IsTheDigestOfGuidKindAndSource) {
  // Expected values from python's hashlib.sha256(guid + b"\0" + kind + source).
  struct Case {
    const char* why;
    const char* guid;
    const char* path;
    const char* serial;
    const char* identity;
  } cases[] = {
      {"a by-id path", kGuid, "/dev/input/by-id/usb-Pad_One-event-joystick", "SN-0042",
       "bc7f107874f283b92d871f3570660681a553a82834dc85450d6c2e977ae33103"},
      {"a device path of the \\\\?\\ form", kGuid, "\\\\?\\hid#vid_045e&pid_028e#1", nullptr,
       "acfcc8ae9e533d6f9164679ec6e4a8ea08d0c9c7485d6659d4a8d3e7d3a57f31"},
      {"a renumbered node gives way to the serial", kGuid, "/dev/input/event5", "SN-0042",
       "aa625a4839378e815fd770b6b097d17ffa3434c29214df91fb2f404069d125b2"},
      {"neither path nor serial", kGuid, "/dev/input/event5", "", ""},
      {"no GUID", nullptr, nullptr, "SN-0042", ""},
      {"a GUID of 41 characters", "030000005e0400008e020000100100001234567890", nullptr, "SN-0042", ""},
  };
  for (const Case& c : cases) {
    char identity[65] = "stale";
    // The buffer starts as "stale", so the cases with an empty result also show that the function
    // clears its output and does not just return early.
    launcher_input_identity(identity, c.guid, c.path, c.serial);
    EXPECT_STREQ(identity, c.identity) << c.why;
  }
  char identity[65];
  // Brackets the length limit: 32,768 characters still give a digest of 64 hex digits, one more
  // gives an empty string. The path below is checked the same way.
  const std::string limit(32768, 's'), over(32769, 's'), huge(40000, 's');
  launcher_input_identity(identity, kGuid, nullptr, limit.c_str());
  EXPECT_EQ(strlen(identity), 64u) << "32,768 characters are the most a source may have";
  launcher_input_identity(identity, kGuid, nullptr, over.c_str());
  EXPECT_STREQ(identity, "");
  launcher_input_identity(identity, kGuid, ("/sys/devices/" + huge).c_str(), nullptr);
  EXPECT_STREQ(identity, "");
}

TEST_F(LauncherGamepads, TheByIdLinkNamesTheNode) {
  const std::string dir = testing::TempDir() + "pads_" + std::to_string(getpid());
  ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/by-id'").c_str()), 0);
  ASSERT_EQ(system(("touch '" + dir + "/event5' '" + dir + "/event6'").c_str()), 0);
  // This link sorts first but leads to event6, so taking the first name in the directory without
  // resolving it would give the wrong answer. The two links to event5 that follow test the choice
  // by name, where "usb-Pad-e" sorts before "usb-Pad-i".
  ASSERT_EQ(symlink("../event6", (dir + "/by-id/usb-Other-event-joystick").c_str()), 0);
  ASSERT_EQ(symlink("../event5", (dir + "/by-id/usb-Pad-event-joystick").c_str()), 0);
  ASSERT_EQ(symlink("../event5", (dir + "/by-id/usb-Pad-if01-event-joystick").c_str()), 0);
  EXPECT_EQ(launcher_input_by_id_link((dir + "/event5").c_str(), (dir + "/by-id").c_str()),
            dir + "/by-id/usb-Pad-event-joystick")
      << "the first name of the node's links";
  // A node without a link and a directory that does not exist both give an empty string.
  EXPECT_EQ(launcher_input_by_id_link((dir + "/event7").c_str(), (dir + "/by-id").c_str()), "");
  EXPECT_EQ(launcher_input_by_id_link((dir + "/event5").c_str(), (dir + "/none").c_str()), "");
  system(("rm -rf '" + dir + "'").c_str());
}

TEST_F(LauncherGamepads, OpensPadsOnceAndAnnouncesThemCleaned) {
  FakePad& first = add(7, "SN-1");
  // Holds an escape sequence that could act on a terminal. In the log each control byte becomes
  // one question mark, while the record keeps the raw name.
  first.name = std::string("Evil\x1b]0;owned\x07 Pad");
  first.mapping = "a:b0,\x7f\n";
  add(9).guid = "";
  testing::internal::CaptureStderr();
  ASSERT_EQ(poll(), 2);
  // The second poll finds both pads already open, so the log may hold only one line for each and
  // the open count stays at 1.
  ASSERT_EQ(poll(), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[launcher] gamepad opened: id=7 name=\"Evil?]0;owned? Pad\" guid=" + std::string(kGuid) +
                " mapping=\"a:b0,??\"\n"
                "[launcher] gamepad opened: id=9 name=\"Pad 9\" guid=unknown mapping=\"xinput,a:b0\"\n");
  EXPECT_EQ(s_fake.pads[0].opens, 1);
  EXPECT_EQ(records_[0].instance_id, 7u);
  EXPECT_STREQ(records_[0].name, first.name.c_str()) << "the record keeps what the device said";
  EXPECT_EQ(strlen(records_[0].identity), 64u);
  EXPECT_STREQ(records_[1].identity, "") << "neither path nor serial";
}

TEST_F(LauncherGamepads, ListLimitsAndFailures) {
  for (uint32_t id = 1; id <= 9; ++id) add(id, ("SN-" + std::to_string(id)).c_str());
  s_fake.pads[0].name = std::string(200, 'n');
  // The record keeps 39 characters of this text, yet its identity is empty. The length check must
  // therefore see the full 41 characters, since the shortened copy would pass.
  s_fake.pads[1].guid = std::string(41, 'g');
  s_fake.pads[2].gone_before_open = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_input_poll(records_, 8, 0), 8);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s_fake.pads[8].open) << "the ninth pad is neither listed nor kept open";
  EXPECT_EQ(strlen(records_[0].name), 63u);
  EXPECT_EQ(strlen(records_[1].guid), 39u);
  EXPECT_STREQ(records_[1].identity, "") << "a GUID text over 40 characters";
  EXPECT_EQ(records_[2].instance_id, 3u) << "a pad gone before it opened is still listed";
  EXPECT_STREQ(records_[2].identity, "");
  EXPECT_FALSE(s_fake.pads[2].open);
  // Room for three records only. The fourth pad was open after the poll above, so this one has to
  // close it.
  LauncherGamepadInfo few[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_input_poll(few, 3, 0), 3);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s_fake.pads[3].open) << "beyond the record limit a pad is closed";
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(few, 0, 0), 0);
  s_fake.no_list = true;
  EXPECT_EQ(poll(), 0);
  EXPECT_FALSE(s_fake.pads[0].open) << "no list closes every pad";
}

TEST_F(LauncherGamepads, UnpluggedPadsCloseAndComeBackWithTheirIdentity) {
  add(1, "SN-A");
  add(2, "SN-B");
  testing::internal::CaptureStderr();
  poll();
  // Copied into a string because the next poll writes over records_.
  const std::string identity = records_[1].identity;
  s_fake.pads[1].plugged = false;
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(s_fake.log, "close 2;");
  EXPECT_EQ(launcher_input_gamepad_button_mask(2), 0u);
  // A replugged device gets a new instance id, so it is added as a new pad. Only the serial is the
  // same, and that is enough to give the same identity.
  add(5, "SN-B");
  EXPECT_EQ(poll(), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(records_[1].instance_id, 5u);
  EXPECT_EQ(records_[1].identity, identity);
  EXPECT_NE(records_[0].identity, identity) << "two pads of one model still differ";
}

TEST_F(LauncherGamepads, GyroFollowsTheRequestWithoutReopening) {
  add(3, "SN-G").gyro = true;
  testing::internal::CaptureStderr();
  poll(true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(records_[0].gyro_present, 1);
  EXPECT_EQ(records_[0].gyro_value, 0.5f);
  // The sensor is switched off while the pad stays open, so the log gains "gyro off" and no close.
  poll(false);
  EXPECT_EQ(records_[0].gyro_present, 0);
  poll(true);
  EXPECT_EQ(records_[0].gyro_present, 1);
  EXPECT_EQ(s_fake.log, "gyro on;gyro off;gyro on;");
  EXPECT_EQ(s_fake.pads[0].opens, 1);
  // Closing first would have logged "close 3 gyro-on;" because fake_close notes a sensor that is
  // still running.
  launcher_input_shutdown();
  EXPECT_EQ(s_fake.log, "gyro on;gyro off;gyro on;gyro off;close 3;") << "sensor off before the close";
}

TEST_F(LauncherGamepads, RestAndButtonMask) {
  FakePad& pad = add(4, "SN-R");
  testing::internal::CaptureStderr();
  poll();
  testing::internal::GetCapturedStderr();
  struct Case {
    int16_t value;
    int32_t at_rest;
  } cases[] = {{7999, 1}, {-7999, 1}, {8000, 0}, {-8000, 0}, {32767, 0}, {-32768, 0}};
  for (int axis = 0; axis < 6; ++axis) {
    for (const Case& c : cases) {
      // No poll follows the change, so the rest check has to read the axis from the source at the
      // moment it is called.
      pad.axes[axis] = c.value;
      EXPECT_EQ(launcher_input_gamepad_at_rest(4), c.at_rest) << "axis " << axis << " at " << c.value;
    }
    // Back to zero, so that the next axis is tested alone.
    pad.axes[axis] = 0;
  }
  // The lowest 26 bits set, buttons 0 to 25. With the axes at zero, held buttons alone must end
  // the rest state.
  pad.buttons = 0x3FFFFFF;
  EXPECT_EQ(launcher_input_gamepad_button_mask(4), 0x3FFFFFFu) << "26 buttons";
  EXPECT_EQ(launcher_input_gamepad_at_rest(4), 0);
  pad.buttons = 1u << 25;
  EXPECT_EQ(launcher_input_gamepad_button_mask(4), 1u << 25);
  EXPECT_EQ(launcher_input_gamepad_at_rest(99), 1) << "a pad that is not open";
  EXPECT_EQ(launcher_input_gamepad_button_mask(99), 0u);
}

// SDL2's virtual game controllers through the SDL source.
class SdlLauncherGamepads : public testing::Test {
 protected:
  void SetUp() override {
    // Creates two virtual pads before the source that lists them is installed.
    ASSERT_TRUE(launcher_gamepads_sdl_start(2));
    launcher_gamepads_install(launcher_gamepads_source_sdl());
  }
  void TearDown() override {
    // Takes things down in reverse: the pads close while their source and SDL still work, then the
    // source goes, then SDL.
    launcher_input_shutdown();
    launcher_gamepads_install(nullptr);
    launcher_gamepads_sdl_stop();
  }
  // Adds the captured log to err_, so lines from earlier polls stay available to a test.
  int32_t poll() {
    testing::internal::CaptureStderr();
    const int32_t count = launcher_input_poll(records_, 8, 0);
    err_ += testing::internal::GetCapturedStderr();
    return count;
  }
  LauncherGamepadInfo records_[8] = {};
  std::string err_;
};

TEST_F(SdlLauncherGamepads, VirtualPadsAreListedReadAndClosed) {
  ASSERT_EQ(poll(), 2);
  EXPECT_TRUE(has(err_, "[launcher] gamepad opened: id=" + std::to_string(records_[0].instance_id) +
                            " name=\"Launcher virtual pad\" guid=" + records_[0].guid + " mapping=\""))
      << err_;
  // The GUID describes the model, so two pads of one kind share it and it cannot tell them apart.
  EXPECT_STREQ(records_[0].guid, records_[1].guid);
  EXPECT_EQ(strlen(records_[0].guid), 32u);
  EXPECT_STREQ(records_[0].identity, "") << "virtual pads have neither path nor serial";
  EXPECT_STREQ(records_[1].identity, "");
  const uint32_t id = records_[0].instance_id;
  // SDL finds only joysticks that are already open, so a non-null result shows that the launcher
  // opened this one. The lookup takes no hold on it, so the pointer must not be used after the pad
  // closes.
  SDL_Joystick* stick = SDL_JoystickFromInstanceID(SDL_JoystickID(id));
  ASSERT_NE(stick, nullptr);
  struct Case {
    int16_t value;
    int32_t at_rest;
  } cases[] = {{7999, 1}, {-7999, 1}, {8000, 0}, {-8000, 0}};
  for (const Case& c : cases) {
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, c.value);
    // SDL applies virtual input at its next joystick update, so a poll has to come before the
    // check, unlike with the fake.
    poll();
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << c.value;
  }
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 0);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_PADDLE4, 1);
  poll();
  // START is button 6 and PADDLE4 is button 19, so the mask is 64 + 524288 = 524352.
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), (1u << SDL_CONTROLLER_BUTTON_START) | (1u << 19));
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  // Unplugged: closed; plugged in again: a new id, the same (empty) identity.
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
  ASSERT_EQ(poll(), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
  // The pad that was second has moved up to the first record and keeps its own id.
  EXPECT_NE(records_[0].instance_id, id);
  ASSERT_TRUE(launcher_gamepads_sdl_start(1));
  ASSERT_EQ(poll(), 2);
  EXPECT_NE(records_[1].instance_id, id);
  EXPECT_STREQ(records_[1].identity, "");
}

}  // namespace
