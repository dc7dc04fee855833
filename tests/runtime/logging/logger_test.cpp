#include "runtime/logging/logger.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/ruvos_error.h"
#include "runtime/logging/logger_repository.h"
#include "tests/support/log_capture.h"

namespace {

using brin::logging::get_logger;
using brin::logging::log_interface_adapter;
using brin::logging::logger_iface;

constexpr char kTag[] = "ruvos";

std::string ThreadId() { return std::to_string(static_cast<uint64_t>(pthread_self())); }

// What printf's "%02x " makes of each of the |n| bytes at |data|.
std::string ReferenceDump(const uint8_t* data, size_t n) {
  std::string dump;
  for (size_t i = 0; i < n; ++i) {
    char triple[4];
    snprintf(triple, sizeof(triple), "%02x ", data[i]);
    dump += triple;
  }
  return dump;
}

// A line of this thread's without its header, "<file>:<line> ti=<thread>  ".
std::string AfterHeader(const std::string& text) {
  const std::string head = " ti=" + ThreadId() + "  ";
  return text.substr(text.find(head) + head.size());
}

TEST(LoggerTest, LevelNames) {
  const struct {
    int level;
    const char* name;
  } names[] = {{0, "NONE"},  {1, "FATAL"}, {2, "ERROR"}, {3, "WARN"},
               {4, "EVENT"}, {5, "INFO"},  {6, "DEBUG"}, {7, "TRACE"},
               {-1, "UNKNOWN"}, {8, "UNKNOWN"}, {INT_MIN, "UNKNOWN"}, {INT_MAX, "UNKNOWN"}};
  for (const auto& n : names) {
    EXPECT_STREQ(brin::logging::get_level_string(n.level), n.name) << n.level;
    if (n.level >= 0 && n.level <= 7) {
      EXPECT_STREQ(log_interface_adapter::log_level_string[n.level], n.name);
    }
  }
}

// The exact line: "[LEVEL] file:line ti=<thread>  text", debug priority,
// tag "ruvos".
TEST(LoggerTest, StatementLineFormat) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("LineFormat", brin::logging::LEVEL_DEBUG);
  const int line = __LINE__ + 1;
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "Disable Constructor");
  BRIN_LOG(logger, brin::logging::LEVEL_ERROR, "length " << 300 << " above " << -2);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].tag, kTag);
  EXPECT_EQ(lines[0].thread, static_cast<uint64_t>(pthread_self()));
  const std::string where = "logger_test.cpp:";
  EXPECT_EQ(lines[0].text,
            "[DEBUG] " + where + std::to_string(line) + " ti=" + ThreadId() + "  Disable Constructor");
  EXPECT_EQ(lines[1].text, "[ERROR] " + where + std::to_string(line + 1) + " ti=" + ThreadId() +
                               "  length 300 above -2");
}

enum Plain { kPlainFirst, kPlainSecond = 42 };
enum class Scoped : uint8_t { kValue = 65 };
std::ostream& operator<<(std::ostream& out, Scoped value) {
  return out << "Scoped(" << static_cast<int>(value) << ")";
}

// Every kind of value a statement streams is written byte for byte as a
// default std::ostringstream writes it, also past the statement's inline
// buffer; the header stays "<file>:<line> ti=<thread>  ".
TEST(LoggerTest, StatementTextMatchesTheStreamByteForByte) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("ByteForByte", brin::logging::LEVEL_TRACE);
  char mutable_text[] = "mutable";
  static const char with_nul[] = "ab\0cd";  // a constant array is written up to its first NUL
  const std::string long_text(3000, 'x');
  const std::string with_digits = "%d %s 100%";
  std::vector<std::string> expected;
  std::vector<int> lines;
#define EXPECT_LINE(message)                          \
  do {                                                \
    std::ostringstream reference;                     \
    reference << message;                             \
    expected.push_back(reference.str());              \
    lines.push_back(__LINE__);                        \
    BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, message); \
  } while (0)
  EXPECT_LINE("plain text");
  EXPECT_LINE("");
  EXPECT_LINE(0 << " " << -1 << " " << 300 << " " << INT_MIN << " " << INT_MAX);
  EXPECT_LINE(LLONG_MIN << " " << LLONG_MAX << " " << ULLONG_MAX << " " << 0ull);
  EXPECT_LINE(static_cast<short>(-12) << " " << static_cast<uint16_t>(65535) << " "
                                      << static_cast<int64_t>(-7) << " " << UINT32_MAX);
  EXPECT_LINE(true << " " << false);
  EXPECT_LINE('x' << static_cast<unsigned char>(65) << static_cast<signed char>(66)
                  << static_cast<uint8_t>(67));
  EXPECT_LINE(2.5 << " " << 0.1f << " " << 1e-7 << " " << -123456789.0 << " " << 1.0 / 3);
  EXPECT_LINE(kPlainFirst << " " << kPlainSecond << " " << Scoped::kValue);
  EXPECT_LINE(mutable_text << " " << std::string("owned") << " " << with_digits);
  EXPECT_LINE(with_nul << "|" << with_nul);
  EXPECT_LINE(static_cast<const void*>(nullptr));
  EXPECT_LINE(long_text << " after " << 12345 << " " << long_text);
