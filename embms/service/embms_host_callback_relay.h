// tavo::EmbmsHostCallbackRelay: the callback object the service and its
// callback generator call in place of the host's own. It forwards every call
// unchanged to the host's object, and while a call made on one of the
// service's own loops is under way it holds a reference to the service
// (EmbmsService::holdForCallback). So a host that drops its last handle from
// inside a callback does not destroy the service under the code that made
// the call; the reference left at the end of the call is handed to a thread
// of its own, which tears the service down and releases it
// (EmbmsService::releaseAfterCallback).
//
// Threads: called on "CALLBACK" and, for the answers given at once, on host
// threads; it keeps no state of its own besides the two pointers set at
// construction, so it needs no lock.
//
// Lifetime: made by EmbmsService::registerCallback and held, as the client
// callback, by the service and the callback generator; it holds the host's
// object. The service pointer is not owned: it is only used during calls,
// which come from the service's own loops (stopped by its teardown) or from
// the service's own methods.
#ifndef EMBMS_SERVICE_EMBMS_HOST_CALLBACK_RELAY_H_
#define EMBMS_SERVICE_EMBMS_HOST_CALLBACK_RELAY_H_

#include <cstdint>
#include <list>
#include <string>

#include "embms/service/embms_service_interface.h"
#include "runtime/base/shared_ptr.h"

namespace tavo {

class EmbmsService;

class EmbmsHostCallbackRelay : public EmbmsServiceCallbackInterface {
 public:
  EmbmsHostCallbackRelay(brin::base::shared_ptr<EmbmsServiceCallbackInterface> host,
                         EmbmsService* service);
  ~EmbmsHostCallbackRelay() override;

  EmbmsHostCallbackRelay(const EmbmsHostCallbackRelay&) = delete;
  EmbmsHostCallbackRelay& operator=(const EmbmsHostCallbackRelay&) = delete;

  void activeTmgiListNotification(std::list<unsigned long long> tmgiList) override;
  void availableTmgiListNotification(std::list<unsigned long long> tmgiList) override;
  void oosNotification(uint32_t reason, std::list<unsigned long long> tmgiList) override;
  void broadcastCoverageNotification(uint32_t state) override;
  void serviceStatusNotification(embms_service_status_enum status) override;
  void cellGlobalIdNotification(std::string mcc, std::string mnc, std::string cellId) override;
  void radioStateNotification(uint32_t state) override;
  void saiNotification(std::list<uint32_t> servingFrequencySaiList,
                       std::list<uint32_t> saiCountPerFrequencyList,
                       std::list<uint32_t> allFrequencySaiList) override;
  void enableResponse(embms_response_code_enum code, const std::string& interfaceName,
                      uint32_t interfaceIndex) override;
  void disableResponse(embms_response_code_enum code) override;
  void activateTmgiResponse(uint32_t status, unsigned long long tmgi) override;
  void deactivateTmgiResponse(uint32_t status, unsigned long long tmgi) override;
  void activeLogPacketIDsResponse(std::list<int> activeLogPacketIdList) override;
  void signalStrengthResponse(embms_response_code_enum code, std::list<int> entryIdList,
                              std::list<float> firstValueList, std::list<float> secondValueList,
                              std::list<int> tmgiCountList,
                              std::list<unsigned long long> tmgiList) override;
  void timeResponse(const embms_response_code_enum& code, const long long& timeMseconds,
                    const bool& timeInfoValid, const bool& dayLightSaving, const int& leapSeconds,
                    const long& localTimeOffset) override;
  void contentDescriptionControlNotification(unsigned long long tmgi, int32_t contentControl,
                                             int32_t statusControl) override;
  void sibNotification(std::list<std::string> mccList, std::list<std::string> mncList) override;
  void interestedTmgiListRequest() override;
  void unusedNotification1() override;
  void unusedNotification2() override;
  void e911StateNotification(bool emergencyMode) override;
  void currentRatNotification(uint32_t rat) override;
  void tuneawayInfoResponse(uint32_t txId,
                            std::list<embms_tuneaway_data_info> tuneawayInfoList) override;

 private:
  const brin::base::shared_ptr<EmbmsServiceCallbackInterface> host;
  EmbmsService* const service;  // not owned
};

}  // namespace tavo

#endif  // EMBMS_SERVICE_EMBMS_HOST_CALLBACK_RELAY_H_
