/*
 * Client end of a Unix stream socket: turns a session name into a path, connects with a bounded
 * wait, accepts only a peer running as the same user, then moves bytes without blocking. For
 * pending, read and write a positive result counts bytes, 0 means nothing can be done now, and -1
 * means the connection failed or ended. A connect hook and a uid override can stand in for the
 * real attempt and the real peer; both are plain variables, so set them while no other thread
 * connects.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace {

// A path of the maximum length plus its terminator fills sun_path exactly, so the length checks
// against that constant are enough for the copy in connect_once.
static_assert(sizeof(sockaddr_un{}.sun_path) == kPlatformLocalSocketPathMax + 1);

PlatformLocalConnectHook s_connect_hook = nullptr;
// Negative means no override; 0 is a real uid and does override.
int64_t s_peer_uid_override = -1;

// Only EAGAIN leads to another attempt. The absent group means that no usable listener is at the
// path, for instance ECONNREFUSED for a socket file whose listener is gone.
PlatformLocalConnect outcome_of(int err) {
  switch (err) {
    case EAGAIN: return kPlatformLocalBusy;
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
    case ENOTSOCK:
    case EPROTOTYPE:
    case EACCES: return kPlatformLocalAbsent;
    default: return kPlatformLocalFailed;
  }
}

// One attempt: a connected descriptor, or -1 with errno.
int connect_once(const char* path) {
  if (s_connect_hook) return s_connect_hook(path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The caller has checked the length, and the zeroed address supplies the terminator.
  memcpy(address.sun_path, path, strlen(path));
  // A Unix socket connects at once or not at all: without a listener ready to
  // take it a non-blocking connect fails with EAGAIN instead of waiting.
  int rc;
  do rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (rc < 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int err = errno;
  close(fd);
  errno = err;
  return -1;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, so the peer cannot make them up in its data. If they
  // cannot be read, the peer counts as foreign.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
  const int64_t uid = s_peer_uid_override >= 0 ? s_peer_uid_override : int64_t(peer.uid);
  return uid == int64_t(getuid());
}

}  // namespace

// An absolute session is used as the path itself; a bare name goes under XDG_RUNTIME_DIR. With
// "/run/user/1000" and "game", `need` is 14 + 1 + 4 = 19, so `out` must hold at least 20 bytes.
// Failure leaves `out` empty, unless it is null or has no room.
bool platform_local_socket_path(const char* session, char* out, size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = '\0';
  if (!session || !*session) return false;
  size_t need;
  if (session[0] == '/') {
    need = strlen(session);
    if (need > kPlatformLocalSocketPathMax || need >= capacity) return false;
    memcpy(out, session, need + 1);
    return true;
  }
  // A slash in a bare name could lead into another folder, so it is refused.
  if (strchr(session, '/')) return false;
  const char* dir = getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return false;
  const size_t dir_size = strlen(dir);
  need = dir_size + 1 + strlen(session);
  if (need > kPlatformLocalSocketPathMax || need >= capacity) return false;
  memcpy(out, dir, dir_size);
  out[dir_size] = '/';
  memcpy(out + dir_size + 1, session, strlen(session) + 1);
  return true;
}

int platform_local_socket_connect(const char* path, uint32_t busy_wait_ms, PlatformLocalConnect* result) {
  PlatformLocalConnect unused;
  if (!result) result = &unused;
  *result = kPlatformLocalAbsent;
  if (!path || !*path || strlen(path) > kPlatformLocalSocketPathMax) return -1;
  const uint64_t give_up = platform_monotonic_ms() + busy_wait_ms;
  int fd;
  // Tries at least once, even with a wait of 0. The deadline is tested after a busy attempt, so
  // with 25 ms and quick attempts the tries fall near 0, 10, 20 and 30 ms.
  while ((fd = connect_once(path)) < 0) {
    *result = outcome_of(errno);
    if (*result != kPlatformLocalBusy || platform_monotonic_ms() >= give_up) return -1;
    platform_sleep_ms(10);
  }
  if (!peer_is_this_user(fd)) {
    close(fd);
    *result = kPlatformLocalForeign;
    return -1;
  }
  // Sockets made in connect_once have both flags already; this gives them to a descriptor from the
  // hook too.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
    close(fd);
    *result = kPlatformLocalFailed;
    return -1;
  }
  *result = kPlatformLocalConnected;
  return fd;
}

int64_t platform_local_socket_pending(int fd) {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) return -1;
  if (waiting > 0) return waiting;
  // Nothing queued may also mean the peer is gone: a peek tells the two apart.
  char byte;
  ssize_t n;
  do n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // Bytes arrived between the two calls. The peek leaves them queued, and 1 is only a lower bound.
  if (n > 0) return 1;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;
}

int64_t platform_local_socket_read(int fd, void* buffer, size_t capacity) {
  // A recv of zero bytes may return 0, which would look like a closed peer below.
  if (capacity == 0) return 0;
  ssize_t n;
  do n = recv(fd, buffer, capacity, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n > 0) return n;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // A recv result of 0 means the peer has closed; it becomes -1 because 0 already stands for
  // nothing yet.
  return -1;
}

int64_t platform_local_socket_write(int fd, const void* data, size_t size) {
  if (size == 0) return 0;
  ssize_t n;
  // May take fewer than `size` bytes; the caller sends the rest later. MSG_NOSIGNAL turns a
  // vanished peer into an EPIPE error instead of a SIGPIPE that could end the process.
  do n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  return -1;
}

void platform_local_socket_close(int fd) {
  if (fd >= 0) close(fd);
}

void platform_local_socket_set_connect_hook(PlatformLocalConnectHook hook) { s_connect_hook = hook; }
void platform_local_socket_set_peer_uid_override(int64_t uid) { s_peer_uid_override = uid; }
