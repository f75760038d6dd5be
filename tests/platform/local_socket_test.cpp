/*
 * Checks the local socket client: how a session name becomes a path, and how a connection is made,
 * used and refused. The path tests change XDG_RUNTIME_DIR through a guard that restores it. The
 * connection tests act as the peer themselves, either with a real listener in a temporary folder
 * or with one end of a socket pair handed over by a hook. The hook and the user override outlive a
 * single call, so the fixture resets both after each test.
 */
#include "platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // The old value is copied, because the text getenv returns may change once the variable is set.
  // A null value means the variable is to be unset for the test.
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. The tests pass literals.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(PlatformLocalSocketPath, SessionNames) {
  EnvVar runtime_dir("XDG_RUNTIME_DIR", "/run/user/1000");
  const std::string long_name(200, 'n');
  // The slash and the letters add up to exactly kPlatformLocalSocketPathMax bytes, so the row with
  // one more letter is the first length refused.
  const std::string full_max = "/" + std::string(kPlatformLocalSocketPathMax - 1, 'p');
  struct Case {
    const char* why;
    std::string session;
    const char* path;  // null: no path
  } cases[] = {
      {"a plain name goes into the run-time folder", "ach-42", "/run/user/1000/ach-42"},
      {"a full path stands as it is", "/tmp/peer/ach.sock", "/tmp/peer/ach.sock"},
      {"a full path of the largest size", full_max, full_max.c_str()},
      {"one byte more is too long", full_max + "p", nullptr},
      {"a slash inside a name", "sub/ach", nullptr},
      {"a name too long for the folder", long_name, nullptr},
      {"an empty name", "", nullptr},
  };
  for (const Case& c : cases) {
    // The stale text shows that a refused name leaves an empty string behind and not the old
    // contents.
    char out[256] = "stale";
    EXPECT_EQ(platform_local_socket_path(c.session.c_str(), out, sizeof out), c.path != nullptr) << c.why;
    EXPECT_STREQ(out, c.path ? c.path : "") << c.why;
  }
}

TEST(PlatformLocalSocketPath, NoRuntimeFolderNoPath) {
  char out[128];
  {
    // The inner scope ends before the next guard is made, so the two changes don't overlap and
    // each puts back what it found.
    EnvVar unset("XDG_RUNTIME_DIR", nullptr);
    EXPECT_FALSE(platform_local_socket_path("ach", out, sizeof out));
    EXPECT_TRUE(platform_local_socket_path("/abs/ach", out, sizeof out)) << "a full path needs no folder";
  }
  // A relative folder is treated like a missing one, as its meaning would depend on the working
  // folder.
  EnvVar relative("XDG_RUNTIME_DIR", "run/user");
  EXPECT_FALSE(platform_local_socket_path("ach", out, sizeof out));
}

// A listening socket in a fresh folder of its own, short enough for any
// build tree (sun_path holds 107 bytes).
class LocalSocket : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/gorvash-sock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/peer";
  }
  void TearDown() override {
    // A hook or override left in place would steer the connections of the next test. The value -1
    // turns the override off.
    platform_local_socket_set_connect_hook(nullptr);
    platform_local_socket_set_peer_uid_override(-1);
    if (listener_ >= 0) close(listener_);
    // rmdir removes empty folders only, so the socket file has to go first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void listen_at(int backlog) {
    // Closing a listener leaves its file behind, and bind fails on a name that exists. A test that
    // listens twice depends on this.
    unlink(path_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path_.c_str());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, backlog), 0);
  }
  std::string dir_, path_;
  int listener_ = -1;
};

