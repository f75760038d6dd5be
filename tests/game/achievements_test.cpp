/*
 * Drives the achievements client from both sides: tests call its functions as a game would, and
 * use the far end of a socket as its peer would. A connect hook gives the client one end of a
 * fresh socketpair, a fake clock decides when it may reconnect, and a byte array serves as guest
 * memory. These fakes are shared statics, so the fixtures reset them around the tests. The client
 * reads incoming lines when a frame runs, so a test writes, runs a frame and then collects the
 * answers. The last group has no socket and checks the text written to standard error and a log.
 */
#include "game/achievements.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/local_socket.h"
#include "support/config_files.h"

namespace {

// Nothing is opened at this path; the connect hook only records it.
constexpr char kSession[] = "/run/gorvash-test/ach.sock";

// Guest memory as the game's reader offers it: whole ranges of the 128 KiB
// work RAM or nothing.
uint8_t s_mem[0x20000];
int s_reads = 0;
uint32_t read_mem(uint32_t address, uint8_t* buffer, uint32_t count, void*) {
  ++s_reads;
  // The address is checked first so that the subtraction cannot wrap, and comparing count with
  // what remains avoids overflow in address + count. At 131071 one byte remains, so a count of 2
  // gives 0.
  if (address > 0x1FFFF || count > 0x20000 - address) return 0;
  memcpy(buffer, s_mem + address, count);
  return count;
}

// Milliseconds, moved only by the tests, so the reconnect delay passes without waiting.
uint64_t s_now = 0;
uint64_t fake_clock() { return s_now; }

// The peer: each connection is a fresh socketpair whose far end the test
// holds; a refusing peer is absent.
int s_peer = -1;
int s_connects = 0;
bool s_absent = false;
std::string s_connect_path;
int connect_pair(const char* path) {
  ++s_connects;
  s_connect_path = path;
  // Fails the way a connect to a path that does not exist would.
  if (s_absent) {
    errno = ENOENT;
    return -1;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
  // A new connection replaces the last one. s_peer must be -1 if a test has closed it already, or
  // the same descriptor number would be closed twice.
  if (s_peer >= 0) close(s_peer);
  s_peer = pair[1];
  // Non-blocking, so that reading an idle peer returns at once instead of hanging the test.
  fcntl(s_peer, F_SETFL, fcntl(s_peer, F_GETFL) | O_NONBLOCK);
  return pair[0];
}

std::vector<uint32_t> s_unlocked;
void note_unlock(uint32_t id, void*) { s_unlocked.push_back(id); }

class Achievements : public testing::Test {
 protected:
  void SetUp() override {
    zl_ach_shutdown();  // a client another test of this program started
    memset(s_mem, 0, sizeof s_mem);
    s_reads = s_connects = 0;
    s_absent = false;
    s_now = 1000000;
    s_unlocked.clear();
    // The clock and the connect hook must be in place before the client starts, because its first
    // connection attempt is made during the start.
    zl__set_clock(fake_clock);
    platform_local_socket_set_connect_hook(connect_pair);
    unsetenv("ZL_SESSION");
    unsetenv("ZL_ACH_TEST");
  }
  void TearDown() override {
    // A peer that is gone ends the drain at once.
    if (s_peer >= 0) close(s_peer);
    s_peer = -1;
    // Shut down while the fake clock and the hook are still installed; they go back to the real
    // ones only afterwards.
    zl_ach_shutdown();
    zl_ach_set_session(nullptr);
    zl_ach_set_info(nullptr, nullptr);
    zl_ach_on_unlock(nullptr, nullptr);
    zl__set_clock(nullptr);
    platform_local_socket_set_connect_hook(nullptr);
    platform_local_socket_set_peer_uid_override(-1);
  }

  // Returns what the client's start returns: 1 when connected, 0 when the peer is absent or
  // refused. The session path has to be set first, as the start connects to it.
  int start(ZlAchReadFn reader = read_mem) {
    zl_ach_set_session(kSession);
    zl_ach_set_info("", "1.1.2");
    return zl_ach_init("snes", reader, nullptr);
  }
  // Every whole line the peer has received so far.
  std::vector<std::string> lines() {
    // A read may end in the middle of a line. The rest waits in pending_ until a later call brings
    // its line feed, so only complete lines are returned.
    char buffer[65536];
    ssize_t n;
    while (s_peer >= 0 && (n = read(s_peer, buffer, sizeof buffer)) > 0) pending_.append(buffer, size_t(n));
    std::vector<std::string> out;
    size_t feed;
    while ((feed = pending_.find('\n')) != std::string::npos) {
      out.push_back(pending_.substr(0, feed));
      pending_.erase(0, feed + 1);
    }
    return out;
  }
  // Writes all of `text`; while the socket is full the client runs frames
  // and so reads.
  void say(const std::string& text) {
    // Needs a connected peer, since the loop ends only when every byte has been taken. A write may
    // take just part of the text, and done keeps the position.
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(s_peer, text.data() + done, text.size() - done);
      if (n > 0) done += size_t(n);
      else zl_ach_frame();
    }
  }
  // Sends one line and runs a frame; what the client answered.
  std::vector<std::string> ask(const std::string& line) {
    // Exactly one frame runs for each request, which counts towards the frame numbers the tests
    // expect in later messages.
    say(line + "\n");
    zl_ach_frame();
    return lines();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) zl_ach_frame();
  }
  std::string pending_;
};

