// H.225.0 call signalling over TCP: the endpoint with its TCP listener, the signalling
// transport, and the connection of one call (its Q.931 call state, the T301 and
// secure-call timers, the checks of received messages, diagnose texts and release).
//
// Threads: the listener accepts on its own thread; each call reads its signalling
// channel on its own thread (the H.225 thread), with the connection's lock held while a
// message is handled. Timers run on the endpoint's timer service. Application callbacks
// run on those threads.
#pragma once

#include <atomic>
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
#include "h323/timer.h"

namespace h323 {

class H323EndPoint;

// A TCP signalling channel carrying TPKT packets.
class H323TransportTCP {
 public:
  explicit H323TransportTCP(int fd = -1);
  ~H323TransportTCP();
  H323TransportTCP(const H323TransportTCP&) = delete;
  H323TransportTCP& operator=(const H323TransportTCP&) = delete;

  // Connects to remote from the first free local port of [portBase, portMax] (0, 0: any),
  // falling back to a port the system chooses when the whole range is taken. tos is the
  // IP type-of-service byte.
  bool Connect(const IpPort& remote, uint16_t portBase = 0, uint16_t portMax = 0, int tos = 0,
               int timeoutMs = 10000);
  bool IsOpen() const { return fd_ >= 0; }
  // Writes one TPKT (the payload framed) or the raw bytes given; safe from any thread.
  bool WritePDU(std::string_view payload);
  bool WriteRaw(std::string_view bytes);
  // Reads the next TPKT payload; keep-alive TPKTs are skipped. False at the end of the
  // stream, on a framing error or after Close.
  bool ReadPDU(std::string& payload);
  void Close();
  IpPort GetLocalAddress() const;
  IpPort GetRemoteAddress() const;

 private:
  std::atomic<int> fd_;
  std::mutex writeMutex_;
  TpktReader reader_;
};

// The H.245 listener of a call: the first free port of [portBase, portMax], or a port the
// system chooses when the whole range is taken. Accept() gives the peer's connection.
class H245Listener {
 public:
  H245Listener() = default;
  ~H245Listener();
  H245Listener(const H245Listener&) = delete;
  H245Listener& operator=(const H245Listener&) = delete;
  bool Listen(const IpPort& address, uint16_t portBase, uint16_t portMax, int tos = 0);
  uint16_t GetPort() const { return port_; }
  std::unique_ptr<H323TransportTCP> Accept(int timeoutMs);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The keep-alive of a call's H.245 channel: with mode 1 (GetPhoneCfg kind 1) an empty TPKT
// every interval (kind 3) seconds, from creation until destruction.
class H245KeepAlive {
 public:
  H245KeepAlive(H323EndPointHooks& endpoint, TimerService& timers, H323TransportTCP& channel);
  ~H245KeepAlive();
  bool running() const { return timer_ != 0; }

 private:
  TimerService& timers_;
  TimerService::TimerId timer_ = 0;
};

enum class AnswerCallResponse { AnswerCallNow, AnswerCallPending, AnswerCallDenied };

class H323Connection {
 public:
  // Q.931 call states kept by the connection.
  enum CallState {
    NullState = 0,
    CallInitiated = 1,
    OverlapSending = 2,
    OutgoingCallProceeding = 3,
    CallDelivered = 4,
    CallReceived = 7,
    IncomingCallProceeding = 9,
    Active = 10,
  };

  H323Connection(H323EndPoint& endpoint, std::string token, unsigned callReference, bool incoming);
  ~H323Connection();

  const std::string& GetCallToken() const { return token_; }
  unsigned GetCallReference() const { return callReference_; }
  int GetQ931CallState() const { return q931State_; }
  bool IsEstablished() const { return q931State_ == Active; }
  CallEndReason GetCallEndReason() const { return endReason_; }
  const std::string& GetCallIdentifier() const { return callIdentifier_; }
  const std::string& GetConferenceIdentifier() const { return conferenceId_; }
  std::string GetRemoteAddress() const;
  std::string GetRemoteUserName() const;
  std::string GetDestDialedDigits() const;
  IpPort GetAnnouncedSignalAddress() const;

  // Ends the call: stops T301 (and the secure-call timer when the check is on), sends
  // RELEASE COMPLETE with the reason and closes the channel.
  bool ClearCall(CallEndReason reason = EndedByLocalUser);
  // Answers an incoming call the application held pending (ALERTING sent).
  void AnsweringCall(AnswerCallResponse response);
  // INFORMATION with user-data carrying text; a failed write ends the call.
  bool SendDiagnoseInfo(const std::string& text);
  // STATUS ENQUIRY to the remote (answered with STATUS).
  bool SendStatusEnquiry();

  // Timer handlers (id: the timer that fired; a handler whose timer was cancelled in the
  // meantime does nothing).
  void T301TimeOut(TimerService::TimerId id);
  void SecureCallTimeOut(TimerService::TimerId id);

