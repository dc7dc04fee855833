/*
 * Translates the layer's socket indexes and 64-bit lengths into platform values and passes the
 * calls on to the platform's sockets. Types, protocols, levels, options and shutdown directions go
 * through index tables, and an index outside its table is refused with last error 22 before the
 * platform is asked; domains and message flags pass unchanged. Name resolution uses the same type
 * and protocol tables both ways: hints are converted going in, and results are copied into
 * separately allocated records coming out, which ruvos_net_freeaddrinfo releases. No state is kept
 * here, though some platform calls used return static storage.
 */
#include "os/ruvos_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "os/ruvos_error.h"

const uint32_t PLATFORM_SOMAXCONN = 128;
const uint32_t PLATFORM_INADDR_ANY = 0;
const uint32_t PLATFORM_INADDR_LOOPBACK = 0x7F000001;
const uint32_t PLATFORM_AF_INET = 2;
const uint32_t PLATFORM_AF_INET6 = 10;
// Message flags are handed to the platform unconverted, so these must be the platform's own
// values.
const uint32_t PLATFORM_MSG_OOB = 1;
const uint32_t PLATFORM_MSG_PEEK = 2;
const uint32_t PLATFORM_MSG_WAITALL = 0x100;
const uint8_t PLATFORM_INADDR6_ANY[16] = {};
const uint8_t PLATFORM_INADDR6_LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint32_t PLATFORM_INET6_ADDRSTRLEN = 46;

namespace {

// The position in each table is the layer's value and the element is the platform's, so rows must
// not be reordered or removed. The limits 3 and 6 used in hint checks and reverse lookups follow
// the table sizes and must change with them.
constexpr int kSocketTypes[] = {1, 2, 3};
// Protocols and option levels share one table.
constexpr int kProtocols[] = {0, 41, 17, 6, 255, 1};
constexpr int kShutdownDirections[] = {0, 1, 2};
// Valid option indexes are 0 to 23. Several platform numbers repeat because the meaning of an
// option also depends on its level, so this table cannot be searched backwards.
constexpr int kSocketOptions[] = {1,  30, 6,  2, 9,  13, 7,  8,  20, 21, 4,  1,
                                  35, 36, 2,  1, 20, 21, 17, 19, 1,  50, 16, 26};

constexpr int kAfInet = 2;
constexpr int kAfInet6 = 10;
constexpr uint64_t kMinimumIpv6Length = 40;
constexpr size_t kPeerBufferSize = 128;
// ruvos_net_connect and ruvos_net_recv tell the platform that their sockaddr_storage has
// kPeerBufferSize bytes; a smaller structure would let it write past the end.
static_assert(sizeof(struct sockaddr_storage) >= kPeerBufferSize, "peer buffer size");
constexpr size_t kHostNameSize = 128;
constexpr ruvos_error_type kAlreadyConnected = 56;
constexpr ruvos_error_type kFamilyNotSupported = 47;
constexpr int kPlatformAlreadyConnected = EISCONN;
constexpr uint64_t kMaxTransfer = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// Leaves the output untouched on failure. The sign is tested first, because a negative index cast
// to size_t would turn into a huge one.
template <size_t N>
bool Lookup(const int (&table)[N], int32_t index, int* value) {
  if (index < 0 || static_cast<size_t>(index) >= N) return false;
  *value = table[index];
  return true;
}

int32_t FailInvalid() {
  ruvos_setlasterror(RUVOS_EINVAL);
  return -1;
}

// Saturates instead of truncating: 0x100000010 cut to 32 bits would look like a plausible length
// of 16, while the maximum remains recognisably oversized.
socklen_t ToSocklen(uint64_t length) {
  return length > std::numeric_limits<socklen_t>::max()
             ? std::numeric_limits<socklen_t>::max()
             : static_cast<socklen_t>(length);
}

// The transfer calls return their count as int32_t, so a request is capped at 2147483647 bytes to
// keep the count from turning negative. A caller with more data must loop on the returned count.
size_t ClampTransfer(uint64_t length) {
  return static_cast<size_t>(length > kMaxTransfer ? kMaxTransfer : length);
}

// The family is only read when the caller's length covers it.
bool IsShortIpv6(const struct sockaddr* address, uint64_t length) {
  // A length too small to hold the family is not judged here; the call goes on and the platform
  // decides.
  if (length < sizeof(sa_family_t)) return false;
  return address->sa_family == kAfInet6 && length < kMinimumIpv6Length;
}

// Reverse of kSocketTypes: 1, 2 and 3 become 0, 1 and 2. Anything else becomes 3, an index that
// Lookup refuses if it is passed back in.
uint32_t SocketTypeIndex(int platform_type) {
  const int index = platform_type - 1;
  return (index >= 0 && index <= 2) ? static_cast<uint32_t>(index) : 3u;
}

// Reverse of kProtocols by linear search: platform 17 gives index 2. An unlisted protocol gives 6,
// one past the table, which hints and socket creation refuse.
uint32_t ProtocolIndex(int platform_protocol) {
  for (uint32_t i = 0; i < sizeof(kProtocols) / sizeof(kProtocols[0]); ++i) {
    if (kProtocols[i] == platform_protocol) return i;
  }
  return 6;
}

}  // namespace