TEST_F(Achievements, HelloFirstOnAFullPathLeftAsItIs) {
  EXPECT_EQ(start(), 1);
  // The path reaches the connect call unchanged.
  EXPECT_EQ(s_connect_path, kSession);
  EXPECT_EQ(lines(), std::vector<std::string>{
                         R"j({"t":"hello","sdk":1,"console":"snes","memory":true,"version":"1.1.2"})j"});
  EXPECT_EQ(zl_ach_connected(), 1);
  EXPECT_EQ(zl_ach_init("snes", read_mem, nullptr), 1) << "a second start only answers";
}

TEST_F(Achievements, PeekReadsWholeAddressesOnly) {
  ASSERT_EQ(start(), 1);
  lines();
  // Address 256 + i holds i, wrapping at 256, so the peek of three bytes at 257 further down must
  // answer 01 02 03.
  for (int i = 0; i < 300; ++i) s_mem[0x100 + i] = uint8_t(i);
  struct Case {
    const char* why;
    const char* request;
    // Two digits for each byte read: 512 for 256 bytes, 32 for the 16 read by default, and 0 where
    // the read is refused.
    size_t hex_digits;
  } cases[] = {
      {"size 1000 reads 256", R"j({"t":"peek","address":256,"size":1000})j", 512},
      {"a negative size reads 256", R"j({"t":"peek","address":256,"size":-1})j", 512},
      {"no size reads 16", R"j({"t":"peek","address":256})j", 32},
      {"the last byte and one past it", R"j({"t":"peek","address":131071,"size":2})j", 0},
      {"no address", R"j({"t":"peek","size":4})j", 0},
      {"a negative address", R"j({"t":"peek","address":-1,"size":4})j", 0},
      {"a fractional address", R"j({"t":"peek","address":1.5,"size":4})j", 0},
      {"an address past 32 bits", R"j({"t":"peek","address":4294967296,"size":4})j", 0},
      {"the largest address", R"j({"t":"peek","address":4294967295,"size":4})j", 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = ask(c.request);
    // A refused read is still answered, with an empty hex text, so the peer is not left waiting.
    ASSERT_EQ(got.size(), 1u) << c.why;
    cJSON* reply = cJSON_Parse(got[0].c_str());
    ASSERT_TRUE(reply) << c.why;
    EXPECT_STREQ(cJSON_GetObjectItem(reply, "t")->valuestring, "mem") << c.why;
    EXPECT_EQ(strlen(cJSON_GetObjectItem(reply, "hex")->valuestring), c.hex_digits) << c.why;
    cJSON_Delete(reply);
  }
  // The empty hex text alone cannot tell a refusal by the reader from one made before it; the call
  // count can.
  s_reads = 0;
  ask(R"j({"t":"peek","address":-5})j");
  EXPECT_EQ(s_reads, 0) << "an address that is no whole 32-bit number never reaches the reader";
  EXPECT_EQ(ask(R"j({"t":"peek","address":257,"size":3,"seq":7})j"),
            std::vector<std::string>{R"j({"t":"mem","seq":7,"hex":"010203"})j"});
}

TEST_F(Achievements, PeekNeedsAReader) {
  ASSERT_EQ(start(nullptr), 1);
  EXPECT_EQ(lines()[0], R"j({"t":"hello","sdk":1,"console":"snes","memory":false,"version":"1.1.2"})j");
  // Without a reader there is no reply at all, unlike a refused address, which gets an empty one.
  EXPECT_TRUE(ask(R"j({"t":"peek","address":0})j").empty());
}

TEST_F(Achievements, PeerLinesThatAreNoMessages) {
  ASSERT_EQ(start(), 1);
  lines();
  // The answer to a bare list message. It gives the ignored lines below something to be told apart
  // from: had one been taken for a list, this would come back.
  const std::string list_ok = R"j({"t":"list_ok","rules":0,"boards":0,"presence":false})j";
  struct Case {
    const char* why;
    std::string line;
  } ignored[] = {
      {"not JSON", "hello there"},
      {"no kind", R"j({"x":1})j"},
      {"a kind that is no text", R"j({"t":5})j"},
      {"a kind nobody knows", R"j({"t":"shout"})j"},
      {"a NUL byte inside", std::string(R"j({"t":"list"})j") + '\0' + "x"},
      {"something after the object", R"j({"t":"list"} {"t":"list"})j"},
      {"an array", R"j(["list"])j"},
  };
  for (const Case& c : ignored) EXPECT_TRUE(ask(c.line).empty()) << c.why;
  EXPECT_EQ(ask("{\"t\":\"list\"}\r"), std::vector<std::string>{list_ok}) << "a line may end in CR LF";

  // A line longer than the 256 KiB buffer goes whole, however it arrives;
  // the lines around it stand.
  say(std::string(300 << 10, 'x'));
  // The first 300 KiB hold no line feed, so the client has to remember across frames that it is
  // dropping a line. The next 100 KiB belong to that same line, and the list request after its
  // line feed must be answered.
  zl_ach_frame();
  say(std::string(100 << 10, 'x') + "\n" + R"j({"t":"list"})j" + "\n");
  frames(4);
  EXPECT_EQ(lines(), std::vector<std::string>{list_ok});
  // One that fits exactly, line feed included, is read.
  const std::string shell = R"j({"t":"list","pad":""})j";
  std::string fits = shell;
  // The padding goes between the last two quotes, two characters from the end. It brings the text
  // to 262,143 bytes, and the line feed makes 262,144, exactly 256 KiB.
  fits.insert(shell.size() - 2, (256 << 10) - shell.size() - 1, 'p');
  say(fits + "\n");
  frames(40);
  EXPECT_EQ(lines(), std::vector<std::string>{list_ok});
  fits.insert(3, " ");
  say(fits + "\n");
  frames(40);
  EXPECT_TRUE(lines().empty()) << "one byte more is dropped";
  EXPECT_EQ(ask(R"j({"t":"list"})j"), std::vector<std::string>{list_ok});

  EXPECT_EQ(zl_ach_quiet_toasts(), 0);
  ask(R"j({"t":"quiet"})j");
  EXPECT_EQ(zl_ach_quiet_toasts(), 1);
}

TEST_F(Achievements, WhileDisconnectedLinesWaitOrGo) {
  s_absent = true;
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(s_connects, 1) << "an absent peer is not waited for";
  // All these calls come before the first frame, and the lines still say frame 0 when they go out
  // two frames later.
  zl_ach_native(5);
  zl_ach_event("boss");
  zl_ach_presence("In the forest");
  zl_ach_save_loaded();
  // A null reason is sent as an empty text.
  zl_ach_casual(nullptr);
  zl_ach_lboard(3, -7);

  s_absent = false;
  s_now += 1999;
  zl_ach_frame();
  EXPECT_EQ(s_connects, 1) << "no new attempt within 2,000 ms";
  // At exactly 2,000 ms after the first attempt the next one is allowed.
  s_now += 1;
  zl_ach_frame();
  EXPECT_EQ(s_connects, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"j({"t":"hello","sdk":1,"console":"snes","memory":true,"version":"1.1.2"})j",
                         R"j({"t":"native","id":5,"frame":0})j",
                         R"j({"t":"event","name":"boss","frame":0})j",
                         R"j({"t":"save_loaded","frame":0})j",
                         R"j({"t":"casual","reason":""})j",
                         R"j({"t":"lboard","id":3,"value":-7,"frame":0})j",
                     }));
  // The presence was dropped, and the next one goes out once connected.
  zl_ach_presence("In the forest");
  // The dropped presence was not remembered as sent; otherwise this same text would be held back
  // as a repeat.
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"presence","text":"In the forest"})j"});
  zl_ach_presence("In the forest");
  EXPECT_TRUE(lines().empty()) << "the same text again";
}

