// H.225.0 RAS client.
#include "h323/gatekeeper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

#include "h323/h235.h"

namespace h323 {

using asn::Value;

namespace {

const std::vector<uint64_t> kH225ProtocolId = {0, 0, 8, 2250, 0, 7};

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string Text(const IpPort& a) {
  return std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." + std::to_string(a.ip[2]) + "." +
         std::to_string(a.ip[3]) + ":" + std::to_string(a.port);
}

// The transport-address text of the stack: "ip$A.B.C.D:PORT", "ip$*:PORT" for the
// unspecified address.
std::string TransportText(const IpPort& a) {
  const bool any = a.ip[0] == 0 && a.ip[1] == 0 && a.ip[2] == 0 && a.ip[3] == 0;
  if (any) return "ip$*:" + std::to_string(a.port);
  return "ip$" + Text(a);
}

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

unsigned SeqOf(const Value& ras) {
  if (ras.choiceIndex() < 0 || ras.choiceName().empty()) return 0;
  const Value* seq = ras.alt().find("requestSeqNum");
  return seq ? static_cast<unsigned>(seq->asInt()) : 0;
}

}  // namespace

H323Gatekeeper::H323Gatekeeper(H323EndPointHooks& endpoint, Options options, const RasClock* clock)
    : endpoint_(endpoint), options_(std::move(options)), clock_(clock) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in sa = ToSockaddr(options_.localRas);
  socklen_t len = sizeof sa;
  bool bound = false;
  if (options_.rasPortBase && options_.rasPortMax >= options_.rasPortBase) {
    for (uint32_t port = options_.rasPortBase; port <= options_.rasPortMax && !bound; ++port) {
      sa.sin_port = htons(static_cast<uint16_t>(port));
      bound = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    if (!bound)
      Trace(1, "RAS\tNo free port in the UDP range " + std::to_string(options_.rasPortBase) + "-" +
                   std::to_string(options_.rasPortMax));
  } else {
    bound = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  if (!bound || getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  localRas_ = FromSockaddr(sa);
  thread_ = std::thread([this] { Main(); });
  timer_ = std::thread([this] { TimerMain(); });
}

H323Gatekeeper::~H323Gatekeeper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    timerWake_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  if (wakeFd_[1] >= 0) {
    const char b = 0;
    (void)!write(wakeFd_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  for (int f : wakeFd_)
    if (f >= 0) close(f);
  OPENSSL_cleanse(options_.authPassword.data(), options_.authPassword.size());
}

uint64_t H323Gatekeeper::Now() const { return clock_ ? clock_->NowMs() : SteadyMs(); }

unsigned H323Gatekeeper::NextSeq() {
  std::lock_guard<std::mutex> lock(mutex_);
  seq_ = seq_ % 65535 + 1;
  return seq_;
}

std::string H323Gatekeeper::GetEndpointIdentifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endpointId_;
}
std::string H323Gatekeeper::GetGatekeeperIdentifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gatekeeperId_;
}
IpPort H323Gatekeeper::GetGatekeeperAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gatekeeper_;
}
std::string H323Gatekeeper::GetLastRejectReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastReject_;
}

void H323Gatekeeper::FillEndpointType(Value& type) const {
  type.field("terminal");
  type.field("mc").setBool(false);
  type.field("undefinedNode").setBool(false);
}

void H323Gatekeeper::AddAuthentication(Value& request) const {
  if (options_.authPassword.empty()) return;
  const std::string& user =
      !options_.authUser.empty() || options_.aliases.empty() ? options_.authUser : options_.aliases.front();
  // The token's time is the wall clock's, which the gatekeeper compares with its own.
  request.field("cryptoTokens").append() =
      H235CreatePwdHashToken(user, options_.authPassword, static_cast<uint32_t>(std::time(nullptr)));
}

