// tavo::ZelMessageReceiver: the receiving end of the modem link.
//
// The transport posts every framed modem response and indication, and every
// modem service-down report, to this object on the "MESSAGE_RECEIVER" loop.
// The receiver parses the frame header, dispatches the message by service
// type, control flag and message identifier to one decoder, and the decoder
// posts one typed record (up to three for system information) to a handler of
// EmbmsCallbackGenerator on the "CALLBACK" loop. WDS messages and messages of
// service type 0 are only logged. It keeps nothing from one message to the
// next, never answers the modem and never calls the generator directly.
//
// Threads: constructed on the host thread in EmbmsService::registerCallback;
// every other member runs on the "MESSAGE_RECEIVER" worker, one message at a
// time. No lock: the fields are only read after construction, and a message
// belongs to the one event that carries it.
//
// Outside input: every byte of a frame comes from the modem. Frames shorter
// than the 13-byte header are dropped before parsing; payload lengths are
// checked by the codec's decode; counts inside decoded records are bounded by
// the record's own arrays before anything is read from them.
#ifndef EMBMS_MODEM_ZEL_MESSAGE_RECEIVER_H_
#define EMBMS_MODEM_ZEL_MESSAGE_RECEIVER_H_

#include "runtime/base/io_service.h"
#include "runtime/base/shared_ptr.h"
#include "runtime/logging/logger.h"

namespace tavo {

class EmbmsCallbackGenerator;
class ZelMessage;
class TransportStatus;

class ZelMessageReceiver {
 public:
  // Host thread. Takes the "Embms_Service" logger (level unchanged) and one
  // reference to each handle; logs nothing.
  ZelMessageReceiver(brin::base::shared_ptr<EmbmsCallbackGenerator> generator,
                     brin::base::shared_ptr<brin::base::io_service> callbackLoop);
  ~ZelMessageReceiver();

  ZelMessageReceiver(const ZelMessageReceiver&) = delete;
  ZelMessageReceiver& operator=(const ZelMessageReceiver&) = delete;

  // ---- Entry points, posted by the transport ("MESSAGE_RECEIVER") ----
  void handleZelMessage(const brin::base::shared_ptr<ZelMessage>& message);
  // Forwards the very same record to EmbmsCallbackGenerator::handleTransportStatus.
  void handleTransportStatus(const brin::base::shared_ptr<TransportStatus>& status);

  // ---- Splitters by control flag ----
  bool handleWdsMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleDsdMessage(const brin::base::shared_ptr<ZelMessage>& message);

  // ---- Dispatchers by message identifier ----
  bool handleNasResponseMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasIndicationMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleDsdResponseMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleDsdIndicationMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleWdsResponseMessage(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleWdsIndicationMessage(const brin::base::shared_ptr<ZelMessage>& message);

  // ---- Decoders (false when the payload could not be decoded) ----
  // Link-up answers: NAS 0x03, DSD 0x38, NAS 0x45.
  bool handleNasIndicationRegisterResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleDsdIndResisterResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasBindSubResp(const brin::base::shared_ptr<ZelMessage>& message);
  // Data subscription: DSD response 0x4F, DSD indication 0x50.
  bool handleDsdGetCurrentDDSResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleDsdCurrentDDSInd(const brin::base::shared_ptr<ZelMessage>& message);
  // eMBMS configuration 0x62 and status 0x64.
  bool handleNasConfigEmbmsResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasEmbmsStatusInd(const brin::base::shared_ptr<ZelMessage>& message);
  // System information: response 0x4D, indication 0x4E, and their common part
  // (|record| is the decoded nas_get_sys_info_resp_msg_v01 when |isResponse|,
  // else nas_sys_info_ind_msg_v01; false only for a null record).
  bool handleNasSysInfoResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasSysInfoInd(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasSysInfoMessage(const void* record, bool isResponse);
  // Emergency mode: response and indication 0x34.
  bool handleNasSystemPreferenceResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasSystemPreferenceInd(const brin::base::shared_ptr<ZelMessage>& message);
  // eMBMS signal strength 0x81.
  bool handleNasGetEmbmsSigExtResp(const brin::base::shared_ptr<ZelMessage>& message);
  // SIB16 network time 0x7E.
  bool handleNasGetLteSib16NetworkTimeResp(const brin::base::shared_ptr<ZelMessage>& message);
  // Serving-cell SIB: response and indication 0x8F.
  bool handleNasGetServCellSibResp(const brin::base::shared_ptr<ZelMessage>& message);
  bool handleNasGetServCellSibInd(const brin::base::shared_ptr<ZelMessage>& message);

 private:
  brin::logging::logger_iface* logger;  // the repository's; not owned
  brin::base::shared_ptr<EmbmsCallbackGenerator> generator;
  brin::base::shared_ptr<brin::base::io_service> callbackLoop;  // "CALLBACK"
};

}  // namespace tavo

#endif  // EMBMS_MODEM_ZEL_MESSAGE_RECEIVER_H_
