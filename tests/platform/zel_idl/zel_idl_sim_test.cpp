/*
 * Exercises the simulated IDL library through its C entry points: fetching service objects,
 * looking up message lengths, encoding and decoding. A getter supplies the object that the other
 * calls take, and the tests then compare the output buffers, result codes and the simulator's own
 * call log and fetch counts. The simulator copies a record's bytes as they are, so expected
 * buffers can be written out by hand. Its settings and log are process-wide, which is why they are
 * reset around each test and why the last test can count calls made on several threads.
 */
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsd_service_v01.h"
#include "nas_service_v01.h"
#include "wds_service_v01.h"
#include "zel_idl.h"
#include "zel_idl_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Resetting on both sides keeps a forced result, a switched-off recording or an unavailable
// service from reaching a neighbouring test, even when the test body returned early on a failed
// ASSERT.
class ZelIdlSimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::zel_idl::Reset(); }
  void TearDown() override { sim::zel_idl::Reset(); }
};

TEST_F(ZelIdlSimTest, ServiceObjectsServeTheirVersionTriples) {
  // The getters take three version numbers. The first and the last must match exactly (1 and 6),
  // while the minor number is an upper bound: for service 1, 222 and 221 yield an object and 223
  // yields null.
  struct Case {
    zel_idl_service_object* (*getter)(int32_t, int32_t, int32_t);
    int32_t minor;
    uint32_t service_id;
  };
  const Case cases[] = {{wds_get_service_object_internal_v01, 222, 1},
                        {nas_get_service_object_internal_v01, 321, 3},
                        {dsd_get_service_object_internal_v01, 77, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service_id);
    zel_idl_service_object* object = c.getter(1, c.minor, 6);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(c.getter(1, c.minor, 6), object);  // one process-wide object
    uint32_t id = 0;
    EXPECT_EQ(zel_idl_get_service_id(object, &id), ZEL_IDL_LIB_NO_ERR);
    EXPECT_EQ(id, c.service_id);
    EXPECT_NE(c.getter(1, c.minor - 1, 6), nullptr);  // older minor versions are served
    EXPECT_EQ(c.getter(1, c.minor + 1, 6), nullptr);
    EXPECT_EQ(c.getter(2, c.minor, 6), nullptr);
    EXPECT_EQ(c.getter(1, c.minor, 5), nullptr);
    sim::zel_idl::SetServiceObjectAvailable(c.service_id, false);
    EXPECT_EQ(c.getter(1, c.minor, 6), nullptr);
    // Made available again because the comparison after the loop fetches the service 3 object once
    // more, and two null results would also compare equal.
    sim::zel_idl::SetServiceObjectAvailable(c.service_id, true);
    // Refused fetches count as well: two with the matching triple, four with one number changed
    // and one while unavailable make seven.
    EXPECT_EQ(sim::zel_idl::ServiceObjectFetches(c.service_id), 7u);
  }
  EXPECT_EQ(nas_get_service_object_v01(), nas_get_service_object_internal_v01(1, 321, 6));
}

TEST_F(ZelIdlSimTest, EncodesRecordImageAndDecodesWithinRecordSize) {
  zel_idl_service_object* nas = nas_get_service_object_internal_v01(1, 321, 6);
  uint32_t max_len = 0;
  ASSERT_EQ(zel_idl_get_max_message_len(nas, ZEL_IDL_REQUEST, 0x62, &max_len), 0);
  EXPECT_EQ(max_len, sim::zel_idl::kDefaultMaxMessageLength);

  const uint8_t record[5] = {1, 2, 3, 4, 5};
  uint8_t out[8];
  // The 0xEE fill shows how far encode writes. With a stated capacity of 6 and a 5-byte record,
  // even the sixth byte must keep its 0xEE, so spare capacity is not cleared.
  std::memset(out, 0xEE, sizeof(out));
  uint32_t out_len = 0;
  ASSERT_EQ(zel_idl_message_encode(nas, ZEL_IDL_REQUEST, 0x62, record, 5, out, 6, &out_len), 0);
  EXPECT_EQ(out_len, 5u);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
  // Capacity 4 is one byte short of the 5-byte record, so the call fails instead of truncating.
  EXPECT_EQ(zel_idl_message_encode(nas, ZEL_IDL_REQUEST, 0x62, record, 5, out, 4, &out_len),
            ZEL_IDL_LIB_BUFFER_TOO_SMALL);

  // Longer payload: only the record's size is written. Shorter: the rest is 0.
  uint8_t small[3] = {0xCC, 0xCC, 0xCC};
  uint8_t guard = 0xCC;
  // The record size passed is 2 although the array has 3 bytes; the third keeps 0xCC and so proves
  // that decode stops at the stated size.
  ASSERT_EQ(zel_idl_message_decode(nas, ZEL_IDL_RESPONSE, 0x62, record, 5, small, 2), 0);
  EXPECT_EQ(Bytes(small, small + 3), (Bytes{1, 2, 0xCC}));
  uint8_t large[7];
  std::memset(large, 0xCC, sizeof(large));
  // Three payload bytes go into a 7-byte record, so the four 0xCC bytes left over must turn into
  // zeros.
  ASSERT_EQ(zel_idl_message_decode(nas, ZEL_IDL_INDICATION, 0x62, record, 3, large, 7), 0);
  EXPECT_EQ(Bytes(large, large + 7), (Bytes{1, 2, 3, 0, 0, 0, 0}));
  EXPECT_EQ(guard, 0xCC);

  // The log holds calls in the order they were made: 0 is the length lookup, 1 and 2 the encodes,
  // 3 and 4 the decodes. A failed encode takes an entry too, and fetching a service object takes
  // none.
  const std::vector<sim::zel_idl::Call> calls = sim::zel_idl::Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].data, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(calls[1].buffer_length, 6u);
  EXPECT_EQ(calls[2].result, ZEL_IDL_LIB_BUFFER_TOO_SMALL);
  EXPECT_EQ(calls[4].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(calls[4].kind, ZEL_IDL_INDICATION);
}