bool H323Gatekeeper::Send(const Value& ras, const IpPort& to) {
  std::string wire, err;
  if (!asn::Encode(ras, wire, &err)) {
    Trace(1, "RAS\tCould not encode " + std::string(ras.choiceName()) + ": " + err);
    return false;
  }
  const sockaddr_in sa = ToSockaddr(to);
  return sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) ==
         static_cast<ssize_t>(wire.size());
}

bool H323Gatekeeper::MakeRequest(Value& request, const char* confirmName, const char* rejectName, Value& answer) {
  if (fd_ < 0) return false;
  // One request at a time on the RAS channel: a second one waits for the first.
  std::lock_guard<std::mutex> one(requestMutex_);
  IpPort to;
  Pending p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to = gatekeeper_;
    p.seq = SeqOf(request);
    p.confirm = confirmName;
    p.reject = rejectName;
    pending_ = &p;
  }
  bool ok = false;
  for (unsigned attempt = 0; attempt <= options_.requestRetries && !ok; ++attempt) {
    if (!Send(request, to)) break;
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs);
    for (;;) {
      if (answered_.wait_until(lock, deadline, [&] { return p.done || p.extraWaitMs > 0; })) {
        if (p.done) {
          ok = true;
          break;
        }
        // RequestInProgress: the gatekeeper asks for more time.
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(p.extraWaitMs);
        p.extraWaitMs = 0;
        continue;
      }
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = nullptr;
  // A time-to-live that fell due meanwhile waited for the channel.
  WakeMain();
  if (!ok) {
    Trace(2, std::string("RAS\tTimeout on request ") + std::string(request.choiceName()));
    return false;
  }
  answer = std::move(p.answer);
  if (answer.choiceName() == rejectName) {
    const Value* reason = answer.alt().find("rejectReason");
    lastReject_ = reason ? std::string(reason->choiceName()) : std::string();
    return false;
  }
  return true;
}

bool H323Gatekeeper::StartDiscovery(const IpPort& initialAddress) {
  if (fd_ < 0) {
    Trace(3, "RAS\tStartDiscovery found transport is NULL");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gatekeeper_ = initialAddress;
    haveGatekeeper_ = true;
    discoveryComplete_ = false;
  }
  Value ras(asn::H225_RasMessage);
  Value& grq = ras.select("gatekeeperRequest");
  grq.field("requestSeqNum").setInt(NextSeq());
  grq.field("protocolIdentifier").setOid(kH225ProtocolId);
  grq.field("rasAddress") = MakeTransportAddress(asn::H225_TransportAddress, localRas_);
  FillEndpointType(grq.field("endpointType"));
  for (const auto& a : options_.aliases) H323SetAliasAddress(a, grq.field("endpointAlias").append());
  if (!options_.authPassword.empty()) {
    // The password hash (H.235.1) is what we can do: MD5 over the clear token.
    grq.field("authenticationCapability").append().select("pwdHash");
    grq.field("algorithmOIDs").append().setOid({1, 2, 840, 113549, 2, 5});
  }
  Value answer;
  if (!MakeRequest(ras, "gatekeeperConfirm", "gatekeeperReject", answer)) return false;
  return OnReceiveGatekeeperConfirm(answer.alt());
}

