// The H.245 side of a call: master/slave determination and capability exchange, logical
// channels with their RTP sessions, fast start, tunnelled or separate H.245, H.239, the
// H.450 hold and transfer messages, and the hooks the service hears them through.
#include <poll.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "h323/endpoint.h"
#include "h323/h450.h"

namespace h323 {

using asn::Value;

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

uint32_t RandomNumber() {
  uint32_t n = 0;
  if (getrandom(&n, sizeof n, 0) != sizeof n) n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&n));
  return n & 0xffffff;
}

std::string IpText(const IpPort& a) {
  return std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." + std::to_string(a.ip[2]) + "." +
         std::to_string(a.ip[3]);
}

Value& Body(Value& m) { return m.alt().alt(); }

const Value* H2250(const Value* params) {
  return params ? params->path("multiplexParameters.h2250LogicalChannelParameters") : nullptr;
}

}  // namespace

// ---- set-up ----

void H323Connection::InitControl() {
  localCaps_ = endpoint_.GetCapabilities();
  callBitRate_ = availableBandwidth_ = endpoint_.GetInitialBandwidth();
  msdNumber_ = RandomNumber();
  rtpSessions_ = std::make_unique<RTP_SessionManager>(*this);
  h245Tunnelling_ = !endpoint_.IsH245TunnellingDisabled();
  tcsNeg_ =
      std::make_unique<H245NegTerminalCapabilitySet>([this](const Value& msc) { return WriteControlPDU(msc); },
                                                     [this](const Value& tcs) { return OnReceivedCapabilitySet(tcs); },
                                                     [this](const Value& tcs) {
                                                       // The first set is the exchange itself; later ones are changes
                                                       // during the call.
                                                       if (!tcsChange_) {
                                                         tcsChange_ = remoteCapsReceived_;
                                                         return;
                                                       }
                                                       H323Capabilities received(*this, tcs, &localCaps_);
                                                       OnRecvTcsNegotiation(received);
                                                     });
}

IpPort H323Connection::GetSignallingLocalAddress() const {
  return transport_ ? transport_->GetLocalAddress() : IpPort{};
}
IpPort H323Connection::GetSignallingRemoteAddress() const {
  return transport_ ? transport_->GetRemoteAddress() : IpPort{};
}

std::string H323Connection::GetRemoteApplication() const { return remoteApplication_; }

std::string H323Connection::GetRemotePartyName() const {
  return remoteUserName_.empty() ? remoteAddress_ : remoteUserName_;
}

bool H323Connection::IsH245Established() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return msdState_ == MsdDone && remoteCapsReceived_ && localCapsAcked_;
}

unsigned H323Connection::GetH46019TTL(unsigned) const { return h46019_ ? 19 : 0; }

void H323Connection::StartControlNegotiations() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (controlStarted_ || cleared_) return;
  controlStarted_ = true;
  SendCapabilitySet(false);
  if (msdState_ == MsdIdle) {
    msdState_ = MsdOutgoing;
    WriteControlPDU(BuildMasterSlaveDetermination(50, msdNumber_));
    StartReplyTimer(msdTimer_, endpoint_.GetMasterSlaveDeterminationTimeout(),
                    &H323Connection::MasterSlaveDeterminationTimeOut);
  }
}

void H323Connection::ResetControlNegotiations() {
  // What went tunnelled to a peer that does not tunnel is lost: start over on the channel.
  controlStarted_ = false;
  localCapsSent_ = localCapsAcked_ = false;
  CancelTimer(tcsTimer_);
  if (msdState_ != MsdDone) {
    msdState_ = MsdIdle;
    CancelTimer(msdTimer_);
  }
  pendingTunnel_.clear();
}

bool H323Connection::SendCapabilitySet(bool empty) {
  Value m = H245Request("terminalCapabilitySet");
  Value& tcs = Body(m);
  tcsSequence_ = (tcsSequence_ + 1) & 0xff;
  tcs.field("sequenceNumber").setInt(tcsSequence_);
  if (empty)
    tcs.field("protocolIdentifier").setOid({0, 0, 8, 245, 0, 15});
  else
    localCaps_.BuildPDU(*this, tcs);
  localCapsSent_ = true;
  localCapsAcked_ = false;
  if (!WriteControlPDU(m)) return false;
  StartReplyTimer(tcsTimer_, endpoint_.GetCapabilityExchangeTimeout(), &H323Connection::CapabilityExchangeTimeOut);
  return true;
}

bool H323Connection::WriteControlPDU(const Value& msc) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string pdu, err;
  if (!asn::Encode(msc, pdu, &err)) {
    Trace(1, "H245\tCould not encode " + std::string(msc.alt().choiceName()) + ": " + err);
    return false;
  }
  Trace(4, "H245\tSending " + std::string(msc.alt().alt().choiceName().empty() ? msc.alt().choiceName()
                                                                               : msc.alt().alt().choiceName()));
  if (controlChannel_) {
    if (endpoint_.controlLog) endpoint_.controlLog(true, pdu);
    return controlChannel_->WritePDU(pdu);
  }
  if (!h245Tunnelling_) return false;
  pendingTunnel_.push_back(std::move(pdu));
  if (!inSignalHandler_ && !setupPending_) FlushTunnel();
  return true;
}

void H323Connection::FlushTunnel() {
  if (pendingTunnel_.empty() || !transport_ || cleared_) return;
  H323SignalPDU facility;
  facility.BuildFacility(callReference_, incoming_, callIdentifier_);
  // A FACILITY that only carries tunnelled H.245.
  Value& body = facility.uu.field("h323-uu-pdu").field("h323-message-body");
  body.select("empty");
  WriteSignalPDU(facility);
}

// ---- received H.245 ----

void H323Connection::HandleTunnelledControl(const H323SignalPDU& pdu) {
  if (!h245Tunnelling_ || controlChannel_) return;
  const Value* control = pdu.uu.path("h323-uu-pdu.h245Control");
  if (!control) return;
  for (size_t i = 0; i < control->size() && !cleared_; ++i) HandleReceivedControlPDU(control->at(i).octets());
}

void H323Connection::HandleReceivedControlPDU(std::string_view pdu) {
  Value msc;
  std::string err;
  if (!asn::Decode(asn::H245_MultimediaSystemControlMessage, pdu, msc, &err)) {
    Trace(2, "H245\tUndecodable PDU: " + err);
    if (readFailures_.OnFailure()) ClearCall(EndedByTransportFail);
    return;
  }
  readFailures_.OnSuccess();
  HandleControlMessage(msc);
}

