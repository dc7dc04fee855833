#include "runtime/logging/logger.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <tmmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "os/ruvos_error.h"

namespace brin {
namespace logging {

namespace {

constexpr int kLevelCount = 8;

const char* BaseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

uint64_t CurrentThreadId() {
  static_assert(std::is_integral<pthread_t>::value, "thread ids are printed as numbers");
  return static_cast<uint64_t>(pthread_self());
}

}  // namespace

const char* const log_interface_adapter::log_level_string[kLevelCount] = {
    "NONE", "FATAL", "ERROR", "WARN", "EVENT", "INFO", "DEBUG", "TRACE",
};

const char* get_level_string(int level) {
  if (level < 0 || level >= kLevelCount) return "UNKNOWN";
  return log_interface_adapter::log_level_string[level];
}

logger_iface::~logger_iface() {}

log_interface_adapter::log_interface_adapter(const std::string& logger_name, int initial_level)
    : name(logger_name), level(initial_level) {}

log_interface_adapter::~log_interface_adapter() {}

const std::string& log_interface_adapter::get_name() const { return name; }

void log_interface_adapter::set_level(int new_level) {
  level.store(new_level, std::memory_order_relaxed);
}

int log_interface_adapter::get_level() const { return level.load(std::memory_order_relaxed); }

void log_interface_adapter::log(int line_level, const char* where, unsigned int line,
                                const std::string& text) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_ERROR, "%s:%s:%d:%s", get_level_string(line_level),
                where != nullptr ? where : "", static_cast<int>(line), text.c_str());
}

namespace {

// " ti=<the calling thread's identifier in decimal>  ", the part of a line
// header after the place, made once per thread.
struct ThreadIdText {
  char text[32] = {};
  size_t size = 0;
};

const ThreadIdText& CurrentThreadIdText() {
  static thread_local ThreadIdText id_text;  // trivially destructible: no exit hook
  if (id_text.size == 0) {
    uint64_t id = CurrentThreadId();
    char reversed[24];
    size_t n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + id % 10);
      id /= 10;
    } while (id != 0);
    char* out = id_text.text;
    std::memcpy(out, " ti=", 4);
    out += 4;
    for (size_t i = 0; i < n; ++i) *out++ = reversed[n - 1 - i];
    *out++ = ' ';
    *out++ = ' ';
    id_text.size = static_cast<size_t>(out - id_text.text);
  }
  return id_text;
}

// "%02x " of every byte value, padded to four characters, so that a dump
// writes each byte with one four-byte store; the pad is overwritten by the
// next byte's triple, or lands on the terminator's slot after the last one.
struct HexTriples {
  char text[256][4];
  constexpr HexTriples() : text() {
    const char digits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      text[b][0] = digits[b >> 4];
      text[b][1] = digits[b & 0x0F];
      text[b][2] = ' ';
      text[b][3] = '\0';
    }
  }
};
constexpr HexTriples kHexTriples;

// Sixteen bytes at a time with vector instructions: each byte's two digits
// looked up by nibble, then laid out with their blank as "%02x " triples.
// Each returns how many leading bytes of |data| it wrote (a multiple of 16;
// the rest is left to the table loop), writing exactly three characters per
// byte.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) size_t HexSixteensSsse3(const uint8_t* data, size_t n, char* out) {
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f');
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  // Eight digit pairs (16 characters) to 24 characters: the first 16 and the
  // last 8; -1 leaves a zero byte where the blank goes.
  const __m128i first16 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
  const __m128i first16_blanks =
      _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
  const __m128i last8 =
      _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i last8_blanks = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i high =
        _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, low_nibble));
    const __m128i pairs[2] = {_mm_unpacklo_epi8(high, low), _mm_unpackhi_epi8(high, low)};
    for (const __m128i& eight : pairs) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_or_si128(_mm_shuffle_epi8(eight, first16), first16_blanks));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                       _mm_or_si128(_mm_shuffle_epi8(eight, last8), last8_blanks));
      out += 24;
    }
  }
  return i;
}

size_t HexSixteens(const uint8_t* data, size_t n, char* out) {
  static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
  return has_ssse3 ? HexSixteensSsse3(data, n, out) : 0;
}
#elif defined(__aarch64__)
size_t HexSixteens(const uint8_t* data, size_t n, char* out) {
  static const uint8_t kDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  const uint8x16_t digits = vld1q_u8(kDigits);
  const uint8x16_t low_nibble = vdupq_n_u8(0x0F);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t bytes = vld1q_u8(data + i);
    uint8x16x3_t triples;
    triples.val[0] = vqtbl1q_u8(digits, vshrq_n_u8(bytes, 4));
    triples.val[1] = vqtbl1q_u8(digits, vandq_u8(bytes, low_nibble));
    triples.val[2] = vdupq_n_u8(' ');
    vst3q_u8(reinterpret_cast<uint8_t*>(out), triples);  // interleaves the three
    out += 48;
  }
  return i;
}
#else
size_t HexSixteens(const uint8_t*, size_t, char*) { return 0; }
#endif

}  // namespace

