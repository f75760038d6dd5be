// The script driver's "netplay:" commands against the fake engine: hosting
// and joining on this machine, the waits, chat, leave and play, and the
// commands refused (which end a script with a close).
#include <SDL.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "launcher/model/game_image.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/util/udp_ports.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/shell/test_driver.h"
#include "support/launcher_fixture.h"
#include "support/netplay_engine_fake.h"

namespace {

using netplay_fake::state;

// The engine is a fake whose state sits outside the fixture and is reached through state(). A test
// sets that state, sends one command at a time with run() and reads back the answer, the printed
// line and what the engine was told.
class NetplayCommands : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    netplay_fake::reset();
    // host_ keeps a pointer to table_, so the table is a member of the fixture and not a local of
    // SetUp.
    table_ = netplay_fake::table();
    host_.netplay_offered = 1;
    host_.netplay = &table_;
    host_.player_count_override = 2;
  }
  void TearDown() override {
    // The script and the handler outlive a fixture; left in place, they would reach into the next
    // test.
    launcher_debug_init_script(nullptr);
    launcher_debug_set_netplay_handler(nullptr);
    ModelFixture::TearDown();
  }
  // The answer to one command; what it printed into `err`.
  int run(const std::string& command, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    // The answers are 1 for done, 0 for not yet and -1 for refused. Stderr is captured afresh for
    // each command, so `err` holds the lines of this command alone.
    const int answer = np_debug_lan_command(&m(), command.c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    if (err) *err = printed;
    return answer;
  }
  static std::string free_address() {
    // The process id moves the start of the search within 20000 to 39999, so test processes
    // running side by side rarely begin at the same port.
    const int port = launcher_udp_find_free_port(20000 + getpid() % 20000, 64);
    return "127.0.0.1:" + std::to_string(port);
  }
  OstrelLauncherCNetplayCallbacks table_{};
};

TEST_F(NetplayCommands, WithoutNetplayEveryCommandIsRefused) {
  // The callback table stays set, so the refusals come from the flag alone. Even wait-start is
  // refused here, where in a lobby it would answer 0.
  host_.netplay_offered = 0;
  init();
  for (const char* c : {"host=127.0.0.1:7777", "join=127.0.0.1:7777,", "leave", "play", "wait-start"})
    EXPECT_EQ(run(c), -1) << c;
  EXPECT_EQ(state().pumps, 0);
}

TEST_F(NetplayCommands, BadArgumentsAreRefused) {
  init();
  // Outside a lobby chat is refused whatever its text, so the lobby is faked to make the overlong
  // chat fail on its length.
  state().in_lobby = true;
  // Several cases sit just outside a limit: 1 and 5 players, 0 and 65 chat lines, and a round trip
  // of -1 or 60001. Port 99999 is above the 65535 a port can hold.
  const std::string cases[] = {
      "host=" + std::string(200, '1'), "host=127.0.0.1:0", "host=127.0.0.1:99999", "host=127.0.0.1:77a",
      "host=127.0.0.1", "join=x," + std::string(64, 'p'), "join=," , "wait-players=1", "wait-players=5",
      "wait-rtt=60001", "wait-rtt=-1", "wait-chat=0", "wait-chat=65", "chat=" + std::string(300, 'c'),
      "panel=chat", "dance",
  };
  for (const std::string& c : cases) EXPECT_EQ(run(c), -1) << c;
  EXPECT_FALSE(netplay_fake::called("host_lobby"));
  EXPECT_FALSE(netplay_fake::called("join_lobby"));
  EXPECT_FALSE(netplay_fake::called("chat_send"));
}