void H323Connection::HandleControlMessage(const Value& msc) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (cleared_ || msc.choiceIndex() < 0 || msc.choiceName().empty() || msc.alt().choiceIndex() < 0 ||
      msc.alt().choiceName().empty())
    return;
  const std::string_view group = msc.choiceName();
  const std::string_view kind = msc.alt().choiceName();
  const Value& body = msc.alt().alt();
  Trace(4, "H245\tReceived " + std::string(kind));
  if (group == "request") {
    if (kind == "masterSlaveDetermination")
      OnReceivedMasterSlaveDetermination(body);
    else if (kind == "terminalCapabilitySet") {
      if (!tcsNeg_->HandleIncoming(body)) {
        Trace(1, "H245\tCapability set refused: the call ends");
        ClearCall(EndedByCapabilityExchange);
        return;
      }
      CheckEstablishment();
    } else if (kind == "openLogicalChannel")
      OnReceivedOpenLogicalChannel(body);
    else if (kind == "closeLogicalChannel")
      OnReceivedCloseLogicalChannel(body);
    else if (kind == "roundTripDelayRequest")
      WriteControlPDU(BuildRoundTripDelayResponse(static_cast<unsigned>(body.find("sequenceNumber")->asInt())));
    else if (kind == "genericRequest")
      OnReceivedGenericMessage(msc);
  } else if (group == "response") {
    if (kind == "masterSlaveDeterminationAck")
      OnReceivedMasterSlaveDeterminationAck(body);
    else if (kind == "masterSlaveDeterminationReject") {
      msdNumber_ = RandomNumber();
      msdState_ = MsdOutgoing;
      WriteControlPDU(BuildMasterSlaveDetermination(50, msdNumber_));
      StartReplyTimer(msdTimer_, endpoint_.GetMasterSlaveDeterminationTimeout(),
                      &H323Connection::MasterSlaveDeterminationTimeOut);
    } else if (kind == "terminalCapabilitySetAck") {
      if (localCapsSent_ && static_cast<unsigned>(body.find("sequenceNumber")->asInt()) == tcsSequence_) {
        localCapsAcked_ = true;
        CancelTimer(tcsTimer_);
      }
      CheckEstablishment();
    } else if (kind == "terminalCapabilitySetReject") {
      Trace(1, "H245\tCapability set rejected by the remote");
      ClearCall(EndedByCapabilityExchange);
    } else if (kind == "openLogicalChannelAck")
      OnReceivedOpenLogicalChannelAck(body);
    else if (kind == "openLogicalChannelReject")
      OnReceivedOpenLogicalChannelReject(body);
    else if (kind == "closeLogicalChannelAck")
      OnReceivedCloseLogicalChannelAck(body);
    else if (kind == "roundTripDelayResponse") {
      if (rtdAwaiting_ && static_cast<unsigned>(body.find("sequenceNumber")->asInt()) == rtdSequence_) {
        rtdAwaiting_ = false;
        CancelTimer(rtdTimer_);
        roundTripDelayMs_ =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - rtdStart_).count();
        Trace(4, "H245\tRound trip delay: " + std::to_string(roundTripDelayMs_) + " ms");
      }
    } else if (kind == "genericResponse")
      OnReceivedGenericMessage(msc);
  } else if (group == "command") {
    if (kind == "endSessionCommand") {
      endSessionDue_ = false;
      if (!cleared_) Release(EndedByRemoteUser, true);
    } else if (kind == "flowControlCommand") {
      const Value* scope = body.find("scope");
      const Value* restriction = body.path("restriction.maximumBitRate");
      if (scope && scope->is("logicalChannelNumber") && restriction) {
        H323Channel* channel = FindChannelByNumber(static_cast<unsigned>(scope->alt().asInt()), false);
        if (channel) OnLogicalChannelFlowControl(channel, static_cast<long>(restriction->asInt()));
      }
    } else if (kind == "miscellaneousCommand")
      OnH245_MiscellaneousCommand(body);
    else if (kind == "genericCommand")
      OnReceivedGenericMessage(msc);
  } else if (group == "indication") {
    if (kind == "miscellaneousIndication")
      OnH245_MiscellaneousIndication(body);
    else if (kind == "userInput" && body.choiceIndex() >= 0) {
      if (body.is("alphanumeric")) {
        endpoint_.OnUserInputString(*this, body.alt().octets());
      } else if (body.is("signal")) {
        if (const Value* key = body.alt().find("signalType")) endpoint_.OnUserInputString(*this, key->str());
      }
    }
    else if (kind == "genericIndication")
      OnReceivedGenericMessage(msc);
  }
}

void H323Connection::OnReceivedMasterSlaveDetermination(const Value& msd) {
  const unsigned theirType = static_cast<unsigned>(msd.find("terminalType")->asInt());
  const uint32_t theirNumber = static_cast<uint32_t>(msd.find("statusDeterminationNumber")->asInt());
  const MsdResult r = DetermineMasterSlave(50, msdNumber_, theirType, theirNumber);
  if (r == MsdResult::Indeterminate) {
    Value reject = H245Response("masterSlaveDeterminationReject");
    Body(reject).field("cause").select("identicalNumbers");
    WriteControlPDU(reject);
    msdNumber_ = RandomNumber();
    return;
  }
  isMaster_ = r == MsdResult::Master;
  WriteControlPDU(BuildMasterSlaveDeterminationAck(!isMaster_));
  if (msdState_ != MsdDone) {
    // Our acknowledgement now awaits the peer's.
    msdState_ = MsdIncoming;
    StartReplyTimer(msdTimer_, endpoint_.GetMasterSlaveDeterminationTimeout(),
                    &H323Connection::MasterSlaveDeterminationTimeOut);
  }
}

void H323Connection::OnReceivedMasterSlaveDeterminationAck(const Value& ack) {
  const Value* decision = ack.find("decision");
  if (decision) isMaster_ = decision->is("master");
  if (msdState_ == MsdOutgoing) WriteControlPDU(BuildMasterSlaveDeterminationAck(!isMaster_));
  msdState_ = MsdDone;
  CancelTimer(msdTimer_);
  Trace(3, std::string("H245\tMasterSlaveDetermination: ") + (isMaster_ ? "master" : "slave"));
  CheckEstablishment();
}

bool H323Connection::OnReceivedCapabilitySet(const Value& tcs) {
  const bool empty = !tcs.has("capabilityTable");
  transmitterPaused_ = empty;
  if (!remoteCapsReceived_) {
    if (empty) return true;  // the transmitter pauses before anything was agreed
    H323Capabilities received(*this, tcs, &localCaps_);
    if (received.IsEmpty()) {
      Trace(1, "H245\tNo capability of the remote is known to us");
      return false;
    }
    remoteCaps_ = std::move(received);
    remoteCapsReceived_ = true;
  } else {
    // Renegotiation: OnRecvTcsNegotiation replaces the set when it changed our channels.
    H323Capabilities scratch(*this, tcs, &localCaps_);
  }
  return true;
}

void H323Connection::CheckEstablishment() {
  if (!IsH245Established() || channelsSelected_ || cleared_) return;
  if (fastStartState_ == FastStartInitiate) return;  // the answer decides which channels open
  channelsSelected_ = true;
  Trace(3, "H245\tControl channel established");
  if (fastStartState_ != FastStartAcknowledged) {
    OnSelectLogicalChannels();
  } else if (callType_ != H323Capability::e_Audio && !FindChannel(3, false)) {
    // Fast start carries audio and video only: the H.224 channel opens over H.245.
    if (const H323Capability* data = localCaps_.FindCapability(H323Capability::e_Data))
      if (remoteCaps_.FindCapability(data->GetFormatName())) OpenLogicalChannel(*data, 3, H323Channel::IsTransmitter);
  }
}

void H323Connection::OnSelectLogicalChannels() {
  SelectDefaultLogicalChannel(1);
  if (callType_ == H323Capability::e_Video) SelectDefaultLogicalChannel(2);
  if (callType_ != H323Capability::e_Audio && !FindChannel(3, false))
    if (const H323Capability* data = localCaps_.FindCapability(H323Capability::e_Data))
      if (remoteCaps_.FindCapability(data->GetFormatName())) OpenLogicalChannel(*data, 3, H323Channel::IsTransmitter);
}

// ---- channels ----

unsigned H323Connection::SessionIdCheck(unsigned sessionId, const H323Capability& capability) const {
  Trace(2, "H323\tSessionIdCheck, Before processing session:" + std::to_string(sessionId));
  const unsigned r = ::h323::SessionIdCheck(sessionId, capability.GetFormatName());
  Trace(2, "H323\tSessionIdCheck, After processing session:" + std::to_string(r));
  return r;
}

H245NegLogicalChannel* H323Connection::FindNegotiator(const ChannelKey& key) const {
  auto it = channels_.find(key);
  return it == channels_.end() ? nullptr : it->second.get();
}

H323Channel* H323Connection::FindChannel(unsigned sessionId, bool fromRemote) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& [key, neg] : channels_)
    if (key.first == fromRemote && neg->GetChannel() && neg->GetChannel()->GetSessionID() == sessionId &&
        neg->GetState() != H245NegLogicalChannel::e_AwaitingRelease)
      return neg->GetChannel();
  return nullptr;
}

H323Channel* H323Connection::FindChannelByNumber(unsigned number, bool fromRemote) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  H245NegLogicalChannel* n = FindNegotiator({fromRemote, number});
  return n ? n->GetChannel() : nullptr;
}

std::vector<H323Channel*> H323Connection::GetLogicalChannels() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<H323Channel*> out;
  for (const auto& [key, neg] : channels_)
    if (neg->GetChannel()) out.push_back(neg->GetChannel());
  return out;
}

unsigned H323Connection::GetTransmitAudioBandwidth() const {
  const H323Channel* audio = FindChannel(1, false);
  return audio ? audio->GetCapability().GetMediaFormat().bandwidth : 0;
}

unsigned H323Connection::GetOutgoingVideoBitRate(bool content, unsigned own) const {
  const unsigned limit = content ? GetReceiveExtVideoMaxRate() : GetReceiveVideoMaxRate();
  const unsigned local = own ? std::min(own, callBitRate_) : callBitRate_;
  return OutgoingVideoBitRate(callBitRate_, GetTransmitAudioBandwidth(), limit, local);
}

