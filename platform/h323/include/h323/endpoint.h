// H.225.0 call signalling over TCP: the endpoint with its TCP listener, the signalling
// transport, and the connection of one call (its Q.931 call state, the T301 and
// secure-call timers, the checks of received messages, diagnose texts and release).
//
// Threads: the listener accepts on its own thread and hands each new connection to the
// greeter thread, which reads its first PDU within an overall deadline; each call then
// reads its signalling channel on its own thread (the H.225 thread, which also handles the
// first SETUP), with the connection's lock held while a message is handled; the reaper
// thread joins ended calls' threads and lets them go. Timers run on the endpoint's timer service. Application callbacks
// run on those threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h323/capability.h"
#include "h323/channel.h"
#include "h323/endpoint_hooks.h"
#include "h323/gatekeeper.h"
#include "h323/h225.h"
#include "h323/h224.h"
#include "h323/h235.h"
#include "h323/h245.h"
#include "h323/rtp.h"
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
  bool Connect(const IpPort& remote, uint16_t portBase = 0, uint16_t portMax = 0, int tos = 0, int timeoutMs = 10000);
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
  int Fd() const { return fd_; }
  // Bytes already read from the socket, handed to the next ReadPDU.
  void Feed(std::string_view bytes) { reader_.Feed(bytes); }
  // Clears O_NONBLOCK (the listener accepts non-blocking sockets).
  void SetBlocking();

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
  template <typename F>
  auto Locked(F f) const -> decltype(f()) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return f();
  }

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
  virtual ~H323Connection();
  H323Connection(const H323Connection&) = delete;
  H323Connection& operator=(const H323Connection&) = delete;

  // The H.245 procedures that can fail, and the failure reported for them.
  enum ControlProtocolErrors { e_MasterSlaveDetermination, e_CapabilityExchange, e_LogicalChannel, e_RoundTripDelay };
  // An H.245 procedure failed (errorText: "Timeout" when the peer never answered), with the
  // connection locked, on the thread that saw it (the timer service's for a time-out). The
  // default clears the call when the master/slave determination (EndedByTransportFail) or
  // our capability set (EndedByCapabilityExchange) failed; a failed logical channel leaves
  // the call going without it, and a failed round-trip delay changes nothing else.
  virtual void OnControlProtocolError(ControlProtocolErrors errorSource, const std::string& errorText);

  // A channel agreed by both sides starts: the default asks the endpoint's
  // OnStartLogicalChannel (false: the channel is closed again).
  virtual bool OnStartLogicalChannel(H323Channel& channel);
  // The call ends: our channels close (the endpoint hears of each), H.245 and the RTP
  // sessions stop. Runs once, with the connection locked, before OnConnectionCleared.
  virtual void CleanUpOnCallEnd();
  // The handler of an H.224 channel that starts (direction 1 transmitter, 2 receiver);
  // the default asks the endpoint. The channel owns what it gets.
  virtual std::unique_ptr<OpalH224Handler> CreateH224ProtocolHandler(int direction, unsigned sessionID);
  // Our H.224 handler of a direction (1 transmitter, 2 receiver), null without one.
  OpalH224Handler* GetH224Handler(int direction) const;

  const std::string& GetCallToken() const { return token_; }
  unsigned GetCallReference() const { return callReference_; }
  int GetQ931CallState() const { return q931State_; }
  bool IsEstablished() const { return q931State_ == Active; }
  CallEndReason GetCallEndReason() const { return endReason_; }
  const std::string& GetCallIdentifier() const { return callIdentifier_; }
  const std::string& GetConferenceIdentifier() const { return conferenceId_; }
  std::string GetRemoteAddress() const;
  std::string GetRemoteUserName() const;
  // The remote party as the call layer names it: its user name, else its address.
  std::string GetRemotePartyName() const;
  std::string GetDestDialedDigits() const;
  IpPort GetAnnouncedSignalAddress() const;

  // Ends the call: stops T301 (and the secure-call timer when the check is on), sends
  // RELEASE COMPLETE with the reason and closes the channel.
  bool ClearCall(CallEndReason reason = EndedByLocalUser);
  // Answers an incoming call the application held pending (ALERTING sent).
  void AnsweringCall(AnswerCallResponse response);
  // INFORMATION with user-data carrying text; a failed write ends the call.
  bool SendDiagnoseInfo(const std::string& text);
  // FACILITY (callForwarded) asking the peer to call the forward party instead: its alias
  // and/or its signalling address; false when neither is given or the write fails.
  bool ForwardCall(const std::string& alias, const IpPort* address);
  // STATUS ENQUIRY to the remote (answered with STATUS).
  bool SendStatusEnquiry();

  // Timer handlers (id: the timer that fired; a handler whose timer was cancelled in the
  // meantime does nothing).
  void T301TimeOut(TimerService::TimerId id);
  void SecureCallTimeOut(TimerService::TimerId id);

  // ---- H.245 control and media of the call ----
  //
  // Calls below lock the connection themselves, except the plain setters and getters of
  // the call type, bit rate, NACK and no-H.239 values and the capability sets, which are
  // used with the connection locked (Lock()), as on the stack's own threads. Channel
  // pointers (FindChannel, GetLogicalChannels, the endpoint's channel callbacks) stay
  // valid while the connection is locked and until the channel is closed.
  std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(mutex_); }
  std::unique_lock<std::recursive_mutex> Lock(std::try_to_lock_t t) {
    return std::unique_lock<std::recursive_mutex>(mutex_, t);
  }
  H323EndPoint& GetEndPoint() const { return endpoint_; }
  // Local and remote address of the signalling channel.
  IpPort GetSignallingLocalAddress() const;
  IpPort GetSignallingRemoteAddress() const;

  // The call type (0 audio, 1 video, ...): in an audio call no video, data, extended
  // video or generic control capability is usable and only the audio channel opens.
  H323Capability::MainTypes GetCallType() const { return callType_; }
  void SetCallType(H323Capability::MainTypes t) { callType_ = t; }

  // Our capabilities for this call (a copy of the endpoint's, taken at construction) and
  // the peer's (from its terminal capability set).
  H323Capabilities& GetLocalCapabilities() { return localCaps_; }
  const H323Capabilities& GetRemoteCapabilities() const { return remoteCaps_; }
  // 1 once a capability set of the peer carried the NACK capability.
  int GetRemoteNack() const { return remoteNack_; }
  void SetRemoteNack(int on) { remoteNack_ = on; }
  // The call's bit-rate budget (bit/s): our video capabilities announce it and our video
  // channels never exceed it.
  unsigned GetCallBitRate() const { return callBitRate_; }
  void SetCallBitRate(unsigned bitsPerSecond) { callBitRate_ = bitsPerSecond; }
  unsigned GetAvailableBandwidth() const { return availableBandwidth_; }
  // While set, the call announces and opens no content (H.239).
  bool IsNoH239() const { return noH239_; }
  void SetNoH239(bool on) { noH239_ = on; }
  // H.239 presentation states (see H239Presentation).
  int GetLocalContentState() const { return Locked([this] { return h239_.localContentState; }); }
  void SetLocalContentState(int s) {
    Locked([&] { return h239_.localContentState = s; });
  }
  int GetRemoteContentState() const { return Locked([this] { return h239_.remoteContentState; }); }
  void SetRemoteContentState(int s) {
    Locked([&] { return h239_.remoteContentState = s; });
  }
  int GetPresentationStarted() const { return Locked([this] { return h239_.presentationStarted; }); }
  // The peer's product and version texts from its SETUP or CONNECT ("product version").
  std::string GetRemoteApplication() const;
  // H.245 runs tunnelled in the signalling channel (true) or over a TCP channel of its own.
  bool IsH245Tunnelling() const { return Locked([this] { return h245Tunnelling_; }); }
  // Master/slave determination and both capability sets done.
  bool IsH245Established() const;
  bool IsH245Master() const { return Locked([this] { return isMaster_; }); }
  // Fast start offered by us and answered by the peer, or offered by it and answered by us.
  bool IsFastStartAcknowledged() const { return Locked([this] { return fastStartState_ == FastStartAcknowledged; }); }

  // The RTP session a channel of that capability uses: 3 for H.224, 32 for H.239.
  unsigned SessionIdCheck(unsigned sessionId, const H323Capability& capability) const;
  // A capability set of the peer received (and acknowledged) during the call: closes and
  // reopens our main video and content channels when it changed them.
  void OnRecvTcsNegotiation(const H323Capabilities& received);
  // H.264 limits (H.241 units) announced for main video and for content from now on.
  int SetNegParam(uint16_t level, uint16_t mbps, uint16_t fs);
  int SetH239NegParam(uint16_t level, uint16_t mbps, uint16_t fs);
  // The peer's receive limit (bit/s) for main video and for content; 0 when none.
  unsigned GetReceiveVideoMaxRate() const;
  unsigned GetReceiveExtVideoMaxRate() const;
  void SetEmphasisSpeed(H323Capability::MainTypes mainType, bool on);
  // Media renegotiation of an established call: conference indications, then our
  // capability set again (renegotiate: as a new exchange). False when it could not be sent.
  bool StartControlMediaNegotiations(bool renegotiate);
  // Our presentation token request; false when the peer has no "H.239 Control".
  bool OpenH239Channel();
  // Our presentation indication (and logicalChannelActive on our content channel).
  bool SendH239GenericIndication();
  // Ends the presentation of direction (2: ours); false when the peer has no "H.239 Control".
  bool CloseH239Channel(int direction);
  // The H.239 control capability's messages (see H323ControlExtendedVideoCapability).
  bool SendH239Message(H239Message type, bool flag);
  bool CloseH239Presentation(int direction);

  // Opens a transmit channel of the capability (the peer acknowledges it, then it starts).
  // Session 32 with the no-H.239 flag set succeeds without opening anything.
  bool OpenLogicalChannel(const H323Capability& capability, unsigned sessionId, H323Channel::Directions direction);
  // Opens our transmit channel of the session with the first of our capabilities the
  // peer has too (not for sessions other than audio unless the call type is video).
  bool SelectDefaultLogicalChannel(unsigned sessionId);
  // Closes our channel (fromRemote false). The peer's channels close from its side.
  bool CloseLogicalChannel(unsigned number, bool fromRemote = false);
  // Closes every channel we opened (fromRemote false); the peer's close from its side.
  void CloseAllLogicalChannels(bool fromRemote);
  H323Channel* FindChannel(unsigned sessionId, bool fromRemote) const;
  H323Channel* FindChannelByNumber(unsigned number, bool fromRemote) const;
  std::vector<H323Channel*> GetLogicalChannels() const;
  // The media format bandwidth of our audio transmit channel, 0 without one.
  unsigned GetTransmitAudioBandwidth() const;
  // The bit rate of our next video channel: the peer's limit (content: its content limit),
  // the call's budget left after audio and own (0: none), whichever is least.
  unsigned GetOutgoingVideoBitRate(bool content, unsigned own) const;
  // H.245 towards the peer.
  bool WriteControlPDU(const asn::Value& msc);
  // Sends a round-trip delay request (not while one is outstanding); the answer sets
  // GetRoundTripDelay, no answer within the endpoint's time reports e_RoundTripDelay.
  // False when H.245 has not started or the call has ended.
  bool StartRoundTripDelay();
  // The last measured round trip in milliseconds, -1 before the first answer.
  int64_t GetRoundTripDelay() const { return Locked([this] { return roundTripDelayMs_; }); }
  bool SendFlowControlCommand(unsigned channelNumber, unsigned bitsPerSecond);
  bool SendVideoFastUpdatePicture(unsigned channelNumber);
  bool SendMiscellaneousIndication(unsigned channelNumber, bool active);
  // H.450.4: our hold (localHold: near-end hold, holdNotific; else remoteHold) and retrieve.
  bool HoldCall(bool localHold);
  bool RetrieveCall();
  bool IsLocalHold() const { return Locked([this] { return localHold_; }); }
  // H.450.2: asks the peer to transfer itself to remoteParty ("a.b.c.d:port" or an alias).
  bool TransferCall(const std::string& remoteParty);
  // The call came as a transfer (its SETUP carried callTransferSetup).
  bool IsTransferredCall() const { return Locked([this] { return transferredCall_; }); }
  // H.460.19 for the call; GetH46019TTL gives the keep-alive interval of a session (19
  // while H.460.19 is on, else 0).
  void SetH46019Enabled(bool on) { h46019_ = on; }
  // H.235 media encryption of the call: Clear (not asked for), Encrypted (both sides agreed
  // on Diffie-Hellman keys: every channel's media is encrypted with a key of its own, sent
  // wrapped in its open request), ClearFallback (asked for, the peer offered no keys: the
  // media is clear). Decided by the SETUP (called side) or the first answer (caller).
  MediaEncryptionResult GetMediaEncryption() const { return Locked([this] { return mediaEncryption_; }); }

  // The RTP range had no pair for the session: for audio the call is released
  // (EndedByLocalCongestion), from the timer thread, with a trace that says why.
  void OnMediaUnavailable(unsigned sessionId);
  unsigned GetH46019TTL(unsigned sessionId) const;

 private:
  friend class H323EndPoint;
  void Start(std::unique_ptr<H323TransportTCP> transport, const H323SignalPDU* firstSetup);
  void SignalLoop();
  void FinishSignalling();  // the end of the call's signalling thread
  bool HandleSignalPDU(H323SignalPDU& pdu);
  bool HandleSignalMessage(H323SignalPDU& pdu);
  void OnReceivedSignalH245(H323SignalPDU& pdu);
  bool CheckReceived(const H323SignalPDU& pdu);
  bool OnReceivedSignalSetup(const H323SignalPDU& pdu);
  bool OnReceivedSignalStatus(const H323SignalPDU& pdu);
  bool OnReceivedSignalConnect(const H323SignalPDU& pdu);
  bool OnReceivedSignalInformation(const H323SignalPDU& pdu);
  bool WriteSignalPDU(H323SignalPDU& pdu);
  void StopTimers();
  void Release(CallEndReason reason, bool sendRelease);

  H323EndPoint& endpoint_;
  const std::string token_;
  const unsigned callReference_;
  const bool incoming_;
  std::string callIdentifier_;
  std::string conferenceId_;
  mutable std::recursive_mutex mutex_;  // the connection's lock
  std::unique_ptr<H323TransportTCP> transport_;
  std::thread thread_;
  std::atomic<int> q931State_{NullState};
  std::atomic<CallEndReason> endReason_{NumCallEndReasons};
  std::atomic<bool> cleared_{false};
  TimerService::TimerId t301_ = 0;
  TimerService::TimerId secureTimer_ = 0;
  std::atomic<bool> incomingOffered_{false}; // OnIncomingCall ran for this connection
  // An incoming call held back until its caller sends anything after the SETUP.
  bool awaitingSignOfLife_ = false;
  bool OfferIncomingCall(const H323SignalPDU& setup);
  TimerService::TimerId ringTimer_ = 0;  // an incoming call not connected in the ring time ends
  // An incoming call whose caller sent nothing after its SETUP ends when this runs out.
  TimerService::TimerId progressTimer_ = 0;
  IpPort incomingFrom_;  // where an incoming call's SETUP came from (set before the call starts)
  // An incoming call's caller as its SETUP names it, and when the SETUP came (set before
  // the call starts, read by the listener).
  std::string incomingUser_, incomingDisplay_;
  std::chrono::steady_clock::time_point incomingAt_;
  void NoProgressTimeOut(TimerService::TimerId id);
  // The gatekeeper that admitted the call and what it was asked: the call disengages there.
  std::shared_ptr<H323Gatekeeper> admittedBy_;
  AdmissionCall admission_;
  void Disengage();
  // H.235 media: our Diffie-Hellman half (while encryption is asked for) and the outcome.
  std::unique_ptr<H235DiffieHellman> dh_;
  MediaEncryptionResult mediaEncryption_ = MediaEncryptionResult::Clear;
  bool encryptionDecided_ = false;
  void OnReceivedMediaKeys(const asn::Value& body);
  // Our transmit key into an open request (a new key, set on the channel); the peer's
  // key of an open request or fast-start answer onto our channel. False when the call is
  // encrypted and it cannot be done.
  bool AddMediaKey(asn::Value& olc, H323_RTPChannel& channel);
  bool TakeMediaKey(const asn::Value& olc, H323_RTPChannel& channel);
  void RingTimeOut(TimerService::TimerId id);
  std::string remoteAddress_, remoteUserName_, dialledDigits_;
  IpPort announced_;
  // H.225 keep-alive of an answered call (mode 1 or H.460.18).
  int keepAliveMode_ = 0;
  int keepAliveInterval_ = 19;
  TimerService::TimerId keepAliveTimer_ = 0;
  std::vector<TimerService::TimerId> allTimers_;  // stopped (waited for) when the call's thread ends
  TimerService::TimerId StartTimer(uint64_t ms, bool repeat, std::function<void()> fn);
  // Stops every timer of the call and waits for a handler that runs; without the lock.
  void StopAllTimers();
  void CancelTimer(TimerService::TimerId& id);
  void EnableKeepAlive();
  // H.245 reply timers. StartReplyTimer starts one into slot (cancelling the one there),
  // with the connection locked. Each handler does nothing when its timer was stopped or
  // restarted in the meantime, or the call has ended.
  void StartReplyTimer(TimerService::TimerId& slot, unsigned ms,
                       void (H323Connection::*handler)(TimerService::TimerId));
  void MasterSlaveDeterminationTimeOut(TimerService::TimerId id);
  void CapabilityExchangeTimeOut(TimerService::TimerId id);
  void RoundTripDelayTimeOut(TimerService::TimerId id);
  void StartLogicalChannelTimer(H245NegLogicalChannel& neg);
  void LogicalChannelTimeOut(bool fromRemote, unsigned number, TimerService::TimerId id);
  void StopControlTimers();

  // H.245 (connection_h245.cpp)
  enum FastStartState { FastStartDisabled, FastStartInitiate, FastStartAcknowledged };
  enum MsdState { MsdIdle, MsdOutgoing, MsdIncoming, MsdDone };
  using ChannelKey = std::pair<bool, unsigned>;  // (from remote, number)
  void InitControl();
  void StartControlNegotiations();
  void ResetControlNegotiations();
  bool SendCapabilitySet(bool empty);
  void HandleTunnelledControl(const H323SignalPDU& pdu);
  void HandleReceivedControlPDU(std::string_view pdu);
  void HandleControlMessage(const asn::Value& msc);
  void OnReceivedMasterSlaveDetermination(const asn::Value& msd);
  void OnReceivedMasterSlaveDeterminationAck(const asn::Value& ack);
  bool OnReceivedCapabilitySet(const asn::Value& tcs);
  void OnReceivedOpenLogicalChannel(const asn::Value& olc);
  void OnReceivedOpenLogicalChannelAck(const asn::Value& ack);
  void OnReceivedOpenLogicalChannelReject(const asn::Value& reject);
  void OnReceivedCloseLogicalChannel(const asn::Value& clc);
  void OnReceivedCloseLogicalChannelAck(const asn::Value& ack);
  void OnReceivedGenericMessage(const asn::Value& msc);
  void OnH245_MiscellaneousCommand(const asn::Value& command);
  void OnH245_MiscellaneousIndication(const asn::Value& indication);
  void OnLogicalChannelFlowControl(H323Channel* channel, long bitRate);
  void OnH239ControlCommand();
  void OpenExtendedVideoSession();
  void OpenExtendedVideoSessionDenied();
  void CheckEstablishment();
  void OnSelectLogicalChannels();
  void StartChannel(H323Channel& channel);
  void ReleaseChannel(const ChannelKey& key, bool notify);
  H245NegLogicalChannel* FindNegotiator(const ChannelKey& key) const;
  void BuildFastStartProposals(std::vector<std::string>& out);
  void OnReceivedFastStartProposals(const asn::Value& proposals);
  void OnReceivedFastStartResponse(const asn::Value& answers);
  void StartFastStartChannels();
  void OnReceivedSupplementaryServices(const H323SignalPDU& pdu);
  bool SendSupplementaryService(const std::string& h4501);
  void StartSeparateH245(const IpPort& address);
  void ControlLoop();
  bool ReconnectControl();
  void CloseControl();
  void FlushTunnel();

  H323Capability::MainTypes callType_ = H323Capability::e_Video;
  H323Capabilities localCaps_, remoteCaps_;
  bool remoteCapsReceived_ = false, localCapsSent_ = false, localCapsAcked_ = false, transmitterPaused_ = false;
  bool tcsChange_ = false;  // a set received now is a change (the first non-empty one was the exchange)
  unsigned tcsSequence_ = 0;
  std::unique_ptr<H245NegTerminalCapabilitySet> tcsNeg_;
  MsdState msdState_ = MsdIdle;
  TimerService::TimerId msdTimer_ = 0, tcsTimer_ = 0, rtdTimer_ = 0;  // T106, T101, T105
  unsigned rtdSequence_ = 0;
  bool rtdAwaiting_ = false;
  std::chrono::steady_clock::time_point rtdStart_;
  int64_t roundTripDelayMs_ = -1;
  uint32_t msdNumber_ = 0;
  bool isMaster_ = false;
  bool controlStarted_ = false, channelsSelected_ = false, endSessionDue_ = false;
  std::map<ChannelKey, std::unique_ptr<H245NegLogicalChannel>> channels_;
  std::unique_ptr<RTP_SessionManager> rtpSessions_;
  unsigned nextChannelNumber_ = 1;
  H239Presentation h239_;
  unsigned h239TxChannel_ = 0;     // our content channel the control capability holds
  unsigned h239TokenChannel_ = 0;  // the channel named in the peer's token request
  bool h245Tunnelling_ = true;
  bool inSignalHandler_ = false;
  bool setupPending_ = false;
  std::vector<std::string> pendingTunnel_;
  std::unique_ptr<H245Listener> h245Listener_;
  IpPort h245Remote_;  // the peer's H.245 address we connected to
  bool endSessionSent_ = false;
  std::unique_ptr<H323TransportTCP> controlChannel_;
  std::unique_ptr<H245KeepAlive> h245KeepAlive_;
  std::thread controlThread_;
  H245ReadFailures readFailures_;
  FastStartState fastStartState_ = FastStartDisabled;
  std::map<unsigned, std::unique_ptr<H323Channel>> fastStartProposals_;  // ours, by number
  std::vector<std::string> fastStartAnswers_;
  std::vector<ChannelKey> fastStartPending_;  // accepted by us, started when the answer leaves
  unsigned callBitRate_ = 0, availableBandwidth_ = 0;
  bool noH239_ = false;
  int remoteNack_ = 0;
  std::string remoteApplication_;
  bool localHold_ = false, transferredCall_ = false, h46019_ = false;
  int64_t nextInvokeId_ = 1;
};

