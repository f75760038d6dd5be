// Free local UDP ports and the port of endpoint texts.
#include "launcher/model/util/udp_ports.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds a UDP port on every local address for as long as it lives; port 0
// takes whatever the system gives. `held` is false when someone else has it.
struct HeldPort {
  int fd = -1;
  int port = 0;
  bool held = false;
  // The socket is bound once and stays bound until the destructor closes it. If another program
  // has the port, bind fails and `held` stays false, with no exception thrown.
  explicit HeldPort(int wanted) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(wanted));
    held = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    socklen_t length = sizeof(address);
    // For a wanted port of 0 the number is known only after the bind, so it is read back from the
    // socket. A failed bind leaves `port` at 0.
    if (held && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
  // A copy would share the descriptor, and the first destructor to run would free the port under
  // the other.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
};

TEST(EndpointPort, IsTheNumberAfterTheLastColonOrTheDefault) {
  const std::string long_host(1000, 'h');
  // Numbers outside 1 to 65535 and texts that are not all digits give 7777. The last row has
  // thirty zeros before the 9, so the value counts and not the number of digits.
  struct Row {
    std::string text;
    int port;
  } rows[] = {
      {"", 7777},          {"host", 7777},          {"host:", 7777},     {":", 7777},
      {":0", 7777},        {":65535", 65535},       {":65536", 7777},    {":99999", 7777},
      {"h:12abc", 7777},   {"h:-5", 7777},          {"::", 7777},        {"a:b:1234", 1234},
      {"10.0.0.2:7800", 7800}, {long_host + ":4000", 4000}, {":" + std::string(30, '0') + "9", 9},
  };
  for (const Row& row : rows) EXPECT_EQ(launcher_endpoint_port(row.text.c_str()), row.port) << row.text;
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
}

TEST(EndpointPort, SettingKeepsTheHostPart) {
  // The 100-letter host is cut to 63 letters even though the capacity of 128 would hold it all.
  // "host:7777" takes nine characters and a terminator, so capacity 10 is the smallest that works
  // and 8 must leave the text as it was.
  struct Row {
    std::string text;
    size_t capacity;
    int port;
    int answer;
    std::string after;
  } rows[] = {
      {"host", 64, 5000, 0, "host:5000"},
      {":12", 64, 5000, 0, "0.0.0.0:5000"},
      {"", 64, 1, 0, "0.0.0.0:1"},
      {"a:b:1", 64, 65535, 0, "a:b:65535"},
      {std::string(100, 'h') + ":1", 128, 80, 0, std::string(63, 'h') + ":80"},
      {"host:1", 3, 80, -1, "host:1"},     // a capacity below 4
      {"host:1", 64, 0, -1, "host:1"},     // port out of range
      {"host:1", 64, 65536, -1, "host:1"},
      {"host:1", 8, 7777, -1, "host:1"},   // "host:7777" does not fit
      {"host:1", 10, 7777, 0, "host:7777"},
  };
  for (const Row& row : rows) {
    // The buffer holds the whole starting text even where the row's capacity is smaller, as with 3
    // for "host:1". The function is told only the row's capacity.
    std::vector<char> text(std::max(row.capacity, row.text.size() + 1), 0);
    memcpy(text.data(), row.text.c_str(), row.text.size() + 1);
    EXPECT_EQ(launcher_endpoint_set_port(text.data(), row.capacity, row.port), row.answer) << row.text;
    EXPECT_EQ(std::string(text.data()), row.after) << row.text;
  }
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 80), -1);
}

TEST(UdpPorts, APortSomeoneHoldsIsNotFree) {
  HeldPort taken(0);
  ASSERT_TRUE(taken.held);
  EXPECT_EQ(launcher_udp_port_available(taken.port), 0);
  // A count of 1 tries the held port alone, so there is nothing left to find.
  EXPECT_EQ(launcher_udp_find_free_port(taken.port, 1), -1);
  EXPECT_NE(launcher_udp_find_free_port(taken.port, 0), taken.port);  // a count of 0 searches 32
  EXPECT_NE(launcher_udp_find_free_port(taken.port, 0), -1);
  for (int port : {0, -1, 65536}) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
}

TEST(UdpPorts, TheSearchStopsAtTheLastPort) {
  // `held` is not checked here, since a port that another program already has is just as taken for
  // this test.
  HeldPort last(65535);
  EXPECT_EQ(launcher_udp_port_available(65535), 0);
  // Four ports from 65535 would run to 65538; the search has to give up instead of going past the
  // range or wrapping round.
  EXPECT_EQ(launcher_udp_find_free_port(65535, 4), -1);
}

TEST(UdpPorts, AGuestFindsNoPortWhenAllAreHeld) {
  // HeldPort can be neither copied nor moved, so the vector owns pointers to it.
  std::vector<std::unique_ptr<HeldPort>> held;
  for (int port = kLauncherGuestPortFirst; port < kLauncherGuestPortFirst + kLauncherGuestPortCount; ++port)
    held.push_back(std::make_unique<HeldPort>(port));
  char text[32] = "unchanged";
  EXPECT_EQ(launcher_udp_prepare_guest_bind(text, sizeof(text)), -1);
  EXPECT_STREQ(text, "unchanged");

  // The number is read before pop_back destroys the holder. Freeing the last port of the range
  // makes the search pass all the held ones first.
  const int freed = held.back()->held ? held.back()->port : -1;
  held.pop_back();
  if (freed < 0) GTEST_SKIP() << "another program holds UDP port " << kLauncherGuestPortFirst + kLauncherGuestPortCount - 1;
  EXPECT_EQ(launcher_udp_prepare_guest_bind(text, 15), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(text, 16), 0);
  EXPECT_EQ(std::string(text), "0.0.0.0:" + std::to_string(freed));
}

}  // namespace