TEST_F(Achievements, AReconnectionStartsWithHelloAndTheNativeList) {
  ASSERT_EQ(start(), 1);
  zl_ach_native_define(9, "Nine", nullptr, 10);
  // Discards the hello and the first native list, so that only lines from the second connection
  // are compared.
  lines();
  close(s_peer);
  // Keeps the connect hook from closing a descriptor that is already closed.
  s_peer = -1;
  zl_ach_event("lost");  // the write finds the peer gone
  EXPECT_EQ(zl_ach_connected(), 0);
  s_now += 2000;
  frames(1);
  // The event whose write failed is not lost: it follows the new hello. The native list is sent
  // again because the new peer has not seen it, and its null description becomes an empty text.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"j({"t":"hello","sdk":1,"console":"snes","memory":true,"version":"1.1.2"})j",
                         R"j({"t":"event","name":"lost","frame":0})j",
                         R"j({"t":"native_list","achievements":[{"id":9,"title":"Nine","description":"","gamerscore":10}]})j",
                     }));
}

TEST_F(Achievements, APeerThatStopsReadingNeverHoldsTheGame) {
  ASSERT_EQ(start(), 1);
  lines();
  constexpr int kSent = 20000;
  // Nobody reads during this loop. The calls must return anyway, first filling the socket, then
  // the queue, then dropping lines.
  for (int i = 0; i < kSent; ++i) zl_ach_event(("e" + std::to_string(i)).c_str());
  std::vector<std::string> got;
  for (int round = 0; round < 1000; ++round) {
    std::vector<std::string> more = lines();
    // The first round reads what the socket held, and each frame then lets the client send more of
    // its queue. An empty round after that means that everything has arrived.
    if (more.empty() && round > 0) break;
    got.insert(got.end(), more.begin(), more.end());
    zl_ach_frame();
  }
  // What the socket held, then the 4,096 queued lines; the rest was dropped.
  ASSERT_GT(got.size(), 4096u);
  ASSERT_LT(got.size(), size_t(kSent));
  // The numbers must run without a gap from 0, which shows that a full queue drops the newest
  // lines and keeps the oldest in order.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], R"j({"t":"event","name":"e)j" + std::to_string(i) + R"j(","frame":0})j") << i;
}

