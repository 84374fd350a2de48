// H.245 control: message builders, the master/slave determination, capability exchange
// and round-trip delay negotiators, H.239 generic messages, and the rules the call layer
// applies to capabilities (session ids, NACK recognition, video bit rates).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "h323/per.h"

namespace h323 {

using asn::Value;

// ---- messages ----

Value H245Request(std::string_view kind);     // MultimediaSystemControlMessage with request.kind chosen
Value H245Response(std::string_view kind);
Value H245Command(std::string_view kind);
Value H245Indication(std::string_view kind);

Value BuildMasterSlaveDetermination(unsigned terminalType, uint32_t statusDeterminationNumber);
Value BuildMasterSlaveDeterminationAck(bool remoteIsMaster);

// One entry of our capability set.
struct CapabilityEntry {
  enum Kind { AudioG711Ulaw, AudioG711Alaw, AudioG722, VideoH264, ExtendedVideoH264, H239Control, Nack } kind;
  unsigned maxBitRate = 0;   // bit/s for video
  unsigned framesPerPacket = 20;
};
Value BuildTerminalCapabilitySet(unsigned sequenceNumber, const std::vector<CapabilityEntry>& entries);
Value BuildTerminalCapabilitySetAck(unsigned sequenceNumber);
Value BuildTerminalCapabilitySetReject(unsigned sequenceNumber);
// OpenLogicalChannel of an RTP channel: audio G.711 or H.264 video, with the session id and
// the RTCP address.
Value BuildOpenLogicalChannel(unsigned channelNumber, const CapabilityEntry& what, unsigned sessionId,
                              const uint8_t rtcpIp[4], uint16_t rtcpPort, unsigned bitRate = 0);
Value BuildOpenLogicalChannelAck(unsigned channelNumber, unsigned sessionId, const uint8_t ip[4], uint16_t rtpPort);
Value BuildCloseLogicalChannel(unsigned channelNumber);
Value BuildRoundTripDelayRequest(unsigned sequenceNumber);
Value BuildRoundTripDelayResponse(unsigned sequenceNumber);
Value BuildFlowControlIndication(unsigned channelNumber, unsigned maximumBitRate);  // units of 100 bit/s
Value BuildMiscellaneousIndication(unsigned channelNumber, bool active);
Value BuildVideoFastUpdate(unsigned channelNumber);
Value BuildTerminalNumberAssign(unsigned mcuNumber, unsigned terminalNumber);
Value BuildTerminalJoinedConference(unsigned mcuNumber, unsigned terminalNumber);
Value BuildEndSessionCommand();
// Sent when our request went unanswered within its reply time.
Value BuildMasterSlaveDeterminationRelease();
Value BuildTerminalCapabilitySetRelease();

// H.239 generic messages (identifier 0.0.8.239.2): subMessage 1 request, 2 response, 3
// command, 4 indication; parameters bitRate (41), channelId (42), symmetryBreaking (43),
// terminalLabel (44), acknowledge (126) / reject (127).
enum class H239Message { presentationTokenRequest, presentationTokenResponse, presentationTokenRelease,
                         presentationTokenIndicateOwner };
Value BuildH239Message(H239Message which, unsigned channelId, unsigned terminalLabel, unsigned symmetryBreaking = 1,
                       bool acknowledge = true);
// Reads one: false when the message is not H.239.
bool ParseH239Message(const Value& msc, H239Message& which, unsigned& channelId, bool& acknowledge);

// The H.239 presentation states of a connection and what received H.239 messages and
// channel indications do to them. Remote content state: 0 none, 1 token exchange seen,
// 2 channel active before the token exchange, 3 the peer presents (set by the call layer).
// Local content state: 1 while we asked for the token, 3 while we present.
class H239Presentation {
 public:
  struct Actions {
    std::function<void(int direction)> onChannelStart;          // the endpoint's OnH239ChannelStart
    std::function<void()> closeExtendedVideoChannel;            // CloseExtendedVideoChannel(connection, false)
    std::function<void()> sendIndication;                       // presentationTokenIndicateOwner
    std::function<void(unsigned channel)> sendChannelInactive;  // miscellaneousIndication logicalChannelInactive
    std::function<void()> openExtendedVideoSession;             // open our content channel
  };
  explicit H239Presentation(Actions actions) : a_(std::move(actions)) {}

