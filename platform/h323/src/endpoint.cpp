// H.225.0 call signalling: endpoint, listener, transport and connection.
#include "h323/endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace h323 {

namespace {

sockaddr_in ToSockaddr(const IpPort& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, a.ip, 4);
  sa.sin_port = htons(a.port);
  return sa;
}

IpPort FromSockaddr(const sockaddr_in& sa) {
  IpPort a;
  std::memcpy(a.ip, &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

std::string IpText(const IpPort& a) {
  return std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." + std::to_string(a.ip[2]) + "." +
         std::to_string(a.ip[3]);
}

std::string RandomId() {
  std::string id(16, '\0');
  if (getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    // getrandom on Linux does not fail for 16 bytes once the pool is ready; keep the
    // identifier unique per process all the same.
    static std::atomic<uint64_t> n{0};
    const uint64_t v = ++n;
    std::memcpy(id.data(), &v, sizeof v);
  }
  return id;
}

}  // namespace

// ---- transport ----

H323TransportTCP::H323TransportTCP(int fd) : fd_(fd) {}

H323TransportTCP::~H323TransportTCP() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

bool H323TransportTCP::Connect(const IpPort& remote, uint16_t portBase, uint16_t portMax, int tos, int timeoutMs) {
  auto attempt = [&](uint16_t localPort, int& err) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
      return -1;
    }
    if (localPort) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(localPort);
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        err = errno;
        close(fd);
        return -1;
      }
    }
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const sockaddr_in sa = ToSockaddr(remote);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
      err = errno;
      close(fd);
      return -1;
    }
    return fd;
  };
  int err = 0, fd = -1;
  if (portBase && portMax >= portBase) {
    for (uint32_t p = portBase; p <= portMax && fd < 0; ++p) {
      fd = attempt(static_cast<uint16_t>(p), err);
      if (fd < 0 && err != EADDRINUSE && err != EADDRNOTAVAIL) {
        Trace(1, "H323TCP\tCould not connect to " + IpText(remote) + ":" + std::to_string(remote.port));
        return false;
      }
    }
    if (fd < 0) {
      Trace(1, "H323TCP\tCould not bind to any port in range " + std::to_string(portBase) + " to " +
                   std::to_string(portMax));
      fd = attempt(0, err);
      if (fd >= 0) Trace(1, "H323TCP\t bind to system random port");
    }
  } else {
    fd = attempt(0, err);
  }
  if (fd < 0) return false;
  if (tos) setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  fd_ = fd;
  return true;
}

bool H323TransportTCP::WriteRaw(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  const int fd = fd_;
  if (fd < 0) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

bool H323TransportTCP::WritePDU(std::string_view payload) { return WriteRaw(TpktFrame(payload)); }

bool H323TransportTCP::ReadPDU(std::string& payload) {
  for (;;) {
    switch (reader_.Next(payload)) {
      case TpktReader::Result::Packet:
        return true;
      case TpktReader::Result::KeepAlive:
        continue;
      case TpktReader::Result::Error:
        return false;
      case TpktReader::Result::NeedMore:
        break;
    }
    const int fd = fd_;
    if (fd < 0) return false;
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reader_.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
}

void H323TransportTCP::SetBlocking() {
  const int fd = fd_;
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void H323TransportTCP::Close() {
  const int fd = fd_;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);  // the reader sees the end; the descriptor closes with us
}

IpPort H323TransportTCP::GetLocalAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return FromSockaddr(sa);
}

IpPort H323TransportTCP::GetRemoteAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  return FromSockaddr(sa);
}

// ---- H.245 channel ----

H245Listener::~H245Listener() {
  if (fd_ >= 0) close(fd_);
}

bool H245Listener::Listen(const IpPort& address, uint16_t portBase, uint16_t portMax, int tos) {
  auto attempt = [&](uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    IpPort a = address;
    a.port = port;
    const sockaddr_in sa = ToSockaddr(a);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 5) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  int fd = -1;
  if (portBase && portMax >= portBase)
    for (uint32_t p = portBase; p <= portMax && fd < 0; ++p) fd = attempt(static_cast<uint16_t>(p));
  if (fd < 0) {
    if (portBase) Trace(1, "H225\tTCP Listen fail, use system random port!");
    fd = attempt(0);
  }
  if (fd < 0) {
    Trace(1, "H225\tTCP Listen for H245 failed: " + std::string(strerror(errno)));
    return false;
  }
  if (tos) setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  fd_ = fd;
  port_ = ntohs(sa.sin_port);
  Trace(3, "H225\tTCP Listen for H245 on " + IpText(address) + ":" + std::to_string(port_));
  return true;
}

std::unique_ptr<H323TransportTCP> H245Listener::Accept(int timeoutMs) {
  if (fd_ < 0) return nullptr;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return nullptr;
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<H323TransportTCP>(fd);
}

H245KeepAlive::H245KeepAlive(H323EndPointHooks& endpoint, TimerService& timers, H323TransportTCP& channel)
    : timers_(timers) {
  const int mode = endpoint.PhoneCfg(kPhoneCfgH245KeepAliveMode);
  const int interval = endpoint.PhoneCfg(kPhoneCfgKeepAliveInterval);
  if (mode != 1) return;
  timer_ = timers_.Start(static_cast<uint64_t>(interval > 0 ? interval : 19) * 1000, true, [&channel] {
    Trace(5, "H245\tSending KeepAlive TPKT packet");
    channel.WriteRaw(std::string_view(kKeepAliveTpkt, 4));
  });
}

H245KeepAlive::~H245KeepAlive() {
  if (timer_) timers_.Stop(timer_);
}

// ---- connection ----

H323Connection::H323Connection(H323EndPoint& endpoint, std::string token, unsigned callReference, bool incoming)
    : endpoint_(endpoint),
      token_(std::move(token)),
      callReference_(callReference),
      incoming_(incoming),
      h239_(H239Presentation::Actions{
          [this](int direction) { endpoint_.OnH239ChannelStart(*this, direction); },
          [this] { endpoint_.CloseExtendedVideoChannel(*this, false); }, [this] { SendH239GenericIndication(); },
          [this](unsigned channel) { WriteControlPDU(BuildMiscellaneousIndication(channel, false)); },
          [this] { OpenExtendedVideoSession(); }}) {
  InitControl();
}

H323Connection::~H323Connection() {
  StopAllTimers();
  if (thread_.joinable()) thread_.join();
  if (controlThread_.joinable()) controlThread_.join();
  h245KeepAlive_.reset();
  channels_.clear();
  fastStartProposals_.clear();
}

