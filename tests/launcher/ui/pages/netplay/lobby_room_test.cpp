// The lobby room drawn in the main frame over a scripted engine: the seat
// tables, the footer's PLAY with the delay fitted to the guest, the launch,
// the drag rules, seat-swap requests and the spectator table.
#include "launcher/ui/pages/netplay/lobby_room.h"

#include <gtest/gtest.h>

#include <cstring>

#include "launcher/model/game_image.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/lobby_snapshot.h"
#include "launcher/model/netplay/match_settings.h"
#include "launcher/model/netplay/room_engine_script.h"
#include "launcher/ui/pages/netplay/lobby_settings.h"
#include "launcher/ui/frame/frame_fixture.h"

namespace {

using room_test::member;

// Runs the lobby page against a scripted engine reached through a callback table. A test fills
// engine_, calls room() to build the model and put it on the lobby view, then draws frames and
// checks the text, the engine's recorded calls and the status line. The table holds a pointer to
// engine_, so fields changed after room() take effect at the next frame. The page keeps state
// outside the fixture, so SetUp resets it before each test.
class LobbyRoom : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    lobby_room_reset();
    lobby_settings_reset();
    np_lobby_settings_forget();
  }
  void TearDown() override {
    lobby_room_reset();
    Frame::TearDown();
  }
  LauncherModel& room() {
    net_ = room_test::table(&engine_);
    host_.netplay_offered = 1;
    host_.netplay = &net_;
    LauncherModel& model = init();
    // Adopting a real file gives the player a game; without one, the "Game ROM needed" dialog
    // would open over the room.
    image_ = write("game.sfc", launcher_test::pattern_bytes(4096));
    lm_adopt_rom(&model, image_.c_str());
    model.view = kLauncherViewLobby;
    model.np_rollback = 1;
    return model;
  }
  void two_of_us() {
    engine_.members = {member(0, "Host", -1, true, true), member(1, "Guest", 49)};
  }
  room_test::Engine engine_;
  OstrelLauncherCNetplayCallbacks net_{};
  std::string image_;
};

TEST_F(LobbyRoom, RoomOfTwoStartsWithTheDelayFittedToTheGuest) {
  two_of_us();
  room();
  // The first frame lets new windows lay themselves out; the text is read from the second.
  frame();
  const std::string text = frame();
  for (const char* part : {"PLAYERS", "2 / 2 seated", "P1", "Host", "P2", "Connected", "49 ms", "Leave Lobby",
                           "Settings", "PLAY", "CHAT"})
    EXPECT_TRUE(has(text, part)) << part;
  EXPECT_FALSE(has(text, "Room Info"));

  // One click both fits the delay and asks for the start: a guest at 49 ms gives delay 4 and
  // prediction 8.
  click(play_centre());
  EXPECT_EQ(engine_.delay, 4);
  EXPECT_EQ(engine_.prediction, 8);
  EXPECT_STREQ(m().np_status, "Starting match…");

  // The click alone hands nothing over. The engine's answer is scripted here, and the next frame
  // must take it once and copy the launch block byte for byte into the settings.
  engine_.launch.valid = 1;
  engine_.launch.input_delay = 4;
  engine_.match_starting = 1;
  frame();
  EXPECT_EQ(engine_.consumed, 1);
  EXPECT_EQ(std::memcmp(m().settings.netplay_launch, &engine_.launch, sizeof(engine_.launch)), 0);
  EXPECT_TRUE(launcher_model_launch_announced(&m()));
}

TEST_F(LobbyRoom, PlayStaysDarkUntilEveryoneIsReady) {
  engine_.members = {member(0, "Host", -1, true, true), member(1, "Late", 20)};
  // member() makes players ready, so this one has to be cleared by hand.
  engine_.members[1].ready = 0;
  room();
  frames(2);
  click(play_centre());
  EXPECT_EQ(engine_.delay, -1) << "nothing was started";
  EXPECT_TRUE(has(frame(), "Not ready"));
}

TEST_F(LobbyRoom, GuestSeesWaitingAndRoomInfo) {
  two_of_us();
  // Who is local is told twice, by the members' flags and by is_host, and the two must agree.
  engine_.members[0].local = 0;
  engine_.members[1].local = 1;
  engine_.is_host = 0;
  room();
  frame();
  const std::string text = frame();
  EXPECT_TRUE(has(text, "Room Info"));
  EXPECT_TRUE(has(text, "Waiting for the host to start"));
}

