/*
 * Exercises messages, their headers and the 13-byte frame header, mostly by building an object,
 * changing or destroying its source, and checking what is left. Header lifetimes cannot be read
 * through the interface, so the tests count the DEBUG lines that building and destroying a header
 * write, which makes them depend on the logger level. Inner scopes end objects while the log
 * capture is still alive, so that their release is counted too. The threaded test passes framed
 * messages through a locked queue and checks that none is lost or reordered.
 */
#include "embms/messages/zel_message_header.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "embms/messages/message_utils.h"
#include "runtime/base/shared_ptr.h"
#include "tests/embms/messages/service_log_lines.h"
#include "tests/support/log_capture.h"

namespace tavo {
namespace {

using brin::base::shared_ptr;

static_assert(!std::is_copy_assignable<ZelMessage>::value,
              "a message owns its buffer and is never assigned");
static_assert(std::is_copy_constructible<ZelMessage>::value, "messages copy deeply");

// The level is set before each test because two tests raise it, and the one that raises it to
// ERROR does not lower it again.
class ZelMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brin::logging::log_interface_adapter::get_logger_from_repository("Embms_Service",
                                                                     brin::logging::LEVEL_DEBUG);
  }

  // Counts lines whose text equals |text| exactly, so unrelated service lines do not matter. Each
  // match must also come from the message source file at DEBUG. The capture is read afresh on each
  // call, so a test can count in mid-scope and again after the scope ends.
  size_t Count(const embms_test::ScopedLogCapture& capture, const std::string& text) {
    size_t n = 0;
    for (const auto& line : embms_test::ServiceLines(capture)) {
      if (line.text == text) {
        EXPECT_EQ(line.level, "DEBUG");
        EXPECT_EQ(line.file, "zel_message_header.cpp");
        ++n;
      }
    }
    return n;
  }
};

TEST_F(ZelMessageTest, EmptyMessageHasValidBufferAndNoHeader) {
  embms_test::ScopedLogCapture capture;
  {
    ZelMessage message(0);
    EXPECT_EQ(message.getBufferLength(), 0u);
    EXPECT_NE(message.getBuffer(), nullptr);
    EXPECT_EQ(message.getHeader(), nullptr);
  }
  EXPECT_EQ(Count(capture, "ZelMessageHeader Destructor"), 0u);
}