TimerService::TimerId H323Connection::StartTimer(uint64_t ms, bool repeat, std::function<void()> fn) {
  if (cleared_) return 0;  // see StopAllTimers
  const TimerService::TimerId id = endpoint_.Timers().Start(ms, repeat, std::move(fn));
  allTimers_.push_back(id);
  return id;
}

void H323Connection::StopAllTimers() {
  std::vector<TimerService::TimerId> ids;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ids.swap(allTimers_);
  }
  for (TimerService::TimerId id : ids) endpoint_.Timers().Stop(id);
}

void H323Connection::CancelTimer(TimerService::TimerId& id) {
  if (id) endpoint_.Timers().Cancel(id);
  id = 0;
}

std::string H323Connection::GetRemoteAddress() const { return remoteAddress_; }
std::string H323Connection::GetRemoteUserName() const { return remoteUserName_; }
std::string H323Connection::GetDestDialedDigits() const { return dialledDigits_; }
IpPort H323Connection::GetAnnouncedSignalAddress() const { return announced_; }

void H323Connection::StopTimers() {
  CancelTimer(t301_);
  CancelTimer(secureTimer_);
  CancelTimer(keepAliveTimer_);
}

bool H323Connection::WriteSignalPDU(H323SignalPDU& pdu) {
  if (pdu.hasUserInformation() && pdu.q931pdu.GetMessageType() != Q931::SetupMsg) {
    pdu.SetH245Tunnelling(h245Tunnelling_ && !controlChannel_);
    if (h245Tunnelling_ && !controlChannel_ && !cleared_) {
      for (const std::string& h : pendingTunnel_) pdu.AddH245Control(h);
      pendingTunnel_.clear();
    }
  }
  std::string q931, err;
  if (!pdu.Encode(q931, &err)) {
    Trace(1, "H225\tCould not encode " + std::string(Q931::MsgTypeName(pdu.q931pdu.GetMessageType())) + ": " + err);
    return false;
  }
  const std::string frame = TpktFrame(q931);
  if (endpoint_.signalLog) endpoint_.signalLog(true, frame);
  return transport_ && transport_->WriteRaw(frame);
}

void H323Connection::Start(std::unique_ptr<H323TransportTCP> transport, const H323SignalPDU* firstSetup) {
  transport_ = std::move(transport);
  remoteAddress_ = IpText(transport_->GetRemoteAddress());
  if (incoming_) {
    keepAliveMode_ = endpoint_.PhoneCfg(kPhoneCfgH225KeepAliveMode);
    keepAliveInterval_ = endpoint_.PhoneCfg(kPhoneCfgKeepAliveInterval);
  }
  std::optional<H323SignalPDU> first;
  if (firstSetup) first = *firstSetup;
  // The first SETUP is handled on the call's own thread: the application's answer never
  // holds the thread that takes new connections.
  thread_ = std::thread([this, first = std::move(first)]() mutable {
    if (first) {
      bool go = false;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        go = HandleSignalPDU(*first) && !cleared_;
        if (go && incoming_) {
          // The first PDU of an answered call was handled: its keep-alive may start.
          if (endpoint_.IsH46018Enabled() || keepAliveMode_ == 1) EnableKeepAlive();
          if (endpoint_.IsH46018Enabled()) keepAliveMode_ = 1;
        }
      }
      if (!go) {
        FinishSignalling();
        return;
      }
    }
    SignalLoop();
  });
}

void H323Connection::EnableKeepAlive() {
  if (keepAliveTimer_) return;
  Trace(3, "H225\tStarted KeepAlive");
  const uint64_t period = static_cast<uint64_t>(keepAliveInterval_ > 0 ? keepAliveInterval_ : 19) * 1000;
  keepAliveTimer_ = StartTimer(period, true, [this] {
    Trace(5, "H225\tSending KeepAlive TPKT packet");
    if (transport_) transport_->WriteRaw(std::string_view(kKeepAliveTpkt, 4));
  });
}

void H323Connection::SignalLoop() {
  std::string q931;
  while (transport_->ReadPDU(q931)) {
    if (endpoint_.signalLog) endpoint_.signalLog(false, TpktFrame(q931));
    H323SignalPDU pdu;
    std::string err;
    if (!pdu.Decode(q931, &err)) {
      Trace(2, "H225\tUndecodable signalling message: " + err);
      continue;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!HandleSignalPDU(pdu) || cleared_) break;
  }
  FinishSignalling();
}

void H323Connection::FinishSignalling() {
  // The channel ended: a call not cleared yet ends as the remote's doing.
  Release(q931State_ == Active ? EndedByRemoteUser : EndedByTransportFail, false);
  Disengage();
  // An ended call starts no timer; its timers are done before the endpoint lets it go, so
  // a caller may hold the call past the endpoint.
  StopAllTimers();
  endpoint_.OnConnectionFinished(token_);
}

bool H323Connection::CheckReceived(const H323SignalPDU& pdu) {
  const CallEndReason r = CheckReceivedSignal(pdu);
  if (r == NumCallEndReasons) return true;
  ClearCall(r);
  return false;
}

bool H323Connection::HandleSignalPDU(H323SignalPDU& pdu) {
  inSignalHandler_ = true;
  const bool result = HandleSignalMessage(pdu);
  inSignalHandler_ = false;
  if (result && !cleared_) FlushTunnel();
  return result;
}

