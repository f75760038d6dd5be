// A stream connection to a program of this user on this machine, over a
// Unix-domain socket: the client end of a line channel that a game polls once
// per frame. Once connected nothing waits: a read takes what is waiting, a
// write what fits, and a peer that went away shows as an error, never as
// SIGPIPE.
//
// Where a session name leads: a name that starts with "/" is the socket's
// full path, used as it stands; any other name is a file directly in
// $XDG_RUNTIME_DIR, the per-user run-time folder (mode 0700 by its standard).
// Without that variable (or with a relative one), with a "/" inside the name,
// or with a path over 107 bytes (the room of a socket address) there is no
// path and so no connection.
//
// The peer is checked before anything is sent: a socket whose listening
// process runs as another user is refused, so that nobody else's program can
// pose as the peer and read what the game sends.
#pragma once
#include <cstddef>
#include <cstdint>

// Longest socket path, without its terminator.
constexpr size_t kPlatformLocalSocketPathMax = 107;

enum PlatformLocalConnect {
  kPlatformLocalConnected,
  kPlatformLocalAbsent,   // nobody listens there (no file, refused, not a socket)
  kPlatformLocalBusy,     // the listener's backlog is full: try again later
  kPlatformLocalForeign,  // the listener runs as another user
  kPlatformLocalFailed,   // no socket could be made or set up
};

// The socket path for `session` into `out` (terminated); false, leaving `out`
// empty, when the name leads nowhere (above) or `capacity` is too small.
bool platform_local_socket_path(const char* session, char* out, size_t capacity);

// Connects to the socket at `path`. While its listener is busy it tries again
// every 10 ms for up to `busy_wait_ms`. The descriptor (non-blocking, closed
// on exec) or -1, with the outcome in `*result` when given.
int platform_local_socket_connect(const char* path, uint32_t busy_wait_ms, PlatformLocalConnect* result);

// Bytes waiting to be read; -1 when the peer closed the connection or it failed.
int64_t platform_local_socket_pending(int fd);
// Reads up to `capacity` waiting bytes: how many, 0 when none are waiting, -1
// when the peer closed the connection or it failed.
int64_t platform_local_socket_read(int fd, void* buffer, size_t capacity);
// Writes what fits now: how many bytes (0 when the socket is full), -1 when
// the peer is gone or the connection failed.
int64_t platform_local_socket_write(int fd, const void* data, size_t size);
void platform_local_socket_close(int fd);

// Test seams. A connect hook hands over a descriptor of its own (a socketpair
// end) in place of connecting to `path`, or -1 with errno (ENOENT: nobody
// listens, EAGAIN: busy); the peer check still runs on what it returns. The
// uid override (-1: none) is what the peer check sees as the peer's user.
using PlatformLocalConnectHook = int (*)(const char* path);
void platform_local_socket_set_connect_hook(PlatformLocalConnectHook hook);
void platform_local_socket_set_peer_uid_override(int64_t uid);
