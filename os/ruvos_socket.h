// Socket family of the OS layer: sockets created through the layer's own
// indexes for socket types, protocols and option levels, thin wrappers over the
// platform's socket calls with the layer's argument checks, a connection-status
// probe, name resolution into the layer's own list, and address conversions.
//
// Stateless and lock-free; every call is as thread-safe as the platform call
// beneath it, except ruvos_net_inet_ntoa and ruvos_net_get_host_ip_addr, which
// use the platform's non-reentrant calls and must not run on two threads at
// once. Nothing retries on an interrupted call.
//
// Failures: a null pointer where one is needed or an index outside its table
// sets last error 22 and returns -1 (or the row's failure value); a failed
// platform call leaves its own error number as the last error. Socket
// addresses, address families and message flags are the platform's, passed
// through unchanged. An IPv6 address (family 10) handed to bind, connect or
// send-to with a length below 40 bytes is refused with last error 22.
#ifndef OS_RUVOS_SOCKET_H_
#define OS_RUVOS_SOCKET_H_

#include <sys/socket.h>

#include <cstdint>

#include "os/ruvos_export.h"
#include "os/ruvos_select.h"

struct addrinfo;

EMBMS_EXPORT extern const uint32_t PLATFORM_SOMAXCONN;        // 128
EMBMS_EXPORT extern const uint32_t PLATFORM_INADDR_ANY;       // 0
EMBMS_EXPORT extern const uint32_t PLATFORM_INADDR_LOOPBACK;  // 0x7F000001, host order
EMBMS_EXPORT extern const uint32_t PLATFORM_AF_INET;          // 2
EMBMS_EXPORT extern const uint32_t PLATFORM_AF_INET6;         // 10
EMBMS_EXPORT extern const uint32_t PLATFORM_MSG_OOB;          // 1
EMBMS_EXPORT extern const uint32_t PLATFORM_MSG_PEEK;         // 2
EMBMS_EXPORT extern const uint32_t PLATFORM_MSG_WAITALL;      // 0x100
EMBMS_EXPORT extern const uint8_t PLATFORM_INADDR6_ANY[16];
EMBMS_EXPORT extern const uint8_t PLATFORM_INADDR6_LOOPBACK[16];
EMBMS_EXPORT extern const uint32_t PLATFORM_INET6_ADDRSTRLEN;  // 46

// Socket type indexes (platform stream, datagram, raw).
enum : int32_t {
  RUVOS_SOCK_STREAM = 0,
  RUVOS_SOCK_DGRAM = 1,
  RUVOS_SOCK_RAW = 2,
};

// Protocol and option-level indexes, one table for both.
enum : int32_t {
  RUVOS_IPPROTO_DEFAULT = 0,  // also the IPv4 option level
  RUVOS_IPPROTO_IPV6 = 1,
  RUVOS_IPPROTO_UDP = 2,
  RUVOS_IPPROTO_TCP = 3,
  RUVOS_IPPROTO_RAW = 4,
  RUVOS_SOL_SOCKET = 5,  // option level only
};

// Shutdown direction indexes.
enum : int32_t {
  RUVOS_SHUT_RD = 0,
  RUVOS_SHUT_WR = 1,
  RUVOS_SHUT_RDWR = 2,
};

// ruvos_net_getaddrinfo results.
enum : int32_t {
  RUVOS_EAI_SUCCESS = 0,
  RUVOS_EAI_AGAIN = 1,
  RUVOS_EAI_FAIL = 2,
  RUVOS_EAI_FAMILY = 3,
  RUVOS_EAI_NONAME = 4,
  RUVOS_EAI_SERVICE = 5,
  RUVOS_EAI_SOCKTYPE = 6,
  RUVOS_EAI_OTHER = 7,
};

// Size of the address buffer of every resolution entry.
constexpr uint64_t RUVOS_ADDRINFO_ADDR_SIZE = 128;

// One entry of a resolution result, owned by the layer until
// ruvos_net_freeaddrinfo. As hints only family, socktype (0..2) and protocol
// (0..5) are read.
struct ruvos_addrinfo_t {
  uint64_t flags;            // 0 in every result
  uint16_t family;           // the platform's value
  uint32_t socktype;         // type index; 3 for a type without one
  uint32_t protocol;         // protocol index; 6 for a protocol without one
  uint64_t addrlen;
  struct sockaddr* addr;     // 128-byte heap buffer holding addrlen bytes
  char* canonname;           // null in results; freed with free() when set
  ruvos_addrinfo_t* next;
};

EMBMS_EXPORT int32_t ruvos_net_opensocket(uint16_t domain, int32_t type, int32_t protocol);
// |extra| (0..2) is otherwise unused; 3 or more is refused.
EMBMS_EXPORT int32_t ruvos_net_opensocket2(uint16_t domain, int32_t type, int32_t protocol,
                                           int32_t extra);