void H323Connection::OnReceivedSignalH245(H323SignalPDU& pdu) {
  const Q931::MsgTypes type = pdu.q931pdu.GetMessageType();
  const Value* uu = pdu.uu.find("h323-uu-pdu");
  if (!uu) return;
  // The peer's vendor texts (its product and version) for the call layer's rules.
  for (const char* where :
       {"setup.sourceInfo.vendor", "connect.destinationInfo.vendor", "alerting.destinationInfo.vendor"})
    if (const Value* vendor = uu->find("h323-message-body")->path(where)) {
      std::string app;
      if (const Value* product = vendor->find("productId")) app = product->octets();
      if (const Value* version = vendor->find("versionId")) app += (app.empty() ? "" : " ") + version->octets();
      if (!app.empty()) remoteApplication_ = app;
    }
  if (!encryptionDecided_ && (type == Q931::SetupMsg || type == Q931::CallProceedingMsg ||
                              type == Q931::AlertingMsg || type == Q931::ConnectMsg || type == Q931::ProgressMsg)) {
    // Before the fast-start channels and tunnelled H.245 of the message, which need the keys.
    if (const Value* body = uu->find("h323-message-body"); body && body->choiceIndex() >= 0) OnReceivedMediaKeys(body->alt());
  }
  if (type == Q931::SetupMsg) {
    const Value* tunnelling = uu->find("h245Tunnelling");
    h245Tunnelling_ = !endpoint_.IsH245TunnellingDisabled() && tunnelling && tunnelling->asBool();
    if (const Value* fastStart = pdu.body().find("fastStart"); fastStart && !endpoint_.IsFastStartDisabled())
      OnReceivedFastStartProposals(*fastStart);
    HandleTunnelledControl(pdu);
    if (h245Tunnelling_) StartControlNegotiations();
    OnReceivedSupplementaryServices(pdu);
    return;
  }
  if (!incoming_ && !controlChannel_) {
    // The called side decides: a peer that does not tunnel says so in its first answers.
    const Value* tunnelling = uu->find("h245Tunnelling");
    if (type == Q931::CallProceedingMsg || type == Q931::AlertingMsg || type == Q931::ConnectMsg ||
        type == Q931::ProgressMsg)
      if (!tunnelling || !tunnelling->asBool()) h245Tunnelling_ = false;
  }
  if (!incoming_ && fastStartState_ == FastStartInitiate) {
    const Value* body = uu->find("h323-message-body");
    const Value* fastStart =
        body && body->choiceIndex() >= 0 && !body->choiceName().empty() ? body->alt().find("fastStart") : nullptr;
    if (fastStart && fastStart->size() > 0)
      OnReceivedFastStartResponse(*fastStart);
    else if (type == Q931::ConnectMsg) {
      Trace(3, "H225	Fast start refused by the remote");
      fastStartProposals_.clear();
      fastStartState_ = FastStartDisabled;
    }
  }
  HandleTunnelledControl(pdu);
  OnReceivedSupplementaryServices(pdu);
  if (type == Q931::ConnectMsg && !incoming_ && !h245Tunnelling_ && !controlChannel_) {
    IpPort h245;
    if (const Value* a = pdu.body().find("h245Address"); a && ReadTransportAddress(*a, h245)) StartSeparateH245(h245);
  }
  CheckEstablishment();
}

bool H323Connection::HandleSignalMessage(H323SignalPDU& pdu) {
  const Q931::MsgTypes type = pdu.q931pdu.GetMessageType();
  if (type != Q931::SetupMsg)
  {
      CancelTimer(progressTimer_); // the caller is there
      if (awaitingSignOfLife_ && type != Q931::ReleaseCompleteMsg && !cleared_)
      {
          awaitingSignOfLife_ = false;
          Trace(3, "H225\tIncoming call: the caller answered, offered");
          if (!OfferIncomingCall(H323SignalPDU()))
              return false;
      }
  }
  if (type != Q931::ReleaseCompleteMsg && type != Q931::SetupMsg && pdu.hasUserInformation() && pdu.uu.valid() &&
      CheckReceivedSignal(pdu) == NumCallEndReasons)
    OnReceivedSignalH245(pdu);
  switch (type) {
    case Q931::SetupMsg:
      // A SETUP sent from the destination side is not ours to handle.
      if (pdu.q931pdu.IsFromDestination()) return true;
      if (!CheckReceived(pdu)) return false;
      OnReceivedSignalH245(pdu);
      if (cleared_) return false;
      return OnReceivedSignalSetup(pdu);
    case Q931::SetupAckMsg:
      if (!CheckReceived(pdu)) return false;
      q931State_ = OverlapSending;
      return true;
    case Q931::CallProceedingMsg:
      if (!CheckReceived(pdu)) return false;
      q931State_ = OutgoingCallProceeding;
      return true;
    case Q931::AlertingMsg:
      if (!CheckReceived(pdu)) return false;
      q931State_ = CallDelivered;
      if (!t301_) {
        auto id = std::make_shared<TimerService::TimerId>(0);
        t301_ = *id = StartTimer(endpoint_.T301Ms(), false, [this, id] { T301TimeOut(*id); });
      }
      endpoint_.OnAlerting(*this);
      return true;
    case Q931::ConnectMsg:
      if (!CheckReceived(pdu)) return false;
      return OnReceivedSignalConnect(pdu);
    case Q931::StatusMsg:
      return OnReceivedSignalStatus(pdu);
    case Q931::StatusEnquiryMsg: {
      H323SignalPDU status;
      status.BuildStatus(callReference_, !incoming_ ? false : true, q931State_, Q931::CauseValues(30), callIdentifier_);
      return WriteSignalPDU(status);
    }
    case Q931::InformationMsg:
      return OnReceivedSignalInformation(pdu);
    case Q931::ReleaseCompleteMsg: {
      std::string reason;
      if (const asn::Value* r = pdu.uu.path("h323-uu-pdu.h323-message-body.releaseComplete.reason"))
        reason = std::string(r->choiceName());
      q931State_ = NullState;
      Release(H323TranslateToCallEndReason(pdu.q931pdu.GetCause(), reason), false);
      return false;
    }
    default:
      return true;
  }
}

