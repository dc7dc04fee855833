// tavo::ContentDescriptionUpdateReq: one content-description update from the
// host: a TMGI and up to kMaxParameters (type code, value) pairs. The
// data-call service reads it back through getParams; the WDS
// content-description update record (message 0xB5) it also fills, one
// optional field per known type code, is encoded by nobody on that road.
//
// Built on the host's thread, carried in a brin::base::shared_ptr to the
// sender's "MESSAGE_SENDER" loop and read there. Complete when its constructor
// returns and only read afterwards, so it has no lock.
#ifndef EMBMS_MESSAGES_CONTENT_DESCRIPTION_H_
#define EMBMS_MESSAGES_CONTENT_DESCRIPTION_H_

#include <cstdint>

#include "embms/messages/zel_message_header.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"
#include "wds_requests_v01.h"

namespace tavo {

class ContentDescriptionUpdateReq {
 public:
  static constexpr int kMaxParameters = 64;

  // |types| and |values| hold at least |numberOfParameter| entries. The stored
  // count is |numberOfParameter| bounded to 0..kMaxParameters, and 0 when
  // either array is null; only the stored count of pairs is read.
  ContentDescriptionUpdateReq(unsigned long long tmgi,
                              int numberOfParameter,
                              const int* types,
                              const int* values);
  ~ContentDescriptionUpdateReq();

  ContentDescriptionUpdateReq(const ContentDescriptionUpdateReq&) = delete;
  ContentDescriptionUpdateReq& operator=(const ContentDescriptionUpdateReq&) = delete;

  // Hands out the TMGI, the stored count (0..kMaxParameters) and that many
  // pairs; the caller's arrays hold at least the count (kMaxParameters always
  // suffice).
  void getParams(unsigned long long& tmgiOut,
                 int& numberOfParameterOut,
                 int* typesOut,
                 int* valuesOut) const;

  // A new framed request on every call; a message of length 0 when the codec
  // fails.
  brin::base::shared_ptr<ZelMessage> encode() const;

 private:
  // Sets the record field of |type| to |value|; false for a code that names
  // no field.
  bool setField(int type, int value);

  brin::logging::logger_iface* logger;
  unsigned long long tmgi;
  int numberOfParameter;
  int types[kMaxParameters];
  int values[kMaxParameters];
  wds_embms_content_desc_update_req_msg_v01 request;
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_CONTENT_DESCRIPTION_H_