namespace ruvos_socket_internal {

int32_t ResolutionResult(int platform_code) {
  switch (platform_code) {
    case EAI_AGAIN: return RUVOS_EAI_AGAIN;
    case EAI_FAIL: return RUVOS_EAI_FAIL;
    case EAI_FAMILY: return RUVOS_EAI_FAMILY;
    case EAI_NONAME: return RUVOS_EAI_NONAME;
    case EAI_SERVICE: return RUVOS_EAI_SERVICE;
    case EAI_SOCKTYPE: return RUVOS_EAI_SOCKTYPE;
    default: return RUVOS_EAI_OTHER;
  }
}

// Appends to whatever list is already there, so the caller must set the head to null or to a valid
// list beforehand. The platform's list is only read and can be freed afterwards.
void CopyAddrInfoList(const struct addrinfo* platform, ruvos_addrinfo_t** result) {
  ruvos_addrinfo_t** tail = result;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (const struct addrinfo* entry = platform; entry != nullptr; entry = entry->ai_next) {
    const uint64_t length = entry->ai_addrlen;
    // Checked before any allocation, so a skipped entry leaves nothing to free and the remaining
    // entries are still copied.
    if (length > RUVOS_ADDRINFO_ADDR_SIZE || (length > 0 && entry->ai_addr == nullptr)) {
      continue;  // cannot be held in the entry's address buffer
    }
    auto* record = static_cast<ruvos_addrinfo_t*>(std::calloc(1, sizeof(ruvos_addrinfo_t)));
    // Records linked so far stay in the result and are complete, because a record joins the list
    // only after it is filled.
    if (record == nullptr) return;
    // The full buffer size is allocated whatever the real length is, and calloc leaves the bytes
    // behind a shorter address zero.
    record->addr = static_cast<struct sockaddr*>(std::calloc(1, RUVOS_ADDRINFO_ADDR_SIZE));
    if (record->addr == nullptr) {
      std::free(record);
      return;
    }
    record->flags = 0;
    record->family = static_cast<uint16_t>(entry->ai_family);
    record->socktype = SocketTypeIndex(entry->ai_socktype);
    record->protocol = ProtocolIndex(entry->ai_protocol);
    record->addrlen = length;
    if (length > 0) std::memcpy(record->addr, entry->ai_addr, static_cast<size_t>(length));
    record->canonname = nullptr;
    record->next = nullptr;
    *tail = record;
    // Keeping the address of the last next field makes each append constant time and preserves the
    // platform's order.
    tail = &record->next;
  }
}

}  // namespace ruvos_socket_internal

int32_t ruvos_net_opensocket(uint16_t domain, int32_t type, int32_t protocol) {
  int platform_type = 0;
  int platform_protocol = 0;
  if (!Lookup(kSocketTypes, type, &platform_type) ||
      !Lookup(kProtocols, protocol, &platform_protocol)) {
    return FailInvalid();
  }
  return socket(domain, platform_type, platform_protocol);
}

// The last argument only gates the call: 3 or more is refused, and smaller values have no effect
// on the socket.
int32_t ruvos_net_opensocket2(uint16_t domain, int32_t type, int32_t protocol, int32_t extra) {
  if (extra >= 3) return FailInvalid();
  return ruvos_net_opensocket(domain, type, protocol);
}