bool H323Connection::OnReceivedSignalSetup(const H323SignalPDU& pdu) {
  const asn::Value& setup = *pdu.bodyIf("setup");
  if (const asn::Value* id = setup.path("callIdentifier.guid")) callIdentifier_ = id->octets();
  if (const asn::Value* conf = setup.find("conferenceID")) conferenceId_ = conf->octets();
  // Remote user name: the calling number, else the first source alias, else the address.
  remoteUserName_ = pdu.q931pdu.GetCallingPartyNumber();
  if (remoteUserName_.empty())
    if (const asn::Value* src = setup.find("sourceAddress"); src && src->size() > 0)
      remoteUserName_ = H323GetAliasAddressString(src->at(0));
  if (remoteUserName_.empty()) remoteUserName_ = remoteAddress_;
  Trace(3, "SETUP\tGet Remote User Name:" + remoteUserName_);
  dialledDigits_ = pdu.q931pdu.GetCalledPartyNumber();
  if (const asn::Value* sig = setup.find("sourceCallSignalAddress")) {
    IpPort a;
    if (ReadTransportAddress(*sig, a)) {
      if (endpoint_.IsDiagnoseEnable()) {
        const IpPort peer = transport_->GetRemoteAddress();
        SendDiagnoseInfo("TYPE=H225;SIGIP=" + IpText(a) + ";SIGPORT=" + std::to_string(a.port) +
                         ";PEERIP=" + remoteAddress_ + ";PEERPORT=" + std::to_string(peer.port) + ";");
      }
      announced_ = a;
    }
  }
  if (endpoint_.GetRingTimeout() > 0 && !ringTimer_) {
    auto id = std::make_shared<TimerService::TimerId>(0);
    ringTimer_ = *id = StartTimer(endpoint_.GetRingTimeout(), false, [this, id] { RingTimeOut(*id); });
  }
  H323SignalPDU proceeding;
  proceeding.BuildCallProceeding(callReference_, callIdentifier_);
  if (mediaEncryption_ == MediaEncryptionResult::Encrypted && dh_)
    proceeding.body().field("tokens").append() = dh_->BuildClearToken();
  if (WriteSignalPDU(proceeding))
      q931State_ = IncomingCallProceeding;
  if (auto gk = endpoint_.GetGatekeeper(); gk && gk->IsRegistered()) {
    AdmissionCall a;
    a.answeringCall = true;
    a.conferenceID = conferenceId_;
    a.callIdentifier = callIdentifier_;
    a.callReference = callReference_;
    a.srcCallSignalAddress = transport_->GetRemoteAddress();
    a.destCallSignalAddress = transport_->GetLocalAddress();
    if (const asn::Value* src = setup.find("sourceAddress"))
      for (size_t i = 0; i < src->size(); ++i) a.sourceAliases.push_back(H323GetAliasAddressString(src->at(i)));
    if (const asn::Value* dst = setup.find("destinationAddress"))
      for (size_t i = 0; i < dst->size(); ++i) a.destinationAliases.push_back(H323GetAliasAddressString(dst->at(i)));
    a.receivedSetupType = Q931::SetupMsg;
    if (const asn::Value* d = setup.find("destCallSignalAddress"))
      a.setupHasDestCallSignalAddress = ReadTransportAddress(*d, a.setupDestCallSignalAddress);
    AdmissionResponse granted;
    if (!gk->AdmissionRequest(a, granted, false, false)) {
      Trace(2, "H225\tAnswering call refused by the gatekeeper: " + granted.rejectReasonName);
      ClearCall(EndedByGatekeeper);
      return false;
    }
    admittedBy_ = std::move(gk);
    admission_ = std::move(a);
  }
  if (endpoint_.NeedCheckSecureCall()) {
    // The call is offered once the remote answers a STATUS ENQUIRY (it authenticates
    // nothing; it weeds out peers that never answer).
    // The timer runs before the enquiry leaves, so an answer always finds it.
    auto id = std::make_shared<TimerService::TimerId>(0);
    secureTimer_ = *id = StartTimer(endpoint_.SecureCallMs(), false, [this, id] { SecureCallTimeOut(*id); });
    SendStatusEnquiry();
    Trace(3, "H225\tIncoming call accepted");
    return true;
  }
  if (endpoint_.GetNoProgressTimeout() > 0)
  {
      // Any caller answers a STATUS ENQUIRY. The call is offered on the caller's first word
      // after its SETUP, so one that stays silent never rings nor holds a ringing place.
      // The timer starts after the admission, which may take its own time.
      auto id = std::make_shared<TimerService::TimerId>(0);
      progressTimer_ = *id =
          StartTimer(endpoint_.GetNoProgressTimeout(), false, [this, id] { NoProgressTimeOut(*id); });
      awaitingSignOfLife_ = true;
      SendStatusEnquiry();
      return true;
  }
  return OfferIncomingCall(pdu);
}

bool H323Connection::OfferIncomingCall(const H323SignalPDU& pdu)
{
    incomingOffered_ = true;
    if (!endpoint_.OnIncomingCall(*this, pdu))
    {
        Trace(1, "H225\tApplication not accepting calls");
        ClearCall(EndedByNoAccept);
        return false;
    }
    switch (endpoint_.OnAnswerCall(*this, remoteUserName_))
    {
    case AnswerCallResponse::AnswerCallNow:
      AnsweringCall(AnswerCallResponse::AnswerCallNow);
      break;
    case AnswerCallResponse::AnswerCallPending:
      AnsweringCall(AnswerCallResponse::AnswerCallPending);
      break;
    case AnswerCallResponse::AnswerCallDenied:
      ClearCall(EndedByAnswerDenied);
      return false;
  }
  return true;
}

bool H323Connection::OnReceivedSignalConnect(const H323SignalPDU&) {
  // Fast start and the H.245 channel of the CONNECT were taken by OnReceivedSignalH245.
  CancelTimer(t301_);
  q931State_ = Active;
  endpoint_.OnConnectionEstablished(*this);
  return true;
}

bool H323Connection::OnReceivedSignalInformation(const H323SignalPDU& pdu) {
  // The text is the peer's: handed on as data, nothing here acts on it.
  if (const asn::Value* text = pdu.uu.path("user-data.user-information"))
    endpoint_.OnRecvDiagnoseInfo(text->octets(), *this);
  return true;
}

bool H323Connection::OnReceivedSignalStatus(const H323SignalPDU& pdu) {
  if (endpoint_.NeedCheckSecureCall() && q931State_ == IncomingCallProceeding && !incomingOffered_) {
    // Offered once per connection: a second STATUS in this state changes nothing.
    CancelTimer(secureTimer_);
    incomingOffered_ = true;
    H323SignalPDU empty;
    endpoint_.OnIncomingCall(*this, empty);
  }
  const int remote = pdu.q931pdu.GetCallState();
  const int ours = q931State_;
  if (remote == 0 && (ours == 1 || ours == 2 || ours == 3 || ours == 4 || ours == 7 || ours == 10)) {
    q931State_ = NullState;
  } else if (ours == 0 && remote > 0) {
    ClearCall(EndedByCallStateMismatch);
    return false;
  }
  return true;
}

void H323Connection::AnsweringCall(AnswerCallResponse response) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (cleared_) return;
  if (response == AnswerCallResponse::AnswerCallDenied) {
    ClearCall(EndedByAnswerDenied);
    return;
  }
  if (response == AnswerCallResponse::AnswerCallPending) {
    // One ALERTING per call: the application's "ringing" after the stack's own changes nothing.
    if (q931State_ == CallReceived || q931State_ == Active) return;
    H323SignalPDU alerting;
    alerting.BuildAlerting(callReference_, callIdentifier_);
    for (const auto& olc : fastStartAnswers_) alerting.body().field("fastStart").append().setOctets(olc);
    fastStartAnswers_.clear();
    if (WriteSignalPDU(alerting)) q931State_ = CallReceived;
    StartFastStartChannels();
    return;
  }
  H323SignalPDU connect;
  IpPort h245Address;
  if (!h245Tunnelling_ && !controlChannel_ && !h245Listener_) {
    // H.245 on a channel of its own: we listen, the caller connects.
    h245Listener_ = std::make_unique<H245Listener>();
    IpPort local = GetSignallingLocalAddress();
    if (h245Listener_->Listen(local, endpoint_.tcpBase_, endpoint_.tcpMax_, endpoint_.tcpTos_)) {
      h245Address = local;
      h245Address.port = h245Listener_->GetPort();
      IpAddress announced = IpAddress::V4(local.ip[0], local.ip[1], local.ip[2], local.ip[3]);
      const IpPort remote = GetSignallingRemoteAddress();
      endpoint_.InternalTranslateTCPAddress(
          announced, IpAddress::V4(remote.ip[0], remote.ip[1], remote.ip[2], remote.ip[3]), this);
      if (!announced.v6) std::memcpy(h245Address.ip, announced.bytes, 4);
      controlThread_ = std::thread([this] { ControlLoop(); });
    } else {
      h245Listener_.reset();
    }
  }
  connect.BuildConnect(callReference_, conferenceId_, callIdentifier_, fastStartAnswers_,
                       h245Address.port ? &h245Address : nullptr);
  fastStartAnswers_.clear();
  if (WriteSignalPDU(connect) && q931State_ != NullState) {
    q931State_ = Active;
    CancelTimer(ringTimer_);
    StartFastStartChannels();
    endpoint_.OnConnectionEstablished(*this);
  }
}