TEST_F(ZelMessageTest, MessageMadeFromBytesHoldsItsOwnCopy) {
  uint8_t bytes[3] = {0x01, 0xA0, 0xFF};
  ZelMessage message(bytes, 3);
  bytes[0] = 0x55;
  ASSERT_EQ(message.getBufferLength(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(message.getBuffer(), message.getBuffer() + 3),
            (std::vector<uint8_t>{0x01, 0xA0, 0xFF}));
  EXPECT_EQ(message.getHeader(), nullptr);
  // A null source with a non-zero length is accepted and gives two zero bytes.
  ZelMessage no_bytes(nullptr, 2);
  EXPECT_EQ(std::vector<uint8_t>(no_bytes.getBuffer(), no_bytes.getBuffer() + 2),
            (std::vector<uint8_t>{0, 0}));
  ZelMessage empty(bytes, 0);
  EXPECT_NE(empty.getBuffer(), nullptr);
}

TEST_F(ZelMessageTest, SecondHeaderReplacesAndReleasesFirst) {
  embms_test::ScopedLogCapture capture;
  {
    ZelMessage message(20);
    message.setHeader(ZelMessageHeader(3, 0x62, 4, 0));
    message.setHeader(ZelMessageHeader(16, 0x50, 7, 4));
    ASSERT_NE(message.getHeader(), nullptr);
    EXPECT_EQ(message.getHeader()->getServiceType(), 16u);
    EXPECT_EQ(message.getHeader()->getMsgType(), 0x50u);
    EXPECT_EQ(message.getHeader()->getMsgLen(), 7u);
    EXPECT_EQ(message.getHeader()->getCtrlFlag(), 4u);
    // Two headers built; the two by-value arguments and the first stored copy are gone.
    EXPECT_EQ(Count(capture, "ZelMessageHeader Constructor"), 2u);
    EXPECT_EQ(Count(capture, "ZelMessageHeader Destructor"), 3u);
  }
  // The fourth line is the second stored copy, which dies with the message: two arguments and two
  // stored copies make four.
  EXPECT_EQ(Count(capture, "ZelMessageHeader Destructor"), 4u);
}

TEST_F(ZelMessageTest, HeaderCopiesWriteNoConstructorLine) {
  embms_test::ScopedLogCapture capture;
  {
    ZelMessageHeader original(1, 2, 3, 4);
    ZelMessageHeader copy(original);
    ZelMessageHeader assigned(9, 9, 9, 9);
    assigned = original;
    EXPECT_EQ(copy.getServiceType(), 1u);
    EXPECT_EQ(assigned.getCtrlFlag(), 4u);
    EXPECT_EQ(Count(capture, "ZelMessageHeader Constructor"), 2u);
  }
  // Three objects die here, although only |original| and |assigned| wrote a constructor line; the
  // assignment ended no object.
  EXPECT_EQ(Count(capture, "ZelMessageHeader Destructor"), 3u);
}

TEST_F(ZelMessageTest, CopyIsDeepForBufferAndHeader) {
  ZelMessage* source = new ZelMessage(4);
  std::memcpy(source->getBuffer(), "\x01\x02\x03\x04", 4);
  ZelMessage bare_copy(*source);
  EXPECT_EQ(bare_copy.getHeader(), nullptr);

  source->setHeader(ZelMessageHeader(3, 0x81, 0, 2));
  embms_test::ScopedLogCapture capture;
  ZelMessage copy(*source);
  // The capture began after the source had its header, so this line comes from the message copy. A
  // plain header copy writes none, so the message copy builds its header anew.
  EXPECT_EQ(Count(capture, "ZelMessageHeader Constructor"), 1u);
  ASSERT_NE(copy.getHeader(), nullptr);
  EXPECT_NE(copy.getHeader(), source->getHeader());
  EXPECT_NE(copy.getBuffer(), source->getBuffer());
  source->getBuffer()[0] = 0xEE;
  delete source;  // the copy's buffer and header stay valid
  EXPECT_EQ(copy.getBufferLength(), 4u);
  EXPECT_EQ(std::memcmp(copy.getBuffer(), "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(copy.getHeader()->getServiceType(), 3u);
  EXPECT_EQ(copy.getHeader()->getMsgType(), 0x81u);
  EXPECT_EQ(copy.getHeader()->getCtrlFlag(), 2u);
}

TEST_F(ZelMessageTest, HeaderLinesFollowLoggerLevel) {
  auto* logger = brin::logging::log_interface_adapter::get_logger_from_repository(
      "Embms_Service", brin::logging::LEVEL_INFO);
  embms_test::ScopedLogCapture capture;
  { ZelMessageHeader header(3, 1, 2, 0); }
  // Empty means that neither the constructor nor the destructor line passes at INFO.
  EXPECT_TRUE(embms_test::ServiceLines(capture).empty());
  logger->set_level(brin::logging::LEVEL_DEBUG);
}

TEST(TransportStatusTest, CarriesState) {
  EXPECT_TRUE(TransportStatus(true).getState());
  EXPECT_FALSE(TransportStatus(false).getState());
}

TEST(ZelFrameTest, HeaderIsWrittenByteByByteLittleEndian) {
  ZelFrameHeader header{1, 0x1234, 0x80, 16, 1, 4, 0xBEEF, 0x0150, 0x1228};
  // The extra byte is a guard: it must still be 0xAA after the write, which shows that exactly the
  // header size was written.
  uint8_t bytes[kZelFrameHeaderSize + 1];
  std::memset(bytes, 0xAA, sizeof(bytes));
  writeZelFrameHeader(header, bytes);
  const uint8_t expected[kZelFrameHeaderSize] = {0x01, 0x34, 0x12, 0x80, 0x10, 0x01, 0x04,
                                                 0xEF, 0xBE, 0x50, 0x01, 0x28, 0x12};
  EXPECT_EQ(std::memcmp(bytes, expected, kZelFrameHeaderSize), 0);
  EXPECT_EQ(bytes[kZelFrameHeaderSize], 0xAA);

  ZelFrameHeader read{};
  ASSERT_TRUE(readZelFrameHeader(bytes, kZelFrameHeaderSize, &read));
  EXPECT_EQ(read.frameLength, 0x1234);
  EXPECT_EQ(read.transactionId, 0xBEEF);
  EXPECT_EQ(read.messageId, 0x0150);
  EXPECT_EQ(read.payloadLength, 0x1228);
  EXPECT_EQ(read.serviceType, 16);
  // One byte less than a header is refused.
  EXPECT_FALSE(readZelFrameHeader(bytes, kZelFrameHeaderSize - 1, &read));
}

// Messages built on one thread are parsed, given their header and released on
// another, as between the transport and the receiver.
TEST_F(ZelMessageTest, MessagesHandedToAnotherThreadAreParsedAndReleasedThere) {
  brin::logging::log_interface_adapter::get_logger_from_repository("Embms_Service",
                                                                   brin::logging::LEVEL_ERROR);
  constexpr int kMessages = 200;
  std::mutex mu;
  std::condition_variable ready;
  std::deque<shared_ptr<ZelMessage>> queue;
  bool done = false;
  std::vector<uint64_t> seen;

  std::thread consumer([&] {
    for (;;) {
      shared_ptr<ZelMessage> message;
      {
        std::unique_lock<std::mutex> lock(mu);
        // Waking on |done| alone does not end the loop: messages still queued are taken first, and
        // an empty queue after the wait can only mean that |done| is set.
        ready.wait(lock, [&] { return done || !queue.empty(); });
        if (queue.empty()) return;
        message = queue.front();
        queue.pop_front();
      }
      // Parsing runs outside the lock, so the producer can go on queueing meanwhile.
      message->setHeader(message_utils::parseZelHeaders(message));
      seen.push_back(message->getHeader()->getMsgType());
    }
  });
  for (int i = 0; i < kMessages; ++i) {
    shared_ptr<ZelMessage> message(new ZelMessage(kZelFrameHeaderSize + 2));
    // The length field leaves out the frame's first byte: 13 header bytes and 2 payload bytes are
    // 15, so it holds 14. The message id carries |i|, which makes the order visible at the end.
    const ZelFrameHeader frame{1, 14, 0x80, 3, 1, 2, 1, static_cast<uint16_t>(i), 2};
    writeZelFrameHeader(frame, message->getBuffer());
    std::lock_guard<std::mutex> lock(mu);
    queue.push_back(message);
    ready.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set under the lock, so the consumer cannot miss it between testing the condition and going
    // to sleep.
    done = true;
    ready.notify_one();
  }
  consumer.join();
  // |seen| needs no lock: the consumer alone writes it, and it is read after the join.
  ASSERT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(seen[i], static_cast<uint64_t>(i));
}

}  // namespace
}  // namespace tavo