TEST_F(ZelIdlSimTest, CallsOutsideTheRecordingStillEncodeAndDecode) {
  zel_idl_service_object* nas = nas_get_service_object_internal_v01(1, 321, 6);
  const uint8_t record[3] = {7, 8, 9};
  uint8_t out[3] = {};
  uint32_t out_len = 0;
  sim::zel_idl::SetRecording(false);
  ASSERT_EQ(zel_idl_message_encode(nas, ZEL_IDL_REQUEST, 0x62, record, 3, out, 3, &out_len), 0);
  uint8_t decoded[4] = {0xCC, 0xCC, 0xCC, 0xCC};
  // Decodes what the unrecorded encode produced, so both directions are shown to do their work and
  // not just return 0.
  ASSERT_EQ(zel_idl_message_decode(nas, ZEL_IDL_RESPONSE, 0x62, out, 3, decoded, 4), 0);
  EXPECT_EQ(Bytes(decoded, decoded + 4), (Bytes{7, 8, 9, 0}));
  EXPECT_EQ(sim::zel_idl::CallCount(), 0u);

  sim::zel_idl::SetRecording(true);
  ASSERT_EQ(zel_idl_message_decode(nas, ZEL_IDL_RESPONSE, 0x62, out, 2, decoded, 4), 0);
  ASSERT_EQ(sim::zel_idl::CallCount(), 1u);
  // A decode entry stores the payload it was given, here the first two bytes of out, and not the
  // 4-byte record it filled.
  EXPECT_EQ(sim::zel_idl::Calls()[0].data, (Bytes{7, 8}));

  sim::zel_idl::SetRecording(false);
  // Reset both switches recording on and empties the log. If it kept the earlier entry, the count
  // below would be 2.
  sim::zel_idl::Reset();  // records again
  ASSERT_EQ(zel_idl_message_decode(nas, ZEL_IDL_RESPONSE, 0x62, out, 1, decoded, 4), 0);
  EXPECT_EQ(sim::zel_idl::CallCount(), 1u);
}

TEST_F(ZelIdlSimTest, RefusesWhatTheLibraryRefuses) {
  zel_idl_service_object* dsd = dsd_get_service_object_internal_v01(1, 77, 6);
  // Never dereferenced: only the objects the getters hand out are known.
  int not_an_object = 0;
  auto* bogus = reinterpret_cast<const zel_idl_service_object*>(&not_an_object);
  uint32_t max_len = 0;
  uint8_t record[4] = {};
  uint8_t out[4] = {};
  uint32_t out_len = 0;
  EXPECT_EQ(zel_idl_get_max_message_len(nullptr, ZEL_IDL_REQUEST, 1, &max_len),
            ZEL_IDL_LIB_INVALID_SERVICE);
  EXPECT_EQ(zel_idl_get_max_message_len(bogus, ZEL_IDL_REQUEST, 1, &max_len),
            ZEL_IDL_LIB_INVALID_SERVICE);
  // Checks the range of message types at its near edge and, in the next call, with a value far
  // outside it.
  EXPECT_EQ(zel_idl_get_max_message_len(dsd, ZEL_IDL_NUM_MSG_TYPES, 1, &max_len),
            ZEL_IDL_LIB_INVALID_MESSAGE_TYPE);
  EXPECT_EQ(zel_idl_get_max_message_len(dsd, static_cast<zel_idl_type_of_message_type>(0x1000), 1,
                                        &max_len),
            ZEL_IDL_LIB_INVALID_MESSAGE_TYPE);
  EXPECT_EQ(zel_idl_get_max_message_len(dsd, ZEL_IDL_REQUEST, 1, nullptr),
            ZEL_IDL_LIB_PARAMETER_ERROR);
  EXPECT_EQ(zel_idl_message_encode(nullptr, ZEL_IDL_REQUEST, 1, record, 4, out, 4, &out_len),
            ZEL_IDL_LIB_INVALID_SERVICE);
  EXPECT_EQ(zel_idl_message_encode(dsd, ZEL_IDL_REQUEST, 1, nullptr, 4, out, 4, &out_len),
            ZEL_IDL_LIB_PARAMETER_ERROR);
  EXPECT_EQ(zel_idl_message_decode(bogus, ZEL_IDL_RESPONSE, 1, out, 4, record, 4),
            ZEL_IDL_LIB_INVALID_SERVICE);
  EXPECT_EQ(zel_idl_message_decode(dsd, static_cast<zel_idl_type_of_message_type>(7), 1, out, 4,
                                   record, 4),
            ZEL_IDL_LIB_INVALID_MESSAGE_TYPE);
  EXPECT_EQ(zel_idl_message_decode(dsd, ZEL_IDL_RESPONSE, 1, nullptr, 4, record, 4),
            ZEL_IDL_LIB_PARAMETER_ERROR);
  uint32_t id = 0;
  EXPECT_EQ(zel_idl_get_service_id(bogus, &id), ZEL_IDL_LIB_INVALID_SERVICE);
  // Asks only that whatever was logged carries a non-zero result; it does not require a refused
  // call to appear in the log.
  for (const auto& call : sim::zel_idl::Calls()) EXPECT_NE(call.result, 0);
}