TEST_F(Achievements, AFullQueueStillLetsHelloLead) {
  s_absent = true;
  ASSERT_EQ(start(), 0);
  for (int i = 0; i < 5000; ++i) zl_ach_native(uint32_t(i));
  s_absent = false;
  s_now += 2000;
  std::vector<std::string> got;
  for (int round = 0; round < 1000; ++round) {
    zl_ach_frame();
    std::vector<std::string> more = lines();
    if (more.empty()) break;
    got.insert(got.end(), more.begin(), more.end());
  }
  // The hello takes one of the 4,096 places, leaving 4,095 for the native lines: ids 0 to 4094
  // arrive and the last 905 of the 5,000 are dropped.
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got[0], R"j({"t":"hello","sdk":1,"console":"snes","memory":true,"version":"1.1.2"})j");
  EXPECT_EQ(got[1], R"j({"t":"native","id":0,"frame":0})j");
  EXPECT_EQ(got.back(), R"j({"t":"native","id":4094,"frame":0})j");
}

TEST_F(Achievements, AnotherUsersSocketIsRefusedOnce) {
  // One more than our own user id, so it cannot match ours.
  platform_local_socket_set_peer_uid_override(int64_t(getuid()) + 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(), 0);
  s_now += 2000;
  zl_ach_frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_connects, 2);
  // Two attempts were made, but comparing the whole output proves that the message was printed
  // once.
  EXPECT_EQ(err, std::string("[achievements] ") + kSession + " belongs to another user; not connected\n");
  EXPECT_EQ(zl_ach_connected(), 0);
  char byte;
  // A read of 0 means the client closed its end without sending. With the socket still open this
  // would be -1, and with a hello sent it would be 1.
  EXPECT_EQ(read(s_peer, &byte, 1), 0) << "nothing was sent to it before it was closed";
}

