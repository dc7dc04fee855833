/*
 * Checks the socket, address and name-resolution wrappers against the platform calls beneath them.
 * Layer indexes for types, protocols, levels and options go in, and the effect is read back with
 * plain platform calls such as getsockopt and fcntl. Refused input should give an error result
 * and, where checked, a code from ruvos_getlasterror. Connections and datagrams stay on loopback:
 * a socket is bound to port 0, BoundPort asks which port it got, and Loopback turns that into the
 * target address.
 */
#include "os/ruvos_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "os/ruvos_error.h"
#include "os/ruvos_select.h"
#include "tests/support/joining_thread.h"

namespace {

// Closes a descriptor at the end of a scope.
class ScopedSocket {
 public:
  // Takes ownership of the descriptor. A negative value from a failed open is kept as it is and
  // not closed.
  explicit ScopedSocket(int32_t fd) : fd_(fd) {}
  ~ScopedSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor number twice, possibly after the system had given it to
  // another socket.
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  int32_t get() const { return fd_; }
  // Gives up ownership and leaves -1 behind, so a test can check the result of closing without the
  // destructor closing the number again.
  int32_t release() { return std::exchange(fd_, -1); }

 private:
  int32_t fd_;
};

// Takes the port in host order. Port 0 lets the system choose one at bind time.
struct sockaddr_in Loopback(uint16_t port) {
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Going through a void pointer lets the IPv4, IPv6 and storage structs be passed without a cast at
// each call.
const struct sockaddr* AsAddress(const void* address) {
  return static_cast<const struct sockaddr*>(address);
}

// Returns the port in host order, ready to pass to Loopback. The socket must be bound first for
// the number to be of use.
uint16_t BoundPort(int32_t fd) {
  struct sockaddr_in address;
  uint32_t length = sizeof(address);
  EXPECT_EQ(ruvos_net_getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

// Asks the platform directly, so a wrong index that the layer's setter and getter share would
// still show up.
int PlatformIntOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof(value);
  EXPECT_EQ(getsockopt(fd, level, option, &value, &length), 0) << level << "/" << option;
  return value;
}

// Shows that the kernel can open an IPv6 socket, not that an IPv6 address or route exists.
bool Ipv6Available() {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A listening TCP socket on 127.0.0.1 with a port of the system's choosing.
int32_t ListenOnLoopback() {
  // ASSERT macros need a void function, so the checks here are non-fatal and callers test the
  // returned descriptor themselves.
  const int32_t fd = ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP);
  EXPECT_GE(fd, 0);
  const struct sockaddr_in address = Loopback(0);
  EXPECT_EQ(ruvos_net_bind(fd, AsAddress(&address), sizeof(address)), 0);
  EXPECT_EQ(ruvos_net_listen(fd, static_cast<int32_t>(PLATFORM_SOMAXCONN)), 0);
  return fd;
}

// Literal values pin what the layer exports instead of comparing it with the build's own headers.
// Some are Linux numbers, such as 10 for AF_INET6.
TEST(RuvosSocketTest, ExportsThePlatformConstants) {
  EXPECT_EQ(PLATFORM_SOMAXCONN, 128u);
  EXPECT_EQ(PLATFORM_INADDR_ANY, 0u);
  EXPECT_EQ(PLATFORM_INADDR_LOOPBACK, 0x7F000001u);
  EXPECT_EQ(PLATFORM_AF_INET, 2u);
  EXPECT_EQ(PLATFORM_AF_INET6, 10u);
  EXPECT_EQ(PLATFORM_MSG_OOB, 1u);
  EXPECT_EQ(PLATFORM_MSG_PEEK, 2u);
  EXPECT_EQ(PLATFORM_MSG_WAITALL, 0x100u);
  EXPECT_EQ(PLATFORM_INET6_ADDRSTRLEN, 46u);
  EXPECT_EQ(std::memcmp(PLATFORM_INADDR6_ANY, &in6addr_any, 16), 0);
  EXPECT_EQ(std::memcmp(PLATFORM_INADDR6_LOOPBACK, &in6addr_loopback, 16), 0);
}

// With the default protocol the socket must end up with TCP for a stream and UDP for a datagram.
// SO_TYPE and SO_PROTOCOL show what the kernel really created.
TEST(RuvosSocketTest, TranslatesTypeAndProtocolIndexes) {
  const struct {
    int32_t type;
    int32_t protocol;
    int platform_type;
    int platform_protocol;
  } cases[] = {
      {RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP, SOCK_STREAM, IPPROTO_TCP},
      {RUVOS_SOCK_STREAM, RUVOS_IPPROTO_DEFAULT, SOCK_STREAM, IPPROTO_TCP},
      {RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP, SOCK_DGRAM, IPPROTO_UDP},
      {RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_DEFAULT, SOCK_DGRAM, IPPROTO_UDP},
  };
  for (const auto& c : cases) {
    ScopedSocket fd(ruvos_net_opensocket(AF_INET, c.type, c.protocol));
    ASSERT_GE(fd.get(), 0) << c.type << "/" << c.protocol;
    EXPECT_EQ(PlatformIntOption(fd.get(), SOL_SOCKET, SO_TYPE), c.platform_type);
    EXPECT_EQ(PlatformIntOption(fd.get(), SOL_SOCKET, SO_PROTOCOL), c.platform_protocol);
  }
  // A stream socket with the UDP protocol reaches the platform, which refuses it.
  EXPECT_EQ(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_UDP), -1);
  // Unlike the index errors below, which give 22, this code comes from the platform's refusal,
  // translated into the layer's numbering.
  EXPECT_EQ(ruvos_getlasterror(), 43u);

  // The first four rows carry a type or protocol outside the accepted indexes. The last two have a
  // valid pair, stream with TCP, and fail on the extra argument alone; the value 2 is accepted
  // further down.
  const struct {
    int32_t type;
    int32_t protocol;
    int32_t extra;
  } refused[] = {{3, 0, 0}, {-1, 0, 0}, {0, 6, 0}, {0, -1, 0}, {0, 3, 3}, {0, 3, 1000}};
  for (const auto& r : refused) {
    // Clearing errno means the code read afterwards must come from this call and not from an
    // earlier row.
    errno = 0;
    EXPECT_EQ(ruvos_net_opensocket2(AF_INET, r.type, r.protocol, r.extra), -1);
    EXPECT_EQ(ruvos_getlasterror(), 22u) << r.type << "/" << r.protocol << "/" << r.extra;
  }
  ScopedSocket second(ruvos_net_opensocket2(AF_INET, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP, 2));
  EXPECT_GE(second.get(), 0);
}

TEST(RuvosSocketTest, TranslatesOptionLevelsAndNames) {
  ScopedSocket tcp(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP));
  ASSERT_GE(tcp.get(), 0);
  // Each row pairs the layer's level and option indexes with the platform constants they must
  // reach. For example, level 3 with option 11 has to arrive as IPPROTO_TCP and TCP_NODELAY.
  const struct {
    int32_t level;
    int32_t option;
    int value;
    int platform_level;
    int platform_option;
  } cases[] = {
      {5, 3, 1, SOL_SOCKET, SO_REUSEADDR},
      {5, 4, 1, SOL_SOCKET, SO_KEEPALIVE},
      {3, 11, 1, IPPROTO_TCP, TCP_NODELAY},
      {0, 14, 17, IPPROTO_IP, IP_TTL},
      {0, 15, 0x10, IPPROTO_IP, IP_TOS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << "/" << c.option);
    // The value makes a full circle: set through the layer, read from the platform, then read
    // again through the layer.
    EXPECT_EQ(ruvos_net_setsockopt(tcp.get(), c.level, c.option, &c.value, sizeof(c.value)), 0);
    EXPECT_EQ(PlatformIntOption(tcp.get(), c.platform_level, c.platform_option), c.value);
    int read_back = -1;
    uint32_t length = sizeof(read_back);
    EXPECT_EQ(ruvos_net_getsockopt(tcp.get(), c.level, c.option, &read_back, &length), 0);
    EXPECT_EQ(read_back, c.value);
    EXPECT_EQ(length, sizeof(int));
  }
  // Read-only options: listening state and pending error.
  int value = -1;
  uint32_t length = sizeof(value);
  // This socket has neither listened nor tried to connect, so both options read 0.
  EXPECT_EQ(ruvos_net_getsockopt(tcp.get(), 5, 1, &value, &length), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(ruvos_net_getsockopt(tcp.get(), 5, 10, &value, &length), 0);
  EXPECT_EQ(value, 0);

  // Two rows have a bad level with a usable option number, and two have a bad option under the
  // valid level 5. Getter and setter must refuse the same pairs.
  const struct {
    int32_t level;
    int32_t option;
  } refused[] = {{6, 3}, {-1, 3}, {5, 24}, {5, -1}};
  for (const auto& r : refused) {
    errno = 0;
    EXPECT_EQ(ruvos_net_setsockopt(tcp.get(), r.level, r.option, &value, sizeof(value)), -1);
    EXPECT_EQ(ruvos_getlasterror(), 22u);
    errno = 0;
    EXPECT_EQ(ruvos_net_getsockopt(tcp.get(), r.level, r.option, &value, &length), -1);
    EXPECT_EQ(ruvos_getlasterror(), 22u);
  }
  // The level and option are valid here, so the missing value or length pointer is what causes the
  // failure.
  EXPECT_EQ(ruvos_net_setsockopt(tcp.get(), 5, 3, nullptr, 4), -1);
  EXPECT_EQ(ruvos_net_getsockopt(tcp.get(), 5, 3, &value, nullptr), -1);

  // The IPv6-only option needs an IPv6 socket, so this part runs just where the kernel can open
  // one.
  if (Ipv6Available()) {
    ScopedSocket udp6(ruvos_net_opensocket(AF_INET6, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP));
    ASSERT_GE(udp6.get(), 0);
    const int one = 1;
    EXPECT_EQ(ruvos_net_setsockopt(udp6.get(), RUVOS_IPPROTO_IPV6, 23, &one, sizeof(one)), 0);
    EXPECT_EQ(PlatformIntOption(udp6.get(), IPPROTO_IPV6, IPV6_V6ONLY), 1);
  }
}

// A client and a server on loopback, each on its own thread.
TEST(RuvosSocketTest, StreamRoundTripAcrossThreads) {
  // Locals are destroyed in reverse order: the client closes first, then the server thread ends,
  // and the promise and listener it refers to go last. Reordering these declarations could leave
  // the thread using dead objects.
  ScopedSocket listener(ListenOnLoopback());
  ASSERT_GE(listener.get(), 0);
  const uint16_t port = BoundPort(listener.get());

  std::promise<std::string> server_received;
  // On a failed assertion the client socket is already closed when this is
  // destroyed; shutting the listener down ends a server still in accept.
  embms_test::JoiningThread server(
      [&] {
        struct sockaddr_in peer;
        uint32_t peer_length = sizeof(peer);
        ScopedSocket connection(ruvos_net_accept(listener.get(),
                                                 reinterpret_cast<struct sockaddr*>(&peer),
                                                 &peer_length));
        EXPECT_EQ(peer_length, sizeof(peer));
        EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        char buffer[5] = {};
        // MSG_WAITALL keeps the call going until all five bytes are in, even if the stream
        // delivers them in pieces.
        const int32_t got = ruvos_net_recv(connection.get(), buffer, sizeof(buffer),
                                           static_cast<int32_t>(PLATFORM_MSG_WAITALL));
        // The promise is fulfilled with an empty string when the receive fails, so the client's
        // get() reports a mismatch instead of waiting forever. The buffer has no room for a
        // terminator, hence the explicit length.
        server_received.set_value(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));
        EXPECT_EQ(ruvos_net_send(connection.get(), "HELLO", 5, 0), 5);
        // Closing the sending side ends the client's stream.
        EXPECT_EQ(ruvos_net_shutdownsocket(connection.get(), RUVOS_SHUT_WR), 0);
        char rest[1];
        // Blocks until the client shuts its side down, then reports the end of the stream as 0.
        EXPECT_EQ(ruvos_net_recv(connection.get(), rest, sizeof(rest), 0), 0);
      },
      [&] { shutdown(listener.get(), SHUT_RDWR); });