#undef EXPECT_LINE
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], "[DEBUG] logger_test.cpp:" + std::to_string(lines[i]) + " ti=" +
                            ThreadId() + "  " + expected[i])
        << "statement " << i;
  }
}

// A byte dump streams as "%02x " triples: every byte value, and a dump far
// longer than a statement's inline buffer.
TEST(LoggerTest, HexBytesAreLowercaseTriples) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("HexBytes", brin::logging::LEVEL_DEBUG);
  std::vector<uint8_t> bytes(256 * 12);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const std::string reference = ReferenceDump(bytes.data(), bytes.size());
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "all " << (brin::logging::hex_bytes{bytes.data(), 256}) << "end");
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
           "long " << (brin::logging::hex_bytes{bytes.data(), bytes.size()}));
  BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "none " << (brin::logging::hex_bytes{nullptr, 0}));
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(AfterHeader(texts[0]), "all " + reference.substr(0, 256 * 3) + "end");
  EXPECT_EQ(AfterHeader(texts[1]), "long " + reference);
  EXPECT_EQ(AfterHeader(texts[2]), "none ");
}

// A dump writes each byte with a store wider than its triple: at every
// length and offset around the end of the statement's inline buffer (and of
// the line, where the last store meets the terminator) the text is exact and
// nothing past the line is touched (ASan).
TEST(LoggerTest, HexDumpsEndingAroundTheInlineBuffer) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("HexEdges", brin::logging::LEVEL_DEBUG);
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
  std::vector<std::string> expected;
  for (const std::string prefix : {"", "a", "ab"}) {
    for (size_t n = 140; n <= bytes.size(); ++n) {
      const std::string dump = ReferenceDump(bytes.data(), n);
      BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
               prefix << (brin::logging::hex_bytes{bytes.data(), n}));
      expected.push_back(prefix + dump);
      BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
               prefix << (brin::logging::hex_bytes{bytes.data(), n}) << "|");
      expected.push_back(prefix + dump + "|");
    }
  }
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(AfterHeader(texts[i]), expected[i]) << "statement " << i;
  }
}

// Every byte value, at every start offset of a 16-byte block and lengths on
// both sides of the 16-byte steps the dump takes at a time.
TEST(LoggerTest, HexDumpsOfEveryByteValueAndAlignment) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("HexValues", brin::logging::LEVEL_DEBUG);
  std::vector<uint8_t> bytes(256 + 16 + 64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::vector<std::string> expected;
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31},
                     size_t{32}, size_t{33}, size_t{47}, size_t{48}, size_t{49}, size_t{256},
                     size_t{256 + 64}}) {
      const std::string dump = ReferenceDump(bytes.data() + offset, n);
      BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
               "<" << (brin::logging::hex_bytes{bytes.data() + offset, n}) << ">");
      expected.push_back("<" + dump + ">");
    }
  }
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(AfterHeader(texts[i]), expected[i]) << "statement " << i;
  }
}

// Long lines from several threads at once, some short enough for the buffer
// that long lines share between statements and some longer: every line is
// its own, whole.
TEST(LoggerTest, LongLinesFromManyThreadsStayWhole) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("LongLines", brin::logging::LEVEL_DEBUG);
  constexpr int kWriters = 4;
  constexpr int kStatements = 40;
  const size_t sizes[] = {200, 2465, 5400, 9000};  // the last outgrows the shared buffer
  std::vector<uint8_t> bytes(9000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kStatements; ++i) {
        const size_t n = sizes[static_cast<size_t>(w + i) % 4];
        BRIN_LOG(logger, brin::logging::LEVEL_DEBUG,
                 "w" << w << " n" << n << " "
                     << (brin::logging::hex_bytes{bytes.data() + w, n - static_cast<size_t>(w)}));
      }
    });
  }
  for (auto& th : writers) th.join();
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kStatements));
  for (const auto& line : lines) {
    const std::string head = " ti=" + std::to_string(line.thread) + "  w";
    const size_t at = line.text.find(head);
    ASSERT_NE(at, std::string::npos) << line.text.substr(0, 80);
    int w = 0;
    size_t n = 0;
    ASSERT_EQ(sscanf(line.text.c_str() + at + head.size(), "%d n%zu", &w, &n), 2);
    const std::string dump = ReferenceDump(bytes.data() + w, n - static_cast<size_t>(w));
    EXPECT_EQ(line.text.substr(at + head.size() - 1),
              "w" + std::to_string(w) + " n" + std::to_string(n) + " " + dump);
  }
}

// Texts with conversion specifiers reach the log verbatim: they are never
// used as a format.
TEST(LoggerTest, TextIsNeverAFormat) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("NotAFormat", brin::logging::LEVEL_TRACE);
  const std::string hostile = "100%s %n %d%%";
  BRIN_LOG(logger, brin::logging::LEVEL_INFO, hostile);
  brin::logging::log_statement(logger, brin::logging::LEVEL_INFO, "dir/unit.cpp", 12, hostile);
  logger->log(brin::logging::LEVEL_WARN, "where%s", 7, hostile);
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("  100%s %n %d%%"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1], "[INFO] unit.cpp:12 ti=" + ThreadId() + "  " + hostile);
  EXPECT_EQ(texts[2], "WARN:where%s:7:" + hostile);
}