unsigned H323Connection::GetReceiveVideoMaxRate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < remoteCaps_.GetSize(); ++i)
    if (remoteCaps_[i].GetDefaultSessionID() == 2)
      return static_cast<unsigned>(remoteCaps_[i].GetMediaFormat().GetOptionInteger("Max Bit Rate"));
  return 0;
}

unsigned H323Connection::GetReceiveExtVideoMaxRate() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < remoteCaps_.GetSize(); ++i)
    if (remoteCaps_[i].GetMainType() == H323Capability::e_Video &&
        remoteCaps_[i].GetSubType() == H323Capability::e_extendedVideoCapability)
      return static_cast<unsigned>(remoteCaps_[i].GetMediaFormat().GetOptionInteger("Max Bit Rate"));
  return 0;
}

bool H323Connection::OnStartLogicalChannel(H323Channel& channel) {
  return endpoint_.OnStartLogicalChannel(*this, channel);
}

void H323Connection::CleanUpOnCallEnd() { CloseControl(); }

std::unique_ptr<OpalH224Handler> H323Connection::CreateH224ProtocolHandler(int direction, unsigned sessionID) {
  if (direction != OpalH224Handler::Transmitter && direction != OpalH224Handler::Receiver) {
    Trace(3, "H224	Handler asked for an unknown direction");
    return nullptr;
  }
  return endpoint_.CreateH224ProtocolHandler(direction, *this, sessionID);
}

OpalH224Handler* H323Connection::GetH224Handler(int direction) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto* channel = dynamic_cast<const H323_RTPChannel*>(FindChannel(3, direction == OpalH224Handler::Receiver));
  return channel ? channel->GetH224Handler() : nullptr;
}

void H323Connection::StartChannel(H323Channel& channel) {
  channel.Start();
  auto* rtp = dynamic_cast<H323_RTPChannel*>(&channel);
  if (rtp && channel.GetCapability().GetMainType() == H323Capability::e_Data && !rtp->GetH224Handler()) {
    const bool transmit = channel.GetDirection() == H323Channel::IsTransmitter;
    auto handler = CreateH224ProtocolHandler(transmit ? OpalH224Handler::Transmitter : OpalH224Handler::Receiver,
                                             channel.GetSessionID());
    if (handler) {
      OpalH224Handler* h = handler.get();
      rtp->SetH224Handler(std::move(handler));
      if (transmit)
        h->StartTransmit(rtp->GetSessionPtr());
      else
        h->StartReceive(rtp->GetSessionPtr());
    }
  }
  if (!OnStartLogicalChannel(channel)) {
    Trace(2, "H323\tApplication refused channel " + std::to_string(channel.GetNumber()));
    if (!channel.IsFromRemote())
      CloseLogicalChannel(channel.GetNumber(), false);
    else
      channel.Close();
  }
}

void H323Connection::ReleaseChannel(const ChannelKey& key, bool notify) {
  auto it = channels_.find(key);
  if (it == channels_.end()) return;
  std::unique_ptr<H245NegLogicalChannel> neg = std::move(it->second);
  channels_.erase(it);
  if (notify && neg->GetChannel()) endpoint_.OnClosedLogicalChannel(*this, *neg->GetChannel());
  neg->NegChannelRelease();
}

bool H323Connection::OpenLogicalChannel(const H323Capability& capability, unsigned sessionId,
                                        H323Channel::Directions direction) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (sessionId == 32 && noH239_) {
    Trace(3, "H323\tNo content in this call: channel of session 32 not opened");
    return true;
  }
  if (direction != H323Channel::IsTransmitter || cleared_) return false;
  const unsigned session = SessionIdCheck(sessionId, capability);
  auto rtp = rtpSessions_->UseSession(session);
  if (!rtp) return false;
  const unsigned number = nextChannelNumber_++;
  auto channel =
      std::make_unique<H323_RTPChannel>(*this, capability.CloneForChannel(*this), number, false,
                                        H323Channel::IsTransmitter, rtp);
  Value m = H245Request("openLogicalChannel");
  Value& olc = Body(m);
  olc.field("forwardLogicalChannelNumber").setInt(number);
  Value& fwd = olc.field("forwardLogicalChannelParameters");
  if (!capability.OnSendingPDU(fwd.field("dataType"), this)) {
    Trace(1, "H245\tCapability " + capability.GetFormatName() + " has no open request form");
    return false;
  }
  channel->OnSendingPDU(fwd.field("multiplexParameters").select("h2250LogicalChannelParameters"));
  if (!AddMediaKey(olc, *channel)) {
    Trace(1, "H235\tCould not make the media key of channel " + std::to_string(number));
    return false;
  }
  if (session == 32) h239TxChannel_ = number;
  auto neg = std::make_unique<H245NegLogicalChannel>(*this, number, false);
  neg->OnOpen(std::move(channel));
  H245NegLogicalChannel& opened = *neg;
  channels_[{false, number}] = std::move(neg);
  if (!WriteControlPDU(m)) {
    ReleaseChannel({false, number}, false);
    return false;
  }
  StartLogicalChannelTimer(opened);
  return true;
}

bool H323Connection::SelectDefaultLogicalChannel(unsigned sessionId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (sessionId != 1 && callType_ != H323Capability::e_Video) return false;
  if (sessionId == 32 && noH239_) return true;
  if (FindChannel(sessionId, false)) return true;
  for (size_t i = 0; i < localCaps_.GetSize(); ++i) {
    const H323Capability& local = localCaps_[i];
    if (local.GetDefaultSessionID() != sessionId || !local.IsUsable(*this)) continue;
    if (!remoteCaps_.FindCapability(local.GetFormatName())) continue;
    return OpenLogicalChannel(local, sessionId, H323Channel::IsTransmitter);
  }
  Trace(2, "H323\tNo common capability for session " + std::to_string(sessionId));
  return false;
}

bool H323Connection::CloseLogicalChannel(unsigned number, bool fromRemote) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  H245NegLogicalChannel* neg = FindNegotiator({fromRemote, number});
  if (!neg || fromRemote) return false;
  if (neg->GetState() == H245NegLogicalChannel::e_AwaitingRelease) return true;
  const bool established = neg->GetState() == H245NegLogicalChannel::e_Established;
  WriteControlPDU(BuildCloseLogicalChannel(number));
  neg->OnCloseSent();
  StartLogicalChannelTimer(*neg);
  if (neg->GetChannel()) {
    if (established) endpoint_.OnClosedLogicalChannel(*this, *neg->GetChannel());
    neg->GetChannel()->Close();
  }
  return true;
}

void H323Connection::CloseAllLogicalChannels(bool fromRemote) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (fromRemote) return;
  std::vector<unsigned> ours;
  for (const auto& [key, neg] : channels_)
    if (!key.first) ours.push_back(key.second);
  for (unsigned number : ours) CloseLogicalChannel(number, false);
}

void H323Connection::OnReceivedOpenLogicalChannel(const Value& olc) {
  const unsigned number = static_cast<unsigned>(olc.find("forwardLogicalChannelNumber")->asInt());
  const Value* fwd = olc.find("forwardLogicalChannelParameters");
  const Value* h2250 = H2250(fwd);
  auto reject = [&](std::string_view cause) {
    Value m = H245Response("openLogicalChannelReject");
    Body(m).field("forwardLogicalChannelNumber").setInt(number);
    Body(m).field("cause").select(cause);
    WriteControlPDU(m);
  };
  if (!fwd || !h2250) return reject("unsuitableReverseParameters");
  const Value& dataType = *fwd->find("dataType");
  const H323Capability* local = localCaps_.FindCapability(dataType);
  if (!local || !local->IsUsable(*this)) return reject("dataTypeNotSupported");
  if (FindNegotiator({true, number})) ReleaseChannel({true, number}, true);  // the peer reopens it
  const unsigned session = SessionIdCheck(static_cast<unsigned>(h2250->find("sessionID")->asInt()), *local);
  auto rtp = rtpSessions_->UseSession(session);
  if (!rtp) return reject("insufficientBandwidth");
  auto capability = H323Capability::Create(dataType, &localCaps_);
  if (!capability) capability = local->Clone();
  auto channel =
      std::make_unique<H323_RTPChannel>(*this, std::move(capability), number, true, H323Channel::IsReceiver, rtp);
  // In an encrypted call a channel comes with its key, or is refused.
  if (!TakeMediaKey(olc, *channel)) return reject("securityDenied");
  channel->OnReceivedPDU(*h2250);
  Value m = H245Response("openLogicalChannelAck");
  Value& ack = Body(m);
  ack.field("forwardLogicalChannelNumber").setInt(number);
  channel->OnSendOpenAck(ack.field("forwardMultiplexAckParameters").select("h2250LogicalChannelAckParameters"));
  H323_RTPChannel* started = channel.get();
  auto neg = std::make_unique<H245NegLogicalChannel>(*this, number, true);
  neg->OnAccepted(std::move(channel));
  channels_[{true, number}] = std::move(neg);
  if (!WriteControlPDU(m)) return;
  StartChannel(*started);
}

