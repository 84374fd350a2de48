// Logical channels of a call: the channel (its number, direction, capability and RTP
// session) and the negotiator that opens and closes it over H.245.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "h323/capability.h"
#include "h323/h224.h"
#include "h323/rtp.h"
#include "h323/timer.h"

namespace h323 {

class H323Connection;

class H323Channel {
 public:
  enum Directions { IsBidirectional, IsTransmitter, IsReceiver };

  H323Channel(H323Connection& connection, std::unique_ptr<H323Capability> capability, unsigned number, bool fromRemote,
              Directions direction, unsigned sessionID);
  virtual ~H323Channel() = default;
  H323Channel(const H323Channel&) = delete;
  H323Channel& operator=(const H323Channel&) = delete;

  H323Connection& GetConnection() const { return connection_; }
  // The logical channel number; fromRemote: the peer opened it (its number space).
  unsigned GetNumber() const { return number_; }
  bool IsFromRemote() const { return fromRemote_; }
  Directions GetDirection() const { return direction_; }
  const H323Capability& GetCapability() const { return *capability_; }
  unsigned GetSessionID() const { return sessionID_; }

  // Started: the channel is agreed by both sides and its media may flow.
  bool IsRunning() const { return running_; }
  virtual bool Start();
  virtual void Close();
  // Called once when the channel is released, before it is deleted.
  virtual void CleanUpOnTermination() { Close(); }

  // H.245 commands and indications about this channel, before the endpoint hears of them.
  virtual void OnMiscellaneousCommand(int /*type*/) {}
  virtual void OnMiscellaneousIndication(int /*type*/) {}
  // A flow-control restriction (bit/s); 0 when none was received.
  virtual void OnFlowControl(long bitRate) { flowControlRate_ = bitRate; }
  long GetFlowControlRate() const { return flowControlRate_; }

 protected:
  H323Connection& connection_;
  std::unique_ptr<H323Capability> capability_;
  const unsigned number_;
  const bool fromRemote_;
  const Directions direction_;
  unsigned sessionID_;
  std::atomic<bool> running_{false};
  std::atomic<long> flowControlRate_{0};
};

// A channel whose media is RTP over the call's session of its id.
class H323_RTPChannel : public H323Channel {
 public:
  H323_RTPChannel(H323Connection& connection, std::unique_ptr<H323Capability> capability, unsigned number,
                  bool fromRemote, Directions direction, std::shared_ptr<H323_RTP_UDP> session);
  H323_RTP_UDP& GetSession() const { return *session_; }
  std::shared_ptr<H323_RTP_UDP> GetSessionPtr() const { return session_; }

  // The H.2250 parameters of our open request (H245.H2250LogicalChannelParameters): the
  // session id and our RTCP address; a receive channel of fast start names our RTP address too.
  void OnSendingPDU(asn::Value& h2250) const;
  // The peer's parameters (open request or fast-start answer): its RTP and RTCP addresses.
  void OnReceivedPDU(const asn::Value& h2250);
  // Our acknowledgement's parameters (H245.H2250LogicalChannelAckParameters): where we receive.
  void OnSendOpenAck(asn::Value& h2250Ack) const;
  // The peer's acknowledgement: its RTP address, its session id (see H323_RTP_UDP).
  bool OnReceivedAckPDU(const asn::Value& h2250Ack);

  bool WriteFrame(const RTP_DataFrame& frame) {
    return session_->WriteData(frame, mediaKey_.empty() ? nullptr : &mediaKey_);
  }
  bool ReadFrame(RTP_DataFrame& frame, int timeoutMs) {
    return session_->ReadData(frame, timeoutMs, mediaKey_.empty() ? nullptr : &mediaKey_);
  }
  void Close() override;

  // H.235 media: the channel's 128-bit media key (its transmitter's), set before it starts.
  // Never traced; wiped with the channel.
  void SetMediaKey(std::string key) { mediaKey_ = std::move(key); }
  bool IsSecure() const { return !mediaKey_.empty(); }
  const std::string& GetMediaKey() const { return mediaKey_; }
  ~H323_RTPChannel() override;

  // The H.224 handler of an H.224 channel (owned by the channel; null for other channels).
  OpalH224Handler* GetH224Handler() const { return h224_.get(); }
  void SetH224Handler(std::unique_ptr<OpalH224Handler> handler) { h224_ = std::move(handler); }

 private:
  std::shared_ptr<H323_RTP_UDP> session_;
  std::unique_ptr<OpalH224Handler> h224_;
  std::string mediaKey_;
};

// The H.245 negotiator of one logical channel.
class H245NegLogicalChannel {
 public:
  enum States { e_Released, e_AwaitingEstablishment, e_Established, e_AwaitingRelease };

  H245NegLogicalChannel(H323Connection& connection, unsigned number, bool fromRemote)
      : connection_(connection), number_(number), fromRemote_(fromRemote) {}
  ~H245NegLogicalChannel();

  unsigned GetNumber() const { return number_; }
  bool IsFromRemote() const { return fromRemote_; }
  States GetState() const { return state_; }
  H323Channel* GetChannel() const { return channel_.get(); }

  // Our open request went out with the channel.
  void OnOpen(std::unique_ptr<H323Channel> channel);
  // The peer's open request, accepted with the channel.
  void OnAccepted(std::unique_ptr<H323Channel> channel);
  // Our close request went out (the close acknowledgement releases it).
  void OnCloseSent();
  // Releases the negotiator now, without waiting for an acknowledgement: its reply timer
  // stops and the channel is detached, cleaned up and deleted.
  void NegChannelRelease();
  void SetState(States s) { state_ = s; }

  // The reply timer of our open or close request (the connection starts it on the
  // endpoint's timer service); setting one cancels the one before.
  void SetReplyTimer(TimerService::TimerId id);
  void StopReplyTimer();
  // True, once, when id is the running reply timer: the timer counts as expired from then on.
  bool TakeExpiredReplyTimer(TimerService::TimerId id);

 private:
  void CancelReplyTimer();  // with mutex_ held
  H323Connection& connection_;
  const unsigned number_;
  const bool fromRemote_;
  mutable std::recursive_mutex mutex_;
  States state_ = e_Released;
  std::unique_ptr<H323Channel> channel_;
  TimerService::TimerId replyTimer_ = 0;
};

}  // namespace h323