TEST(LoggerTest, LogMethodWithOutOfRangeLevel) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("OutOfRange", brin::logging::LEVEL_TRACE);
  logger->log(42, "here", 3, "text");
  logger->log(-5, nullptr, 4, "more");
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "UNKNOWN:here:3:text");
  EXPECT_EQ(texts[1], "UNKNOWN::4:more");
}

// A statement of level L is written when the logger's level is L or more.
TEST(LoggerTest, LevelGatesStatements) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("Gate", brin::logging::LEVEL_KEEP);
  const int statement_levels[] = {2, 5, 6, 7};
  const struct {
    int logger_level;
    size_t written;
  } cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {5, 2}, {6, 3}, {7, 4}, {100, 4}};
  for (const auto& c : cases) {
    capture.Clear();
    logger->set_level(c.logger_level);
    EXPECT_EQ(logger->get_level(), c.logger_level);
    int streamed = 0;
    for (int level : statement_levels) {
      BRIN_LOG(logger, level, "statement " << ++streamed);
    }
    EXPECT_EQ(capture.Lines().size(), c.written) << "logger level " << c.logger_level;
    // The message is only built for statements that are written.
    EXPECT_EQ(static_cast<size_t>(streamed), c.written) << "logger level " << c.logger_level;
  }
}

TEST(LoggerTest, DebugMaskWithoutBitSixteenSilencesStatements) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("Masked", brin::logging::LEVEL_TRACE);
  ruvos_dbg_set_mask(32);  // bits 5 to 30: 16 is off
  BRIN_LOG(logger, brin::logging::LEVEL_ERROR, "hidden");
  ruvos_dbg_set_mask(16);  // the service's setting: 16 on
  BRIN_LOG(logger, brin::logging::LEVEL_ERROR, "shown");
  logger->log(brin::logging::LEVEL_ERROR, "w", 1, "mask 8 is off");
  ruvos_dbg_set_mask(0);
  const auto texts = capture.Texts(kTag);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("shown"), std::string::npos);
}

TEST(LoggerRepositoryTest, OneLoggerPerNameAndMinusOneKeepsTheLevel) {
  logger_iface* service = log_interface_adapter::get_logger_from_repository("Repo_Service", 6);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->get_name(), "Repo_Service");
  EXPECT_EQ(service->get_level(), 6);

  EXPECT_EQ(log_interface_adapter::get_logger_from_repository("Repo_Service", -1), service);
  EXPECT_EQ(service->get_level(), 6);
  EXPECT_EQ(get_logger("Repo_Service", 3), service);  // the host's call
  EXPECT_EQ(service->get_level(), 3);
  EXPECT_EQ(log_interface_adapter::get_logger_from_repository("Repo_Service", -1)->get_level(), 3);

  // A first fetch with -1 makes a silent logger.
  logger_iface* fresh = get_logger("Repo_Fresh", -1);
  EXPECT_NE(fresh, service);
  EXPECT_EQ(fresh->get_level(), -1);
  // Names are compared exactly.
  EXPECT_NE(get_logger("repo_service", -1), service);
}

TEST(LoggerRepositoryTest, ConcurrentFetchesOfANewNameAgree) {
  constexpr int kThreads = 8;
  std::vector<logger_iface*> seen(kThreads, nullptr);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        seen[t] = get_logger("Repo_Race", (i % 2 == 0) ? -1 : t);
      }
    });
  }
  go.store(true);
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
}

// Statements on many threads read the level while the host changes it; each
// line carries its own thread's identifier.
TEST(LoggerTest, LevelChangesRaceFreeWithStatementsOnOtherThreads) {
  embms_test::ScopedLogCapture capture;
  logger_iface* logger = get_logger("Racing", brin::logging::LEVEL_ERROR);
  constexpr int kWriters = 4;
  constexpr int kStatements = 300;
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::string> ids(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      ids[w] = ThreadId();
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kStatements; ++i) {
        BRIN_LOG(logger, brin::logging::LEVEL_ERROR, "writer " << w);
        BRIN_LOG(logger, brin::logging::LEVEL_DEBUG, "debug " << w);
      }
      done.fetch_add(1);
    });
  }
  go.store(true);
  int flips = 0;
  while (done.load() < kWriters) {
    get_logger("Racing", (flips++ % 2 == 0) ? brin::logging::LEVEL_TRACE : brin::logging::LEVEL_ERROR);
  }
  for (auto& th : writers) th.join();
  // ERROR statements are written at both levels; the stand-in records the
  // writing thread of each.
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(capture.Count(kTag, " ti=" + ids[w] + "  writer " + std::to_string(w)),
              static_cast<size_t>(kStatements));
  }
  for (const auto& line : capture.Lines()) {
    EXPECT_NE(line.text.find(" ti=" + std::to_string(line.thread) + "  "), std::string::npos)
        << line.text;
  }
}

}  // namespace