  ScopedSocket client(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP));
  ASSERT_GE(client.get(), 0);
  const struct sockaddr_in target = Loopback(port);
  ASSERT_EQ(ruvos_net_connect(client.get(), AsAddress(&target), sizeof(target)), 0);
  // A second connect finds the peer and refuses without asking the platform.
  errno = 0;
  EXPECT_EQ(ruvos_net_connect(client.get(), AsAddress(&target), sizeof(target)), -1);
  // The layer's code and errno are separate numberings: the same failure reads as 56 here and as
  // EISCONN in errno.
  EXPECT_EQ(ruvos_getlasterror(), 56u);
  EXPECT_EQ(errno, EISCONN);

  struct sockaddr_in peer;
  uint32_t peer_length = sizeof(peer);
  ASSERT_EQ(ruvos_net_getpeername(client.get(), reinterpret_cast<struct sockaddr*>(&peer),
                                  &peer_length),
            0);
  EXPECT_EQ(ntohs(peer.sin_port), port);

  EXPECT_EQ(ruvos_net_send(client.get(), "hello", 5, 0), 5);
  // Waits until the server has the text, and with it a connection that was really accepted.
  EXPECT_EQ(server_received.get_future().get(), "hello");
  char reply[8] = {};
  // Asking for exactly the five reply bytes lets this call finish on the text alone. The receive
  // after it then sees the server's shutdown as 0.
  EXPECT_EQ(ruvos_net_recv(client.get(), reply, 5, static_cast<int32_t>(PLATFORM_MSG_WAITALL)),
            5);
  EXPECT_EQ(std::string(reply, 5), "HELLO");
  EXPECT_EQ(ruvos_net_recv(client.get(), reply, sizeof(reply), 0), 0);
  // Ends the server's last receive. Without this the thread would stay blocked there and the join
  // below would not return.
  EXPECT_EQ(ruvos_net_shutdownsocket(client.get(), RUVOS_SHUT_RDWR), 0);
  server.Join();