class H323EndPoint : public H323EndPointHooks {
 public:
  explicit H323EndPoint(TimerService* timers = nullptr);
  ~H323EndPoint() override;

  // Listens for calls on the address (port 0: the system chooses).
  bool StartListener(const IpPort& address);
  IpPort GetListenerAddress() const { return listenAddress_; }

  // Places a call to remote; the token names it. Null when the TCP connection fails.
  // A dialled party: "address##alias" (a meeting at an address), "[h323:]alias@host[:port]",
  // "[h323:]host[:port]" (an IPv4 address) or a bare alias (for the gatekeeper to route).
  // False when it names nothing.
  bool ParsePartyName(const std::string& party, std::string& alias, std::string& address) const;
  // Calls a dialled party: its alias goes into the SETUP, its address (port 1720 when
  // none is given) is called. Null when the party names no address (route it through the
  // gatekeeper's admission first) or the connection fails.
  std::shared_ptr<H323Connection> MakeCall(const std::string& remoteParty, std::string& token,
                                           H323Capability::MainTypes callType = H323Capability::e_Video,
                                           H323SignalPDU::SetupParams setup = {});
  // callType: 0 audio, 1 video (see H323Connection::GetCallType).
  // While GetGatekeeper() names a gatekeeper we are registered with, the call is admitted
  // first (ARQ with its conference ID, call ID and call reference, asking for bandwidth
  // bit/s, 0: the initial bandwidth); the gatekeeper's destination replaces remote, and
  // remote may then be empty (port 0) to have an alias routed. Null when refused.
  std::shared_ptr<H323Connection> MakeCall(const IpPort& remote, const H323SignalPDU::SetupParams& setup,
                                           std::string& token,
                                           H323Capability::MainTypes callType = H323Capability::e_Video,
                                           unsigned bandwidth = 0);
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
  // An incoming call that was never offered: refused at its SETUP (no room), or released
  // before its caller said anything after the SETUP (silent, or its place given to a
  // newer call). Reported at most once a minute for each caller's address, so that the
  // user may see that someone tried. `user` is the calling number, else the first
  // source alias, else the address; `display` the SETUP's display text. Runs on the
  // listener's or the call's thread, with no lock of the endpoint held.
  virtual void OnIncomingCallNotOffered(const IpPort& /*from*/, const std::string& /*user*/,
                                        const std::string& /*display*/, CallEndReason)
  {
  }
  // Every signalling PDU sent (true) or received (false), TPKT-framed, for traces.
  std::function<void(bool sent, const std::string& tpkt)> signalLog;
  // Every H.245 PDU sent or received on a separate H.245 channel (tunnelled ones travel in
  // the signalling PDUs above), for traces.
  std::function<void(bool sent, const std::string& pdu)> controlLog;

