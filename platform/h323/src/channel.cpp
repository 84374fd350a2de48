// Logical channels and their negotiators.
#include "h323/channel.h"

#include <openssl/crypto.h>

#include <cstring>

#include "h323/endpoint.h"

namespace h323 {

using asn::Value;

namespace {

void WriteAddress(Value& transport, const IpPort& a) {
  Value& ip = transport.select("unicastAddress").select("iPAddress");
  ip.field("network").setOctets(std::string(reinterpret_cast<const char*>(a.ip), 4));
  ip.field("tsapIdentifier").setInt(a.port);
}

bool ReadAddress(const Value* transport, IpPort& a) {
  if (!transport) return false;
  const Value* ip = transport->path("unicastAddress.iPAddress");
  if (!ip) return false;
  const Value* net = ip->find("network");
  const Value* port = ip->find("tsapIdentifier");
  if (!net || !port || net->octets().size() != 4) return false;
  std::memcpy(a.ip, net->octets().data(), 4);
  a.port = static_cast<uint16_t>(port->asInt());
  return true;
}

}  // namespace

H323Channel::H323Channel(H323Connection& connection, std::unique_ptr<H323Capability> capability, unsigned number,
                         bool fromRemote, Directions direction, unsigned sessionID)
    : connection_(connection),
      capability_(std::move(capability)),
      number_(number),
      fromRemote_(fromRemote),
      direction_(direction),
      sessionID_(sessionID) {}

bool H323Channel::Start() {
  running_ = true;
  return true;
}

void H323Channel::Close() { running_ = false; }

H323_RTPChannel::H323_RTPChannel(H323Connection& connection, std::unique_ptr<H323Capability> capability,
                                 unsigned number, bool fromRemote, Directions direction,
                                 std::shared_ptr<H323_RTP_UDP> session)
    : H323Channel(connection, std::move(capability), number, fromRemote, direction, session->GetSessionID()),
      session_(std::move(session)) {}

void H323_RTPChannel::OnSendingPDU(Value& h2250) const {
  h2250.field("sessionID").setInt(sessionID_);
  IpPort control = session_->GetLocalAddress();
  control.port = session_->GetLocalControlPort();
  WriteAddress(h2250.field("mediaControlChannel"), control);
  if (direction_ == IsReceiver) WriteAddress(h2250.field("mediaChannel"), session_->GetLocalAddress());
}

void H323_RTPChannel::OnReceivedPDU(const Value& h2250) {
  IpPort a;
  // A receive channel's parameters name our own RTP address (fast start): only a transmit
  // channel learns where to send from them.
  if (direction_ == IsTransmitter && ReadAddress(h2250.find("mediaChannel"), a)) session_->SetRemoteSocketInfo(a, true);
  if (ReadAddress(h2250.find("mediaControlChannel"), a)) session_->SetRemoteSocketInfo(a, false);
}

void H323_RTPChannel::OnSendOpenAck(Value& ack) const {
  ack.field("sessionID").setInt(sessionID_);
  WriteAddress(ack.field("mediaChannel"), session_->GetLocalAddress());
  IpPort control = session_->GetLocalAddress();
  control.port = session_->GetLocalControlPort();
  WriteAddress(ack.field("mediaControlChannel"), control);
}

bool H323_RTPChannel::OnReceivedAckPDU(const Value& ack) {
  if (const Value* id = ack.find("sessionID")) {
    session_->OnReceivedAckSessionID(static_cast<unsigned>(id->asInt()));
    sessionID_ = session_->GetSessionID();
  } else {
    Trace(1, "H323RTP\tNo session specified");
  }
  IpPort a;
  if (ReadAddress(ack.find("mediaControlChannel"), a)) session_->SetRemoteSocketInfo(a, false);
  if (!ReadAddress(ack.find("mediaChannel"), a)) {
    Trace(1, "H323RTP\tNo mediaChannel specified");
    return false;
  }
  session_->SetRemoteSocketInfo(a, true);
  return true;
}

H323_RTPChannel::~H323_RTPChannel() { OPENSSL_cleanse(mediaKey_.data(), mediaKey_.size()); }

void H323_RTPChannel::Close() {
  H323Channel::Close();
  if (h224_) h224_->Stop();
}

H245NegLogicalChannel::~H245NegLogicalChannel() {
  CancelReplyTimer();
  if (channel_) channel_->CleanUpOnTermination();
}

// Cancel, not Stop: the timer's handler takes the connection's lock, which the callers
// here may hold; the handler checks the timer with TakeExpiredReplyTimer and finds it gone.
void H245NegLogicalChannel::CancelReplyTimer() {
  if (replyTimer_) connection_.GetEndPoint().Timers().Cancel(replyTimer_);
  replyTimer_ = 0;
}

void H245NegLogicalChannel::SetReplyTimer(TimerService::TimerId id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CancelReplyTimer();
  replyTimer_ = id;
}

void H245NegLogicalChannel::StopReplyTimer() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CancelReplyTimer();
}

bool H245NegLogicalChannel::TakeExpiredReplyTimer(TimerService::TimerId id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (id == 0 || replyTimer_ != id) return false;
  replyTimer_ = 0;
  return true;
}

void H245NegLogicalChannel::OnOpen(std::unique_ptr<H323Channel> channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  channel_ = std::move(channel);
  state_ = e_AwaitingEstablishment;
}

void H245NegLogicalChannel::OnAccepted(std::unique_ptr<H323Channel> channel) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  channel_ = std::move(channel);
  state_ = e_Established;
}

void H245NegLogicalChannel::OnCloseSent() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  state_ = e_AwaitingRelease;
}

void H245NegLogicalChannel::NegChannelRelease() {
  std::unique_ptr<H323Channel> detached;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    state_ = e_Released;
    CancelReplyTimer();
    detached = std::move(channel_);
  }
  if (detached) detached->CleanUpOnTermination();
}

}  // namespace h323