void H323Connection::OnReceivedOpenLogicalChannelAck(const Value& ack) {
  const unsigned number = static_cast<unsigned>(ack.find("forwardLogicalChannelNumber")->asInt());
  H245NegLogicalChannel* neg = FindNegotiator({false, number});
  if (!neg || neg->GetState() != H245NegLogicalChannel::e_AwaitingEstablishment) {
    Trace(2, "H245\tAck for a channel not being opened: " + std::to_string(number));
    return;
  }
  auto* channel = static_cast<H323_RTPChannel*>(neg->GetChannel());
  const Value* params = ack.path("forwardMultiplexAckParameters.h2250LogicalChannelAckParameters");
  neg->StopReplyTimer();
  if (!params || !channel->OnReceivedAckPDU(*params)) {
    CloseLogicalChannel(number, false);
    return;
  }
  neg->SetState(H245NegLogicalChannel::e_Established);
  StartChannel(*channel);
  if (channel->GetSessionID() == 32 && h239_.localContentState == 1) {
    // Our content channel is open after the token was granted: we present.
    SendH239GenericIndication();
    endpoint_.OnH239ChannelStart(*this, 1);
  }
}

void H323Connection::OnReceivedOpenLogicalChannelReject(const Value& reject) {
  const unsigned number = static_cast<unsigned>(reject.find("forwardLogicalChannelNumber")->asInt());
  H245NegLogicalChannel* neg = FindNegotiator({false, number});
  if (!neg) return;
  const bool content = neg->GetChannel() && neg->GetChannel()->GetSessionID() == 32;
  Trace(2, "H245\tOpen of channel " + std::to_string(number) + " rejected");
  ReleaseChannel({false, number}, false);
  if (content) OpenExtendedVideoSessionDenied();
}

void H323Connection::OnReceivedCloseLogicalChannel(const Value& clc) {
  const unsigned number = static_cast<unsigned>(clc.find("forwardLogicalChannelNumber")->asInt());
  ReleaseChannel({true, number}, true);
  Value m = H245Response("closeLogicalChannelAck");
  Body(m).field("forwardLogicalChannelNumber").setInt(number);
  WriteControlPDU(m);
}

void H323Connection::OnReceivedCloseLogicalChannelAck(const Value& ack) {
  const unsigned number = static_cast<unsigned>(ack.find("forwardLogicalChannelNumber")->asInt());
  H245NegLogicalChannel* neg = FindNegotiator({false, number});
  if (neg && neg->GetState() == H245NegLogicalChannel::e_AwaitingRelease) ReleaseChannel({false, number}, false);
}

// ---- reply timers ----

void H323Connection::StartReplyTimer(TimerService::TimerId& slot, unsigned ms,
                                     void (H323Connection::*handler)(TimerService::TimerId)) {
  CancelTimer(slot);
  if (cleared_) return;  // nothing is awaited from a call that ended
  // The handler reads its id under the lock, which the caller holds until the id is stored.
  auto id = std::make_shared<TimerService::TimerId>(0);
  slot = *id = StartTimer(ms, false, [this, id, handler] {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    (this->*handler)(*id);
  });
}

void H323Connection::StartLogicalChannelTimer(H245NegLogicalChannel& neg) {
  if (cleared_) return;
  auto id = std::make_shared<TimerService::TimerId>(0);
  const bool fromRemote = neg.IsFromRemote();
  const unsigned number = neg.GetNumber();
  // The negotiator may be gone when the timer fires: the handler looks it up again.
  *id = StartTimer(endpoint_.GetLogicalChannelTimeout(), false, [this, id, fromRemote, number] {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    LogicalChannelTimeOut(fromRemote, number, *id);
  });
  neg.SetReplyTimer(*id);
}

void H323Connection::StopControlTimers() {
  CancelTimer(msdTimer_);
  CancelTimer(tcsTimer_);
  CancelTimer(rtdTimer_);
  for (auto& [key, neg] : channels_) neg->StopReplyTimer();
}

void H323Connection::MasterSlaveDeterminationTimeOut(TimerService::TimerId id) {
  if (id == 0 || msdTimer_ != id || cleared_) return;
  msdTimer_ = 0;
  if (msdState_ != MsdOutgoing && msdState_ != MsdIncoming) return;
  Trace(2, std::string("H245\tTimeout on MasterSlaveDetermination: state=") +
               (msdState_ == MsdOutgoing ? "Outgoing" : "Incoming"));
  WriteControlPDU(BuildMasterSlaveDeterminationRelease());
  msdState_ = MsdIdle;
  OnControlProtocolError(e_MasterSlaveDetermination, "Timeout");
}

void H323Connection::CapabilityExchangeTimeOut(TimerService::TimerId id) {
  if (id == 0 || tcsTimer_ != id || cleared_) return;
  tcsTimer_ = 0;
  if (!localCapsSent_ || localCapsAcked_) return;
  Trace(2, "H245\tTimeout on TerminalCapabilitySet: sequence " + std::to_string(tcsSequence_));
  WriteControlPDU(BuildTerminalCapabilitySetRelease());
  localCapsSent_ = false;
  OnControlProtocolError(e_CapabilityExchange, "Timeout");
}

void H323Connection::RoundTripDelayTimeOut(TimerService::TimerId id) {
  if (id == 0 || rtdTimer_ != id || cleared_) return;
  rtdTimer_ = 0;
  if (!rtdAwaiting_) return;
  rtdAwaiting_ = false;
  Trace(2, "H245\tTimeout on RoundTripDelay: sequence " + std::to_string(rtdSequence_));
  OnControlProtocolError(e_RoundTripDelay, "Timeout");
}

void H323Connection::LogicalChannelTimeOut(bool fromRemote, unsigned number, TimerService::TimerId id) {
  if (cleared_) return;
  H245NegLogicalChannel* neg = FindNegotiator({fromRemote, number});
  if (!neg || !neg->TakeExpiredReplyTimer(id)) return;
  switch (neg->GetState()) {
    case H245NegLogicalChannel::e_AwaitingEstablishment: {
      // The call goes on without the channel; the peer hears that we gave it up.
      Trace(2, "H245\tTimeout on open of channel " + std::to_string(number));
      const bool content = neg->GetChannel() && neg->GetChannel()->GetSessionID() == 32;
      WriteControlPDU(BuildCloseLogicalChannel(number));
      ReleaseChannel({fromRemote, number}, false);
      if (content) OpenExtendedVideoSessionDenied();
      break;
    }
    case H245NegLogicalChannel::e_AwaitingRelease:
      Trace(2, "H245\tTimeout on close of channel " + std::to_string(number) + ": taken as closed");
      ReleaseChannel({fromRemote, number}, false);
      break;
    default:
      return;
  }
  OnControlProtocolError(e_LogicalChannel, "Timeout");
}

void H323Connection::OnControlProtocolError(ControlProtocolErrors errorSource, const std::string& errorText) {
  static const char* const kNames[] = {"MasterSlaveDetermination", "CapabilityExchange", "LogicalChannel",
                                       "RoundTripDelay"};
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Trace(2, std::string("H245\tControl protocol error: ") + kNames[errorSource] + " " + errorText);
  switch (errorSource) {
    case e_MasterSlaveDetermination:
      ClearCall(EndedByTransportFail);
      break;
    case e_CapabilityExchange:
      ClearCall(EndedByCapabilityExchange);
      break;
    case e_LogicalChannel:
    case e_RoundTripDelay:
      break;
  }
}

bool H323Connection::StartRoundTripDelay() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (cleared_ || !controlStarted_ || rtdAwaiting_) return false;
  rtdSequence_ = (rtdSequence_ + 1) & 0xff;
  if (!WriteControlPDU(BuildRoundTripDelayRequest(rtdSequence_))) return false;
  rtdAwaiting_ = true;
  rtdStart_ = std::chrono::steady_clock::now();
  StartReplyTimer(rtdTimer_, endpoint_.GetRoundTripDelayTimeout(), &H323Connection::RoundTripDelayTimeOut);
  return true;
}