  // The descriptor is still open, so the error concerns the shutdown mode 3.
  EXPECT_EQ(ruvos_net_shutdownsocket(client.get(), 3), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_net_closesocket(client.release()), 0);
}

TEST(RuvosSocketTest, ConnectStatusReportsACompletedNonBlockingConnect) {
  // No accept is called in this test: the kernel completes the handshakes from the listen backlog.
  ScopedSocket listener(ListenOnLoopback());
  ASSERT_GE(listener.get(), 0);
  const struct sockaddr_in target = Loopback(BoundPort(listener.get()));

  ScopedSocket client(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP));
  ASSERT_GE(client.get(), 0);
  // The set stands for the result of a select call. The status call answers success when the
  // descriptor is in the set and a repeated connect fails with EISCONN.
  ruvos_fd_set_t set;
  ruvos_net_fd_zero(&set);
  // Three ways for the descriptor not to be marked: an empty set, no set at all, and a set that
  // holds just the neighbouring number, which need not be an open socket.
  EXPECT_EQ(ruvos_net_connect_status(client.get(), AsAddress(&target), sizeof(target), &set), -1);
  EXPECT_EQ(ruvos_net_connect_status(client.get(), AsAddress(&target), sizeof(target), nullptr),
            -1);
  ruvos_net_fd_set(client.get() + 1, &set);
  EXPECT_EQ(ruvos_net_connect_status(client.get(), AsAddress(&target), sizeof(target), &set), -1);
  ruvos_net_fd_set(client.get(), &set);

  // Command 1 with bit 0 set makes the socket non-blocking, so the connect may return before the
  // handshake is done.
  ASSERT_EQ(ruvos_net_fcntlsocket(client.get(), 1, 1), 0);
  const int32_t started = ruvos_net_connect(client.get(), AsAddress(&target), sizeof(target));
  // A loopback connect can also finish at once. Both outcomes go on to the same poll.
  if (started != 0) {
    ASSERT_EQ(errno, EINPROGRESS);
  }
  // A connecting socket turns writable when the attempt ends, whether it worked or not, so the
  // status call is still needed. The wait is limited to 20 seconds.
  struct pollfd writable = {client.get(), POLLOUT, 0};
  ASSERT_EQ(poll(&writable, 1, 20000), 1);
  EXPECT_EQ(ruvos_net_connect_status(client.get(), AsAddress(&target), sizeof(target), &set), 0);
  EXPECT_EQ(errno, EISCONN);

  // A probe whose connect succeeds at once, or fails otherwise, is no success.
  ScopedSocket fresh(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP));
  // This socket has not been connected yet, so the probe's own connect reaches the listener and
  // succeeds. That is still -1, because the connection did not exist before the question.
  ruvos_net_fd_set(fresh.get(), &set);
  EXPECT_EQ(ruvos_net_connect_status(fresh.get(), AsAddress(&target), sizeof(target), &set), -1);
  // Expects nothing to listen on loopback port 1, so the connect fails with an error other than
  // EISCONN.
  const struct sockaddr_in closed = Loopback(1);
  ScopedSocket refused(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_STREAM, RUVOS_IPPROTO_TCP));
  ruvos_net_fd_set(refused.get(), &set);
  EXPECT_EQ(ruvos_net_connect_status(refused.get(), AsAddress(&closed), sizeof(closed), &set),
            -1);
}