// Seats 0 to 2 are players, shown as P1 to P3, and 8 is the first spectator seat. A host's drop
// becomes "move from to"; a guest's becomes "swap" for a taken seat or "seat" for a free one.
TEST_F(LobbyRoom, DropRules) {
  struct Case {
    const char* what;
    bool host;
    int32_t may_spectate;
    int32_t move_result;
    int32_t from, to;
    const char* call;    // the engine call, "" none
    const char* status;  // the status line after it
  } cases[] = {
      {"host into spectators, room cannot", true, 0, 0, 0, 8, "",
       "This room cannot run the match with the host in the spectator table."},
      {"host into spectators, room can", true, 1, 0, 0, 8, "move 0 8", ""},
      {"host moves a guest", true, 0, 0, 1, 2, "move 1 2", ""},
      {"host's move refused", true, 0, 5, 1, 2, "move 1 2", "Could not move Guest to P3."},
      {"guest asks a taken seat", false, 0, 0, 1, 0, "swap 0", ""},
      {"guest asks a free seat", false, 0, 0, 1, 2, "seat 2", ""},
      {"guest drags someone else", false, 0, 0, 0, 2, "", ""},
      {"guest from spectators onto the host", false, 0, 0, 8, 0, "",
       "This room cannot run the match with the host in the spectator table."},
  };
  for (const Case& c : cases) {
    // Assigned in place, so the recorded calls start empty.
    engine_ = room_test::Engine{};
    engine_.room_size = 3;
    engine_.spectator_table = 1;
    engine_.spectator_capacity = 2;
    engine_.first_spectator_seat = 8;
    engine_.is_host = c.host;
    engine_.host_may_spectate = c.may_spectate;
    engine_.move_result = c.move_result;
    engine_.members = {member(0, "Host", -1, c.host, true), member(1, "Guest", 30, !c.host, false)};
    // This case is picked by its label, so the text here and in the table must change together.
    if (std::string(c.what) == "guest from spectators onto the host") {
      engine_.members[1].seat = 8;
      engine_.members[1].spectator = 1;
    }
    LauncherModel& model = room();
    LobbySnapshot s;
    np_lobby_snapshot(&model, &s);
    lobby_seat_drop(&model, s, c.from, c.to);
    EXPECT_EQ(engine_.calls.empty() ? std::string() : engine_.calls.back(), c.call) << c.what;
    EXPECT_STREQ(model.np_status, c.status) << c.what;
  }
}

TEST_F(LobbyRoom, IncomingSwapAsksAndKeepMySeatDeclinesFor30Seconds) {
  two_of_us();
  engine_.swap_pending = 1;
  engine_.swap_name = "Guest";
  engine_.swap_seat = 1;
  room();
  frame();
  const std::string text = frame();
  EXPECT_NE(window("Swap seats?"), nullptr);
  EXPECT_TRUE(has(text, "Guest wants to swap seats with you."));
  EXPECT_TRUE(has(text, "They are in P2; you would move there."));

  lobby_swap_keep_seat(&m());
  EXPECT_EQ(engine_.calls.back(), "answer 0");
  EXPECT_GT(lobby_decline_seconds_left(), 29.0);
  // Cleared so that the front call below can only be the answer to the second request, given
  // without the player being asked.
  engine_.calls.clear();
  engine_.swap_pending = 1;
  const std::string later = frame();
  EXPECT_TRUE(has(later, "Declining seat requests for another 3")) << later;  // 30 or 31 s: whole seconds + 1
  ASSERT_FALSE(engine_.calls.empty());
  EXPECT_EQ(engine_.calls.front(), "answer 0") << "declined at once while the deadline runs";
}

TEST_F(LobbyRoom, SeatTablesFollowTheRoomSizeAndSpectatorPlaces) {
  two_of_us();
  room();
  // Size 1 is shown as 2 seats and 12 as 8, while 4 stays. Spectators need places and a first seat
  // other than 0.
  const struct {
    int32_t size, places, first;
    const char* seated;
    bool spectators;
  } cases[] = {{1, 0, 0, "2 / 2 seated", false},
               {12, 0, 0, "2 / 8 seated", false},
               {4, 2, 8, "2 / 4 seated", true},
               {4, 2, 0, "2 / 4 seated", false}};
  for (const auto& c : cases) {
    engine_.room_size = c.size;
    engine_.spectator_table = c.places > 0;
    engine_.spectator_capacity = c.places;
    engine_.first_spectator_seat = c.first;
    // The model's own size is put back to 2, so the rows expecting 8 and 4 pass only if the
    // engine's size is used.
    m().np_room_size = 2;
    frame();
    const std::string text = frame();
    EXPECT_TRUE(has(text, c.seated)) << c.size;
    // Two player seats are empty in both rows of size 4, yet the last expects no "Open seat": the
    // words belong to the spectator table.
    EXPECT_EQ(has(text, "Open seat"), c.spectators) << c.size << "/" << c.first;
  }
}

}  // namespace