  // Channels: a channel agreed by both sides starts (false: it is closed again); a
  // channel closes (its pointer is gone after the call).
  virtual bool OnStartLogicalChannel(H323Connection&, H323Channel&) { return true; }
  virtual void OnClosedLogicalChannel(H323Connection&, const H323Channel&) {}
  // The peer asks us (H.450.2) to transfer ourselves to remoteParty. The default calls the
  // party when it is an address ("a.b.c.d[:port]", "ip:" prefix allowed) with
  // callTransferSetup, and clears this call as forwarded. False: refused.
  virtual bool OnCallTransferInitiate(H323Connection& connection, const std::string& remoteParty);
  // Our opening of the content channel after the peer granted the token (the stock opening
  // of the extended-video session): the first content capability both sides have.
  virtual bool OpenExtendedVideoChannel(H323Connection& connection);

  // The connection object of a new call (a subclass of the service's); the endpoint keeps
  // it until the call has ended and its threads are done.
  virtual std::shared_ptr<H323Connection> CreateConnection(unsigned callReference, const std::string& token,
                                                           bool incoming);
  // Far-end camera control: the handlers of a call's H.224 channels, and the far end's
  // H.281 requests (on the H.224 reading thread).
  virtual std::unique_ptr<OpalH224Handler> CreateH224ProtocolHandler(int direction, H323Connection& connection,
                                                                     unsigned sessionID);
  virtual std::unique_ptr<OpalH281Handler> CreateH281ProtocolHandler(OpalH224Handler& h224);
  virtual void OnStartAction(H323Connection&, int /*pan*/, int /*tilt*/, int /*zoom*/, int /*focus*/) {}
  virtual void OnStopAction(H323Connection&) {}
  virtual void OnSelectVideoSource(H323Connection&, int /*source*/, int /*mode*/) {}
  virtual void OnStoreAsPreset(H323Connection&, int /*preset*/) {}
  virtual void OnActivatePreset(H323Connection&, int /*preset*/) {}
  virtual void OnRemoteCapabilitiesUpdated(H323Connection&) {}