TEST(RuvosSocketTest, DatagramsCarryTheirSource) {
  ScopedSocket receiver(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP));
  ScopedSocket sender(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP));
  ASSERT_GE(receiver.get(), 0);
  ASSERT_GE(sender.get(), 0);
  const struct sockaddr_in any_port = Loopback(0);
  ASSERT_EQ(ruvos_net_bind(receiver.get(), AsAddress(&any_port), sizeof(any_port)), 0);
  // Binding the sender fixes its port before it sends, which gives the source check below a known
  // value.
  ASSERT_EQ(ruvos_net_bind(sender.get(), AsAddress(&any_port), sizeof(any_port)), 0);
  const struct sockaddr_in target = Loopback(BoundPort(receiver.get()));

  EXPECT_EQ(ruvos_net_sendto(sender.get(), "ping", 4, 0, AsAddress(&target), sizeof(target)), 4);
  char buffer[16] = {};
  // Peeking leaves the datagram queued, so the recvfrom that follows reads the same four bytes
  // again.
  EXPECT_EQ(ruvos_net_recv(receiver.get(), buffer, sizeof(buffer),
                           static_cast<int32_t>(PLATFORM_MSG_PEEK)),
            4);
  struct sockaddr_in source;
  uint32_t source_length = sizeof(source);
  EXPECT_EQ(ruvos_net_recvfrom(receiver.get(), buffer, sizeof(buffer), 0,
                               reinterpret_cast<struct sockaddr*>(&source), &source_length),
            4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(source_length, sizeof(source));
  EXPECT_EQ(ntohs(source.sin_port), BoundPort(sender.get()));

  EXPECT_EQ(ruvos_net_sendto(sender.get(), "x", 1, 0, AsAddress(&target), sizeof(target)), 1);
  // The source may be left out when both the address and the length are null. An address without a
  // length is refused below.
  EXPECT_EQ(ruvos_net_recvfrom(receiver.get(), buffer, sizeof(buffer), 0, nullptr, nullptr), 1);

  errno = 0;
  EXPECT_EQ(ruvos_net_sendto(sender.get(), "x", 1, 0, nullptr, 16), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // The queue is empty and the socket is blocking, so a call that got through to the platform
  // would wait for a datagram. Returning -1 shows that the arguments were rejected first.
  EXPECT_EQ(ruvos_net_recvfrom(receiver.get(), buffer, 1, 0,
                               reinterpret_cast<struct sockaddr*>(&source), nullptr),
            -1);
  EXPECT_EQ(ruvos_net_recv(receiver.get(), nullptr, 1, 0), -1);
  EXPECT_EQ(ruvos_net_send(sender.get(), nullptr, 1, 0), -1);
  EXPECT_EQ(ruvos_net_bind(receiver.get(), nullptr, 16), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
}

// For IPv6 the layer wants a longer address length than the platform's 28-byte struct: 28 and 39
// are refused, 40 passes.
TEST(RuvosSocketTest, ShortIpv6AddressesAreRefusedBeforeThePlatform) {
  if (!Ipv6Available()) GTEST_SKIP() << "no IPv6 in this environment";
  // The larger storage struct keeps a claimed length of 40 inside the object. Zeroing it also sets
  // the port to 0.
  struct sockaddr_storage storage;
  std::memset(&storage, 0, sizeof(storage));
  auto* address = reinterpret_cast<struct sockaddr_in6*>(&storage);
  address->sin6_family = AF_INET6;
  address->sin6_addr = in6addr_any;
  ASSERT_EQ(sizeof(struct sockaddr_in6), 28u);

  ScopedSocket fd(ruvos_net_opensocket(AF_INET6, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP));
  ASSERT_GE(fd.get(), 0);
  errno = 0;
  EXPECT_EQ(ruvos_net_bind(fd.get(), AsAddress(&storage), 28), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_net_connect(fd.get(), AsAddress(&storage), 39), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_net_sendto(fd.get(), "x", 1, 0, AsAddress(&storage), 28), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // Still unbound: the refused bind never reached the platform.
  struct sockaddr_in6 bound;
  uint32_t bound_length = sizeof(bound);
  ASSERT_EQ(ruvos_net_getsockname(fd.get(), reinterpret_cast<struct sockaddr*>(&bound),
                                  &bound_length),
            0);
  EXPECT_EQ(bound.sin6_port, 0);

  // Port 0 makes the system pick a port, so a non-zero port afterwards proves that this bind got
  // through.
  EXPECT_EQ(ruvos_net_bind(fd.get(), AsAddress(&storage), 40), 0);
  // The length is both input and output, so it is set to the full size again before the second
  // query.
  bound_length = sizeof(bound);
  ASSERT_EQ(ruvos_net_getsockname(fd.get(), reinterpret_cast<struct sockaddr*>(&bound),
                                  &bound_length),
            0);
  EXPECT_NE(bound.sin6_port, 0);

  // IPv4 addresses are not gated by the length.
  ScopedSocket v4(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP));
  // A sockaddr_in is 16 bytes, well under the 40 needed above, and is still accepted.
  const struct sockaddr_in any_port = Loopback(0);
  EXPECT_EQ(ruvos_net_bind(v4.get(), AsAddress(&any_port), sizeof(any_port)), 0);
}

// Command 0 reports the mode, 0 for blocking and 1 for non-blocking, while command 1 sets it from
// bit 0 of the extra argument.
TEST(RuvosSocketTest, SwitchesBlockingMode) {
  ScopedSocket fd(ruvos_net_opensocket(AF_INET, RUVOS_SOCK_DGRAM, RUVOS_IPPROTO_UDP));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 0), 0);
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 1, 1), 0);
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 0), 1);
  EXPECT_NE(fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  // Command 7 is neither of the two above, yet it returns 1 while the socket is non-blocking, just
  // as the query did.
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 7), 1);
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 1, 2), 0);  // bit 0 clear: blocking
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 0), 0);
  // Other status flags survive the switch.
  ASSERT_EQ(fcntl(fd.get(), F_SETFL, O_APPEND), 0);
  EXPECT_EQ(ruvos_net_fcntlsocket(fd.get(), 1, 1), 0);
  EXPECT_NE(fcntl(fd.get(), F_GETFL) & O_APPEND, 0);

  // On a bad descriptor the query returns -1, which cannot be confused with the modes 0 and 1.
  EXPECT_EQ(ruvos_net_fcntlsocket(-1, 0), -1);
  EXPECT_EQ(ruvos_getlasterror(), 9u);
  EXPECT_EQ(ruvos_net_fcntlsocket(-1, 1, 1), -1);
}