bool H323Gatekeeper::OnReceiveGatekeeperConfirm(const Value& gcf) {
  IpPort ras;
  const Value* addr = gcf.find("rasAddress");
  if (!addr || !ReadTransportAddress(*addr, ras)) {
    Trace(2, "RAS\tInvalid gatekeeper discovery address: \"\"");
    return false;
  }
  const std::string text = TransportText(ras);
  if (text.find("ip$*:1719") != std::string::npos) {
    Trace(2, "RAS\tGatekeeper address was error: \"" + text + "\"");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Trace(3, "RAS\tGatekeeper discovery found " + text);
  gatekeeper_ = ras;
  if (const Value* id = gcf.find("gatekeeperIdentifier")) gatekeeperId_ = id->str();
  discoveryComplete_ = true;
  return true;
}

bool H323Gatekeeper::RegistrationRequest(bool keepAlive) {
  std::lock_guard<std::mutex> step(registrationMutex_);
  return Register(keepAlive);
}

bool H323Gatekeeper::Register(bool keepAlive) {
  Value ras(asn::H225_RasMessage);
  Value& rrq = ras.select("registrationRequest");
  rrq.field("requestSeqNum").setInt(NextSeq());
  rrq.field("protocolIdentifier").setOid(kH225ProtocolId);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rrq.field("discoveryComplete").setBool(discoveryComplete_);
    if (keepAlive) {
      if (!endpointId_.empty()) rrq.field("endpointIdentifier").setStr(endpointId_);
      if (!gatekeeperId_.empty()) rrq.field("gatekeeperIdentifier").setStr(gatekeeperId_);
    }
  }
  rrq.field("callSignalAddress").append() = MakeTransportAddress(asn::H225_TransportAddress, options_.callSignalAddress);
  rrq.field("rasAddress").append() = MakeTransportAddress(asn::H225_TransportAddress, localRas_);
  FillEndpointType(rrq.field("terminalType"));
  if (!keepAlive)
    for (const auto& a : options_.aliases) H323SetAliasAddress(a, rrq.field("terminalAlias").append());
  Value& vendor = rrq.field("endpointVendor").field("vendor");
  vendor.field("t35CountryCode").setInt(9);
  vendor.field("t35Extension").setInt(0);
  vendor.field("manufacturerCode").setInt(0x4242);
  rrq.field("timeToLive").setInt(options_.timeToLive);
  rrq.field("keepAlive").setBool(keepAlive);
  rrq.field("willSupplyUUIEs").setBool(false);
  rrq.field("maintainConnection").setBool(false);
  AddAuthentication(rrq);
  Value answer;
  if (!MakeRequest(ras, "registrationConfirm", "registrationReject", answer)) {
    if (!keepAlive) registered_ = false;
    return false;
  }
  const Value& rcf = answer.alt();
  std::lock_guard<std::mutex> lock(mutex_);
  if (const Value* id = rcf.find("endpointIdentifier")) endpointId_ = id->str();
  if (const Value* id = rcf.find("gatekeeperIdentifier")) gatekeeperId_ = id->str();
  // The gatekeeper's time-to-live; re-register a little before it runs out.
  unsigned ttl = 0;
  if (const Value* t = rcf.find("timeToLive")) ttl = static_cast<unsigned>(t->asInt());
  ttlSeconds_ = ttl;
  if (ttl > 0) ttlDue_ = Now() + (ttl > 10 ? ttl - 5 : ttl) * 1000ull;
  registered_ = true;
  WakeMain(); // the new deadline
  return true;
}

void H323Gatekeeper::RegistrationTimeToLive() {
  std::lock_guard<std::mutex> step(registrationMutex_);
  // Unregistered since the time-to-live ran out: nothing is left to keep alive.
  if (!registered_) return;
  Trace(3, "RAS\tTime To Live reregistration");
  if (Register(true)) return;
  Trace(2, "RAS\tTime To Live reregistration failed, continue retrying.");
  ttlSeconds_ = 0;
  registered_ = false;
  endpoint_.OnRegisterTTLFail();
}

bool H323Gatekeeper::UnregistrationRequest(int reason) {
  std::lock_guard<std::mutex> step(registrationMutex_);
  Value ras(asn::H225_RasMessage);
  Value& urq = ras.select("unregistrationRequest");
  urq.field("requestSeqNum").setInt(NextSeq());
  urq.field("callSignalAddress").append() = MakeTransportAddress(asn::H225_TransportAddress, options_.callSignalAddress);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!endpointId_.empty()) urq.field("endpointIdentifier").setStr(endpointId_);
    if (!gatekeeperId_.empty()) urq.field("gatekeeperIdentifier").setStr(gatekeeperId_);
  }
  for (const auto& a : options_.aliases) H323SetAliasAddress(a, urq.field("endpointAlias").append());
  if (reason == 0) urq.field("reason").select("reregistrationRequired");
  else if (reason == 1) urq.field("reason").select("ttlExpired");
  else if (reason == 2) urq.field("reason").select("securityDenial");
  else if (reason == 3) urq.field("reason").select("undefinedReason");
  AddAuthentication(urq);
  Value answer;
  const bool ok = MakeRequest(ras, "unregistrationConfirm", "unregistrationReject", answer);
  registered_ = false;
  ttlSeconds_ = 0;
  return ok;
}