// ---- commands and indications ----

void H323Connection::OnLogicalChannelFlowControl(H323Channel* channel, long bitRate) {
  WriteControlPDU(BuildFlowControlIndication(channel->GetNumber(), static_cast<unsigned>(bitRate)));
  channel->OnFlowControl(bitRate * 100);
  endpoint_.OnFlowControl(*this, channel, bitRate);
}

void H323Connection::OnH245_MiscellaneousCommand(const Value& command) {
  const unsigned number = static_cast<unsigned>(command.find("logicalChannelNumber")->asInt());
  const Value* type = command.find("type");
  const int t = type ? type->choiceIndex() : -1;
  // A command names a channel in the sender's receive direction: ours.
  H323Channel* channel = FindChannelByNumber(number, false);
  if (!channel) channel = FindChannelByNumber(number, true);
  if (!channel) {
    Trace(2, "H245\tMiscellaneousCommand: is ignored chan=" + std::to_string(number) +
                 ", type=" + std::string(type ? type->choiceName() : ""));
    return;
  }
  channel->OnMiscellaneousCommand(t);
  endpoint_.OnMiscellaneousCommand(*this, channel, t);
}

void H323Connection::OnH245_MiscellaneousIndication(const Value& indication) {
  const unsigned number = static_cast<unsigned>(indication.find("logicalChannelNumber")->asInt());
  const Value* type = indication.find("type");
  H323Channel* channel = FindChannelByNumber(number, true);
  if (!channel || !type) {
    Trace(2, "H245\tMiscellaneousIndication is ignored. chan=" + std::to_string(number));
    return;
  }
  const bool active = type->is("logicalChannelActive");
  channel->OnMiscellaneousIndication(type->choiceIndex());
  if (channel->GetSessionID() == 1) {
    endpoint_.OnMiscellaneousIndication(*this, active ? 0 : 1);
  } else if (Contains(channel->GetCapability().GetFormatName(), "H.239")) {
    if (active)
      h239_.OnLogicalChannelActive();
    else
      h239_.OnOtherIndication(endpoint_.GetH239ReleaseType());
  }
}

bool H323Connection::SendFlowControlCommand(unsigned channelNumber, unsigned bitsPerSecond) {
  Value m = H245Command("flowControlCommand");
  Body(m).field("scope").select("logicalChannelNumber").setInt(channelNumber);
  Body(m).field("restriction").select("maximumBitRate").setInt(std::min(bitsPerSecond / 100, 16777215u));
  return WriteControlPDU(m);
}

bool H323Connection::SendVideoFastUpdatePicture(unsigned channelNumber) {
  return WriteControlPDU(BuildVideoFastUpdate(channelNumber));
}

bool H323Connection::SendMiscellaneousIndication(unsigned channelNumber, bool active) {
  return WriteControlPDU(BuildMiscellaneousIndication(channelNumber, active));
}

// ---- capability changes ----

void H323Connection::OnRecvTcsNegotiation(const H323Capabilities& received) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (transmitterPaused_) return;
  const bool optimise = endpoint_.GetReceiveTcsOptimisation() || h239_.localContentState == 1;
  if (optimise && !channels_.empty()) {
    bool mainChanged = false, contentChanged = false;
    for (size_t i = 0; i < received.GetSize(); ++i) {
      const H323Capability& c = received[i];
      const bool content =
          c.GetMainType() == H323Capability::e_Video && c.GetSubType() == H323Capability::e_extendedVideoCapability;
      if (c.GetDefaultSessionID() != 2 && !content) continue;
      const H323Capability* before = remoteCaps_.FindCapability(c.GetFormatName());
      if (!before || !(Contains(before->GetFormatName(), "H.264") || Contains(before->GetFormatName(), "H.263")))
        continue;
      if (!c.IsEqual(*before)) (content ? contentChanged : mainChanged) = true;
    }
    if (!mainChanged && !contentChanged) return;
  }
  bool closedMain = false, closedContent = false;
  std::vector<ChannelKey> close;
  for (const auto& [key, neg] : channels_) {
    const H323Channel* ch = neg->GetChannel();
    if (key.first || !ch) continue;
    if (ch->GetSessionID() != 2 && !Contains(ch->GetCapability().GetFormatName(), "H.239")) continue;
    close.push_back(key);
  }
  for (const ChannelKey& key : close) {
    H245NegLogicalChannel* neg = FindNegotiator(key);
    const unsigned session = neg->GetChannel()->GetSessionID();
    if (session == 2) {
      closedMain = true;
    } else {
      closedContent = true;
      if (h239_.localContentState == 3) {
        endpoint_.CloseExtendedVideoChannel(*this, true);
        h239_.localContentState = 1;
      }
    }
    WriteControlPDU(BuildCloseLogicalChannel(key.second));
    Trace(3, "Recv TCS Negotiation Close Channel ID:" + std::to_string(session));
    ReleaseChannel(key, true);
  }
  if (!closedMain && !closedContent) return;
  for (size_t i = 0; i < received.GetSize(); ++i)
    if (received[i].GetDefaultSessionID() == 2) {
      const auto rate = static_cast<unsigned>(received[i].GetMediaFormat().GetOptionInteger("Max Bit Rate"));
      if (rate) {
        callBitRate_ = rate;
        availableBandwidth_ = endpoint_.GetInitialBandwidth();
      }
      break;
    }
  remoteCaps_.RemoveAll();
  if (!remoteCaps_.Merge(received)) return;
  SelectDefaultLogicalChannel(2);
  // Content reopens only when it was open: a channel of session 32 without the token
  // would present nothing.
  if (closedContent) SelectDefaultLogicalChannel(32);
}

int H323Connection::SetNegParam(uint16_t level, uint16_t mbps, uint16_t fs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < localCaps_.GetSize(); ++i) {
    H323Capability& c = localCaps_[i];
    if (c.GetDefaultSessionID() != 2 || !Contains(c.GetFormatName(), "H.264")) continue;
    H323MediaFormat& f = c.GetWritableMediaFormat();
    f.SetOptionInteger("Generic Parameter 42", level);
    f.SetOptionInteger("Generic Parameter 3", mbps);
    f.SetOptionInteger("Generic Parameter 4", fs);
  }
  return 0;
}

int H323Connection::SetH239NegParam(uint16_t level, uint16_t mbps, uint16_t fs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < localCaps_.GetSize(); ++i) {
    auto* c = dynamic_cast<H323CodecExtendedVideoCapability*>(&localCaps_[i]);
    if (!c || !Contains(c->GetContentFormat().GetFormatName(), "H.264")) continue;
    for (H323MediaFormat* f : {&c->GetWritableMediaFormat(), &c->GetContentFormat().GetWritableMediaFormat()}) {
      f->SetOptionInteger("Generic Parameter 42", level);
      f->SetOptionInteger("Generic Parameter 3", mbps);
      f->SetOptionInteger("Generic Parameter 4", fs);
    }
  }
  return 0;
}

void H323Connection::SetEmphasisSpeed(H323Capability::MainTypes mainType, bool on) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < localCaps_.GetSize(); ++i)
    if (localCaps_[i].GetMainType() == mainType && localCaps_[i].GetMediaFormat().HasOption("Emphasis Speed"))
      localCaps_[i].GetWritableMediaFormat().SetOptionInteger("Emphasis Speed", on ? 1 : 0);
}

bool H323Connection::StartControlMediaNegotiations(bool renegotiate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Trace(2, "H245\tStart control renegotiations");
  WriteControlPDU(BuildTerminalNumberAssign(1, 2));
  WriteControlPDU(BuildTerminalJoinedConference(1, 3));
  if (renegotiate) channelsSelected_ = false;  // the established check runs again when the exchange completes
  if (!SendCapabilitySet(false)) {
    Trace(1, "H245\tStart of Capability Exchange failed");
    return false;
  }
  endSessionDue_ = true;
  return true;
}

// ---- H.239 ----

bool H323Connection::SendH239Message(H239Message type, bool flag) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unsigned channel = h239TxChannel_;
  if (type == H239Message::presentationTokenRequest) {
    h239_.localContentState = 1;
    if (!channel) channel = nextChannelNumber_;  // the channel our content will open on
  } else if (type == H239Message::presentationTokenResponse) {
    channel = h239TokenChannel_;
  }
  return WriteControlPDU(BuildH239Message(type, channel, 0, 1, flag));
}