bool H323Connection::SendDiagnoseInfo(const std::string& text) {
  // Any thread may send: the write shares the pending tunnelled H.245 with the signalling thread.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  H323SignalPDU info;
  info.BuildInformation(callReference_, incoming_, callIdentifier_, text);
  if (WriteSignalPDU(info)) return true;
  ClearCall(EndedByTransportFail);
  return false;
}

bool H323Connection::ForwardCall(const std::string& alias, const IpPort* address) {
  if (alias.empty() && address == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  H323SignalPDU facility;
  facility.BuildFacility(callReference_, incoming_, callIdentifier_);
  asn::Value& body = facility.body();
  body.field("reason").select("callForwarded");
  if (address) body.field("alternativeAddress") = MakeTransportAddress(asn::H225_TransportAddress, *address);
  if (!alias.empty()) H323SetAliasAddress(alias, body.field("alternativeAliasAddress").append());
  return WriteSignalPDU(facility);
}

bool H323Connection::SendStatusEnquiry() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  H323SignalPDU enquiry;
  enquiry.q931pdu = Q931(Q931::StatusEnquiryMsg, callReference_, incoming_);
  return WriteSignalPDU(enquiry);
}

void H323Connection::T301TimeOut(TimerService::TimerId id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (id == 0 || t301_ != id) return;  // stopped by a CONNECT in the meantime
  t301_ = 0;
  Trace(3, "H225\tT301 TimeOut.");
  ClearCall(EndedByTimerExpiry);
}

void H323Connection::OnReceivedMediaKeys(const Value& body) {
  encryptionDecided_ = true;
  const MediaEncryptionMode mode = endpoint_.GetH235MediaEncryption();
  if (mode == MediaEncryptionMode::Off) return;
  if (incoming_) dh_ = std::make_unique<H235DiffieHellman>();
  bool agreed = false;
  if (dh_ && dh_->IsValid())
    if (const Value* tokens = body.find("tokens"))
      for (size_t i = 0; i < tokens->size() && !agreed; ++i) agreed = dh_->OnReceivedClearToken(tokens->at(i));
  mediaEncryption_ = NegotiateMediaEncryption(mode, agreed);
  if (mediaEncryption_ != MediaEncryptionResult::Encrypted) {
    dh_.reset();
    Trace(2, "H235\tMedia encryption asked for, the remote offers none: media in the clear");
  } else {
    Trace(3, "H235\tMedia encryption agreed");
  }
}

bool H323Connection::AddMediaKey(Value& olc, H323_RTPChannel& channel) {
  if (mediaEncryption_ != MediaEncryptionResult::Encrypted) return true;
  std::string key = H235NewSessionKey(), wrapped;
  if (key.size() != 16 || !H235EncodeSyncKey(*dh_, key, wrapped)) return false;
  Value& sync = olc.field("encryptionSync");
  sync.field("synchFlag").setInt(0);
  sync.field("h235Key").setOctets(wrapped);
  channel.SetMediaKey(std::move(key));
  return true;
}

bool H323Connection::TakeMediaKey(const Value& olc, H323_RTPChannel& channel) {
  if (mediaEncryption_ != MediaEncryptionResult::Encrypted) return true;
  const Value* wrapped = olc.path("encryptionSync.h235Key");
  std::string key;
  if (!wrapped || !H235DecodeSyncKey(*dh_, wrapped->octets(), key)) {
    Trace(2, "H235\tNo usable media key for channel " + std::to_string(channel.GetNumber()));
    return false;
  }
  channel.SetMediaKey(std::move(key));
  return true;
}

void H323Connection::Disengage() {
  // Without the connection's lock: the gatekeeper's answer may take a while.
  std::shared_ptr<H323Gatekeeper> gk;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    gk = std::move(admittedBy_);
  }
  if (!gk || !gk->IsRegistered()) return;
  if (gk->DisengageRequest(admission_, "normalDrop")) return;
  // Refused or unanswered: once more, as from an active call; that answer is not checked.
  q931State_ = Active;
  gk->DisengageRequest(admission_, "normalDrop");
}

void H323Connection::OnMediaUnavailable(unsigned sessionId) {
  Trace(1, "H323\tNo RTP port pair free in the configured range for session " + std::to_string(sessionId) +
               ": call released");
  StartTimer(0, false, [this] { ClearCall(EndedByLocalCongestion); });
}

void H323Connection::RingTimeOut(TimerService::TimerId id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (id == 0 || ringTimer_ != id) return;  // connected in the meantime
  ringTimer_ = 0;
  if (q931State_ == Active) return;
  Trace(2, "H225\tIncoming call not connected in time, released");
  ClearCall(EndedByNoAnswer);
}

void H323Connection::NoProgressTimeOut(TimerService::TimerId id) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (id == 0 || progressTimer_ != id)
            return; // the caller spoke in the meantime
        progressTimer_ = 0;
        if (q931State_ == Active)
            return;
        Trace(2, "H225\tIncoming call: the caller sent nothing after its SETUP, released");
        endpoint_.NoteSilentCaller(incomingFrom_);
    }
    endpoint_.ReleaseNotOffered(*this, EndedByTimerExpiry);
}

void H323Connection::SecureCallTimeOut(TimerService::TimerId id) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (id == 0 || secureTimer_ != id)
            return; // the STATUS came in the meantime
        secureTimer_ = 0;
        Trace(3, "H225\tSecureCallTimeOut for unrecv Remote Status");
        endpoint_.NoteSilentCaller(incomingFrom_);
    }
    endpoint_.ReleaseNotOffered(*this, EndedByRefusal);
}

bool H323Connection::ClearCall(CallEndReason reason) {
  Release(reason, true);
  return true;
}