bool H323Gatekeeper::AdmissionRequest(const AdmissionCall& call, AdmissionResponse& response, bool /*ignorePreGrantedARQ*/,
                                      bool bandwidthFromCall) {
  Value ras(asn::H225_RasMessage);
  Value& arq = ras.select("admissionRequest");
  arq.field("requestSeqNum").setInt(NextSeq());
  arq.field("callType").select("pointToPoint");
  arq.field("callModel").select("direct");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arq.field("endpointIdentifier").setStr(endpointId_);
    if (!gatekeeperId_.empty()) arq.field("gatekeeperIdentifier").setStr(gatekeeperId_);
  }
  for (const auto& a : call.destinationAliases) H323SetAliasAddress(a, arq.field("destinationInfo").append());
  arq.field("srcInfo");
  for (const auto& a : call.sourceAliases.empty() ? options_.aliases : call.sourceAliases)
    H323SetAliasAddress(a, arq.field("srcInfo").append());
  if (arq.field("srcInfo").size() == 0) H323SetAliasAddress("confclient", arq.field("srcInfo").append());
  // Bandwidth in units of 100 bit/s: an outgoing call asks what it needs (bit/s / 50,
  // both directions), an answered one a fixed 768 kbit/s each way.
  arq.field("bandWidth").setInt(bandwidthFromCall ? call.bandwidthRequired / 50 : 7680);
  arq.field("callReferenceValue").setInt(call.callReference & 0x7fff);
  arq.field("conferenceID").setOctets(call.conferenceID);
  arq.field("activeMC").setBool(false);
  arq.field("answerCall").setBool(call.answeringCall);
  arq.field("canMapAlias").setBool(true);
  arq.field("callIdentifier").field("guid").setOctets(call.callIdentifier);
  arq.field("willSupplyUUIEs").setBool(false);
  arq.field("canMapSrcAlias").setBool(false);
  if (call.answeringCall) {
    arq.field("srcCallSignalAddress") = MakeTransportAddress(asn::H225_TransportAddress, call.srcCallSignalAddress);
    IpPort dest = call.destCallSignalAddress;
    if (options_.h46018Enabled && call.receivedSetupType == Q931::SetupMsg && call.setupHasDestCallSignalAddress) {
      dest = call.setupDestCallSignalAddress;
      Trace(6, "H323 handler h460 incoming call, send arq by use setup's destcallsignaladdress!\n");
    }
    arq.field("destCallSignalAddress") = MakeTransportAddress(asn::H225_TransportAddress, dest);
  } else if (call.haveDestCallSignalAddress) {
    arq.field("destCallSignalAddress") = MakeTransportAddress(asn::H225_TransportAddress, call.destCallSignalAddress);
  }
  AddAuthentication(arq);
  Value answer;
  if (!MakeRequest(ras, "admissionConfirm", "admissionReject", answer)) {
    response.rejectReasonName = GetLastRejectReason();
    if (answer.valid()) {
      if (const Value* r = answer.alt().find("rejectReason")) response.rejectReason = static_cast<unsigned>(r->choiceIndex());
    }
    return false;
  }
  const Value& acf = answer.alt();
  if (const Value* bw = acf.find("bandWidth")) response.bandwidth = static_cast<unsigned>(bw->asInt());
  if (const Value* d = acf.find("destCallSignalAddress")) ReadTransportAddress(*d, response.destCallSignalAddress);
  return true;
}