  // The gatekeeper calls are admitted by: while it is registered, each call we place or
  // answer asks its admission (ARQ; an answered call after its CALL PROCEEDING) and
  // disengages (DRQ) when it ends. Looked up at each call; the default is the one set.
  virtual std::shared_ptr<H323Gatekeeper> GetGatekeeper();
  void SetGatekeeper(std::shared_ptr<H323Gatekeeper> gatekeeper);

  // Our capabilities, copied into each new call (set them up before calls are made).
  H323Capabilities& GetCapabilities() { return capabilities_; }
  // Adds the content capabilities that go with our main video, and the H.239 control.
  void AddAllExtendedVideoCapabilities(unsigned descriptorNum, unsigned simultaneous) {
    H323ExtendedVideoCapability::AddUnSecExtCaps(capabilities_, descriptorNum, simultaneous);
  }
  void DisableFastStart(bool off) { fastStartDisabled_ = off; }
  bool IsFastStartDisabled() const { return fastStartDisabled_; }
  void DisableH245Tunnelling(bool off) { tunnellingDisabled_ = off; }
  // H.235 media encryption asked of each new call (Request: encrypted when the peer
  // agrees, clear otherwise; Off: none).
  void SetH235MediaEncryption(MediaEncryptionMode mode) { mediaEncryption_ = mode; }
  MediaEncryptionMode GetH235MediaEncryption() const { return mediaEncryption_; }
  bool IsH245TunnellingDisabled() const { return tunnellingDisabled_; }
  // RTP port pairs come from [base, max] (0, 0: the system chooses each).
  void SetRtpIpPorts(uint16_t base, uint16_t max);
  // The next RTP pair's data port of the range (even), wrapping; 0 without a range.
  uint16_t GetRtpIpPortPair();
  // Renegotiation by a received capability set only when H.264/H.263 parameters changed.
  void SetReceiveTcsOptimisation(bool on) { receiveTcsOptimisation_ = on; }
  bool GetReceiveTcsOptimisation() const { return receiveTcsOptimisation_; }
  // H.239 release type (1: any indication other than active on the peer's content channel
  // ends its presentation) and content close type (1: our presentation ends by an
  // inactive indication, the channel stays open).
  void SetH239ReleaseType(int t) { h239ReleaseType_ = t; }
  int GetH239ReleaseType() const { return h239ReleaseType_; }
  void SetContentCloseType(int t) { contentCloseType_ = t; }
  int GetContentCloseType() const { return contentCloseType_; }
  // The local address put into signalling and media descriptions for a remote: an
  // RFC 1918 remote that announced a public signalling address counts as public; for a
  // public remote (or when GetNatEffectType() is 1) TranslateTCPAddress decides.
  void InternalTranslateTCPAddress(IpAddress& local, const IpAddress& remote, const H323Connection* connection);