EMBMS_EXPORT int32_t ruvos_net_closesocket(int32_t socket);
EMBMS_EXPORT int32_t ruvos_net_shutdownsocket(int32_t socket, int32_t direction);
EMBMS_EXPORT int32_t ruvos_net_bind(int32_t socket, const struct sockaddr* address,
                                    uint64_t length);
EMBMS_EXPORT int32_t ruvos_net_listen(int32_t socket, int32_t backlog);
// |address| and |length| may both be null.
EMBMS_EXPORT int32_t ruvos_net_accept(int32_t socket, struct sockaddr* address, uint32_t* length);
// Refuses a socket that already has a peer (last error 56).
EMBMS_EXPORT int32_t ruvos_net_connect(int32_t socket, const struct sockaddr* address,
                                       uint64_t length);
// 0 only when |set| holds |socket| and the socket turns out to be connected;
// meant for a non-blocking connect that a select reported writable.
EMBMS_EXPORT int32_t ruvos_net_connect_status(int32_t socket, const struct sockaddr* address,
                                              uint64_t length, ruvos_fd_set_t* set);
EMBMS_EXPORT int32_t ruvos_net_getpeername(int32_t socket, struct sockaddr* address,
                                           uint32_t* length);
EMBMS_EXPORT int32_t ruvos_net_getsockname(int32_t socket, struct sockaddr* address,
                                           uint32_t* length);
EMBMS_EXPORT int32_t ruvos_net_getsockopt(int32_t socket, int32_t level, int32_t option,
                                          void* value, uint32_t* length);
EMBMS_EXPORT int32_t ruvos_net_setsockopt(int32_t socket, int32_t level, int32_t option,
                                          const void* value, uint32_t length);
// Byte counts: at most 0x7FFFFFFF bytes move per call, so the count always
// fits the signed 32-bit result.
EMBMS_EXPORT int32_t ruvos_net_recv(int32_t socket, void* buffer, uint64_t length, int32_t flags);
// |address| and |address_length| may both be null.
EMBMS_EXPORT int32_t ruvos_net_recvfrom(int32_t socket, void* buffer, uint64_t length,
                                        int32_t flags, struct sockaddr* address,
                                        uint32_t* address_length);
EMBMS_EXPORT int32_t ruvos_net_send(int32_t socket, const void* buffer, uint64_t length,
                                    int32_t flags);
EMBMS_EXPORT int32_t ruvos_net_sendto(int32_t socket, const void* buffer, uint64_t length,
                                      int32_t flags, const struct sockaddr* address,
                                      uint64_t address_length);
// Command 1 with one int: non-blocking when its bit 0 is set, blocking when
// clear. Any other command: 1 when non-blocking, 0 when blocking. -1 when the
// descriptor's status flags cannot be read.
EMBMS_EXPORT int32_t ruvos_net_fcntlsocket(int32_t socket, int32_t command, ...);
// |service| is not used. Returns a RUVOS_EAI_* code.
EMBMS_EXPORT int32_t ruvos_net_getaddrinfo(const char* node, const char* service,
                                           const ruvos_addrinfo_t* hints,
                                           ruvos_addrinfo_t** result);
EMBMS_EXPORT void ruvos_net_freeaddrinfo(ruvos_addrinfo_t* list);
// First IPv4 address of the host's own name, network order in the low 32
// bits; 0 when it cannot be found.
EMBMS_EXPORT uint64_t ruvos_net_get_host_ip_addr();
// Family other than 2 or 10: last error 47, -1.
EMBMS_EXPORT int32_t ruvos_net_inet_pton(int32_t family, const char* text, void* address);
EMBMS_EXPORT const char* ruvos_net_inet_ntop(int32_t family, const void* address, char* text,
                                             uint32_t size);
// The platform's static buffer.
EMBMS_EXPORT char* ruvos_net_inet_ntoa(uint32_t address);
// Null text gives 0.
EMBMS_EXPORT uint32_t ruvos_net_inet_addr(const char* text);
// Byte swaps, the same operation in both directions.
EMBMS_EXPORT uint16_t ruvos_net_htons(uint16_t value);
EMBMS_EXPORT uint16_t ruvos_net_ntohs(uint16_t value);
EMBMS_EXPORT uint32_t ruvos_net_htonl(uint32_t value);
EMBMS_EXPORT uint32_t ruvos_net_ntohl(uint32_t value);

namespace ruvos_socket_internal {
// The RUVOS_EAI_* code of a platform resolution error (matched by name).
int32_t ResolutionResult(int platform_code);
// Appends copies of the platform's resolution entries to the list at
// |*result| (null for an empty list). Entries whose address does not fit the
// 128-byte buffer are skipped; an allocation failure ends the walk.
void CopyAddrInfoList(const struct addrinfo* platform, ruvos_addrinfo_t** result);
}  // namespace ruvos_socket_internal

#endif  // OS_RUVOS_SOCKET_H_