bool H323Connection::OpenH239Channel() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (token_.empty()) {
    Trace(2, "H239\tERROR Open Channel. Not in a call");
    return false;
  }
  const auto* control =
      dynamic_cast<const H323ControlExtendedVideoCapability*>(remoteCaps_.FindCapability("H.239 Control"));
  if (!control) {
    Trace(2, "H239\tERROR Open Channel. No Remote Support");
    return false;
  }
  return control->SendGenericMessage(H239Message::presentationTokenRequest, *this, true);
}

bool H323Connection::SendH239GenericIndication() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto* control =
      dynamic_cast<const H323ControlExtendedVideoCapability*>(remoteCaps_.FindCapability("H.239 Control"));
  if (!control) return false;
  control->SendGenericMessage(H239Message::presentationTokenIndicateOwner, *this, true);
  if (const H323Channel* content = FindChannel(32, false))
    return WriteControlPDU(BuildMiscellaneousIndication(content->GetNumber(), true));
  return true;
}

bool H323Connection::CloseH239Channel(int direction) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto* control =
      dynamic_cast<const H323ControlExtendedVideoCapability*>(remoteCaps_.FindCapability("H.239 Control"));
  if (!control) return false;
  endpoint_.CloseExtendedVideoChannel(*this, false);
  return control->CloseChannel(*this, direction);
}

bool H323Connection::CloseH239Presentation(int direction) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string app = remoteApplication_;
  const bool keepOpen = endpoint_.GetContentCloseType() == 1 || Contains(app, "181/9009") || Contains(app, "Polycom") ||
                        Contains(app, "RADVision");
  const unsigned held = direction == 2 ? h239TxChannel_ : h239TokenChannel_;
  if (keepOpen) {
    if (const H323Channel* content = FindChannel(32, false))
      WriteControlPDU(BuildMiscellaneousIndication(content->GetNumber(), false));
  } else if (direction == 2 && h239TxChannel_) {
    CloseLogicalChannel(h239TxChannel_, false);
  }
  if (held) {
    WriteControlPDU(BuildH239Message(H239Message::presentationTokenRelease, held, 0));
    if (direction == 2 && !keepOpen) h239TxChannel_ = 0;
  }
  return true;
}

void H323Connection::OnReceivedGenericMessage(const Value& msc) {
  H239Message which;
  unsigned channelId = 0;
  bool acknowledge = false;
  if (!ParseH239Message(msc, which, channelId, acknowledge)) return;
  switch (which) {
    case H239Message::presentationTokenRequest:
      h239_.OnGenericRequest();
      h239TokenChannel_ = channelId;
      // The token is granted; a presentation of ours ends with it.
      if (h239_.localContentState == 3 || h239_.localContentState == 1) h239_.localContentState = 0;
      SendH239Message(H239Message::presentationTokenResponse, true);
      break;
    case H239Message::presentationTokenResponse: {
      const H323Channel* outgoing = FindChannel(32, false);
      const bool held = h239TxChannel_ && FindNegotiator({false, h239TxChannel_});
      if (!acknowledge) {
        OpenExtendedVideoSessionDenied();
        break;
      }
      h239_.OnGenericResponse(acknowledge, channelId, held ? h239TxChannel_ : 0, outgoing ? outgoing->GetNumber() : 0);
      break;
    }
    case H239Message::presentationTokenRelease:
      OnH239ControlCommand();
      break;
    case H239Message::presentationTokenIndicateOwner:
      h239_.OnGenericIndication();
      break;
  }
}

void H323Connection::OnH239ControlCommand() { h239_.OnGenericCommand(); }

void H323Connection::OpenExtendedVideoSession() {
  if (!endpoint_.OpenExtendedVideoChannel(*this)) Trace(2, "H239\tCould not open the content channel");
}

void H323Connection::OpenExtendedVideoSessionDenied() {
  Trace(2, "H239\tPresentation token refused");
  if (h239_.localContentState == 1) h239_.localContentState = 0;
}

// ---- fast start ----

void H323Connection::BuildFastStartProposals(std::vector<std::string>& out) {
  std::vector<unsigned> sessions = {1};
  if (callType_ == H323Capability::e_Video) sessions.push_back(2);
  // Every usable capability of a session is proposed, in our order, so that a peer that
  // lacks our first one (an H.263-only peer) still picks a common one.
  std::vector<std::pair<unsigned, const H323Capability*>> offered;
  for (unsigned session : sessions)
    for (size_t i = 0; i < localCaps_.GetSize(); ++i)
      if (localCaps_[i].GetDefaultSessionID() == session && localCaps_[i].IsUsable(*this))
        offered.emplace_back(session, &localCaps_[i]);
  for (const auto& [session, cap] : offered) {
    auto rtp = rtpSessions_->UseSession(session);
    if (!rtp) continue;
    for (const H323Channel::Directions dir : {H323Channel::IsTransmitter, H323Channel::IsReceiver}) {
      const unsigned number = nextChannelNumber_++;
      auto channel =
          std::make_unique<H323_RTPChannel>(*this, cap->Clone(), number, dir == H323Channel::IsReceiver, dir, rtp);
      Value olc(asn::H245_OpenLogicalChannel);
      olc.field("forwardLogicalChannelNumber").setInt(number);
      Value& fwd = olc.field("forwardLogicalChannelParameters");
      if (dir == H323Channel::IsTransmitter) {
        cap->OnSendingPDU(fwd.field("dataType"), this);
        channel->OnSendingPDU(fwd.field("multiplexParameters").select("h2250LogicalChannelParameters"));
      } else {
        fwd.field("dataType").select("nullData");
        fwd.field("multiplexParameters").select("none");
        Value& rev = olc.field("reverseLogicalChannelParameters");
        cap->OnSendingPDU(rev.field("dataType"), this);
        channel->OnSendingPDU(rev.field("multiplexParameters").select("h2250LogicalChannelParameters"));
      }
      std::string encoded;
      if (!asn::Encode(olc, encoded)) continue;
      out.push_back(std::move(encoded));
      fastStartProposals_[number] = std::move(channel);
    }
  }
  if (!out.empty()) fastStartState_ = FastStartInitiate;
}

void H323Connection::OnReceivedFastStartProposals(const Value& proposals) {
  bool haveTx[40] = {}, haveRx[40] = {};
  for (size_t i = 0; i < proposals.size(); ++i) {
    Value olc;
    if (!asn::Decode(asn::H245_OpenLogicalChannel, proposals.at(i).octets(), olc)) continue;
    const unsigned number = static_cast<unsigned>(olc.find("forwardLogicalChannelNumber")->asInt());
    nextChannelNumber_ = std::max(nextChannelNumber_, number + 1);
    Value* fwd = olc.find("forwardLogicalChannelParameters");
    Value* rev = olc.find("reverseLogicalChannelParameters");
    const bool callerReceives = rev != nullptr;
    Value* params = callerReceives ? rev : fwd;
    if (!params) continue;
    Value* h2250 = params->find("multiplexParameters");
    if (!h2250 || !h2250->is("h2250LogicalChannelParameters")) continue;
    const Value& dataType = *params->find("dataType");
    const H323Capability* local = localCaps_.FindCapability(dataType);
    if (!local || !local->IsUsable(*this)) continue;
    const unsigned session = SessionIdCheck(static_cast<unsigned>(h2250->alt().find("sessionID")->asInt()), *local);
    if (session >= 40 || (callerReceives ? haveTx : haveRx)[session]) continue;
    auto rtp = rtpSessions_->UseSession(session);
    if (!rtp) continue;
    auto capability = H323Capability::Create(dataType, &localCaps_);
    if (!capability) capability = local->Clone();
    // The caller receives: we transmit on a channel of ours; the caller transmits: we receive.
    auto channel =
        std::make_unique<H323_RTPChannel>(*this, std::move(capability), number, !callerReceives,
                                          callerReceives ? H323Channel::IsTransmitter : H323Channel::IsReceiver, rtp);
    channel->OnReceivedPDU(h2250->alt());
    IpPort control = rtp->GetLocalAddress();
    control.port = rtp->GetLocalControlPort();
    Value& answer = h2250->alt();
    {
      Value& ip = answer.field("mediaControlChannel").select("unicastAddress").select("iPAddress");
      ip.field("network").setOctets(std::string(reinterpret_cast<const char*>(control.ip), 4));
      ip.field("tsapIdentifier").setInt(control.port);
    }
    if (!callerReceives) {
      const IpPort data = rtp->GetLocalAddress();
      Value& ip = answer.field("mediaChannel").select("unicastAddress").select("iPAddress");
      ip.field("network").setOctets(std::string(reinterpret_cast<const char*>(data.ip), 4));
      ip.field("tsapIdentifier").setInt(data.port);
    }
    // In an encrypted call the called side makes the key of each direction it accepts.
    if (!AddMediaKey(olc, *channel)) continue;
    std::string encoded;
    if (!asn::Encode(olc, encoded)) continue;
    (callerReceives ? haveTx : haveRx)[session] = true;
    const ChannelKey key{!callerReceives, number};
    auto neg = std::make_unique<H245NegLogicalChannel>(*this, number, !callerReceives);
    neg->OnAccepted(std::move(channel));
    channels_[key] = std::move(neg);
    fastStartAnswers_.push_back(std::move(encoded));
    fastStartPending_.push_back(key);
  }
  if (!fastStartAnswers_.empty()) fastStartState_ = FastStartAcknowledged;
}