// Rules as the peer's "list" holds them, evaluated against the fake memory.
class AchievementRules : public Achievements {
 protected:
  void SetUp() override {
    Achievements::SetUp();
    ASSERT_EQ(start(), 1);
    // Takes the hello out of the way, so the tests see only answers to their own lists.
    lines();
  }
};

TEST_F(AchievementRules, UnlockedIdsStayOffAndTriggersUnlock) {
  zl_ach_on_unlock(note_unlock, nullptr);
  // Just rule 1 is counted: ids 2 and 3 are already unlocked, with 3.0 accepted as 3, id 4 has an
  // empty trigger and the id "5" is a text, not a number.
  EXPECT_EQ(ask(R"j({"t":"list","achievements":[{"id":1,"trigger":"0xH0000=1"},{"id":2,"trigger":"0xH0001=1"},)j"
                R"j({"id":3,"trigger":"0xH0000=1"},{"id":4,"trigger":""},{"id":"5","trigger":"0xH0000=1"}],)j"
                R"j("unlocked":[2,3.0]})j"),
            std::vector<std::string>{R"j({"t":"list_ok","rules":1,"boards":0,"presence":false})j"});
  // The list came with frame 1 and these are frames 2 and 3, both with the condition false, so the
  // unlock below carries frame 4.
  frames(2);
  s_mem[0] = s_mem[1] = 1;
  zl_ach_frame();
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"unlock","id":1,"frame":4})j"});
  EXPECT_EQ(s_unlocked, std::vector<uint32_t>{1});
  frames(3);
  EXPECT_TRUE(lines().empty()) << "an unlocked rule is retired";
}

TEST_F(AchievementRules, RulesThatDoNotParseAreBroken) {
  // Broken entries are reported one by one before the summary, and they do not stop rule 8 from
  // loading. Board 5 has only a start condition; it gets no report and is not counted.
  EXPECT_EQ(ask(R"j({"t":"list","achievements":[{"id":7,"trigger":"0xH0000"},{"id":8,"trigger":"0xH0000=1"}],)j"
                R"j("leaderboards":[{"id":4,"mem":"nonsense"},{"id":5,"start":"0xH0000=1"}],)j"
                R"j("rich_presence":"Lookup:Place\n0=Title"})j"),
            (std::vector<std::string>{
                R"j({"t":"broken","id":7,"why":"rule didn't parse"})j",
                R"j({"t":"broken","board":4,"why":"leaderboard didn't parse"})j",
                R"j({"t":"broken","why":"rich presence didn't parse"})j",
                R"j({"t":"list_ok","rules":1,"boards":0,"presence":false})j",
            }));
}