line_builder::line_builder(const char* file, unsigned int line)
    : _data(_inline), _capacity(kInlineCapacity) {
  const char* base = BaseName(file);
  append(base, std::strlen(base));
  append_char(':');
  append_unsigned(line);
  const ThreadIdText& id = CurrentThreadIdText();
  append(id.text, id.size);
}

line_builder::line_builder(const statement_place& place)
    : _data(_inline), _capacity(kInlineCapacity) {
  const ThreadIdText& id = CurrentThreadIdText();
  char* const out = reserve_more(place.size + id.size);
  std::memcpy(out, place.text, place.size);
  std::memcpy(out + place.size, id.text, id.size);
  _size += place.size + id.size;
}

namespace {

// Long lines (frame dumps) grow into buffers of one size, and one such buffer
// is kept between statements for whichever thread writes the next long line,
// so that a steady stream of dumps does not go through the allocator for
// each line. Longer lines get a buffer of their own and free it.
constexpr size_t kSpareCapacity = 16 * 1024;
std::atomic<char*> g_spare{nullptr};

char* take_long_buffer() {
  char* spare = g_spare.exchange(nullptr, std::memory_order_acquire);
  return spare != nullptr ? spare : new char[kSpareCapacity];
}

void give_back_long_buffer(char* buffer) {
  delete[] g_spare.exchange(buffer, std::memory_order_acq_rel);
}

// Frees a buffer a line grew into: one of the spare's size goes back to the
// slot.
void release_long_buffer(char* buffer, size_t capacity) {
  if (capacity == kSpareCapacity) {
    give_back_long_buffer(buffer);
  } else {
    delete[] buffer;
  }
}

// Frees the spare at exit. A line written after this (a thread that outlives
// the statics) leaves its buffer in the slot, still reachable.
struct SpareRelease {
  ~SpareRelease() { delete[] g_spare.exchange(nullptr); }
} g_spare_release;

}  // namespace

line_builder::~line_builder() {
  if (_data != _inline) release_long_buffer(_data, _capacity);
}

const char* line_builder::c_str() {
  _data[_size] = '\0';  // room for it is always kept
  return _data;
}

char* line_builder::reserve_more(size_t n) {
  if (_capacity - _size - 1 < n) {
    size_t capacity = _capacity * 2;
    if (capacity - _size - 1 < n) capacity = _size + n + 1;
    char* grown;
    if (capacity <= kSpareCapacity && _capacity < kSpareCapacity) {
      capacity = kSpareCapacity;
      grown = take_long_buffer();
    } else {
      grown = new char[capacity];
    }
    std::memcpy(grown, _data, _size);
    if (_data != _inline) release_long_buffer(_data, _capacity);
    _data = grown;
    _capacity = capacity;
  }
  return _data + _size;
}

void line_builder::append(const char* text, size_t n) {
  if (n == 0) return;
  std::memcpy(reserve_more(n), text, n);
  _size += n;
}

void line_builder::append_c_string(const char* text) {
  // A null text writes nothing (a stream would stop writing altogether).
  if (text != nullptr) append(text, std::strlen(text));
}

void line_builder::append_char(char c) {
  *reserve_more(1) = c;
  ++_size;
}

void line_builder::append_unsigned(unsigned long long value) {
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* out = reserve_more(n);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  _size += n;
}

void line_builder::append_signed(long long value) {
  if (value < 0) {
    append_char('-');
    // Negated in unsigned arithmetic, so the smallest value stays exact.
    append_unsigned(0ull - static_cast<unsigned long long>(value));
  } else {
    append_unsigned(static_cast<unsigned long long>(value));
  }
}

void line_builder::append_hex(const hex_bytes& bytes) {
  const uint8_t* const data = bytes.data;
  const size_t n = bytes.size;
  if (data == nullptr || n == 0) return;
  // reserve_more() keeps one byte beyond the n triples (the terminator's),
  // which takes the last store's pad.
  // The bytes were usually written on another core just before: asking for
  // all their cache lines first lets the fetches overlap instead of the
  // conversion waiting for one line after another.
  for (size_t line = 0; line < n; line += 64) __builtin_prefetch(data + line);
  char* out = reserve_more(n * 3);
  size_t i = HexSixteens(data, n, out);
  out += i * 3;
  for (; i + 4 <= n; i += 4) {
    uint8_t four[4];
    std::memcpy(four, data + i, 4);
    std::memcpy(out, kHexTriples.text[four[0]], 4);
    std::memcpy(out + 3, kHexTriples.text[four[1]], 4);
    std::memcpy(out + 6, kHexTriples.text[four[2]], 4);
    std::memcpy(out + 9, kHexTriples.text[four[3]], 4);
    out += 12;
  }
  for (; i < n; ++i) {
    std::memcpy(out, kHexTriples.text[data[i]], 4);
    out += 3;
  }
  _size += n * 3;
}

void write_line(int line_level, const char* line) {
  ruvos_dbg_msg(nullptr, 0, RUVOS_DBG_LOGGER, "[%s] %s", get_level_string(line_level), line);
}

void log_statement(logger_iface* logger, int line_level, const char* file, unsigned int line,
                   const std::string& text) {
  if (!statement_enabled(logger, line_level)) return;
  line_builder out(file, line);
  out << text;
  write_line(line_level, out.c_str());
}

}  // namespace logging
}  // namespace brin