  int remoteContentState = 0;
  int localContentState = 0;
  int presentationStarted = 0;

  void OnGenericRequest() { remoteContentState = 1; }
  void OnGenericIndication();
  void OnGenericCommand();
  // channelId 0: none given. heldChannel: the channel the control capability holds;
  // outgoingContentChannel: ours in session 32 (0 when none).
  void OnGenericResponse(bool acknowledge, unsigned channelId, unsigned heldChannel, unsigned outgoingContentChannel);
  // logicalChannelActive on the peer's H.239 channel.
  void OnLogicalChannelActive();
  // Any other miscellaneous indication on that channel; releaseType is the endpoint's
  // H.239 release type.
  void OnOtherIndication(int releaseType);

 private:
  void RoleRule(unsigned channelId, unsigned outgoingContentChannel);
  Actions a_;
};

// ---- capability rules ----

// The session id a channel of that capability uses: 3 for an H.224 format, 32 for an
// H.239 one, otherwise the id given.
unsigned SessionIdCheck(unsigned sessionId, std::string_view formatName);
// True when a received terminal capability set carries the NACK capability: a generic
// control capability of H.221 identity (38, 0, 3333) whose data is the single octet 1.
bool TcsHasNack(const Value& terminalCapabilitySet);
// The bit rate (bit/s) of our outgoing video channel: the peer's limit, the call's
// budget left after audio and our own maximum, whichever is least. A peer limit of 0
// (none announced) is no limit; the budget never goes below 0.
unsigned OutgoingVideoBitRate(unsigned callBitRate, unsigned audioBandwidth, unsigned peerLimit, unsigned localMax);

// The content (H.239 extended video) formats to announce, in announcement order: the
// registered content names (sorted) walked from the last to the first, taking an H.264
// name with "H.264-1080" when a 1080 main-video capability exists (with only
// "H.264-1080BP" present, no "HP-H239" name), an H.263 name when "H.263-720" exists, an
// H.265 name when "H.265-1080HP" exists.
std::vector<std::string> SelectContentCapabilities(const std::vector<std::string>& mainVideoNames,
                                                   std::vector<std::string> registeredContentNames);

// Capability equality for renegotiation: same format name and the same integer value of
// each of the options that matter (an absent option counts as 0).
struct CapabilityOptions {
  std::string formatName;
  std::vector<std::pair<std::string, int64_t>> options;
};
bool CapabilityIsEqual(const CapabilityOptions& a, const CapabilityOptions& b);

// ---- negotiators ----

// Master/slave determination: terminal types decide, then the status determination
// numbers (difference modulo 2^24); equal numbers are indeterminate.
enum class MsdResult { Master, Slave, Indeterminate };
MsdResult DetermineMasterSlave(unsigned ourType, uint32_t ourNumber, unsigned theirType, uint32_t theirNumber);

// The receiving side of a terminal capability set. The decider accepts or refuses the set;
// after the acknowledgement is written onRecvTcsNegotiation runs with it. Returns false
// when the set was refused (the call is then cleared by the caller with reason 12).
class H245NegTerminalCapabilitySet {
 public:
  using Writer = std::function<bool(const Value& msc)>;
  using Decider = std::function<bool(const Value& tcs)>;
  H245NegTerminalCapabilitySet(Writer writer, Decider decider, std::function<void(const Value&)> onRecvTcsNegotiation)
      : write_(std::move(writer)), decide_(std::move(decider)), onRecv_(std::move(onRecvTcsNegotiation)) {}
  bool HandleIncoming(const Value& tcs);
  bool remoteNack() const { return remoteNack_; }

 private:
  Writer write_;
  Decider decide_;
  std::function<void(const Value&)> onRecv_;
  int lastSequence_ = -1;
  bool remoteNack_ = false;
};

// Read failures of one call's H.245 channel: a success resets the count; the fourth
// failure in a row asks for the call to be cleared.
class H245ReadFailures {
 public:
  void OnSuccess() { count_ = 0; }
  // True when the call is to be cleared now.
  bool OnFailure() {
    if (++count_ > 3) {
      count_ = 0;
      return true;
    }
    return false;
  }

 private:
  unsigned count_ = 0;
};

}  // namespace h323