int32_t ruvos_net_closesocket(int32_t socket) { return close(socket) == 0 ? 0 : -1; }

int32_t ruvos_net_shutdownsocket(int32_t socket, int32_t direction) {
  int how = 0;
  if (!Lookup(kShutdownDirections, direction, &how)) return FailInvalid();
  return shutdown(socket, how) == 0 ? 0 : -1;
}

int32_t ruvos_net_bind(int32_t socket, const struct sockaddr* address, uint64_t length) {
  if (address == nullptr || IsShortIpv6(address, length)) return FailInvalid();
  return bind(socket, address, ToSocklen(length)) == 0 ? 0 : -1;
}

int32_t ruvos_net_listen(int32_t socket, int32_t backlog) {
  return listen(socket, backlog) == 0 ? 0 : -1;
}

// The address is optional, but when it is given its length is required, holding the buffer size on
// entry. It is rewritten only on success, so a failed accept leaves it as it was.
int32_t ruvos_net_accept(int32_t socket, struct sockaddr* address, uint32_t* length) {
  if (address != nullptr && length == nullptr) return FailInvalid();
  socklen_t platform_length = length != nullptr ? *length : 0;
  const int accepted =
      accept(socket, address, address != nullptr ? &platform_length : nullptr);
  if (accepted >= 0 && address != nullptr) *length = platform_length;
  return accepted;
}

int32_t ruvos_net_connect(int32_t socket, const struct sockaddr* address, uint64_t length) {
  if (address == nullptr || IsShortIpv6(address, length)) return FailInvalid();
  // An existing peer is detected before connecting, so a connected socket is reported as such
  // without a further platform connect. The peer address itself is not used.
  struct sockaddr_storage peer;
  socklen_t peer_length = kPeerBufferSize;
  if (getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &peer_length) == 0) {
    ruvos_setlasterror(kAlreadyConnected);
    return -1;
  }
  return connect(socket, address, ToSocklen(length)) == 0 ? 0 : -1;
}

int32_t ruvos_net_connect_status(int32_t socket, const struct sockaddr* address, uint64_t length,
                                 ruvos_fd_set_t* set) {
  // The socket must be listed in the set, normally one left by ruvos_net_select; an empty set is
  // refused before the membership test.
  if (set == nullptr || set->count == 0 || !ruvos_net_fd_isset(socket, set)) {
    return FailInvalid();
  }
  if (ruvos_net_connect(socket, address, length) == 0) return -1;
  return errno == kPlatformAlreadyConnected ? 0 : -1;
}

int32_t ruvos_net_getpeername(int32_t socket, struct sockaddr* address, uint32_t* length) {
  if (address == nullptr || length == nullptr) return FailInvalid();
  // The length goes through a local copy, so the caller's value changes only when the call
  // succeeds.
  socklen_t platform_length = *length;
  if (getpeername(socket, address, &platform_length) != 0) return -1;
  *length = platform_length;
  return 0;
}

int32_t ruvos_net_getsockname(int32_t socket, struct sockaddr* address, uint32_t* length) {
  if (address == nullptr || length == nullptr) return FailInvalid();
  socklen_t platform_length = *length;
  if (getsockname(socket, address, &platform_length) != 0) return -1;
  *length = platform_length;
  return 0;
}

int32_t ruvos_net_getsockopt(int32_t socket, int32_t level, int32_t option, void* value,
                             uint32_t* length) {
  int platform_level = 0;
  int platform_option = 0;
  // The level is looked up in kProtocols and the option in kSocketOptions; both must be valid
  // before the platform is called. For example level 3 reaches the platform as 6.
  if (value == nullptr || length == nullptr || !Lookup(kProtocols, level, &platform_level) ||
      !Lookup(kSocketOptions, option, &platform_option)) {
    return FailInvalid();
  }
  socklen_t platform_length = *length;
  if (getsockopt(socket, platform_level, platform_option, value, &platform_length) != 0) {
    return -1;
  }
  *length = platform_length;
  return 0;
}

