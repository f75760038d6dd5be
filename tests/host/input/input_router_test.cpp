// The player input router: creation limits, records, assignment, the
// re-finding of gamepads, sampling and binding capture.
#include "host/input/input_router.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A device at rest: buttons and axes start at zero, and the texts are cut to fit their fields with
// their terminator kept.
ZiDevice pad(int32_t id, const char* guid, const char* name = "", const char* path = "") {
  ZiDevice d{};
  d.id = id;
  snprintf(d.name, sizeof(d.name), "%s", name);
  snprintf(d.guid, sizeof(d.guid), "%s", guid);
  snprintf(d.path, sizeof(d.path), "%s", path);
  return d;
}

struct Changes {
  int asked = 0;
  bool accept = true;
};

// The router calls this before it takes over a changed record. Returning 0 refuses the change, and
// the count shows whether the router asked at all.
int on_change(void* user, const ZiPlayer*, int) {
  Changes* c = static_cast<Changes*>(user);
  ++c->asked;
  return c->accept;
}

// A router with two players and four actions, with the callback pointed at changes_.
class Router : public testing::Test {
 protected:
  void SetUp() override { r_ = zi_create(2, 4, on_change, &changes_); }
  void TearDown() override { zi_destroy(r_); }
  void update(std::vector<ZiDevice> devices, const uint8_t* keys = nullptr, int length = 0) {
    // Keeps the snapshot so that a test can alter one button or axis in devices_ and pass it in
    // again. The router sees such edits only through the next zi_update.
    devices_ = std::move(devices);
    ASSERT_EQ(zi_update(r_, devices_.data(), int(devices_.size()), keys, length), 1);
  }
  // Returns a copy. Changes to it count only once zi_configure accepts them.
  ZiPlayer player(int p) {
    ZiPlayer out{};
    EXPECT_EQ(zi_get_player(r_, p, &out), 1);
    return out;
  }
  ZiRouter* r_ = nullptr;
  Changes changes_;
  std::vector<ZiDevice> devices_;
};

