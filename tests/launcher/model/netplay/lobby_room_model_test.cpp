// The lobby room's rules without drawing: the delay and prediction maths, the
// seat snapshot over bad member records, the host's start and every member's
// take of the launch block.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "launcher/model/game_image.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/lobby_snapshot.h"
#include "launcher/model/netplay/lobby_start.h"
#include "launcher/model/netplay/room_engine_script.h"
#include "mods/mod_provider.h"
#include "support/launcher_fixture.h"

namespace {

using room_test::member;

// Checks the netplay lobby's rules against a scripted engine. The Room tests fill engine_ with
// members, sizes and a launch block, then call the snapshot, start or take function and read the
// result from the model, the snapshot and what the engine recorded. room() has to run once in a
// test before m() is used, since it builds the model; engine_ may be changed before or after that.
// The delay and prediction functions need no model and are tested with plain numbers.
TEST(LobbyDelay, FitsTheSlowestRoundTrip) {
  const struct {
    int64_t rtt;
    bool rollback;
    // The pairs 49/50, 79/80 and 199/200 sit on both sides of a step: 4 to 5, 5 to 7 and 9 to 10.
    // Rollback stops at 10 and delay-sync at 20 however long the round trip is, and a negative one
    // gets the smallest delay, 4.
    int32_t delay;
  } cases[] = {
      {0, true, 4},     {49, true, 4},    {50, true, 5},    {79, true, 5},      {80, true, 7},
      {120, true, 8},   {160, true, 9},   {199, true, 9},   {200, true, 10},    {INT_MAX, true, 10},
      {0, false, 4},    {1, false, 4},    {100, false, 9},  {300, false, 20},   {100000, false, 20},
      {INT_MAX, false, 20}, {-1, false, 4}, {-1, true, 4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(np_auto_input_delay(c.rtt, c.rollback), c.delay) << c.rtt << (c.rollback ? " rollback" : " delay-sync");
  // The results fit delay + 4 within limits: 4 gives 8 and 10 gives 14, but 20 gives 16 instead of
  // 24.
  EXPECT_EQ(np_auto_prediction(4), 8);
  EXPECT_EQ(np_auto_prediction(10), 14);
  EXPECT_EQ(np_auto_prediction(2), 6);
  EXPECT_EQ(np_auto_prediction(0), 6) << "a delay below 2 counts as 2";
  EXPECT_EQ(np_auto_prediction(20), 16);
}

class Room : public launcher_test::ModelFixture {
 protected:
  LauncherModel& room(bool verified = true) {
    net_ = room_test::table(&engine_);
    // The callback table is filled and offered before init, which builds the model from the host.
    host_.netplay_offered = 1;
    host_.netplay = &net_;
    LauncherModel& model = init();
    // Without this step the model has no adopted game, the state that makes taking a launch fail
    // with kNpLaunchNoRom.
    if (verified) {
      image_ = write("game.sfc", launcher_test::pattern_bytes(4096));
      lm_adopt_rom(&model, image_.c_str());
    }
    return model;
  }
  room_test::Engine engine_;
  OstrelLauncherCNetplayCallbacks net_{};
  std::string image_;
};

TEST_F(Room, SnapshotDropsRecordsOutsideTheRoom) {
  engine_.room_size = 4;
  engine_.spectator_table = 1;
  engine_.spectator_capacity = 9;  // taken up to 4
  engine_.first_spectator_seat = 8;
  // With a room of 4 the valid seats are 0 to 3, so seats 9 and -1 are dropped and Host, Guest and
  // the oddly named player make up the three seated.
  engine_.members = {member(0, "Host", -1, true, true), member(1, "Guest", 40), member(9, "Nine"),
                     member(-1, "Minus"),  member(3, "%n##x\x01")};
  auto spectator = [](int32_t seat, const char* name) {
    OstrelLauncherCNetplayMember r = member(seat, name);
    r.spectator = 1;
    return r;
  };
  engine_.members.push_back(spectator(7, "BelowFirst"));
  engine_.members.push_back(spectator(9, "Watcher"));
  // Fifty more records, seats 20 to 69, are far more than the snapshot has places for; none may be
  // stored or counted.
  for (int i = 0; i < 50; ++i) engine_.members.push_back(member(20 + i, "Far"));
  LobbySnapshot s;
  np_lobby_snapshot(&room(), &s);
  EXPECT_EQ(s.seat_count, 4);
  EXPECT_EQ(s.spectator_places, 4);
  EXPECT_EQ(s.seated, 3);
  EXPECT_STREQ(s.seats[3].name, "%n##x\x01") << "names are kept as given; drawing shows them as text";
  // Spectator places count from the first spectator seat: seat 9 minus 8 is place 1.
  EXPECT_TRUE(s.spectator_occupied[1]);
  EXPECT_STREQ(s.spectators[1].name, "Watcher");
  EXPECT_FALSE(s.spectator_occupied[0]) << "a spectator below the first spectator seat is dropped";
  // Looks through all eight entries, beyond the four seats in use, so a stray write for seat 9
  // would show there too.
  for (int i = 0; i < 8; ++i) EXPECT_STRNE(s.seats[i].name, "Nine");
  EXPECT_EQ(s.not_ready, 0);
  EXPECT_EQ(np_lobby_max_peer_rtt_ms(&m()), 40);
  // A null blocker means that nothing stands in the way of the start.
  EXPECT_EQ(np_lobby_play_blocker(s), nullptr);
}

TEST_F(Room, SnapshotSizesAndSpectatorTable) {
  room();
  const struct {
    int32_t engine_size;
    int32_t seats;
  } sizes[] = {{1, 2}, {2, 2}, {12, 8}};
  for (const auto& c : sizes) {
    engine_.room_size = c.engine_size;
    // Set again in every round, so no case starts from the size an earlier one left in the model.
    m().np_room_size = 2;
    LobbySnapshot s;
    np_lobby_snapshot(&m(), &s);
    EXPECT_EQ(s.seat_count, c.seats) << c.engine_size;
  }
  engine_.spectator_table = 1;
  engine_.spectator_capacity = 4;
  engine_.first_spectator_seat = 0;
  LobbySnapshot s;
  np_lobby_snapshot(&m(), &s);
  EXPECT_EQ(s.spectator_places, 0) << "a first spectator seat of 0 hides the table";
}

TEST_F(Room, NotReadyAndNeedsFilesBlockPlay) {
  engine_.members = {member(0, "Host", 0, true, true), member(1, "Late"), member(2, "Files")};
  engine_.members[1].ready = 0;
  // A member who reports missing files is counted under needs_files and not under not_ready, so
  // not_ready stays at 1 for Late alone.
  engine_.members[2].readiness_reported = 1;
  engine_.members[2].missing_files = 1;
  engine_.room_size = 3;
  LobbySnapshot s;
  np_lobby_snapshot(&room(), &s);
  EXPECT_EQ(s.not_ready, 1);
  EXPECT_STREQ(s.not_ready_names, "Late");
  EXPECT_EQ(s.needs_files, 1);
  EXPECT_STREQ(s.needs_files_text, "Files ()");
  EXPECT_STREQ(np_lobby_play_blocker(s),
               "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");

  LobbySnapshot alone;
  // Only the host is left, and the blocker changes from readiness to the lack of a second player.
  engine_.members.resize(1);
  np_lobby_snapshot(&m(), &alone);
  EXPECT_STREQ(np_lobby_play_blocker(alone), "Waiting for another player to join");
}

TEST_F(Room, StartFitsDelayAndPredictionUnlessSetByHand) {
  // The host's 500 ms would give a delay of 10. The guest's 49 ms gives 4, and from that a
  // prediction of 8.
  engine_.members = {member(0, "Host", 500, true, true), member(1, "Guest", 49)};
  room().np_rollback = 1;
  EXPECT_EQ(np_lobby_begin_match(&m()), kNpStartStarted);
  EXPECT_EQ(engine_.delay, 4) << "the local player's own round trip does not count";
  EXPECT_EQ(engine_.prediction, 8);
  EXPECT_STREQ(m().np_status, "Starting match…");
  EXPECT_EQ(engine_.calls.back(), "ready 1");

  engine_.members[1].rtt_ms = 200;
  np_lobby_begin_match(&m());
  EXPECT_EQ(engine_.delay, 10);
  EXPECT_EQ(engine_.prediction, 14);

  m().np_manual_delay = 1;
  // The prediction still follows the manual delay: 2 gives 6, while the engine keeps the 10 it was
  // sent before.
  m().np_input_delay = 2;
  np_lobby_begin_match(&m());
  EXPECT_EQ(engine_.delay, 10) << "a manual delay is not sent again";
  EXPECT_EQ(engine_.prediction, 6);

  m().np_manual_delay = 0;
  m().np_rollback = 0;
  engine_.members[1].rtt_ms = 100;
  // -1 is a marker: it survives only if the start sends no prediction at all.
  engine_.prediction = -1;
  np_lobby_begin_match(&m());
  EXPECT_EQ(m().np_rollback, 0);
  EXPECT_EQ(engine_.rollback, 0);
  EXPECT_EQ(engine_.delay, 9);
  EXPECT_EQ(engine_.prediction, -1) << "no prediction without rollback";

  // A nonzero start result is a refusal, and the last call to the engine is then "ready 0", which
  // takes back the ready state.
  engine_.start_result = 3;
  engine_.missing_mods = 2;
  EXPECT_EQ(np_lobby_begin_match(&m()), kNpStartRefused);
  EXPECT_EQ(engine_.calls.back(), "ready 0");
  EXPECT_STREQ(m().np_status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST_F(Room, LaunchCopiesTheBlockOnlyWithAVerifiedCopy) {
  engine_.launch.valid = 1;
  engine_.launch.local_slot = 1;
  engine_.launch.input_delay = 4;
  // A nonzero byte deep inside the block lets the comparison of 248 bytes below notice a copy that
  // stops early.
  engine_.launch.engine1[99] = 0xAB;
  room(false);
  testing::internal::CaptureStderr();
  OstrelLauncherCNetplayLaunch block{};
  EXPECT_EQ(np_lobby_take_launch(&m(), &block), kNpLaunchNoRom);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified ROM selected\n");
  EXPECT_STREQ(m().np_status, "Cannot start: select your ROM first.");
  // The block counts as consumed although it was refused for want of a ROM. The scripted engine
  // keeps valid at 1, so the same block can be offered again below.
  EXPECT_EQ(engine_.consumed, 1);
  EXPECT_EQ(m().launch_announced, 0);

  image_ = write("game.sfc", launcher_test::pattern_bytes(4096));
  lm_adopt_rom(&m(), image_.c_str());
  ASSERT_EQ(np_lobby_take_launch(&m(), &block), kNpLaunchTaken);
  EXPECT_EQ(memcmp(m().settings.netplay_launch, &engine_.launch, 248), 0);
  EXPECT_EQ(engine_.consumed, 2);
  EXPECT_TRUE(launcher_model_launch_announced(&m()));

  engine_.launch.valid = 0;
  EXPECT_EQ(np_lobby_take_launch(&m(), &block), kNpLaunchNone);
  EXPECT_EQ(engine_.consumed, 2);
}

TEST_F(Room, LaunchRefusedByTheModCommitIsNotAcknowledged) {
  // Static, because host_ keeps its address and the fixture is torn down only after the test body
  // has returned.
  static OstrelLauncherCModProvider provider{};
  provider.commit_netplay = [](void*, const char*) { return 0; };
  provider.last_error = [](void*) { return "plan mismatch"; };
  host_.mod_provider = &provider;
  engine_.launch.valid = 1;
  // The game is adopted here, so the refusal can only come from the mod commit and not from a
  // missing ROM.
  room();
  EXPECT_EQ(np_lobby_take_launch(&m(), nullptr), kNpLaunchModsRefused);
  EXPECT_STREQ(m().np_mod_message, "plan mismatch");
  EXPECT_STREQ(m().np_status, "Cannot start: plan mismatch");
  // Unlike the refusal without a ROM, this one leaves the block unconsumed.
  EXPECT_EQ(engine_.consumed, 0);
  EXPECT_FALSE(launcher_model_launch_announced(&m()));
}

}  // namespace