  TimerService& Timers() { return *timers_; }
  void SetH46018Enabled(bool on) { h46018_ = on; }
  bool IsH46018Enabled() const { return h46018_; }
  void SetTcpPortRange(uint16_t base, uint16_t max) { tcpBase_ = base, tcpMax_ = max; }
  void SetTcpTypeOfService(int tos) { tcpTos_ = tos; }
  unsigned T301Ms() const { return t301Ms_; }
  void SetT301Ms(unsigned ms) { t301Ms_ = ms; }
  unsigned SecureCallMs() const { return secureCallMs_; }
  void SetSecureCallMs(unsigned ms) { secureCallMs_ = ms; }
  // Reply times of the H.245 requests, in milliseconds: master/slave determination
  // (T106, 15 s), our capability set (T101, 30 s), opening and closing our logical
  // channels (T103, 30 s), round-trip delay (T105, 10 s). A request unanswered in its time
  // is given up (see H323Connection::OnControlProtocolError). Set them before calls are made.
  unsigned GetMasterSlaveDeterminationTimeout() const { return msdTimeoutMs_; }
  void SetMasterSlaveDeterminationTimeout(unsigned ms) { msdTimeoutMs_ = ms; }
  unsigned GetCapabilityExchangeTimeout() const { return tcsTimeoutMs_; }
  void SetCapabilityExchangeTimeout(unsigned ms) { tcsTimeoutMs_ = ms; }
  unsigned GetLogicalChannelTimeout() const { return logicalChannelTimeoutMs_; }
  void SetLogicalChannelTimeout(unsigned ms) { logicalChannelTimeoutMs_ = ms; }
  unsigned GetRoundTripDelayTimeout() const { return roundTripDelayTimeoutMs_; }
  void SetRoundTripDelayTimeout(unsigned ms) { roundTripDelayTimeoutMs_ = ms; }
  // Incoming connections: the first PDU (which must be a SETUP) of each accepted connection
  // is read within this many milliseconds from its acceptance, whatever the peer trickles;
  // at most GetMaxPendingConnections() such connections wait at once (the oldest is dropped
  // for a new one). Default 5 s and 64.
  unsigned GetFirstPduTimeout() const { return firstPduMs_; }
  void SetFirstPduTimeout(unsigned ms) { firstPduMs_ = ms; }
  unsigned GetMaxPendingConnections() const { return maxPending_; }
  void SetMaxPendingConnections(unsigned n) { maxPending_ = n > 0 ? n : 1; }
  // Incoming calls not yet connected (ringing or being offered): at most this many at once
  // (default 16), and at most GetMaxCallsAwaitingAnswerPerSource() from one address
  // (default 4). The caller of each is asked for its STATUS after our CALL PROCEEDING,
  // and the call is offered to the application only when the caller sends anything after
  // its SETUP; until then it is unproven. A SETUP beyond a bound takes the place of the
  // oldest unproven call within that bound (which is released with
  // EndedByLocalCongestion); only when every call there has been offered is the SETUP
  // itself released at once with EndedByLocalCongestion. An unproven call whose caller
  // sends nothing within GetNoProgressTimeout() (default 3 s) is released with
  // EndedByTimerExpiry without ever ringing, and its address is remembered for
  // GetSilentCallerBlock() (default 5 minutes; 0 remembers nothing): meanwhile that
  // address keeps one unproven call at a time, a further SETUP from it taking the place of
  // the earlier one. A caller from such an address that answers is offered as any other.
  // One still not connected after the ring time (default 3 minutes) is released with
  // EndedByNoAnswer. A no-progress time of 0 asks nothing, offers each call at once and
  // keeps it for its ring time.
  unsigned GetMaxCallsAwaitingAnswer() const { return maxAwaitingAnswer_; }
  void SetMaxCallsAwaitingAnswer(unsigned n) { maxAwaitingAnswer_ = n; }
  unsigned GetMaxCallsAwaitingAnswerPerSource() const { return maxAwaitingPerSource_; }
  void SetMaxCallsAwaitingAnswerPerSource(unsigned n) { maxAwaitingPerSource_ = n; }
  unsigned GetNoProgressTimeout() const { return noProgressMs_; }
  void SetNoProgressTimeout(unsigned ms) { noProgressMs_ = ms; }
  unsigned GetSilentCallerBlock() const { return silentBlockMs_; }
  void SetSilentCallerBlock(unsigned ms) { silentBlockMs_ = ms; }
  // The clock of what the endpoint remembers about callers (the silent ones and when it
  // last reported one); the steady clock unless a test moves it on. Set it before calls.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void SetCallerClock(Clock now) { callerClock_ = std::move(now); }
  unsigned GetRingTimeout() const { return ringMs_; }
  void SetRingTimeout(unsigned ms) { ringMs_ = ms; }
  // Calls the endpoint still holds (in progress, or ended and not yet let go).
  size_t GetConnectionCount();