void H323Connection::Release(CallEndReason reason, bool sendRelease) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (cleared_.exchange(true)) return;
  endReason_ = reason;
  CancelTimer(t301_);
  if (endpoint_.NeedCheckSecureCall()) CancelTimer(secureTimer_);
  CancelTimer(keepAliveTimer_);
  CancelTimer(ringTimer_);
  CancelTimer(progressTimer_);
  StopControlTimers();
  std::string endSession;
  if (controlStarted_ && sendRelease) asn::Encode(BuildEndSessionCommand(), endSession);
  if (controlChannel_ && !endSession.empty()) {
    if (endpoint_.controlLog) endpoint_.controlLog(true, endSession);
    endSessionSent_ = controlChannel_->WritePDU(endSession);
  }
  CleanUpOnCallEnd();
  if (sendRelease && transport_) {
    H323SignalPDU rc;
    rc.BuildReleaseComplete(callReference_, incoming_, reason, callIdentifier_);
    if (h245Tunnelling_ && !controlChannel_ && !endSession.empty()) {
      rc.SetH245Tunnelling(true);
      rc.AddH245Control(endSession);
    }
    WriteSignalPDU(rc);
  }
  q931State_ = NullState;
  if (transport_) transport_->Close();
  endpoint_.OnConnectionCleared(*this, reason);
}

// ---- endpoint ----

H323EndPoint::H323EndPoint(TimerService* timers) {
  if (!timers) {
    ownTimers_ = std::make_unique<ThreadTimerService>();
    timers = ownTimers_.get();
  }
  timers_ = timers;
  reaper_ = std::thread([this] { ReaperMain(); });
}

H323EndPoint::~H323EndPoint() { ShutDown(); }

namespace {
void Wake(const int (&pipe)[2]) {
  if (pipe[1] >= 0) {
    const char b = 0;
    (void)!write(pipe[1], &b, 1);
  }
}
void ClosePipe(int (&pipe)[2]) {
  for (int& f : pipe)
    if (f >= 0) close(std::exchange(f, -1));
}
}  // namespace

void H323EndPoint::ShutDown() {
  if (shutDown_.exchange(true)) return;
  Wake(listenWake_);
  Wake(greeterWake_);
  if (listener_.joinable()) listener_.join();
  if (greeter_.joinable()) greeter_.join();
  if (listenFd_ >= 0) close(listenFd_);
  ClosePipe(listenWake_);
  ClosePipe(greeterWake_);
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reap_.notify_all();
  }
  if (reaper_.joinable()) reaper_.join();
  std::map<std::string, std::shared_ptr<H323Connection>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live.swap(connections_);
  }
  for (auto& [token, c] : live) c->ClearCall(EndedByLocalUser);
  // Each call's threads end here, not when the last holder lets the call go:
  // a caller may keep a call past the endpoint, whose threads use it.
  const auto joinThreads = [](H323Connection& c) {
    for (std::thread* t : {&c.thread_, &c.controlThread_})
      if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
  };
  for (auto& [token, c] : live) joinThreads(*c);
  live.clear();
  std::vector<std::shared_ptr<H323Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(finished_);
  }
  for (auto& c : done) joinThreads(*c);
  done.clear();
}

bool H323EndPoint::StartListener(const IpPort& address) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd_ < 0) return false;
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa = ToSockaddr(address);
  socklen_t len = sizeof sa;
  // A backlog that holds a burst of callers while the listener hands each to the greeter.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listenFd_, SOMAXCONN) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      pipe2(listenWake_, O_CLOEXEC | O_NONBLOCK) != 0 || pipe2(greeterWake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    ClosePipe(listenWake_);
    ClosePipe(greeterWake_);
    return false;
  }
  listenAddress_ = FromSockaddr(sa);
  Trace(1, "Socket\tListen for addr: " + IpText(listenAddress_));
  greeter_ = std::thread([this] { GreeterMain(); });
  listener_ = std::thread([this] { ListenerMain(); });
  return true;
}

std::string H323EndPoint::NewToken(const IpPort& remote, unsigned callReference) {
  return "ip$" + IpText(remote) + ":" + std::to_string(remote.port) + "/" + std::to_string(callReference);
}

void H323EndPoint::ListenerMain() {
  while (!shutDown_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {listenWake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) poll(fds + 1, 1, 100);
      continue;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the waiting connection stays queued. Give up the
      // oldest connection that has not sent its SETUP, and wait a little before the next
      // try instead of spinning on the same error.
      Trace(1, "H225\tCould not accept a connection: " + std::string(strerror(errno)));
      {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (!pending_.empty()) pending_.pop_front();
      }
      pollfd wake{listenWake_[0], POLLIN, 0};
      poll(&wake, 1, 100);
      continue;
    }
    // The greeter reads the first PDU; the listener goes straight back to accepting.
    PendingConnection p{std::make_unique<H323TransportTCP>(fd),
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(firstPduMs_), {}};
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      if (pending_.size() >= maxPending_) {
        Trace(2, "H225\tToo many connections without a SETUP: the oldest is dropped");
        pending_.pop_front();
      }
      pending_.push_back(std::move(p));
    }
    Wake(greeterWake_);
  }
}

void H323EndPoint::GreeterMain() {
  std::vector<pollfd> fds;
  while (!shutDown_) {
    fds.clear();
    fds.push_back({greeterWake_[0], POLLIN, 0});
    auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->deadline <= now) {
          Trace(2, "H225\tNo SETUP on an incoming connection in time: dropped");
          it = pending_.erase(it);
          continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(it->deadline - now).count() + 1;
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        fds.push_back({it->transport->Fd(), POLLIN, 0});
        ++it;
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) poll(nullptr, 0, 50);
    if (fds[0].revents) {
      char buf[64];
      while (read(greeterWake_[0], buf, sizeof buf) > 0) {
      }
    }
    // Read what arrived; a connection whose first TPKT is whole leaves the list.
    std::vector<std::pair<std::unique_ptr<H323TransportTCP>, std::string>> ready;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const PendingConnection& p) { return p.transport->Fd() == fds[i].fd; });
        if (it == pending_.end()) continue;  // dropped meanwhile
        char buf[4096];
        const ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
          pending_.erase(it);
          continue;
        }
        it->buffer.append(buf, static_cast<size_t>(n));
        std::string payload;
        TpktReader reader;
        reader.Feed(it->buffer);
        TpktReader::Result r;
        while ((r = reader.Next(payload)) == TpktReader::Result::KeepAlive) {
        }
        if (r == TpktReader::Result::NeedMore) {
          if (it->buffer.size() > 65536 + 4) pending_.erase(it);  // more than one TPKT holds
          continue;
        }
        if (r == TpktReader::Result::Packet) {
          // What followed the first packet is the call's to read.
          it->transport->Feed(reader.Rest());
          ready.emplace_back(std::move(it->transport), std::move(payload));
        } else {
          Trace(2, "H225\tFirst PDU of an incoming connection is not a TPKT");
        }
        pending_.erase(it);
      }
    }
    for (auto& [transport, q931] : ready) OnFirstPdu(std::move(transport), q931);
  }
}