bool H323Gatekeeper::DisengageRequest(const AdmissionCall& call, const char* reason) {
  Value ras(asn::H225_RasMessage);
  Value& drq = ras.select("disengageRequest");
  drq.field("requestSeqNum").setInt(NextSeq());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drq.field("endpointIdentifier").setStr(endpointId_);
    if (!gatekeeperId_.empty()) drq.field("gatekeeperIdentifier").setStr(gatekeeperId_);
  }
  drq.field("conferenceID").setOctets(call.conferenceID);
  drq.field("callReferenceValue").setInt(call.callReference & 0x7fff);
  drq.field("disengageReason").select(reason);
  drq.field("callIdentifier").field("guid").setOctets(call.callIdentifier);
  drq.field("answeredCall").setBool(call.answeringCall);
  AddAuthentication(drq);
  Value answer;
  return MakeRequest(ras, "disengageConfirm", "disengageReject", answer);
}

void H323Gatekeeper::AddCall(const std::string& conferenceID, BandwidthTaker taker) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_[conferenceID] = std::move(taker);
}

void H323Gatekeeper::RemoveCall(const std::string& conferenceID) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.erase(conferenceID);
}

bool H323Gatekeeper::OnReceiveBandwidthRequest(const Value& brq, const std::string&) {
  const unsigned seq = static_cast<unsigned>(brq.find("requestSeqNum")->asInt());
  const std::string conf = brq.find("conferenceID")->octets();
  const uint64_t bandwidth = static_cast<uint64_t>(brq.find("bandWidth")->asInt());
  BandwidthTaker taker;
  IpPort to;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = calls_.find(conf);
    if (it != calls_.end()) taker = it->second;
    to = gatekeeper_;
  }
  Value ras(asn::H225_RasMessage);
  auto reject = [&](const char* why) {
    Value& brj = ras.select("bandwidthReject");
    brj.field("requestSeqNum").setInt(seq);
    brj.field("rejectReason").select(why);
    brj.field("allowedBandWidth").setInt(0);
  };
  if (!taker) {
    reject("invalidConferenceID");
  } else {
    // Units of 100 bit/s against the ceiling in bit/s, in 64 bits: a large request
    // must not wrap round to a small one.
    const uint64_t asked = bandwidth * 100;
    if (asked < endpoint_.GetMaxCallinBand() && taker(static_cast<unsigned>(bandwidth))) {
      Value& bcf = ras.select("bandwidthConfirm");
      bcf.field("requestSeqNum").setInt(seq);
      bcf.field("bandWidth").setInt(static_cast<int64_t>(bandwidth));
    } else {
      reject("insufficientResources");
    }
  }
  return Send(ras, to);
}

void H323Gatekeeper::HandleGatekeeperRequest(const Value& ras, const IpPort& from) {
  const std::string_view kind = ras.choiceName();
  if (kind == "bandwidthRequest") {
    OnReceiveBandwidthRequest(ras.alt());
    return;
  }
  const unsigned seq = SeqOf(ras);
  Value reply(asn::H225_RasMessage);
  if (kind == "unregistrationRequest") {
    Value& ucf = reply.select("unregistrationConfirm");
    ucf.field("requestSeqNum").setInt(seq);
    registered_ = false;
    ttlSeconds_ = 0;
  } else if (kind == "infoRequest") {
    Value& irr = reply.select("infoRequestResponse");
    irr.field("requestSeqNum").setInt(seq);
    FillEndpointType(irr.field("endpointType"));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      irr.field("endpointIdentifier").setStr(endpointId_);
    }
    irr.field("rasAddress") = MakeTransportAddress(asn::H225_TransportAddress, localRas_);
    irr.field("callSignalAddress").append() =
        MakeTransportAddress(asn::H225_TransportAddress, options_.callSignalAddress);
    irr.field("needResponse").setBool(false);
    irr.field("unsolicited").setBool(false);
  } else if (kind == "serviceControlIndication") {
    Value& scr = reply.select("serviceControlResponse");
    scr.field("requestSeqNum").setInt(seq);
  } else {
    Value& xrs = reply.select("unknownMessageResponse");
    xrs.field("requestSeqNum").setInt(seq);
  }
  Send(reply, from);
  if (kind == "unregistrationRequest") endpoint_.OnUnRegisterRequest();
}