  // Stops the listener and clears every call, waiting for their threads. A subclass that
  // overrides the hooks or the application callbacks calls it in its own destructor: the
  // calls' threads use those overrides until ShutDown returns. The destructor calls it
  // too, for endpoints used as they are.
  void ShutDown();

 private:
  friend class H323Connection;
  void ListenerMain();
  void GreeterMain();
  void ReaperMain();
  void OnFirstPdu(std::unique_ptr<H323TransportTCP> transport, const std::string& q931);
  void OnConnectionFinished(const std::string& token);
  std::string NewToken(const IpPort& remote, unsigned callReference);
  // Addresses whose last incoming call stayed silent, with when that is forgotten.
  void NoteSilentCaller(const IpPort& from);
  bool IsSilentCaller(const IpPort& from);
  // Whether an incoming call from `from` may be taken; `displaced` is the unproven call
  // whose place it takes, if any (to be released by the caller, without the lock).
  bool MakeRoomForIncomingCall(const IpPort& from, std::shared_ptr<H323Connection>& displaced);
  // Releases an incoming call that was never offered and reports it.
  void ReleaseNotOffered(H323Connection& c, CallEndReason reason);
  // OnIncomingCallNotOffered, at most once a minute for an address.
  void ReportNotOffered(const IpPort& from, const std::string& user, const std::string& display,
                        CallEndReason reason);
  static constexpr size_t kMaxSilentCallers = 1024;
  std::mutex silentMutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> silentCallers_;
  std::map<std::string, std::chrono::steady_clock::time_point> reportedCallers_;
  Clock callerClock_ = [] { return std::chrono::steady_clock::now(); };