void H323EndPoint::OnFirstPdu(std::unique_ptr<H323TransportTCP> transport, const std::string& q931) {
  H323SignalPDU first;
  if (!first.Decode(q931) || first.q931pdu.GetMessageType() != Q931::SetupMsg) {
    Trace(2, "H225\tFirst PDU of an incoming connection is not a SETUP");
    return;
  }
  transport->SetBlocking();
  if (signalLog) signalLog(false, TpktFrame(q931));
  const unsigned cr = first.q931pdu.GetCallReference();
  const IpPort remote = transport->GetRemoteAddress();
  // The caller as a person would know it, for the report of a call never offered.
  std::string user = first.q931pdu.GetCallingPartyNumber();
  if (user.empty())
      if (const asn::Value* src = first.uu.path("h323-uu-pdu.h323-message-body.setup.sourceAddress");
          src && src->size() > 0)
          user = H323GetAliasAddressString(src->at(0));
  if (user.empty())
      user = IpText(remote);
  const std::string display = first.q931pdu.GetDisplayName();
  std::shared_ptr<H323Connection> displaced;
  const bool room = MakeRoomForIncomingCall(remote, displaced);
  if (displaced)
  {
      Trace(2, "H225\tA call from " + IpText(displaced->incomingFrom_) +
                   " that said nothing after its SETUP gives its place to a new SETUP from " +
                   IpText(remote));
      ReleaseNotOffered(*displaced, EndedByLocalCongestion);
      displaced.reset();
  }
  if (!room)
  {
      Trace(2,
            "H225\tToo many incoming calls awaiting an answer from " + IpText(remote) + ": SETUP released");
      H323SignalPDU rc;
      std::string callId;
      if (const asn::Value* id = first.uu.path("h323-uu-pdu.h323-message-body.setup.callIdentifier.guid"))
          callId = id->octets();
      rc.BuildReleaseComplete(cr, true, EndedByLocalCongestion, callId);
      std::string out;
      if (rc.Encode(out))
      {
          if (signalLog)
              signalLog(true, TpktFrame(out));
          transport->WritePDU(out);
      }
      ReportNotOffered(remote, user, display, EndedByLocalCongestion);
      return;
  }
  auto c = CreateConnection(cr, NewToken(remote, cr), true);
  if (!c) return;
  c->incomingFrom_ = remote;
  c->incomingUser_ = user;
  c->incomingDisplay_ = display;
  c->incomingAt_ = std::chrono::steady_clock::now();
  // Under the endpoint's lock, so that the call's thread handle is in place before the
  // call can end and reach the reaper.
  std::lock_guard<std::mutex> lock(mutex_);
  connections_[c->GetCallToken()] = c;
  c->Start(std::move(transport), &first);
}

namespace
{
std::string AddressKey(const IpPort& a)
{
    return std::string(reinterpret_cast<const char*>(a.ip), sizeof a.ip);
}
} // namespace