// Accepted are 1 to 8 players with 1 to 24 actions. A player out of range or a null router gets a
// harmless answer: no buttons, at rest, the label None.
TEST(RouterCreate, Limits) {
  EXPECT_EQ(zi_create(0, 5, nullptr, nullptr), nullptr);
  EXPECT_EQ(zi_create(2, 25, nullptr, nullptr), nullptr);
  EXPECT_EQ(zi_create(9, 5, nullptr, nullptr), nullptr);
  EXPECT_EQ(zi_create(2, 0, nullptr, nullptr), nullptr);
  ZiRouter* r = zi_create(8, 24, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  ZiPlayer p{};
  ASSERT_EQ(zi_get_player(r, 7, &p), 1);
  EXPECT_EQ(p.sources, 0u);
  EXPECT_EQ(p.deadzone, 25);
  EXPECT_STREQ(zi_player_label(r, 7), "None");
  EXPECT_STREQ(zi_player_label(r, 8), "None");
  EXPECT_EQ(zi_sample(r, 8), 0u);
  EXPECT_EQ(zi_at_rest(r, -1), 1);
  zi_destroy(r);
  EXPECT_EQ(zi_sample(nullptr, 0), 0u);
  EXPECT_EQ(zi_assign(nullptr, 0, 1, 0), 0);
}

// Code n from 1 up is button n - 1, so codes 1 and 3 are held. Axes start at 100 with two codes
// each, negative first: 103 is axis 1 positive, 104 axis 2 negative, and 112 lies past the sixth
// axis. The cases from 1000 up fit a button mask that must be held completely: 1005 is mask 5,
// buttons 0 and 2, while 1007 also needs button 1, and the empty mask of 1000 is not held.
TEST(RouterBindings, CodesHeldOnADevice) {
  ZiDevice d = pad(1, "g");
  d.buttons = 0x5;  // buttons 0 and 2
  d.axes[1] = 9000;
  d.axes[2] = -9000;
  const struct {
    int32_t code;
    int held;
  } cases[] = {{0, 0},    {1, 1},    {2, 0},    {3, 1},    {32, 0},   {33, 0},   {50, 0},    {99, 0},
               {103, 1},  {102, 0},  {104, 1},  {105, 0},  {112, 0},  {1000, 0}, {1005, 1},  {1007, 0},
               {1001, 1}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(zi_binding_held(&d, c.code, 8191), c.held) << c.code;
  EXPECT_EQ(zi_binding_held(nullptr, 1, 0), 0);
}

TEST_F(Router, RecordsAreCheckedAndTheCallbackDecides) {
  ZiPlayer p = player(0);
  p.sources = 1;
  p.keys[0] = 44;
  p.pad[1] = 50;
  EXPECT_EQ(zi_configure(r_, 0, &p), 0) << "code 50 is invalid";
  p.pad[1] = 1000;
  p.pad[3] = 112;
  EXPECT_EQ(zi_configure(r_, 0, &p), 0);
  p.pad[3] = 0;
  p.pad[7] = 50;  // past the router's 4 actions
  EXPECT_EQ(zi_configure(r_, 0, &p), 1) << "1000 is accepted; unused actions are not checked";
  // The plus sign turns each lambda into a plain function pointer, since the list needs a single
  // type. Each one breaks a copy of the accepted record in one way, the last by leaving the GUID
  // without a terminator.
  for (auto bad : {+[](ZiPlayer* q) { q->sources = 4; }, +[](ZiPlayer* q) { q->deadzone = 101; },
                   +[](ZiPlayer* q) { q->keys[2] = 512; }, +[](ZiPlayer* q) { memset(q->guid, 'a', sizeof(q->guid)); }}) {
    ZiPlayer q = p;
    bad(&q);
    EXPECT_EQ(zi_configure(r_, 0, &q), 0);
  }
  changes_.accept = false;
  ZiPlayer q = p;
  q.keys[0] = 45;
  EXPECT_EQ(zi_configure(r_, 0, &q), 0);
  EXPECT_EQ(player(0).keys[0], 44) << "a refused change leaves the table";
  EXPECT_STREQ(zi_player_label(r_, 0), "Keyboard");
  EXPECT_EQ(zi_connected(r_, 0), 1);

  // A restore has to cover the whole table: one record for two players is refused. The callback is
  // still set to refuse, so the full restore can succeed only without asking it.
  ZiPlayer table[2] = {player(0), player(1)};
  table[1].sources = 2;
  EXPECT_EQ(zi_restore(r_, table, 1), 0);
  const int asked = changes_.asked;
  EXPECT_EQ(zi_restore(r_, table, 2), 1) << "restoring asks no one";
  EXPECT_EQ(changes_.asked, asked);
  // The record uses a gamepad but no device matches it, which gives a different label from a
  // player without sources.
  EXPECT_STREQ(zi_player_label(r_, 1), "Disconnected gamepad");
}

TEST_F(Router, KeysAndAxesAgainstTheDeadZone) {
  uint8_t keys[600] = {};
  keys[44] = 1;
  keys[520] = 1;  // past what the router keeps
  ZiDevice d = pad(3, "g1", "Pad");
  d.axes[0] = 8192;
  update({d}, keys, sizeof(keys));
  // Source bit 1 is the keyboard and bit 2 the gamepad, so 3 combines them on device 3.
  ASSERT_EQ(zi_assign(r_, 0, 3, 3), 1);
  ZiPlayer p = player(0);
  p.keys[0] = 44;
  p.pad[1] = 101;  // axis 0 positive
  p.pad[2] = 100;  // axis 0 negative
  p.keys[3] = 511;
  ASSERT_EQ(zi_configure(r_, 0, &p), 1);
  // One bit per action: key 44 sets bit 0 and the positive axis bit 1. The negative axis and key
  // 511 are not active.
  EXPECT_EQ(zi_sample(r_, 0), 0x3u);
  // 25 percent of 32767 is 8191 after rounding down, and the axis must exceed that, so 8192
  // counted and 8191 does not.
  devices_[0].axes[0] = 8191;
  update(devices_, keys, sizeof(keys));
  EXPECT_EQ(zi_sample(r_, 0), 0x1u) << "dead zone 25 holds above 8,191";
  zi_gameplay_blocked(r_, 1);
  EXPECT_EQ(zi_sample(r_, 0), 0u);
  zi_gameplay_blocked(r_, 0);
  update(devices_);
  EXPECT_EQ(zi_sample(r_, 0), 0u) << "no keyboard state: nothing down";
}

TEST_F(Router, AssigningAndFindingPadsAgain) {
  update({pad(10, "aaaa", "Pad"), pad(11, "bbbb", "Pad"), pad(12, "cccc")});
  char label[64];
  ASSERT_EQ(zi_device_label(r_, 11, label, sizeof(label)), 1);
  // Pads of the same name are numbered from the second on, and a nameless pad gets a general
  // label.
  EXPECT_STREQ(label, "Pad (2)");
  ASSERT_EQ(zi_device_label(r_, 12, label, sizeof(label)), 1);
  EXPECT_STREQ(label, "Gamepad");
  EXPECT_EQ(zi_device_label(r_, 99, label, sizeof(label)), 0);
  EXPECT_STREQ(label, "");

  EXPECT_EQ(zi_assign(r_, 0, 2, 99), 0) << "the device must be present";
  ASSERT_EQ(zi_assign(r_, 0, 2, 10), 1);
  EXPECT_STREQ(zi_player_label(r_, 0), "Pad");
  // Player 2 takes player 1's pad: player 1 loses the gamepad and its identity.
  ASSERT_EQ(zi_assign(r_, 1, 2, 10), 1);
  ZiPlayer first = player(0);
  EXPECT_EQ(first.sources, 0u);
  EXPECT_STREQ(first.guid, "");
  EXPECT_STREQ(first.label, "");
  EXPECT_EQ(zi_connected(r_, 0), 0);
  EXPECT_STREQ(player(1).guid, "aaaa");
  EXPECT_EQ(zi_connected(r_, 1), 1);

  // Pulled and plugged in again under another id: found by its GUID.
  update({pad(11, "bbbb", "Pad")});
  EXPECT_STREQ(zi_player_label(r_, 1), "Disconnected gamepad");
  update({pad(11, "bbbb", "Pad"), pad(20, "aaaa", "Renamed")});
  EXPECT_EQ(zi_connected(r_, 1), 1);
  EXPECT_STREQ(zi_player_label(r_, 1), "Renamed");
  // Two pads of that GUID and no path: neither is taken.
  update({pad(21, "aaaa"), pad(22, "aaaa")});
  EXPECT_EQ(zi_connected(r_, 1), 0);
  // A path, when set, names the pad instead of the GUID.
  ZiPlayer p = player(1);
  snprintf(p.path, sizeof(p.path), "/dev/input/js1");
  p.label_pinned = 1;
  snprintf(p.label, sizeof(p.label), "Mine");
  ASSERT_EQ(zi_configure(r_, 1, &p), 1);
  update({pad(21, "aaaa", "", "/dev/input/js0"), pad(22, "aaaa", "", "/dev/input/js1")});
  EXPECT_EQ(zi_connected(r_, 1), 1);
  EXPECT_STREQ(zi_player_label(r_, 1), "Mine") << "a pinned label stays";
  ZiDevice out[8];
  EXPECT_EQ(zi_devices(r_, out, 8), 2);
  // The result is limited by the room the caller offers, here one of the two devices.
  EXPECT_EQ(zi_devices(r_, out, 1), 1);
}

// The name without a terminator drops the first record, and the second pad with id 2 is dropped as
// a repeat. That leaves ids 2 to 11, ten pads, of which the first eight are kept, so the last is
// 9.
TEST_F(Router, SnapshotsSkipBrokenAndRepeatedRecords) {
  ZiDevice broken = pad(1, "g");
  memset(broken.name, 'x', sizeof(broken.name));
  std::vector<ZiDevice> devices = {broken, pad(2, "g"), pad(2, "h")};
  for (int i = 3; i < 12; ++i) devices.push_back(pad(i, "g"));
  update(devices);
  ZiDevice out[12];
  ASSERT_EQ(zi_devices(r_, out, 12), 8);
  EXPECT_EQ(out[0].id, 2);
  EXPECT_STREQ(out[0].guid, "g");
  EXPECT_EQ(out[7].id, 9);
}

TEST_F(Router, CaptureWaitsForRestThenTakesTheNextInput) {
  ZiDevice d = pad(5, "g");
  d.buttons = 1u << 3;
  update({d});
  ASSERT_EQ(zi_assign(r_, 0, 2, 5), 1);
  ASSERT_EQ(zi_capture_begin(r_, 0), 1);
  EXPECT_EQ(zi_capture_poll(r_, 0), 0);
  EXPECT_EQ(zi_capture_poll(r_, 0), 0) << "the held button is not taken";
  EXPECT_EQ(zi_at_rest(r_, 0), 0);
  devices_[0].buttons = 0;
  // An axis need not be at zero to count as released, as small drift would otherwise block the
  // capture for good.
  devices_[0].axes[3] = 7999;
  update(devices_);
  EXPECT_EQ(zi_at_rest(r_, 0), 1);
  // This poll sees the pad at rest and arms the capture. Without it, the push that follows would
  // still count as input held from before.
  EXPECT_EQ(zi_capture_poll(r_, 0), 0);
  devices_[0].axes[3] = -20001;
  update(devices_);
  EXPECT_EQ(zi_capture_poll(r_, 0), 106) << "axis 3 negative";
  EXPECT_EQ(zi_capture_poll(r_, 0), 0) << "the capture ended";

  zi_capture_begin(r_, 0);
  devices_[0].axes[3] = 0;
  update(devices_);
  zi_capture_poll(r_, 0);
  devices_[0].axes[0] = 20000;
  update(devices_);
  EXPECT_EQ(zi_capture_poll(r_, 0), 0) << "20,000 is not beyond";
  // The axis still stands at 20000 and is ignored. Of buttons 6 and 9 the lower one wins, returned
  // as code 7 because button codes start at 1.
  devices_[0].buttons = 1u << 6 | 1u << 9;
  update(devices_);
  EXPECT_EQ(zi_capture_poll(r_, 0), 7) << "the lowest button";
}

}  // namespace