  std::unique_ptr<ThreadTimerService> ownTimers_;
  TimerService* timers_;
  int listenFd_ = -1;
  int listenWake_[2] = {-1, -1};
  IpPort listenAddress_;
  std::thread listener_;
  // Accepted connections whose first PDU is awaited, oldest first; the greeter thread reads
  // them (greeterWake_ tells it of a new one or of the end).
  struct PendingConnection {
    std::unique_ptr<H323TransportTCP> transport;
    std::chrono::steady_clock::time_point deadline;
    std::string buffer;
  };
  std::mutex pendingMutex_;
  std::deque<PendingConnection> pending_;
  int greeterWake_[2] = {-1, -1};
  std::thread greeter_;
  unsigned firstPduMs_ = 5000, maxPending_ = 64, maxAwaitingAnswer_ = 16, maxAwaitingPerSource_ = 4,
           ringMs_ = 3 * 60 * 1000, noProgressMs_ = 3000, silentBlockMs_ = 5 * 60 * 1000;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<H323Connection>> connections_;
  // Ended calls: the reaper joins their threads and lets them go, so their sockets close
  // as soon as no one else holds the call.
  std::vector<std::shared_ptr<H323Connection>> finished_;
  std::condition_variable reap_;
  size_t reaping_ = 0;  // ended calls the reaper is letting go
  std::thread reaper_;
  std::atomic<unsigned> nextCallReference_{1};
  bool h46018_ = false;
  uint16_t tcpBase_ = 0, tcpMax_ = 0;
  int tcpTos_ = 0;
  unsigned t301Ms_ = 4 * 60 * 1000;
  unsigned secureCallMs_ = 3000;
  unsigned msdTimeoutMs_ = 15000, tcsTimeoutMs_ = 30000, logicalChannelTimeoutMs_ = 30000,
           roundTripDelayTimeoutMs_ = 10000;
  std::atomic<bool> shutDown_{false};
  H323Capabilities capabilities_;
  std::atomic<bool> fastStartDisabled_{false}, tunnellingDisabled_{false};
  std::atomic<MediaEncryptionMode> mediaEncryption_{MediaEncryptionMode::Off};
  bool receiveTcsOptimisation_ = false;
  int h239ReleaseType_ = 0, contentCloseType_ = 0;
  std::mutex rtpMutex_;
  uint16_t rtpBase_ = 0, rtpMax_ = 0, rtpNext_ = 0;
  std::mutex gatekeeperMutex_;
  std::shared_ptr<H323Gatekeeper> gatekeeper_;
};

}  // namespace h323