void H323Connection::StartFastStartChannels() {
  std::vector<ChannelKey> pending;
  pending.swap(fastStartPending_);
  for (const ChannelKey& key : pending)
    if (H245NegLogicalChannel* neg = FindNegotiator(key); neg && neg->GetChannel()) StartChannel(*neg->GetChannel());
}

void H323Connection::OnReceivedFastStartResponse(const Value& answers) {
  if (fastStartState_ != FastStartInitiate) return;
  for (size_t i = 0; i < answers.size(); ++i) {
    Value olc;
    if (!asn::Decode(asn::H245_OpenLogicalChannel, answers.at(i).octets(), olc)) continue;
    const unsigned number = static_cast<unsigned>(olc.find("forwardLogicalChannelNumber")->asInt());
    auto it = fastStartProposals_.find(number);
    if (it == fastStartProposals_.end()) continue;
    auto* channel = static_cast<H323_RTPChannel*>(it->second.get());
    const bool weReceive = channel->GetDirection() == H323Channel::IsReceiver;
    const Value* params = olc.find(weReceive ? "reverseLogicalChannelParameters" : "forwardLogicalChannelParameters");
    const Value* h2250 = H2250(params);
    if (!h2250 || !TakeMediaKey(olc, *channel)) continue;
    channel->OnReceivedPDU(*h2250);
    const ChannelKey key{weReceive, number};
    auto neg = std::make_unique<H245NegLogicalChannel>(*this, number, weReceive);
    neg->OnAccepted(std::move(it->second));
    fastStartProposals_.erase(it);
    channels_[key] = std::move(neg);
    fastStartPending_.push_back(key);
  }
  fastStartProposals_.clear();
  fastStartState_ = fastStartPending_.empty() ? FastStartDisabled : FastStartAcknowledged;
  StartFastStartChannels();
  CheckEstablishment();
}

// ---- H.450 ----

bool H323Connection::SendSupplementaryService(const std::string& h4501) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (cleared_ || !transport_) return false;
  H323SignalPDU facility;
  facility.BuildFacility(callReference_, incoming_, callIdentifier_);
  facility.uu.field("h323-uu-pdu").field("h323-message-body").select("empty");
  facility.uu.field("h323-uu-pdu").field("h4501SupplementaryService").append().setOctets(h4501);
  return WriteSignalPDU(facility);
}

bool H323Connection::HoldCall(bool localHold) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (q931State_ != Active) return false;
  const RosApdu invoke = H450Invoke(nextInvokeId_++, localHold ? holdNotific : remoteHold);
  if (!SendSupplementaryService(EncodeH4501SupplementaryService({invoke}))) return false;
  localHold_ = true;
  endpoint_.OnHoldCall(*this);
  return true;
}

bool H323Connection::RetrieveCall() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!localHold_) return false;
  const RosApdu invoke = H450Invoke(nextInvokeId_++, remoteRetrieve);
  if (!SendSupplementaryService(EncodeH4501SupplementaryService({invoke}))) return false;
  localHold_ = false;
  endpoint_.OnResumeCall(*this);
  return true;
}

bool H323Connection::TransferCall(const std::string& remoteParty) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (q931State_ != Active) return false;
  const RosApdu invoke = H4502CallTransferInitiate(nextInvokeId_++, "1", remoteParty);
  return SendSupplementaryService(EncodeH4501SupplementaryService({invoke}, 2));
}

void H323Connection::OnReceivedSupplementaryServices(const H323SignalPDU& pdu) {
  const Value* services = pdu.uu.path("h323-uu-pdu.h4501SupplementaryService");
  if (!services) return;
  H4504Handler hold(endpoint_);
  for (size_t i = 0; i < services->size(); ++i) {
    std::vector<RosApdu> apdus;
    std::string err;
    if (!DecodeH4501SupplementaryService(services->at(i).octets(), apdus, &err)) {
      Trace(2, "H450\tUndecodable supplementary service: " + err);
      continue;
    }
    for (const RosApdu& a : apdus) {
      if (a.kind != RosApdu::Invoke) continue;
      if (hold.OnReceivedInvoke(a)) continue;
      if (a.opcode == callTransferSetup) {
        transferredCall_ = true;
        Trace(3, "H4502\tIncoming call is a transfer");
      } else if (a.opcode == callTransferInitiate) {
        Value arg;
        std::string target;
        if (a.hasArgument && asn::Decode(asn::H4502_CTInitiateArg, a.argument, arg))
          if (const Value* dest = arg.path("reroutingNumber.destinationAddress"); dest && dest->size() > 0) {
            const Value& alias = dest->at(0);
            if (alias.choiceIndex() >= 0 && alias.is("transportID")) {
              IpPort ip;
              if (ReadTransportAddress(alias.alt(), ip)) target = IpText(ip) + ":" + std::to_string(ip.port);
            } else {
              target = H323GetAliasAddressString(alias);
            }
          }
        if (target.empty() || !endpoint_.OnCallTransferInitiate(*this, target)) Trace(2, "H4502\tTransfer not done");
      }
    }
  }
}

// ---- separate H.245 channel ----

void H323Connection::StartSeparateH245(const IpPort& address) {
  auto channel = std::make_unique<H323TransportTCP>();
  if (!channel->Connect(address, endpoint_.tcpBase_, endpoint_.tcpMax_, endpoint_.tcpTos_)) {
    Trace(1, "H245\tCould not connect to " + IpText(address) + ":" + std::to_string(address.port));
    ClearCall(EndedByTransportFail);
    return;
  }
  controlChannel_ = std::move(channel);
  h245Remote_ = address;
  h245Tunnelling_ = false;
  h245KeepAlive_ = std::make_unique<H245KeepAlive>(endpoint_, endpoint_.Timers(), *controlChannel_);
  ResetControlNegotiations();
  if (endpoint_.IsDiagnoseEnable()) {
    const IpPort peer = controlChannel_->GetRemoteAddress();
    SendDiagnoseInfo("TYPE=H245;SIGIP=" + IpText(address) + ";SIGPORT=" + std::to_string(address.port) +
                     ";PEERIP=" + IpText(peer) + ";PEERPORT=" + std::to_string(peer.port) + ";");
  }
  controlThread_ = std::thread([this] { ControlLoop(); });
  StartControlNegotiations();
}

bool H323Connection::ReconnectControl() {
  std::unique_ptr<H323TransportTCP> channel;
  if (h245Remote_.port) {
    channel = std::make_unique<H323TransportTCP>();
    if (!channel->Connect(h245Remote_, endpoint_.tcpBase_, endpoint_.tcpMax_, endpoint_.tcpTos_, 1000)) channel.reset();
  } else if (h245Listener_) {
    channel = h245Listener_->Accept(1000);
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!channel || cleared_) return false;
  h245KeepAlive_.reset();
  controlChannel_ = std::move(channel);
  h245KeepAlive_ = std::make_unique<H245KeepAlive>(endpoint_, endpoint_.Timers(), *controlChannel_);
  return true;
}