TEST_F(NetplayCommands, HostSeatsThePlayerAndTheWaitsFollowTheRoom) {
  state().default_room_size = 4;  // the room's most, above the chosen 3
  LauncherModel& model = init();
  model.np_host_room_size = 3;
  // The guest's 45 is the round trip that the waits and the printed lines report. Guest and host
  // together make the two peers.
  state().guests = {netplay_fake::member(1, "Guest", 45)};
  const std::string address = free_address();
  std::string err;
  ASSERT_EQ(run("host=" + address, &err), 1);
  EXPECT_EQ(err, "[dbg] netplay-host seated=1 auto=1\n");
  EXPECT_EQ(state().hosted_name, "Native LAN check");
  EXPECT_EQ(state().hosted_endpoint, address);
  EXPECT_EQ(state().hosted_lan, 1);
  EXPECT_EQ(state().hosted_room_size, 3);
  EXPECT_TRUE(netplay_fake::called("set_input_delay") && netplay_fake::called("set_rollback_enabled"));
  EXPECT_TRUE(model.np_lan_lobby && model.np_hosting_lan);
  EXPECT_STREQ(model.np_lobby_endpoint, address.c_str());
  EXPECT_EQ(model.view, kLauncherViewNetplay);

  // Two are seated, so waiting for three answers 0, which means not yet and is no refusal.
  EXPECT_EQ(run("wait-players=3"), 0);
  EXPECT_EQ(run("wait-players=2"), 1);
  // The measured round trip must reach the number asked for: 45 falls short of 46 and satisfies
  // 45.
  EXPECT_EQ(run("wait-rtt=46"), 0);
  ASSERT_EQ(run("wait-rtt=45", &err), 1);
  EXPECT_EQ(err, "[dbg] netplay-room peers=2 rtt_ms=45 auto=1 delay=" + std::to_string(model.np_input_delay) +
                     " backend_delay=" + std::to_string(model.np_input_delay) + "\n");
  // The room has no chat yet. The host's own message then counts as the one line waited for.
  EXPECT_EQ(run("wait-chat=1"), 0);
  EXPECT_EQ(run("chat=hello there"), 1);
  EXPECT_EQ(run("wait-chat=1"), 1);
  EXPECT_EQ(run("wait-start"), 0);
  EXPECT_EQ(run("play"), 0) << "not yet: the host has no verified copy of the game";
  const std::string image = write("game.sfc", launcher_test::pattern_bytes(4096));
  lm_adopt_rom(&model, image.c_str());
  ASSERT_EQ(run("play", &err), 1);
  EXPECT_EQ(err.rfind("[dbg] netplay-start rtt_ms=45 auto=1 ", 0), 0u) << err;
  EXPECT_TRUE(netplay_fake::called("start_match"));
  // A result other than the fake's default turns the same play command, accepted a moment ago,
  // into -1.
  state().start_result = 5;
  EXPECT_EQ(run("play"), -1) << "a refused start";

  EXPECT_EQ(run("leave"), 1);
  EXPECT_FALSE(state().in_lobby);
  EXPECT_FALSE(model.np_lan_lobby);
  EXPECT_EQ(run("leave"), -1) << "not in a lobby";
  EXPECT_EQ(run("chat=hi"), -1);
}

TEST_F(NetplayCommands, HostNeedsAFreePort) {
  init();
  // The port is left at zero, so the system picks a free one and getsockname tells which. The
  // socket stays open during the command to keep that port taken.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  socklen_t size = sizeof(at);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
  EXPECT_EQ(run("host=127.0.0.1:" + std::to_string(ntohs(at.sin_port))), -1);
  close(fd);
  EXPECT_FALSE(netplay_fake::called("host_lobby"));
  // The port is free this time, so the -1 comes from the engine's own result. The check that
  // host_lobby was not called has to come before this.
  state().host_result = -4;
  EXPECT_EQ(run("host=" + free_address()), -1) << "the engine's refusal";
}

TEST_F(NetplayCommands, JoinTakesTheAddressAndPassword) {
  LauncherModel& model = init();
  state().any_lan_address = true;
  state().lobby_password = "pw";
  // The text before the comma is the address, the text after it the password.
  ASSERT_EQ(run("join=127.0.0.1:7777,pw"), 1);
  EXPECT_EQ(state().joined_id, "lan:127.0.0.1:7777");
  EXPECT_EQ(state().joined_password, "pw");
  EXPECT_EQ(state().joined_bind.rfind("0.0.0.0:", 0), 0u);
  EXPECT_TRUE(model.np_lan_lobby);
  EXPECT_EQ(model.np_room_size, launcher_model_netplay_room_max_players(&model, 1));
  EXPECT_EQ(run("play"), -1) << "a guest does not start the match";
  // The lobby is left by hand, so that the next join is decided by join_result. Its trailing comma
  // gives an empty password.
  state().in_lobby = false;
  state().join_result = -3;
  EXPECT_EQ(run("join=10.0.0.9:7777,"), -1);
}

TEST_F(NetplayCommands, ARefusedCommandEndsTheScriptWithAClose) {
  LauncherModel& model = init();
  launcher_debug_set_netplay_handler(np_debug_lan_command);
  // The second command would change the view if the script went on; one step must end it with quit
  // instead.
  launcher_debug_init_script("netplay:wait-players=5;view:settings");
  LauncherPlatform platform{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_debug_step(&platform, &model), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] netplay command refused: wait-players=5\n");
  EXPECT_EQ(model.exit_action, kLauncherExitQuit);
}

}  // namespace