TEST_F(AchievementRules, LeaderboardsStartAndSubmit) {
  // The byte at 0x10 steers the board: 1 starts it, 2 cancels it and 3 submits it. The score is
  // read from the byte at 0x11.
  EXPECT_EQ(ask(R"j({"t":"list","leaderboards":[{"id":6,"start":"0xH0010=1","cancel":"0xH0010=2",)j"
                R"j("submit":"0xH0010=3","value":"0xH0011"}]})j"),
            std::vector<std::string>{R"j({"t":"list_ok","rules":0,"boards":1,"presence":false})j"});
  frames(2);
  s_mem[0x10] = 1;
  zl_ach_frame();
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"lboard_start","id":6,"frame":4})j"});
  // Score and submit condition change between two frames, so frame 5 sees both and sends 42.
  s_mem[0x11] = 42;
  s_mem[0x10] = 3;
  zl_ach_frame();
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"lboard","id":6,"value":42,"frame":5})j"});
}

TEST_F(AchievementRules, ProgressOfAMeasuredRule) {
  ask(R"j({"t":"list","achievements":[{"id":3,"trigger":"M:0xH0020=10"}]})j");
  // Runs the rule once with the byte at 0 and discards whatever that sends, so that the progress
  // below comes from the change to 4.
  zl_ach_frame();
  lines();
  s_mem[0x20] = 4;
  zl_ach_frame();
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"progress","id":3,"value":4,"target":10})j"});
}

TEST_F(AchievementRules, PresenceEvery300FramesWhenItChanged) {
  ask(R"j({"t":"list","rich_presence":"Lookup:Place\n0=Title\n1=Forest\n\nDisplay:\nIn the @Place(0xH0030)"})j");
  frames(298);  // frames 2 to 299: the list came with frame 1
  EXPECT_TRUE(lines().empty());
  // Frame 300, the first on which the text is due. The byte at 0x30 is still 0, which the lookup
  // turns into Title.
  zl_ach_frame();
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"presence","text":"In the Title"})j"});
  s_mem[0x30] = 1;
  // Frames 301 to 599; the change to Forest waits for frame 600.
  frames(299);
  EXPECT_TRUE(lines().empty()) << "not before 300 frames have passed";
  zl_ach_frame();
  EXPECT_EQ(lines(), std::vector<std::string>{R"j({"t":"presence","text":"In the Forest"})j"});
  // Long enough for two more due frames, 900 and 1200.
  frames(600);
  EXPECT_TRUE(lines().empty()) << "an unchanged text is not sent again";
}

TEST_F(AchievementRules, LoadListFromTheGame) {
  // Returns the number of rules now running. Bad JSON and null give 0.
  EXPECT_EQ(zl_ach_load_list(R"j({"achievements":[{"id":1,"trigger":"0xH0000=1"},{"id":2,"trigger":"0xH0001=1"}]})j"), 2);
  EXPECT_EQ(zl_ach_load_list("not json"), 0);
  EXPECT_EQ(zl_ach_load_list(nullptr), 0);
}