TEST_F(ZelIdlSimTest, ForcedResultsHoldUntilReset) {
  zel_idl_service_object* wds = wds_get_service_object_internal_v01(1, 222, 6);
  uint32_t max_len = 0;
  uint8_t record[2] = {9, 9};
  uint8_t out[16] = {};
  uint32_t out_len = 0;
  sim::zel_idl::SetMaxMessageLength(16);
  sim::zel_idl::ForceMaxLenResult(-4);
  sim::zel_idl::ForceEncodeResult(-1);
  sim::zel_idl::ForceDecodeResult(-6);
  // The second round shows that a forced result is not used up by the first call that returns it.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(zel_idl_get_max_message_len(wds, ZEL_IDL_REQUEST, 1, &max_len), -4);
    EXPECT_EQ(zel_idl_message_encode(wds, ZEL_IDL_REQUEST, 1, record, 2, out, 16, &out_len), -1);
    EXPECT_EQ(zel_idl_message_decode(wds, ZEL_IDL_RESPONSE, 1, out, 2, record, 2), -6);
  }
  EXPECT_EQ(record[0], 9);  // a forced decode failure leaves the record alone
  sim::zel_idl::Reset();
  sim::zel_idl::ForceEncodedLength(12);
  // The forced length replaces the record's own: two bytes go in, 12 are reported, and the ten
  // after the record read as zero.
  ASSERT_EQ(zel_idl_message_encode(wds, ZEL_IDL_REQUEST, 1, record, 2, out, 16, &out_len), 0);
  EXPECT_EQ(out_len, 12u);
  EXPECT_EQ(Bytes(out, out + 12), (Bytes{9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  sim::zel_idl::Reset();
  EXPECT_EQ(sim::zel_idl::CallCount(), 0u);
  // The limit of 16 set at the top is gone too, so the default length is back.
  EXPECT_EQ(zel_idl_get_max_message_len(wds, ZEL_IDL_REQUEST, 1, &max_len), 0);
  EXPECT_EQ(max_len, sim::zel_idl::kDefaultMaxMessageLength);
}

// The transport fetches service objects on client-library threads while the
// sender and receiver encode and decode.
TEST_F(ZelIdlSimTest, CallsFromManyThreadsAreAllRecorded) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        // Even threads use service 3 and odd ones service 16, so two service objects are fetched
        // and used at the same time.
        zel_idl_service_object* object = t % 2 == 0
                                             ? nas_get_service_object_internal_v01(1, 321, 6)
                                             : dsd_get_service_object_internal_v01(1, 77, 6);
        // The thread and round numbers make each record distinct, so bytes mixed up between
        // threads fail the memcmp. Rounds end at 249, which still fits in one byte.
        const uint8_t record[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
        uint8_t out[2] = {};
        uint32_t out_len = 0;
        uint8_t decoded[2] = {};
        EXPECT_EQ(zel_idl_message_encode(object, ZEL_IDL_REQUEST, 3, record, 2, out, 2, &out_len),
                  0);
        EXPECT_EQ(zel_idl_message_decode(object, ZEL_IDL_RESPONSE, 3, out, 2, decoded, 2), 0);
        EXPECT_EQ(std::memcmp(decoded, record, 2), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads with 250 rounds make 2000 recorded calls, one encode and one decode per round,
  // and 1000 fetches. The counts are exact only because all threads have been joined.
  EXPECT_EQ(sim::zel_idl::CallCount(), static_cast<size_t>(2 * kThreads * kRounds));
  EXPECT_EQ(sim::zel_idl::ServiceObjectFetches(3) + sim::zel_idl::ServiceObjectFetches(16),
            static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