void H323Connection::ControlLoop() {
  if (!controlChannel_) {
    // We listen: the peer connects within the signalling time-out or the call ends.
    std::unique_ptr<H323TransportTCP> accepted;
    for (int waited = 0; !accepted && !cleared_ && waited < 30000; waited += 100) accepted = h245Listener_->Accept(100);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!accepted || cleared_) {
      if (!cleared_) {
        Trace(1, "H245\tThe remote never opened the H.245 channel");
        ClearCall(EndedByTransportFail);
      }
      return;
    }
    controlChannel_ = std::move(accepted);
    h245KeepAlive_ = std::make_unique<H245KeepAlive>(endpoint_, endpoint_.Timers(), *controlChannel_);
    StartControlNegotiations();
  }
  std::string pdu;
  for (;;) {
    H323TransportTCP* channel = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (cleared_) return;
      channel = controlChannel_.get();
    }
    if (channel->ReadPDU(pdu)) {
      if (endpoint_.controlLog) endpoint_.controlLog(false, pdu);
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (cleared_) return;
      readFailures_.OnSuccess();
      HandleReceivedControlPDU(pdu);
      continue;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (cleared_) return;
      Trace(1, std::string("H245\tRead error: channel closed endSessionSent=") + (endSessionSent_ ? "1" : "0"));
      if (endSessionSent_) {
        Trace(1, "H245\tendSession already sent assuming H245 connection closed by remote side");
        return;
      }
      Trace(1, "H245\tTCP Socket closed Unexpectedly. Attempting to reconnect.");
    }
    // Reconnecting happens without the connection's lock: the peer's answer may take a while.
    const bool reconnected = ReconnectControl();
    if (!reconnected) {
      Trace(1, "H245\tTCP Socket could not reconnect. Proceed without control channel.");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (cleared_) return;
    // The count belongs to this call; a successful read resets it.
    if (readFailures_.OnFailure()) {
      Trace(1, "H245\tTCP Socket retry count > 2, clear call.");
      ClearCall(EndedByTransportFail);
      return;
    }
  }
}

void H323Connection::CloseControl() {
  if (controlStarted_ && !cleared_) WriteControlPDU(BuildEndSessionCommand());
  for (auto& [key, neg] : channels_)
    if (neg->GetChannel() && neg->GetChannel()->IsRunning()) {
      endpoint_.OnClosedLogicalChannel(*this, *neg->GetChannel());
      neg->GetChannel()->Close();
    }
  h245KeepAlive_.reset();
  if (controlChannel_) controlChannel_->Close();
  if (rtpSessions_) rtpSessions_->CloseAll();
}

// ---- endpoint ----

bool H323EndPoint::OnCallTransferInitiate(H323Connection& connection, const std::string& remoteParty) {
  std::string text = remoteParty;
  if (text.rfind("ip:", 0) == 0) text = text.substr(3);
  unsigned a = 0, b = 0, c = 0, d = 0, port = 1720;
  char extra = 0;
  const int n = std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &extra);
  if (n < 4 || n > 5 || a > 255 || b > 255 || c > 255 || d > 255 || port == 0 || port > 65535) {
    Trace(2, "H4502\tTransfer target is not an address: " + remoteParty);
    return false;
  }
  const IpPort target{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, uint16_t(port)};
  H323SignalPDU::SetupParams p;
  p.h4501.push_back(EncodeH4501SupplementaryService({H4502CallTransferSetup(1, "1")}));
  const auto callType = connection.GetCallType();
  // The new call is made off this call's threads' locks: the old one is cleared first.
  connection.ClearCall(EndedByCallForwarded);
  std::string token;
  return MakeCall(target, p, token, callType) != nullptr;
}

std::shared_ptr<H323Connection> H323EndPoint::CreateConnection(unsigned callReference, const std::string& token,
                                                               bool incoming) {
  return std::make_shared<H323Connection>(*this, token, callReference, incoming);
}

std::unique_ptr<OpalH224Handler> H323EndPoint::CreateH224ProtocolHandler(int direction, H323Connection& connection,
                                                                         unsigned sessionID) {
  return std::make_unique<OpalH224Handler>(connection, static_cast<OpalH224Handler::Direction>(direction), sessionID);
}

std::unique_ptr<OpalH281Handler> H323EndPoint::CreateH281ProtocolHandler(OpalH224Handler& h224) {
  return std::make_unique<OpalH281Handler>(h224);
}

bool H323EndPoint::ParsePartyName(const std::string& party, std::string& alias, std::string& address) const {
  alias.clear();
  address.clear();
  if (const size_t n = party.find("##"); n != std::string::npos) {
    alias = party.substr(n + 2);
    address = party.substr(0, n);
    Trace(4, "H323\tJoin Meeting  alias:" + alias + " address: " + address);
    return true;
  }
  std::string p = party.rfind("h323:", 0) == 0 ? party.substr(5) : party;
  auto isAddress = [](const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    char extra = 0;
    const int n = std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &extra);
    return (n == 4 || (n == 5 && port > 0 && port < 65536)) && a < 256 && b < 256 && c < 256 && d < 256;
  };
  if (const size_t at = p.find('@'); at != std::string::npos) {
    alias = p.substr(0, at);
    const std::string host = p.substr(at + 1);
    if (isAddress(host))
      address = host;
    else if (!host.empty())
      alias = "url:" + p;
  } else if (isAddress(p)) {
    address = p;
  } else {
    alias = p;
  }
  if (alias.empty() && address.empty()) {
    Trace(1, "H323\tAttempt to use invalid URL \"" + party + "\"");
    return false;
  }
  return true;
}

std::shared_ptr<H323Connection> H323EndPoint::MakeCall(const std::string& remoteParty, std::string& token,
                                                       H323Capability::MainTypes callType,
                                                       H323SignalPDU::SetupParams setup) {
  token.clear();
  std::string alias, address;
  if (!ParsePartyName(remoteParty, alias, address)) return nullptr;
  if (address.empty()) {
    Trace(2, "H323\tNo address for \"" + remoteParty + "\": admission by the gatekeeper gives one");
    return nullptr;
  }
  unsigned a = 0, b = 0, c = 0, d = 0, port = 1720;
  std::sscanf(address.c_str(), "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port);
  if (!alias.empty()) {
    setup.destinationAliases.push_back(alias);
    if (setup.calledNumber.empty() && alias.find_first_not_of("0123456789*#,") == std::string::npos)
      setup.calledNumber = alias;
  }
  return MakeCall(IpPort{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, uint16_t(port)}, setup, token, callType);
}

bool H323EndPoint::OpenExtendedVideoChannel(H323Connection& connection) {
  const H323Capabilities& remote = connection.GetRemoteCapabilities();
  H323Capabilities& local = connection.GetLocalCapabilities();
  for (size_t i = 0; i < local.GetSize(); ++i) {
    const H323Capability& c = local[i];
    if (c.GetDefaultSessionID() != 32 || !remote.FindCapability(c.GetFormatName())) continue;
    return connection.OpenLogicalChannel(c, 32, H323Channel::IsTransmitter);
  }
  return false;
}

void H323EndPoint::SetRtpIpPorts(uint16_t base, uint16_t max) {
  std::lock_guard<std::mutex> lock(rtpMutex_);
  const uint16_t even = static_cast<uint16_t>((base + 1) & ~1u);
  if (even == rtpBase_ && max == rtpMax_) return;  // the same range: the walk goes on
  rtpBase_ = even;
  rtpMax_ = max;
  rtpNext_ = rtpBase_;
}

uint16_t H323EndPoint::GetRtpIpPortPair() {
  std::lock_guard<std::mutex> lock(rtpMutex_);
  if (!rtpBase_ || rtpMax_ < rtpBase_ + 1) return 0;
  if (rtpNext_ < rtpBase_ || rtpNext_ + 1 > rtpMax_) rtpNext_ = rtpBase_;
  const uint16_t port = rtpNext_;
  rtpNext_ = static_cast<uint16_t>(rtpNext_ + 2);
  return port;
}

void H323EndPoint::InternalTranslateTCPAddress(IpAddress& local, const IpAddress& remote,
                                               const H323Connection* connection) {
  const bool localPrivate = local.isRfc1918();
  bool remotePrivate = remote.isRfc1918();
  if (connection) {
    const IpPort a = connection->GetAnnouncedSignalAddress();
    const IpAddress announced = IpAddress::V4(a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
    Trace(3, "H323\tSetUpTransportPDU, get recv signalAddr is " + announced.text() + " remoteAddr is " + remote.text());
    if (remotePrivate && !announced.isAny() && !announced.isRfc1918()) {
      remotePrivate = false;
      Trace(3, "H323\tSetUpTransportPDU, change translate from signalAddr");
    }
  }
  if (!remotePrivate || GetNatEffectType() == 1) {
    TranslateTCPAddress(local, remote);
    Trace(3, std::string("EP\tNATMethod localin is ") + (localPrivate ? "1" : "0") + " remotein is " +
                 (remotePrivate ? "1" : "0"));
  }
}

}  // namespace h323