void H323EndPoint::NoteSilentCaller(const IpPort& from)
{
    if (silentBlockMs_ == 0)
        return;
    const std::string key = AddressKey(from);
    std::lock_guard<std::mutex> lock(silentMutex_);
    const auto now = callerClock_();
    if (silentCallers_.size() >= kMaxSilentCallers && !silentCallers_.count(key))
    {
        // Full: what has run out goes first, else the entry that runs out soonest.
        for (auto it = silentCallers_.begin(); it != silentCallers_.end();)
            it = it->second <= now ? silentCallers_.erase(it) : std::next(it);
        if (silentCallers_.size() >= kMaxSilentCallers)
            silentCallers_.erase(
                std::min_element(silentCallers_.begin(), silentCallers_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    silentCallers_[key] = now + std::chrono::milliseconds(silentBlockMs_);
    Trace(2, "H225\tCalls from " + IpText(from) +
                 " keep one unproven call at a time for a while: its call stayed silent");
}

bool H323EndPoint::IsSilentCaller(const IpPort& from)
{
    std::lock_guard<std::mutex> lock(silentMutex_);
    const auto it = silentCallers_.find(AddressKey(from));
    if (it == silentCallers_.end())
        return false;
    if (it->second > callerClock_())
        return true;
    silentCallers_.erase(it);
    return false;
}

bool H323EndPoint::MakeRoomForIncomingCall(const IpPort& from, std::shared_ptr<H323Connection>& displaced)
{
    const bool silentBefore = IsSilentCaller(from);
    std::lock_guard<std::mutex> lock(mutex_);
    size_t all = 0, here = 0;
    std::shared_ptr<H323Connection> oldest, oldestHere; // unproven calls, all and from `from`
    const auto older = [](const std::shared_ptr<H323Connection>& a,
                          const std::shared_ptr<H323Connection>& b) {
        return !b || a->incomingAt_ < b->incomingAt_;
    };
    for (const auto& [token, c] : connections_)
    {
        if (!c->incoming_ || c->cleared_ || c->q931State_ == H323Connection::Active)
            continue;
        const bool same = std::memcmp(c->incomingFrom_.ip, from.ip, sizeof from.ip) == 0;
        ++all;
        here += same ? 1 : 0;
        if (c->incomingOffered_)
            continue;
        if (older(c, oldest))
            oldest = c;
        if (same && older(c, oldestHere))
            oldestHere = c;
    }
    if (silentBefore && oldestHere)
        displaced = oldestHere; // one unproven call at a time from an address that stayed silent
    else if (maxAwaitingPerSource_ > 0 && here >= maxAwaitingPerSource_)
        displaced = oldestHere;
    else if (maxAwaitingAnswer_ > 0 && all >= maxAwaitingAnswer_)
        displaced = oldest;
    else
        return true;
    return displaced != nullptr;
}

void H323EndPoint::ReleaseNotOffered(H323Connection& c, CallEndReason reason)
{
    // Clearing may free the connection: what the report names is copied first.
    const IpPort from = c.incomingFrom_;
    const std::string user = c.incomingUser_, display = c.incomingDisplay_;
    c.ClearCall(reason);
    ReportNotOffered(from, user, display, reason);
}

void H323EndPoint::ReportNotOffered(const IpPort& from, const std::string& user, const std::string& display,
                                    CallEndReason reason)
{
    {
        const std::string key = AddressKey(from);
        std::lock_guard<std::mutex> lock(silentMutex_);
        const auto now = callerClock_();
        const auto it = reportedCallers_.find(key);
        if (it != reportedCallers_.end() && now - it->second < std::chrono::minutes(1))
            return;
        if (it == reportedCallers_.end() && reportedCallers_.size() >= kMaxSilentCallers)
            reportedCallers_.erase(
                std::min_element(reportedCallers_.begin(), reportedCallers_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
        reportedCallers_[key] = now;
    }
    OnIncomingCallNotOffered(from, user, display, reason);
}

size_t H323EndPoint::GetConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size() + finished_.size() + reaping_;
}

void H323EndPoint::ReaperMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    reap_.wait(lock, [this] { return shutDown_ || !finished_.empty(); });
    if (shutDown_) return;  // ShutDown joins what is left
    std::vector<std::shared_ptr<H323Connection>> done;
    done.swap(finished_);
    reaping_ = done.size();
    lock.unlock();
    for (auto& c : done)
      for (std::thread* t : {&c->thread_, &c->controlThread_})
        if (t->joinable()) t->join();
    // The last holder's release closes the call's sockets.
    done.clear();
    lock.lock();
    reaping_ = 0;
  }
}

std::shared_ptr<H323Connection> H323EndPoint::MakeCall(const IpPort& remoteIn, const H323SignalPDU::SetupParams& params,
                                                       std::string& token, H323Capability::MainTypes callType,
                                                       unsigned bandwidth) {
  token.clear();
  // The call's identifiers come first: its admission and its SETUP carry the same ones.
  H323SignalPDU::SetupParams p = params;
  const unsigned cr = nextCallReference_++ & 0x7fff;
  p.callReference = cr;
  if (p.callIdentifier == std::string(16, '\0')) p.callIdentifier = RandomId();
  if (p.conferenceID == std::string(16, '\0')) p.conferenceID = RandomId();
  IpPort remote = remoteIn;
  std::shared_ptr<H323Gatekeeper> gk = GetGatekeeper();
  AdmissionCall admission;
  if (gk && gk->IsRegistered()) {
    admission.bandwidthRequired = bandwidth ? bandwidth : GetInitialBandwidth();
    admission.conferenceID = p.conferenceID;
    admission.callIdentifier = p.callIdentifier;
    admission.callReference = cr;
    admission.destinationAliases = p.destinationAliases;
    admission.sourceAliases = p.sourceAliases;
    admission.haveDestCallSignalAddress = remote.port != 0;
    admission.destCallSignalAddress = remote;
    AdmissionResponse granted;
    if (!gk->AdmissionRequest(admission, granted, false, true)) {
      Trace(2, "H225\tCall refused by the gatekeeper: " + granted.rejectReasonName);
      return nullptr;
    }
    if (granted.destCallSignalAddress.port) remote = granted.destCallSignalAddress;
  } else {
    gk.reset();
  }
  const auto disengage = [&] {
    if (gk && !gk->DisengageRequest(admission)) gk->DisengageRequest(admission);
  };
  if (remote.port == 0) {
    Trace(2, "H225\tNo address to call");
    disengage();
    return nullptr;
  }
  auto transport = std::make_unique<H323TransportTCP>();
  if (!transport->Connect(remote, tcpBase_, tcpMax_, tcpTos_)) {
    disengage();
    return nullptr;
  }
  auto c = CreateConnection(cr, NewToken(remote, cr), false);
  if (!c) {
    disengage();
    return nullptr;
  }
  c->callIdentifier_ = p.callIdentifier;
  c->conferenceId_ = p.conferenceID;
  c->admittedBy_ = gk;
  c->admission_ = admission;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[c->GetCallToken()] = c;
  }
  c->transport_ = std::move(transport);
  c->remoteAddress_ = IpText(remote);
  H323SignalPDU setup;
  {
    std::lock_guard<std::recursive_mutex> lock(c->mutex_);
    c->callType_ = callType;
    c->h245Tunnelling_ = p.h245Tunnelling && !tunnellingDisabled_;
    p.h245Tunnelling = c->h245Tunnelling_;
    if (!fastStartDisabled_ && p.fastStart.empty()) c->BuildFastStartProposals(p.fastStart);
    if (c->h245Tunnelling_) {
      // Our capability set and master/slave determination travel in the SETUP.
      c->setupPending_ = true;
      c->StartControlNegotiations();
      c->setupPending_ = false;
      for (std::string& h : c->pendingTunnel_) p.h245Control.push_back(std::move(h));
      c->pendingTunnel_.clear();
    }
    setup.BuildSetup(p);
    if (mediaEncryption_ != MediaEncryptionMode::Off) {
      // Our Diffie-Hellman half: the peer answers with its own when it encrypts too.
      c->dh_ = std::make_unique<H235DiffieHellman>();
      if (c->dh_->IsValid()) setup.body().field("tokens").append() = c->dh_->BuildClearToken();
    }
    if (!c->WriteSignalPDU(setup)) {
      c->Release(EndedByTransportFail, false);
      c->Disengage();
      std::lock_guard<std::mutex> l(mutex_);
      connections_.erase(c->GetCallToken());
      return nullptr;
    }
    c->q931State_ = H323Connection::CallInitiated;
  }
  {
    // Under the endpoint's lock: a call that ends at once is handed to the reaper (which
    // joins this thread) only once the handle is in place.
    std::lock_guard<std::mutex> lock(mutex_);
    c->thread_ = std::thread([c = c.get()] { c->SignalLoop(); });
  }
  token = c->GetCallToken();
  return c;
}

std::shared_ptr<H323Gatekeeper> H323EndPoint::GetGatekeeper() {
  std::lock_guard<std::mutex> lock(gatekeeperMutex_);
  return gatekeeper_;
}

void H323EndPoint::SetGatekeeper(std::shared_ptr<H323Gatekeeper> gatekeeper) {
  std::lock_guard<std::mutex> lock(gatekeeperMutex_);
  gatekeeper_ = std::move(gatekeeper);
}

std::shared_ptr<H323Connection> H323EndPoint::FindConnectionWithLock(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(token);
  return it == connections_.end() ? nullptr : it->second;
}

bool H323EndPoint::ClearCall(const std::string& token, CallEndReason reason) {
  auto c = FindConnectionWithLock(token);
  if (!c) return false;
  return c->ClearCall(reason);
}

void H323EndPoint::OnConnectionFinished(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(token);
  if (it == connections_.end()) return;
  // Its thread is the caller: the reaper joins it and lets the call go.
  finished_.push_back(it->second);
  connections_.erase(it);
  reap_.notify_all();
}

}  // namespace h323