// Test mode: no session, ZL_ACH_TEST naming a list; every line goes to
// standard error and to the log.
class AchievementsTestMode : public config_test::Files {
 protected:
  void SetUp() override {
    // Has to run first, because the log path below is built from dir_.
    Files::SetUp();
    memset(s_mem, 0, sizeof s_mem);
    unsetenv("ZL_SESSION");
    setenv("ZL_ACH_TEST_LOG", (dir_ + "test.log").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZL_ACH_TEST");
    unsetenv("ZL_ACH_TEST_LOG");
    zl_ach_shutdown();
    Files::TearDown();
  }
  // Starts with ZL_ACH_TEST=`value`, runs `body`, shuts down; what went to
  // standard error.
  template <typename Body>
  std::string run(const std::string& value, Body body) {
    setenv("ZL_ACH_TEST", value.c_str(), 1);
    testing::internal::CaptureStderr();
    // Test mode has no peer, so the start answers 0 even though the client is working.
    EXPECT_EQ(zl_ach_init("snes", read_mem, nullptr), 0);
    body();
    // Shut down before the capture ends, so that the closing line is part of the returned text.
    zl_ach_shutdown();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(AchievementsTestMode, UnlocksAreWrittenOut) {
  const std::string list = write("list.json", R"j({"achievements":[{"id":1,"title":"Press a button",)j"
                                              R"j("trigger":"0x 0002!=0"},{"id":2,"title":"Boss","event":"boss"}]})j");
  const std::string err = run(list, [] {
    // One frame with the memory still 0, so that the next one sees the condition become true.
    zl_ach_frame();
    s_mem[2] = 0x80;
    zl_ach_frame();
    zl_ach_event("boss");
    // Achievement 2 was unlocked by the call before, so this one is reported as already had. The
    // misspelt name after it unlocks nothing and is reported as a problem.
    zl_ach_event_earlier("boss");
    zl_ach_event("bos");
    zl_ach_native(4);
  });
  const std::string expected =
      "Test Mode: no launcher, every unlock is written here (console \"snes\", reads memory)\n"
      "List: 2 achievements, memory rules running: 1, leaderboards: 0\n"
      "Unlocked #1 \"Press a button\" from a memory rule\n"
      "Unlocked #2 \"Boss\" from event \"boss\"\n"
      "Unlocked #2 \"Boss\" from event \"boss\" (already had it: kept, never Ranked)\n"
      "PROBLEM: event \"bos\" isn't on your list, so it unlocks nothing. Check the spelling.\n"
      "Native achievement 4\n"
      "Test Mode: game closed\n";
  // The log holds the bare lines, while standard error has the same lines with a prefix, which the
  // loop below puts in front of each.
  EXPECT_EQ(read("test.log"), expected);
  std::string prefixed;
  for (size_t at = 0, feed; (feed = expected.find('\n', at)) != std::string::npos; at = feed + 1)
    prefixed += "[Ostrel Achievements] " + expected.substr(at, feed + 1 - at);
  EXPECT_EQ(err, prefixed);
}

TEST_F(AchievementsTestMode, ListsThatCannotBeRead) {
  ASSERT_EQ(system(("mkdir '" + dir_ + "folder.json'").c_str()), 0);
  struct Case {
    const char* why;
    std::string path;
  } cases[] = {
      {"missing", dir_ + "missing.json"},
      {"empty", write("empty.json", "")},
      {"4 MiB", write("big.json", "[" + std::string((4 << 20) - 2, ' ') + "]")},
      {"a folder", dir_ + "folder.json"},
      {"not JSON", write("bad.json", "{\"achievements\":")},
  };
  // The body is empty because no frame is needed: starting with the path is enough to bring the
  // message.
  for (const Case& c : cases) {
    const std::string err = run(c.path, [] {});
    EXPECT_NE(err.find("PROBLEM: couldn't read the list at " + c.path + " (missing, or not valid JSON)"),
              std::string::npos)
        << c.why << ": " << err;
  }
  // Two brackets and 4,194,301 spaces make 4,194,303 bytes. The refused file above has one space
  // more and is exactly 4 MiB.
  const std::string err = run(write("ok.json", "[" + std::string((4 << 20) - 3, ' ') + "]"), [] {});
  EXPECT_EQ(err.find("PROBLEM"), std::string::npos) << "one byte under 4 MiB is read";
}

TEST_F(AchievementsTestMode, OtherKindsPrintTheirLines) {
  // The value "1" switches test mode on without naming a list. With no list to check against, the
  // event is simply printed, not reported as misspelt.
  const std::string err = run("1", [] {
    zl_ach_native_define(3, "Three", "", 5);
    zl_ach_presence("Title");
    zl_ach_lboard(2, 99);
    zl_ach_save_loaded();
    zl_ach_casual("save_state");
    zl_ach_event("boss");
  });
  for (const char* line : {"Native list: 1 achievements", "Now playing: Title", "Leaderboard #2: 99",
                           "Save loaded: unlocks in the next few seconds count as Casual",
                           "From now on unlocks count as Casual (save_state)", "Event \"boss\""})
    EXPECT_NE(err.find(std::string("[Ostrel Achievements] ") + line + "\n"), std::string::npos) << line;
  EXPECT_EQ(err.find("List:"), std::string::npos) << "\"1\" names no list";
}

}  // namespace
