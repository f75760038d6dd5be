// Local UDP ports for the netplay pages: whether a port is free (an IPv4 UDP
// socket bound to it on every local address, 0.0.0.0, and closed at once), the
// first free one of a range, the guest's bind address, and the port of an
// endpoint text "host:port". The port is the text after the last ':', so a
// host part may hold colons itself. Ports are valid from 1 to 65535; nothing
// here reports errors beyond its answer. Main thread only.
#pragma once
#include <cstddef>

// The netplay port every endpoint falls back to.
constexpr int kLauncherNetplayPort = 7777;
// A joining guest binds one of these.
constexpr int kLauncherGuestPortFirst = 7778;
constexpr int kLauncherGuestPortCount = 32;

// 1 when the port can be bound now, else 0 (also for a port out of range or
// no socket).
int launcher_udp_port_available(int port);

// The first free port of `count` from `start`, or -1; the search stops at
// 65535. A start out of range becomes 7777, a count of 0 or less 32.
int launcher_udp_find_free_port(int start, int count);

// Writes "0.0.0.0:<port>" with the first free guest port: 0, or -1 with the
// text untouched when none is free, the text is missing or its capacity is
// below 16.
int launcher_udp_prepare_guest_bind(char* text, size_t capacity);

// The port after the last ':' when it is a decimal number from 1 to 65535,
// else 7777 (also for a missing text or one without ':').
int launcher_endpoint_port(const char* endpoint);

// Rewrites the endpoint as its host part, ':' and `port`: the text before the
// last ':' (the whole text without one), cut to 63 characters, "0.0.0.0" when
// empty. 0, or -1 with the text untouched for a capacity below 4, a missing
// text, a port out of range or a result that does not fit.
int launcher_endpoint_set_port(char* endpoint, size_t capacity, int port);
