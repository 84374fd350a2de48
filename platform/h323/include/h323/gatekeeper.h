// The gatekeeper client: H.225.0 RAS over UDP (discovery, registration with its
// time-to-live re-registration, unregistration, admission, disengage, bandwidth and
// information requests, service control).
//
// One RAS thread owns the socket: it reads every datagram, hands answers to the request
// waiting for them (matched by sequence number), answers the gatekeeper's own requests
// and runs the time-to-live timer. Requests are made from any thread and block until
// the answer, a reject or the time-out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h323/endpoint_hooks.h"
#include "h323/h225.h"
#include "h323/per.h"

namespace h323 {

// The monotonic clock of the timers, replaceable in tests.
class RasClock {
 public:
  virtual ~RasClock() = default;
  virtual uint64_t NowMs() const = 0;
};

// What the connection contributes to an admission request.
struct AdmissionCall {
  bool answeringCall = false;
  unsigned bandwidthRequired = 0;  // bit/s, for a call we place
  std::string conferenceID = std::string(16, '\0');
  std::string callIdentifier = std::string(16, '\0');
  unsigned callReference = 0;
  std::vector<std::string> destinationAliases;
  std::vector<std::string> sourceAliases;
  bool haveDestCallSignalAddress = false;
  IpPort destCallSignalAddress;   // from the signalling channel
  IpPort srcCallSignalAddress;
  // An answered call's SETUP: its Q.931 message type and its destCallSignalAddress.
  int receivedSetupType = 0;
  bool setupHasDestCallSignalAddress = false;
  IpPort setupDestCallSignalAddress;
};

struct AdmissionResponse {
  unsigned rejectReason = UINT32_MAX;  // index of the AdmissionRejectReason alternative
  std::string rejectReasonName;
  unsigned bandwidth = 0;              // granted, units of 100 bit/s
  IpPort destCallSignalAddress;
};

class H323Gatekeeper {
 public:
  struct Options {
    IpPort localRas{{127, 0, 0, 1}, 0};  // port 0: the system chooses
    // With a range (base and max not 0) the RAS socket takes its first free port and
    // never a port outside it: none free, the client does not open.
    uint16_t rasPortBase = 0, rasPortMax = 0;
    IpPort callSignalAddress{{127, 0, 0, 1}, 1720};
    std::vector<std::string> aliases;
    unsigned timeToLive = 60;            // seconds asked for in RRQ
    unsigned requestTimeoutMs = 3000;
    unsigned requestRetries = 2;
    bool h46018Enabled = false;
    // H.235 password authentication: with a password, RRQ, URQ, ARQ and DRQ carry a
    // password hash token (cryptoEPPwdHash) for the user name (the first alias when
    // empty). Neither is ever traced.
    std::string authUser, authPassword;
  };

  H323Gatekeeper(H323EndPointHooks& endpoint, Options options, const RasClock* clock = nullptr);
  ~H323Gatekeeper();
  H323Gatekeeper(const H323Gatekeeper&) = delete;
  H323Gatekeeper& operator=(const H323Gatekeeper&) = delete;

  // False when the RAS socket could not be opened.
  bool IsOpen() const { return fd_ >= 0; }
  IpPort GetLocalRasAddress() const { return localRas_; }

  // GRQ to the gatekeeper at initialAddress; true on an acceptable GCF. A GCF whose RAS
  // address is the unspecified address at port 1719 is refused.
  bool StartDiscovery(const IpPort& initialAddress);
  bool OnReceiveGatekeeperConfirm(const asn::Value& gcf);
  // Full RRQ; true on RCF. A lightweight (keep-alive) RRQ when keepAlive is true.
  bool RegistrationRequest(bool keepAlive = false);
  // The time-to-live expiry: a lightweight RRQ; on failure the timer stops and the
  // endpoint's OnRegisterTTLFail runs. Nothing once the endpoint is unregistered.
  void RegistrationTimeToLive();
  bool UnregistrationRequest(int reason = -1);
  bool AdmissionRequest(const AdmissionCall& call, AdmissionResponse& response, bool ignorePreGrantedARQ,
                        bool bandwidthFromCall);
  bool DisengageRequest(const AdmissionCall& call, const char* reason = "normalDrop");
  // A BRQ the gatekeeper sent; answered from the RAS thread.
  bool OnReceiveBandwidthRequest(const asn::Value& brq, const std::string& raw = {});

  // Calls the gatekeeper may ask about; BRQs for other conferences are refused.
  using BandwidthTaker = std::function<bool(unsigned bandwidth)>;  // SetBandwidthAvailable
  void AddCall(const std::string& conferenceID, BandwidthTaker taker);
  void RemoveCall(const std::string& conferenceID);

  bool IsRegistered() const { return registered_; }
  std::string GetEndpointIdentifier() const;
  std::string GetGatekeeperIdentifier() const;
  IpPort GetGatekeeperAddress() const;
  // Time-to-live timer: 0 when stopped, else its period in seconds.
  unsigned GetTimeToLiveTimer() const { return ttlSeconds_; }
  // Reason name of the last reject received (GRJ/RRJ/URJ/ARJ/DRJ).
  std::string GetLastRejectReason() const;

 private:
  bool Send(const asn::Value& ras, const IpPort& to);
  bool MakeRequest(asn::Value& request, const char* confirmName, const char* rejectName, asn::Value& answer);
  bool Register(bool keepAlive);  // holds registrationMutex_
  unsigned NextSeq();
  void Main();
  // The RAS thread's wait: until the time-to-live is due, -1 for none.
  int MainTimeout();
  // Makes the RAS thread take its wait again.
  void WakeMain();
  void TimerMain();
  void HandleDatagram(const std::string& data, const IpPort& from);
  void HandleGatekeeperRequest(const asn::Value& ras, const IpPort& from);
  uint64_t Now() const;
  void FillEndpointType(asn::Value& type) const;
  void AddAuthentication(asn::Value& request) const;

  H323EndPointHooks& endpoint_;
  Options options_;
  const RasClock* clock_;
  int fd_ = -1;
  int wakeFd_[2] = {-1, -1};
  IpPort localRas_;
  std::thread thread_;
  std::thread timer_;  // runs the time-to-live re-registration
  std::condition_variable timerWake_;
  bool ttlRequested_ = false;
  std::atomic<bool> stop_{false};

  // Held for a whole registration or unregistration, its request and the state
  // it leaves, so that a keep-alive answered late never marks registered again
  // an endpoint that unregistered meanwhile; taken before requestMutex_.
  std::mutex registrationMutex_;
  std::mutex requestMutex_;  // held for a whole request; taken before mutex_
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  unsigned seq_ = 0;
  struct Pending {
    unsigned seq;
    std::string confirm, reject;
    bool done = false;
    asn::Value answer;
    uint64_t extraWaitMs = 0;  // RequestInProgress
  };
  Pending* pending_ = nullptr;
  IpPort gatekeeper_;
  bool haveGatekeeper_ = false;
  std::atomic<bool> registered_{false};
  std::string endpointId_, gatekeeperId_, lastReject_;
  std::atomic<unsigned> ttlSeconds_{0};
  uint64_t ttlDue_ = 0;
  bool discoveryComplete_ = false;
  std::map<std::string, BandwidthTaker> calls_;
};

}  // namespace h323