// The value's bytes are passed through unconverted; only level and option are translated, so the
// caller supplies the layout the platform expects for that option.
int32_t ruvos_net_setsockopt(int32_t socket, int32_t level, int32_t option, const void* value,
                             uint32_t length) {
  int platform_level = 0;
  int platform_option = 0;
  if (value == nullptr || !Lookup(kProtocols, level, &platform_level) ||
      !Lookup(kSocketOptions, option, &platform_option)) {
    return FailInvalid();
  }
  return setsockopt(socket, platform_level, platform_option, value, length) == 0 ? 0 : -1;
}

int32_t ruvos_net_recv(int32_t socket, void* buffer, uint64_t length, int32_t flags) {
  if (buffer == nullptr) return FailInvalid();
  // The sender's address is received into a local buffer and dropped; ruvos_net_recvfrom is the
  // call that reports it.
  struct sockaddr_storage source;
  socklen_t source_length = kPeerBufferSize;
  return static_cast<int32_t>(recvfrom(socket, buffer, ClampTransfer(length), flags,
                                       reinterpret_cast<struct sockaddr*>(&source),
                                       &source_length));
}

int32_t ruvos_net_recvfrom(int32_t socket, void* buffer, uint64_t length, int32_t flags,
                           struct sockaddr* address, uint32_t* address_length) {
  if (buffer == nullptr || (address != nullptr && address_length == nullptr)) {
    return FailInvalid();
  }
  socklen_t platform_length = address_length != nullptr ? *address_length : 0;
  const ssize_t count = recvfrom(socket, buffer, ClampTransfer(length), flags, address,
                                 address != nullptr ? &platform_length : nullptr);
  // Written only after a successful receive; a negative count leaves the caller's length alone.
  if (count >= 0 && address != nullptr) *address_length = platform_length;
  return static_cast<int32_t>(count);
}

int32_t ruvos_net_send(int32_t socket, const void* buffer, uint64_t length, int32_t flags) {
  if (buffer == nullptr) return FailInvalid();
  // No destination is given, so the socket must already have a peer; ruvos_net_sendto takes one
  // explicitly.
  return static_cast<int32_t>(sendto(socket, buffer, ClampTransfer(length), flags, nullptr, 0));
}

int32_t ruvos_net_sendto(int32_t socket, const void* buffer, uint64_t length, int32_t flags,
                         const struct sockaddr* address, uint64_t address_length) {
  if (buffer == nullptr || address == nullptr || IsShortIpv6(address, address_length)) {
    return FailInvalid();
  }
  return static_cast<int32_t>(sendto(socket, buffer, ClampTransfer(length), flags, address,
                                     ToSocklen(address_length)));
}

// Command 1 sets or clears non-blocking mode from bit 0 of the extra argument, so 3 turns it on
// and 2 turns it off. Other commands return the current mode as 1 or 0.
int32_t ruvos_net_fcntlsocket(int32_t socket, int32_t command, ...) {
  int wanted = 0;
  // The extra argument is read only for command 1, since reading one that was not passed is
  // undefined behaviour.
  if (command == 1) {
    va_list arguments;
    va_start(arguments, command);
    wanted = va_arg(arguments, int);
    va_end(arguments);
  }
  const int status = fcntl(socket, F_GETFL);
  if (status < 0) return -1;
  if (command != 1) return (status & O_NONBLOCK) ? 1 : 0;
  // Starts from the flags just read, because F_SETFL replaces the whole set and would otherwise
  // drop the others.
  const int updated = (wanted & 1) ? (status | O_NONBLOCK) : (status & ~O_NONBLOCK);
  return fcntl(socket, F_SETFL, updated);
}

