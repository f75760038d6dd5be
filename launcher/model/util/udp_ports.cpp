/*
 * Probes IPv4 UDP ports by binding a socket and closing it again, and reads or rewrites the port
 * at the end of an endpoint text. The guest bind text comes from the range search, which tries one
 * port at a time. No socket is kept, so a port reported free can be taken by another program
 * before the caller binds it. Texts are formed in a local buffer and copied only once they are
 * known to fit, which leaves the caller's text whole on failure.
 */
#include "launcher/model/util/udp_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kPortMax = 65535;
constexpr size_t kHostPartMax = 63;

bool port_valid(int port) { return port >= 1 && port <= kPortMax; }

}  // namespace

int launcher_udp_port_available(int port) {
  if (!port_valid(port)) return 0;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(uint16_t(port));
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int count) {
  if (!port_valid(start)) start = kLauncherNetplayPort;
  if (count <= 0) count = kLauncherGuestPortCount;
  for (int i = 0; i < count; ++i) {
    const int port = start + i;
    // Past the last port a 16-bit port would wrap to 0, which any bind takes.
    if (port > kPortMax) return -1;
    if (launcher_udp_port_available(port)) return port;
  }
  return -1;
}

int launcher_udp_prepare_guest_bind(char* text, size_t capacity) {
  if (!text || capacity < 16) return -1;
  const int port = launcher_udp_find_free_port(kLauncherGuestPortFirst, kLauncherGuestPortCount);
  if (port < 0) return -1;
  char formed[16];
  const int length = snprintf(formed, sizeof(formed), "0.0.0.0:%d", port);
  if (length < 0 || size_t(length) >= capacity) return -1;
  memcpy(text, formed, size_t(length) + 1);
  return 0;
}

int launcher_endpoint_port(const char* endpoint) {
  const char* colon = endpoint ? strrchr(endpoint, ':') : nullptr;
  if (!colon || !colon[1]) return kLauncherNetplayPort;
  long value = 0;
  for (const char* p = colon + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return kLauncherNetplayPort;
    value = value * 10 + (*p - '0');
    // Tested after each digit, so the value stays at or below 655359 and a long run of digits
    // cannot overflow it.
    if (value > kPortMax) return kLauncherNetplayPort;
  }
  return value >= 1 ? int(value) : kLauncherNetplayPort;
}

int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port) {
  if (!endpoint || capacity < 4 || !port_valid(port)) return -1;
  // Nothing past the capacity is read, ended or not.
  const size_t length_in = strnlen(endpoint, capacity);
  size_t host_length = length_in;
  // Runs backwards to the last colon: with port 80, "::1:7777" becomes "::1:80".
  for (size_t i = length_in; i-- > 0;) {
    if (endpoint[i] == ':') {
      host_length = i;
      break;
    }
  }
  // Bounds the copy: 63 characters and the terminator fill `host`, and ':' with five digits still
  // fits `formed`.
  if (host_length > kHostPartMax) host_length = kHostPartMax;
  char host[kHostPartMax + 1];
  memcpy(host, endpoint, host_length);
  host[host_length] = 0;
  char formed[kHostPartMax + 8];
  const int length = snprintf(formed, sizeof(formed), "%s:%d", host_length ? host : "0.0.0.0", port);
  if (length < 0 || size_t(length) >= capacity) return -1;
  memcpy(endpoint, formed, size_t(length) + 1);
  return 0;
}