using IndexPair = std::pair<uint32_t, uint32_t>;

// Collects pairs of type index and protocol index. A set hides the order and repeats of the
// resolver's answer, which the tests should not depend on.
std::set<IndexPair> TypeAndProtocolIndexes(const ruvos_addrinfo_t* list) {
  std::set<IndexPair> seen;
  for (; list != nullptr; list = list->next) seen.insert({list->socktype, list->protocol});
  return seen;
}

TEST(RuvosAddrInfoTest, ResolvesIntoTheLayerList) {
  ruvos_addrinfo_t* list = nullptr;
  // The service text names no real service, and the lookup must succeed all the same.
  ASSERT_EQ(ruvos_net_getaddrinfo("127.0.0.1", "ignored", nullptr, &list), 0);
  ASSERT_NE(list, nullptr);
  // Without hints one address comes back for several socket types: {0, 3} is stream with TCP and
  // {1, 2} is datagram with UDP.
  EXPECT_EQ(TypeAndProtocolIndexes(list),
            (std::set<IndexPair>{{0, 3}, {1, 2}, {2, 0}}));
  for (const ruvos_addrinfo_t* entry = list; entry != nullptr; entry = entry->next) {
    EXPECT_EQ(entry->flags, 0u);
    EXPECT_EQ(entry->family, AF_INET);
    EXPECT_EQ(entry->addrlen, sizeof(struct sockaddr_in));
    EXPECT_EQ(entry->canonname, nullptr);
    const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->addr);
    EXPECT_EQ(address->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  }
  ruvos_net_freeaddrinfo(list);

  ruvos_addrinfo_t hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.family = AF_INET;
  hints.socktype = RUVOS_SOCK_STREAM;
  hints.protocol = RUVOS_IPPROTO_TCP;
  list = nullptr;
  ASSERT_EQ(ruvos_net_getaddrinfo("localhost", nullptr, &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  // The hints narrow the answer to one pair. If localhost had several IPv4 addresses, they would
  // still collapse into it.
  EXPECT_EQ(TypeAndProtocolIndexes(list), (std::set<IndexPair>{{0, 3}}));
  // A canonical name set by the host is released with the list.
  list->canonname = static_cast<char*>(std::malloc(8));
  ruvos_net_freeaddrinfo(list);
  // An empty list is accepted, so a caller can free without testing for null.
  ruvos_net_freeaddrinfo(nullptr);
}

TEST(RuvosAddrInfoTest, MapsFailuresToResultCodes) {
  // Serves as a recognizable non-null address. It is compared but not read, so it needs no
  // initialization.
  ruvos_addrinfo_t stale;
  ruvos_addrinfo_t* list = &stale;  // a failure must leave the result null
  ruvos_addrinfo_t hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.family = 7;  // no such family
  // The family value passes the argument checks and fails as a resolution error, which clears the
  // result. The argument errors further down leave it alone.
  EXPECT_EQ(ruvos_net_getaddrinfo("127.0.0.1", nullptr, &hints, &list), RUVOS_EAI_FAMILY);
  EXPECT_EQ(list, nullptr);

  hints.family = AF_INET;
  errno = 0;
  EXPECT_EQ(ruvos_net_getaddrinfo("127.0.0.1", nullptr, &hints, nullptr), RUVOS_EAI_FAIL);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  // Argument errors leave the result pointer as it was.
  list = &stale;
  EXPECT_EQ(ruvos_net_getaddrinfo(nullptr, nullptr, &hints, &list), RUVOS_EAI_FAIL);
  EXPECT_EQ(list, &stale);
  // Besides 3 and 6, which are no valid indexes, two rows use values that turn negative when read
  // as signed. A check of the upper bound on a signed number would let those through.
  const struct {
    uint32_t socktype;
    uint32_t protocol;
  } bad_hints[] = {{3, 0}, {0, 6}, {0xFFFFFFFF, 0}, {0, 0x80000000u}};
  for (const auto& b : bad_hints) {
    hints.socktype = b.socktype;
    hints.protocol = b.protocol;
    errno = 0;
    list = &stale;
    EXPECT_EQ(ruvos_net_getaddrinfo("127.0.0.1", nullptr, &hints, &list), RUVOS_EAI_FAIL);
    EXPECT_EQ(ruvos_getlasterror(), 22u);
    EXPECT_EQ(list, &stale);
  }
}

// Codes with a layer counterpart map to it. The rest, including memory and system errors and the
// arbitrary 12345, become RUVOS_EAI_OTHER.
TEST(RuvosAddrInfoTest, TranslatesPlatformResolutionErrorsByName) {
  const struct {
    int platform;
    int32_t layer;
  } cases[] = {
      {EAI_AGAIN, RUVOS_EAI_AGAIN},       {EAI_FAIL, RUVOS_EAI_FAIL},
      {EAI_FAMILY, RUVOS_EAI_FAMILY},     {EAI_NONAME, RUVOS_EAI_NONAME},
      {EAI_SERVICE, RUVOS_EAI_SERVICE},   {EAI_SOCKTYPE, RUVOS_EAI_SOCKTYPE},
      {EAI_MEMORY, RUVOS_EAI_OTHER},      {EAI_BADFLAGS, RUVOS_EAI_OTHER},
      {EAI_SYSTEM, RUVOS_EAI_OTHER},      {12345, RUVOS_EAI_OTHER},
  };
  for (const auto& c : cases) {
    // The mapping is called directly, since failures such as EAI_MEMORY are hard to provoke
    // through a real lookup.
    EXPECT_EQ(ruvos_socket_internal::ResolutionResult(c.platform), c.layer) << c.platform;
  }
}

TEST(RuvosAddrInfoTest, SkipsAddressesLongerThanTheEntryBuffer) {
  struct sockaddr_storage big;  // 128 bytes: fits exactly
  std::memset(&big, 0x5A, sizeof(big));
  // At 200 bytes this cannot fit the 128-byte entry buffer, so copying it would overrun.
  unsigned char oversized[200];
  std::memset(oversized, 0xA5, sizeof(oversized));
  struct sockaddr_in small = Loopback(80);

  struct addrinfo entries[4];
  std::memset(entries, 0, sizeof(entries));
  // Links each entry to the one after it, and index 3 ends the chain. The type and protocol are
  // platform values, which the copy has to turn into indexes.
  const auto fill = [&entries](int i, int family, int type, int protocol, size_t length,
                               void* address) {
    entries[i].ai_family = family;
    entries[i].ai_socktype = type;
    entries[i].ai_protocol = protocol;
    entries[i].ai_addrlen = static_cast<socklen_t>(length);
    entries[i].ai_addr = static_cast<struct sockaddr*>(address);
    entries[i].ai_next = i < 3 ? &entries[i + 1] : nullptr;
  };
  // The four entries are an ordinary address, one that is too long, one that fills the buffer
  // exactly, and one with no address. Entries 0, 2 and 3 must survive in that order, linked across
  // the gap.
  fill(0, AF_INET, SOCK_STREAM, IPPROTO_TCP, sizeof(small), &small);
  fill(1, AF_UNIX, SOCK_STREAM, 0, sizeof(oversized), oversized);
  fill(2, AF_INET6, SOCK_SEQPACKET, IPPROTO_SCTP, sizeof(big), &big);
  fill(3, AF_INET, SOCK_DGRAM, IPPROTO_UDP, 0, nullptr);

  ruvos_addrinfo_t* list = nullptr;
  ruvos_socket_internal::CopyAddrInfoList(entries, &list);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  ASSERT_NE(list->next->next, nullptr);
  EXPECT_EQ(list->next->next->next, nullptr);

  EXPECT_EQ(list->family, AF_INET);
  EXPECT_EQ(std::memcmp(list->addr, &small, sizeof(small)), 0);
  const ruvos_addrinfo_t* full = list->next;
  EXPECT_EQ(full->family, AF_INET6);
  EXPECT_EQ(full->socktype, 3u);  // no index for this type
  EXPECT_EQ(full->protocol, 6u);  // no index for this protocol
  EXPECT_EQ(full->addrlen, 128u);
  EXPECT_EQ(std::memcmp(full->addr, &big, sizeof(big)), 0);
  // An entry of length zero with a null address is kept, not skipped like the oversized one.
  EXPECT_EQ(full->next->addrlen, 0u);
  EXPECT_EQ(full->next->socktype, 1u);
  EXPECT_EQ(full->next->protocol, 2u);
  // Releases the layer's own copy. The source entries live on the stack and are not part of it.
  ruvos_net_freeaddrinfo(list);
}

// The text parser has three outcomes: 1 for success, 0 for malformed text such as "1.2.3", and -1
// for an unknown family or a null argument.
TEST(RuvosAddressTest, ConvertsTextAndBinaryAddresses) {
  unsigned char v4[4] = {};
  EXPECT_EQ(ruvos_net_inet_pton(AF_INET, "1.2.3.4", v4), 1);
  EXPECT_EQ(v4[0], 1);
  EXPECT_EQ(v4[3], 4);
  EXPECT_EQ(ruvos_net_inet_pton(AF_INET, "1.2.3", v4), 0);
  unsigned char v6[16] = {};
  EXPECT_EQ(ruvos_net_inet_pton(AF_INET6, "::1", v6), 1);
  EXPECT_EQ(std::memcmp(v6, PLATFORM_INADDR6_LOOPBACK, 16), 0);

  errno = 0;
  EXPECT_EQ(ruvos_net_inet_pton(7, "1.2.3.4", v4), -1);
  EXPECT_EQ(ruvos_getlasterror(), 47u);
  EXPECT_EQ(errno, EAFNOSUPPORT);
  EXPECT_EQ(ruvos_net_inet_pton(AF_INET, nullptr, v4), -1);
  EXPECT_EQ(ruvos_getlasterror(), 22u);
  EXPECT_EQ(ruvos_net_inet_pton(AF_INET, "1.2.3.4", nullptr), -1);

  const unsigned char address[4] = {10, 0, 0, 254};
  char text[INET6_ADDRSTRLEN];
  EXPECT_STREQ(ruvos_net_inet_ntop(AF_INET, address, text, sizeof(text)), "10.0.0.254");
  EXPECT_STREQ(ruvos_net_inet_ntop(AF_INET6, v6, text, sizeof(text)), "::1");
  EXPECT_EQ(ruvos_net_inet_ntop(AF_INET, address, text, 5), nullptr);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(ruvos_net_inet_ntop(7, address, text, sizeof(text)), nullptr);
  EXPECT_EQ(ruvos_getlasterror(), 47u);
  EXPECT_EQ(ruvos_net_inet_ntop(AF_INET, nullptr, text, sizeof(text)), nullptr);
  EXPECT_EQ(ruvos_getlasterror(), 22u);

  // Takes the address in network order, hence the htonl around the constant.
  EXPECT_STREQ(ruvos_net_inet_ntoa(htonl(0x7F000001)), "127.0.0.1");
  EXPECT_EQ(ruvos_net_inet_addr("1.2.3.4"), htonl(0x01020304));
  // Malformed text and a null pointer give different answers: all bits set for the first, 0 for
  // the second.
  EXPECT_EQ(ruvos_net_inet_addr("nonsense"), 0xFFFFFFFFu);
  EXPECT_EQ(ruvos_net_inet_addr(nullptr), 0u);
}

// The expected values are plain byte swaps, as on a little-endian host. Zero and 0xABAB read the
// same both ways and must come back unchanged.
TEST(RuvosAddressTest, SwapsBytesBothWays) {
  const struct {
    uint16_t in;
    uint16_t out;
  } shorts[] = {{0x1234, 0x3412}, {0x00FF, 0xFF00}, {0, 0}, {0xABAB, 0xABAB}};
  for (const auto& s : shorts) {
    EXPECT_EQ(ruvos_net_htons(s.in), s.out);
    EXPECT_EQ(ruvos_net_ntohs(s.out), s.in);
  }
  const struct {
    uint32_t in;
    uint32_t out;
  } longs[] = {{0x12345678, 0x78563412}, {0x7F000001, 0x0100007F}, {0xFF, 0xFF000000}};
  for (const auto& l : longs) {
    EXPECT_EQ(ruvos_net_htonl(l.in), l.out);
    EXPECT_EQ(ruvos_net_ntohl(l.out), l.in);
  }
}

TEST(RuvosAddressTest, HostAddressIsAnIpv4AddressOrZero) {
  const uint64_t address = ruvos_net_get_host_ip_addr();
  EXPECT_EQ(address >> 32, 0u);
  char name[128] = {};
  // Passing one byte less than the zeroed buffer keeps a terminator in place even if the name is
  // cut short.
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  const struct hostent* host = gethostbyname(name);
  // Some environments cannot resolve their own host name to an IPv4 address. The layer must then
  // answer 0, so both outcomes count as a pass.
  if (host == nullptr || host->h_addrtype != AF_INET) {
    EXPECT_EQ(address, 0u);
  } else {
    uint32_t expected = 0;
    // Copies the first address byte for byte, so the comparison is made in network order.
    std::memcpy(&expected, host->h_addr_list[0], 4);
    EXPECT_EQ(address, expected);
  }
}

}  // namespace