// The service name is ignored, so returned addresses carry no port and the caller fills it in.
// Failures come back as resolution codes, not -1. Refused arguments leave the result pointer
// untouched; from the lookup onwards it is null or a list to free.
int32_t ruvos_net_getaddrinfo(const char* node, const char* /*service*/,
                              const ruvos_addrinfo_t* hints, ruvos_addrinfo_t** result) {
  if (node == nullptr || result == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return RUVOS_EAI_FAIL;
  }
  struct addrinfo platform_hints;
  std::memset(&platform_hints, 0, sizeof(platform_hints));
  if (hints != nullptr) {
    int type = 0;
    int protocol = 0;
    // Indexes above the tables (unsigned) are refused before any narrowing.
    if (hints->socktype >= 3 || hints->protocol >= 6 ||
        !Lookup(kSocketTypes, static_cast<int32_t>(hints->socktype), &type) ||
        !Lookup(kProtocols, static_cast<int32_t>(hints->protocol), &protocol)) {
      ruvos_setlasterror(RUVOS_EINVAL);
      return RUVOS_EAI_FAIL;
    }
    // Only family, type and protocol are taken from the hints; the caller's flags are not
    // forwarded.
    platform_hints.ai_flags = 0;
    platform_hints.ai_family = hints->family;
    platform_hints.ai_socktype = type;
    platform_hints.ai_protocol = protocol;
  }
  *result = nullptr;
  struct addrinfo* platform = nullptr;
  const int code = getaddrinfo(node, nullptr, hints != nullptr ? &platform_hints : nullptr,
                               &platform);
  if (code != 0) return ruvos_socket_internal::ResolutionResult(code);
  // The copy must come before freeaddrinfo, which releases the addresses it reads from.
  ruvos_socket_internal::CopyAddrInfoList(platform, result);
  freeaddrinfo(platform);
  return RUVOS_EAI_SUCCESS;
}

// Accepts null and frees the whole list from the given record on. The next pointer is saved before
// its record is freed.
void ruvos_net_freeaddrinfo(ruvos_addrinfo_t* list) {
  while (list != nullptr) {
    ruvos_addrinfo_t* next = list->next;
    std::free(list->addr);
    std::free(list->canonname);
    std::free(list);
    list = next;
  }
}

// Returns the first IPv4 address of the host's own name in network byte order, as the resolver
// stores it, or 0 on failure.
uint64_t ruvos_net_get_host_ip_addr() {
  char name[kHostNameSize];
  if (gethostname(name, sizeof(name)) != 0) return 0;
  name[sizeof(name) - 1] = '\0';  // a truncated name may come back unterminated
  const struct hostent* host = gethostbyname(name);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_length < 4 ||
      host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return 0;
  }
  uint32_t address = 0;
  // Copied by bytes because the resolver's char pointer carries no alignment guarantee for a
  // 32-bit read.
  std::memcpy(&address, host->h_addr_list[0], sizeof(address));
  return address;
}

// Returns 1 for a converted address and 0 for text that is not a valid address of the family; the
// 0 case sets no last error, so callers must test for 1.
int32_t ruvos_net_inet_pton(int32_t family, const char* text, void* address) {
  if (family != kAfInet && family != kAfInet6) {
    ruvos_setlasterror(kFamilyNotSupported);
    return -1;
  }
  if (text == nullptr || address == nullptr) return FailInvalid();
  const int result = inet_pton(family, text, address);
  if (result < 0) {
    ruvos_setlasterror(kFamilyNotSupported);
    return -1;
  }
  return result;
}

const char* ruvos_net_inet_ntop(int32_t family, const void* address, char* text, uint32_t size) {
  if (family != kAfInet && family != kAfInet6) {
    ruvos_setlasterror(kFamilyNotSupported);
    return nullptr;
  }
  if (address == nullptr || text == nullptr) {
    ruvos_setlasterror(RUVOS_EINVAL);
    return nullptr;
  }
  return inet_ntop(family, address, text, size);
}

// The text is in a static buffer of the platform that a later call overwrites: copy it to keep it,
// and never free it.
char* ruvos_net_inet_ntoa(uint32_t address) {
  struct in_addr platform;
  platform.s_addr = address;
  return inet_ntoa(platform);
}

// Null text gives 0, but malformed text gives 0xFFFFFFFF, which is also the result for
// 255.255.255.255.
uint32_t ruvos_net_inet_addr(const char* text) {
  if (text == nullptr) return 0;
  return inet_addr(text);
}

// These four swap unconditionally, which matches network order on a little-endian host: 0x1234
// becomes 0x3412. A second swap restores the value, so both directions share one body.
uint16_t ruvos_net_htons(uint16_t value) { return __builtin_bswap16(value); }
uint16_t ruvos_net_ntohs(uint16_t value) { return __builtin_bswap16(value); }
uint32_t ruvos_net_htonl(uint32_t value) { return __builtin_bswap32(value); }
uint32_t ruvos_net_ntohl(uint32_t value) { return __builtin_bswap32(value); }