TEST_F(LocalSocket, ExchangesBytesWithoutWaiting) {
  listen_at(4);
  PlatformLocalConnect result;
  const int fd = platform_local_socket_connect(path_.c_str(), 0, &result);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(result, kPlatformLocalConnected);
  // The connect above has already succeeded, because the kernel queues the connection in the
  // backlog until it is accepted. That lets one thread play both sides.
  const int peer = accept(listener_, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  char buffer[16];
  EXPECT_EQ(platform_local_socket_pending(fd), 0);
  EXPECT_EQ(platform_local_socket_read(fd, buffer, sizeof buffer), 0) << "an empty socket reads nothing at once";
  ASSERT_EQ(write(peer, "hi\n", 3), 3);
  EXPECT_EQ(platform_local_socket_pending(fd), 3);
  EXPECT_EQ(platform_local_socket_read(fd, buffer, sizeof buffer), 3);
  EXPECT_EQ(platform_local_socket_write(fd, "ok\n", 3), 3);
  ASSERT_EQ(read(peer, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "ok\n");

  // A peer that stops reading fills the socket; the writer is told, not held.
  const std::string block(64 << 10, 'x');
  int64_t n = 1;
  // Starting n at 1 lets the loop begin. It ends at the first write that takes nothing, and the
  // cap of 1000 blocks of 64 KiB, about 62 MiB, stops it if the socket never reports being full.
  for (int i = 0; i < 1000 && n > 0; ++i) n = platform_local_socket_write(fd, block.data(), block.size());
  EXPECT_EQ(n, 0);

  close(peer);
  EXPECT_EQ(platform_local_socket_pending(fd), -1) << "a vanished peer is an error, not an idle socket";
  EXPECT_EQ(platform_local_socket_read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(platform_local_socket_write(fd, "x", 1), -1) << "and writing to it raises no SIGPIPE";
  platform_local_socket_close(fd);
}

TEST_F(LocalSocket, RefusalsSayWhy) {
  PlatformLocalConnect result;
  EXPECT_EQ(platform_local_socket_connect(path_.c_str(), 0, &result), -1);
  EXPECT_EQ(result, kPlatformLocalAbsent) << "nothing at the path";

  listen_at(0);
  const int first = platform_local_socket_connect(path_.c_str(), 0, &result);
  ASSERT_GE(first, 0) << "a backlog of 0 still takes one";
  // The first connection was never accepted and still fills the queue, so the second is told the
  // peer is busy.
  EXPECT_EQ(platform_local_socket_connect(path_.c_str(), 0, &result), -1);
  EXPECT_EQ(result, kPlatformLocalBusy);
  platform_local_socket_close(first);
  close(listener_);
  // Reset so that the descriptor isn't closed a second time in TearDown if the next listen_at
  // fails early.
  listener_ = -1;

  listen_at(4);
  // One more than the real user number can't match the owner of this listener, so a refusal for
  // another user can be tested without a second account.
  platform_local_socket_set_peer_uid_override(int64_t(getuid()) + 1);
  EXPECT_EQ(platform_local_socket_connect(path_.c_str(), 0, &result), -1);
  EXPECT_EQ(result, kPlatformLocalForeign) << "another user's listener";
}

// The hook is a plain function without a context argument, so the socket to hand over and the path
// it was asked for pass through these globals.
int s_hook_end = -1;
std::string s_hook_path;
int hand_over_pair_end(const char* path) {
  s_hook_path = path;
  return s_hook_end;
}

TEST_F(LocalSocket, ConnectHookHandsOverAPeerThatIsStillChecked) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  s_hook_end = pair[0];
  platform_local_socket_set_connect_hook(hand_over_pair_end);
  PlatformLocalConnect result;
  const int fd = platform_local_socket_connect("/anywhere/peer", 0, &result);
  // The very descriptor from the hook comes back, and closing it becomes the caller's job.
  EXPECT_EQ(fd, pair[0]);
  EXPECT_EQ(s_hook_path, "/anywhere/peer");
  EXPECT_EQ(platform_local_socket_pending(fd), 0) << "made non-blocking";
  platform_local_socket_close(fd);
  close(pair[1]);

  // The first pair is closed by now, so the refused case needs a fresh one.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  s_hook_end = pair[0];
  platform_local_socket_set_peer_uid_override(int64_t(getuid()) + 1);
  EXPECT_EQ(platform_local_socket_connect("/anywhere/peer", 0, &result), -1);
  EXPECT_EQ(result, kPlatformLocalForeign);
  char byte;
  // A read of 0 means end of file, which the remaining end sees only once the other is closed. If
  // it were still open, this read would wait.
  EXPECT_EQ(read(pair[1], &byte, 1), 0) << "the refused end is closed";
  close(pair[1]);
}

}  // namespace