 private:
  friend class H323EndPoint;
  void Start(std::unique_ptr<H323TransportTCP> transport, const H323SignalPDU* firstSetup);
  void SignalLoop();
  bool HandleSignalPDU(H323SignalPDU& pdu);
  bool CheckReceived(const H323SignalPDU& pdu);
  bool OnReceivedSignalSetup(const H323SignalPDU& pdu);
  bool OnReceivedStatus(const H323SignalPDU& pdu);
  bool WriteSignalPDU(H323SignalPDU& pdu);
  void StopTimers();
  void Release(CallEndReason reason, bool sendRelease);

  H323EndPoint& endpoint_;
  const std::string token_;
  const unsigned callReference_;
  const bool incoming_;
  std::string callIdentifier_;
  std::string conferenceId_;
  std::recursive_mutex mutex_;  // the connection's lock
  std::unique_ptr<H323TransportTCP> transport_;
  std::thread thread_;
  std::atomic<int> q931State_{NullState};
  std::atomic<CallEndReason> endReason_{NumCallEndReasons};
  std::atomic<bool> cleared_{false};
  TimerService::TimerId t301_ = 0;
  TimerService::TimerId secureTimer_ = 0;
  bool incomingOffered_ = false;  // OnIncomingCall ran for this connection
  std::string remoteAddress_, remoteUserName_, dialledDigits_;
  IpPort announced_;
  // H.225 keep-alive of an answered call (mode 1 or H.460.18).
  int keepAliveMode_ = 0;
  int keepAliveInterval_ = 19;
  TimerService::TimerId keepAliveTimer_ = 0;
  std::vector<TimerService::TimerId> allTimers_;  // stopped (waited for) at destruction
  TimerService::TimerId StartTimer(uint64_t ms, bool repeat, std::function<void()> fn);
  void CancelTimer(TimerService::TimerId& id);
  void EnableKeepAlive();
};

class H323EndPoint : public H323EndPointHooks {
 public:
  explicit H323EndPoint(TimerService* timers = nullptr);
  ~H323EndPoint() override;

  // Listens for calls on the address (port 0: the system chooses).
  bool StartListener(const IpPort& address);
  IpPort GetListenerAddress() const { return listenAddress_; }

  // Places a call to remote; the token names it. Null when the TCP connection fails.
  std::shared_ptr<H323Connection> MakeCall(const IpPort& remote, const H323SignalPDU::SetupParams& setup,
                                           std::string& token);
  std::shared_ptr<H323Connection> FindConnectionWithLock(const std::string& token);
  bool ClearCall(const std::string& token, CallEndReason reason = EndedByLocalUser);

  // Application side.
  virtual AnswerCallResponse OnAnswerCall(H323Connection&, const std::string& /*caller*/) {
    return AnswerCallResponse::AnswerCallNow;
  }
  // The call is offered (with the secure-call check on: once the remote answered STATUS ENQUIRY).
  virtual bool OnIncomingCall(H323Connection&, const H323SignalPDU& /*setup*/) { return true; }
  virtual void OnAlerting(H323Connection&) {}
  virtual void OnConnectionEstablished(H323Connection&) {}
  virtual void OnConnectionCleared(H323Connection&, CallEndReason) {}
  // Every signalling PDU sent (true) or received (false), TPKT-framed, for traces.
  std::function<void(bool sent, const std::string& tpkt)> signalLog;

  TimerService& Timers() { return *timers_; }
  void SetH46018Enabled(bool on) { h46018_ = on; }
  bool IsH46018Enabled() const { return h46018_; }
  void SetTcpPortRange(uint16_t base, uint16_t max) { tcpBase_ = base, tcpMax_ = max; }
  void SetTcpTypeOfService(int tos) { tcpTos_ = tos; }
  unsigned T301Ms() const { return t301Ms_; }
  void SetT301Ms(unsigned ms) { t301Ms_ = ms; }
  unsigned SecureCallMs() const { return secureCallMs_; }
  void SetSecureCallMs(unsigned ms) { secureCallMs_ = ms; }
  // Stops the listener and clears every call, waiting for their threads. A subclass that
  // overrides the hooks or the application callbacks calls it in its own destructor: the
  // calls' threads use those overrides until ShutDown returns. The destructor calls it
  // too, for endpoints used as they are.
  void ShutDown();

 private:
  friend class H323Connection;
  void ListenerMain();
  void OnConnectionFinished(const std::string& token);
  std::string NewToken(const IpPort& remote, unsigned callReference);

  std::unique_ptr<ThreadTimerService> ownTimers_;
  TimerService* timers_;
  int listenFd_ = -1;
  int listenWake_[2] = {-1, -1};
  IpPort listenAddress_;
  std::thread listener_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<H323Connection>> connections_;
  std::vector<std::shared_ptr<H323Connection>> finished_;
  std::atomic<unsigned> nextCallReference_{1};
  bool h46018_ = false;
  uint16_t tcpBase_ = 0, tcpMax_ = 0;
  int tcpTos_ = 0;
  unsigned t301Ms_ = 4 * 60 * 1000;
  unsigned secureCallMs_ = 3000;
  std::atomic<bool> shutDown_{false};
};

}  // namespace h323