void H323Gatekeeper::HandleDatagram(const std::string& data, const IpPort& from) {
  Value ras;
  std::string err;
  if (!asn::Decode(asn::H225_RasMessage, data, ras, &err)) {
    Trace(2, "RAS\tUndecodable datagram from " + Text(from) + ": " + err);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the gatekeeper we talk to is answered or believed.
    if (haveGatekeeper_ && !(from == gatekeeper_)) {
      Trace(2, "RAS\tIgnored datagram from " + Text(from));
      return;
    }
    if (pending_ && SeqOf(ras) == pending_->seq) {
      const std::string_view kind = ras.choiceName();
      if (kind == "requestInProgress") {
        pending_->extraWaitMs = static_cast<uint64_t>(ras.alt().find("delay")->asInt());
        answered_.notify_all();
        return;
      }
      if (kind == pending_->confirm || kind == pending_->reject) {
        pending_->answer = std::move(ras);
        pending_->done = true;
        answered_.notify_all();
        return;
      }
    }
  }
  const std::string_view kind = ras.choiceName();
  if (kind == "bandwidthRequest" || kind == "unregistrationRequest" || kind == "infoRequest" ||
      kind == "serviceControlIndication")
    HandleGatekeeperRequest(ras, from);
}

void H323Gatekeeper::WakeMain()
{
    const char b = 0;
    // A full pipe already holds a wake-up.
    (void)!write(wakeFd_[1], &b, 1);
}

int H323Gatekeeper::MainTimeout()
{
    int timeout = -1; // nothing due: a datagram or a wake-up comes first
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ttlSeconds_ > 0 && ttlDue_ != UINT64_MAX && !pending_)
        {
            const uint64_t now = Now();
            timeout = ttlDue_ > now ? static_cast<int>(std::min<uint64_t>(ttlDue_ - now, INT_MAX)) : 0;
        }
    }
    // A clock of the caller's (a test's) moves without a word: it is read again soon.
    constexpr int kCallerClockRoundMs = 20;
    if (clock_ && (timeout < 0 || timeout > kCallerClockRoundMs))
        timeout = kCallerClockRoundMs;
    return timeout;
}

void H323Gatekeeper::Main() {
  while (!stop_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    // Sleeps until the time-to-live is due, a datagram comes, or the deadline or
    // a request's end changed.
    if (poll(fds, 2, MainTimeout()) > 0)
    {
        if (fds[0].revents & POLLIN)
        {
            char buf[65536];
            sockaddr_in sa{};
            socklen_t len = sizeof sa;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
            if (n > 0)
                HandleDatagram(std::string(buf, static_cast<size_t>(n)), FromSockaddr(sa));
        }
        if (fds[1].revents & POLLIN)
        {
            char buf[64];
            while (read(wakeFd_[0], buf, sizeof buf) > 0)
            {
            }
        }
    }
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      due = ttlSeconds_ > 0 && Now() >= ttlDue_ && !pending_;
      if (due) ttlDue_ = UINT64_MAX;  // until the re-registration sets it again
    }
    if (due) {
      // The re-registration waits for its answer, which this thread reads: the timer
      // thread runs it.
      std::lock_guard<std::mutex> lock(mutex_);
      ttlRequested_ = true;
      timerWake_.notify_all();
    }
  }
}

void H323Gatekeeper::TimerMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    timerWake_.wait(lock, [&] { return stop_ || ttlRequested_; });
    if (stop_) return;
    ttlRequested_ = false;
    lock.unlock();
    RegistrationTimeToLive();
    lock.lock();
  }
}

}  // namespace h323
