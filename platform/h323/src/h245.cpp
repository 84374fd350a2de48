// H.245 messages, negotiators and capability rules.
#include "h323/h245.h"

#include <algorithm>

#include "h323/endpoint_hooks.h"

namespace h323 {

namespace {

const std::vector<uint64_t> kH245ProtocolId = {0, 0, 8, 245, 0, 15};
const std::vector<uint64_t> kH264Id = {0, 0, 8, 241, 0, 0, 1};
const std::vector<uint64_t> kH239Control = {0, 0, 8, 239, 1, 1};
const std::vector<uint64_t> kH239ExtendedVideo = {0, 0, 8, 239, 1, 2};
const std::vector<uint64_t> kH239Message = {0, 0, 8, 239, 2};

Value Message(std::string_view group, std::string_view kind) {
  Value m(asn::H245_MultimediaSystemControlMessage);
  m.select(group).select(kind);
  return m;
}

Value& Body(Value& m) { return m.alt().alt(); }

void GenericParam(Value& list, unsigned id, std::string_view valueKind, int64_t value) {
  Value& p = list.append();
  p.field("parameterIdentifier").select("standard").setInt(id);
  Value& v = p.field("parameterValue").select(valueKind);
  if (v.kind() == asn::Kind::Integer) v.setInt(value);
}

void H264Capability(Value& generic, unsigned maxBitRate) {
  generic.field("capabilityIdentifier").select("standard").setOid(kH264Id);
  generic.field("maxBitRate").setInt(maxBitRate / 100);
  Value& c = generic.field("collapsing");
  GenericParam(c, 41, "booleanArray", 64);  // profile: baseline
  GenericParam(c, 42, "unsignedMin", 71);   // level 3.1
}

void UnicastAddress(Value& transport, const uint8_t ip[4], uint16_t port) {
  Value& a = transport.select("unicastAddress").select("iPAddress");
  a.field("network").setOctets(std::string(reinterpret_cast<const char*>(ip), 4));
  a.field("tsapIdentifier").setInt(port);
}

void FillCapability(Value& capability, const CapabilityEntry& e) {
  switch (e.kind) {
    case CapabilityEntry::AudioG711Ulaw:
      capability.select("receiveAudioCapability").select("g711Ulaw64k").setInt(e.framesPerPacket);
      break;
    case CapabilityEntry::AudioG711Alaw:
      capability.select("receiveAudioCapability").select("g711Alaw64k").setInt(e.framesPerPacket);
      break;
    case CapabilityEntry::AudioG722:
      capability.select("receiveAudioCapability").select("g722-64k").setInt(e.framesPerPacket);
      break;
    case CapabilityEntry::VideoH264:
      H264Capability(capability.select("receiveVideoCapability").select("genericVideoCapability"), e.maxBitRate);
      break;
    case CapabilityEntry::ExtendedVideoH264: {
      Value& ext = capability.select("receiveVideoCapability").select("extendedVideoCapability");
      H264Capability(ext.field("videoCapability").append().select("genericVideoCapability"), e.maxBitRate);
      Value& role = ext.field("videoCapabilityExtension").append();
      role.field("capabilityIdentifier").select("standard").setOid(kH239ExtendedVideo);
      GenericParam(role.field("collapsing"), 1, "booleanArray", 1);  // role: presentation
      break;
    }
    case CapabilityEntry::H239Control:
      capability.select("genericControlCapability").field("capabilityIdentifier").select("standard").setOid(kH239Control);
      break;
    case CapabilityEntry::Nack: {
      Value& ns = capability.select("genericControlCapability").field("capabilityIdentifier").select("h221NonStandard");
      Value& id = ns.field("nonStandardIdentifier").select("h221NonStandard");
      id.field("t35CountryCode").setInt(38);
      id.field("t35Extension").setInt(0);
      id.field("manufacturerCode").setInt(3333);
      ns.field("data").setOctets(std::string(1, '\x01'));
      break;
    }
  }
}

}  // namespace

Value H245Request(std::string_view kind) { return Message("request", kind); }
Value H245Response(std::string_view kind) { return Message("response", kind); }
Value H245Command(std::string_view kind) { return Message("command", kind); }
Value H245Indication(std::string_view kind) { return Message("indication", kind); }

Value BuildMasterSlaveDetermination(unsigned terminalType, uint32_t statusDeterminationNumber) {
  Value m = H245Request("masterSlaveDetermination");
  Body(m).field("terminalType").setInt(terminalType & 0xff);
  Body(m).field("statusDeterminationNumber").setInt(statusDeterminationNumber & 0xffffff);
  return m;
}

Value BuildMasterSlaveDeterminationAck(bool remoteIsMaster) {
  Value m = H245Response("masterSlaveDeterminationAck");
  Body(m).field("decision").select(remoteIsMaster ? "master" : "slave");
  return m;
}

Value BuildTerminalCapabilitySet(unsigned sequenceNumber, const std::vector<CapabilityEntry>& entries) {
  Value m = H245Request("terminalCapabilitySet");
  Value& tcs = Body(m);
  tcs.field("sequenceNumber").setInt(sequenceNumber & 0xff);
  tcs.field("protocolIdentifier").setOid(kH245ProtocolId);
  if (entries.empty()) return m;  // the empty set: the transmitter pauses
  Value& table = tcs.field("capabilityTable");
  Value& alternatives = tcs.field("capabilityDescriptors").append();
  alternatives.field("capabilityDescriptorNumber").setInt(0);
  // One alternative set per media kind (audio, video), every other capability in a set of
  // its own; all of them simultaneous.
  Value& simultaneous = alternatives.field("simultaneousCapabilities");
  int audioSet = -1, videoSet = -1;
  unsigned n = 1;
  for (const CapabilityEntry& e : entries) {
    Value& entry = table.append();
    entry.field("capabilityTableEntryNumber").setInt(n);
    FillCapability(entry.field("capability"), e);
    const bool isAudio = e.kind <= CapabilityEntry::AudioG722;
    const bool isVideo = e.kind == CapabilityEntry::VideoH264;
    int& set = isAudio ? audioSet : videoSet;
    if ((isAudio || isVideo) && set >= 0) {
      simultaneous.at(static_cast<size_t>(set)).append().setInt(n);
    } else {
      if (isAudio || isVideo) set = static_cast<int>(simultaneous.size());
      simultaneous.append().append().setInt(n);
    }
    ++n;
  }
  return m;
}

Value BuildTerminalCapabilitySetAck(unsigned sequenceNumber) {
  Value m = H245Response("terminalCapabilitySetAck");
  Body(m).field("sequenceNumber").setInt(sequenceNumber & 0xff);
  return m;
}

Value BuildTerminalCapabilitySetReject(unsigned sequenceNumber) {
  Value m = H245Response("terminalCapabilitySetReject");
  Body(m).field("sequenceNumber").setInt(sequenceNumber & 0xff);
  Body(m).field("cause").select("unspecified");
  return m;
}

Value BuildOpenLogicalChannel(unsigned channelNumber, const CapabilityEntry& what, unsigned sessionId,
                              const uint8_t rtcpIp[4], uint16_t rtcpPort, unsigned bitRate) {
  Value m = H245Request("openLogicalChannel");
  Value& olc = Body(m);
  olc.field("forwardLogicalChannelNumber").setInt(channelNumber);
  Value& fwd = olc.field("forwardLogicalChannelParameters");
  Value& dataType = fwd.field("dataType");
  if (what.kind <= CapabilityEntry::AudioG722) {
    Value cap(asn::H245_Capability);
    FillCapability(cap, what);
    dataType.select("audioData") = cap.alt();
  } else {
    CapabilityEntry e = what;
    if (bitRate) e.maxBitRate = bitRate;
    Value cap(asn::H245_Capability);
    FillCapability(cap, e);
    dataType.select("videoData") = cap.alt();
  }
  Value& h2250 = fwd.field("multiplexParameters").select("h2250LogicalChannelParameters");
  h2250.field("sessionID").setInt(sessionId);
  UnicastAddress(h2250.field("mediaControlChannel"), rtcpIp, rtcpPort);
  return m;
}

Value BuildOpenLogicalChannelAck(unsigned channelNumber, unsigned sessionId, const uint8_t ip[4], uint16_t rtpPort) {
  Value m = H245Response("openLogicalChannelAck");
  Value& ack = Body(m);
  ack.field("forwardLogicalChannelNumber").setInt(channelNumber);
  Value& p = ack.field("forwardMultiplexAckParameters").select("h2250LogicalChannelAckParameters");
  p.field("sessionID").setInt(sessionId);
  UnicastAddress(p.field("mediaChannel"), ip, rtpPort);
  UnicastAddress(p.field("mediaControlChannel"), ip, static_cast<uint16_t>(rtpPort + 1));
  return m;
}

Value BuildCloseLogicalChannel(unsigned channelNumber) {
  Value m = H245Request("closeLogicalChannel");
  Body(m).field("forwardLogicalChannelNumber").setInt(channelNumber);
  Body(m).field("source").select("user");
  if (Value* reason = Body(m).find("reason")) reason->select("unknown");
  return m;
}

Value BuildRoundTripDelayRequest(unsigned sequenceNumber) {
  Value m = H245Request("roundTripDelayRequest");
  Body(m).field("sequenceNumber").setInt(sequenceNumber & 0xff);
  return m;
}

Value BuildRoundTripDelayResponse(unsigned sequenceNumber) {
  Value m = H245Response("roundTripDelayResponse");
  Body(m).field("sequenceNumber").setInt(sequenceNumber & 0xff);
  return m;
}

Value BuildFlowControlIndication(unsigned channelNumber, unsigned maximumBitRate) {
  Value m = H245Indication("flowControlIndication");
  Body(m).field("scope").select("logicalChannelNumber").setInt(channelNumber);
  Body(m).field("restriction").select("maximumBitRate").setInt(std::min(maximumBitRate, 16777215u));
  return m;
}

Value BuildMiscellaneousIndication(unsigned channelNumber, bool active) {
  Value m = H245Indication("miscellaneousIndication");
  Body(m).field("logicalChannelNumber").setInt(channelNumber);
  Body(m).field("type").select(active ? "logicalChannelActive" : "logicalChannelInactive");
  return m;
}

Value BuildVideoFastUpdate(unsigned channelNumber) {
  Value m = H245Command("miscellaneousCommand");
  Body(m).field("logicalChannelNumber").setInt(channelNumber);
  Body(m).field("type").select("videoFastUpdatePicture");
  return m;
}

Value BuildTerminalNumberAssign(unsigned mcuNumber, unsigned terminalNumber) {
  Value m = H245Indication("conferenceIndication");
  Value& label = Body(m).select("terminalNumberAssign");
  label.field("mcuNumber").setInt(mcuNumber);
  label.field("terminalNumber").setInt(terminalNumber);
  return m;
}

Value BuildTerminalJoinedConference(unsigned mcuNumber, unsigned terminalNumber) {
  Value m = H245Indication("conferenceIndication");
  Value& label = Body(m).select("terminalJoinedConference");
  label.field("mcuNumber").setInt(mcuNumber);
  label.field("terminalNumber").setInt(terminalNumber);
  return m;
}

Value BuildEndSessionCommand() {
  Value m = H245Command("endSessionCommand");
  Body(m).select("disconnect");
  return m;
}

Value BuildMasterSlaveDeterminationRelease() { return H245Indication("masterSlaveDeterminationRelease"); }

Value BuildTerminalCapabilitySetRelease() { return H245Indication("terminalCapabilitySetRelease"); }

Value BuildH239Message(H239Message which, unsigned channelId, unsigned terminalLabel, unsigned symmetryBreaking,
                       bool acknowledge) {
  static const char* const kGroup[] = {"request", "response", "command", "indication"};
  static const char* const kKind[] = {"genericRequest", "genericResponse", "genericCommand", "genericIndication"};
  static const unsigned kSub[] = {3, 4, 5, 6};
  const int i = static_cast<int>(which);
  Value m = Message(kGroup[i], kKind[i]);
  Value& g = Body(m);
  g.field("messageIdentifier").select("standard").setOid(kH239Message);
  g.field("subMessageIdentifier").setInt(kSub[i]);
  Value& content = g.field("messageContent");
  if (which == H239Message::presentationTokenResponse) GenericParam(content, acknowledge ? 126 : 127, "logical", 0);
  GenericParam(content, 44, "unsignedMin", terminalLabel);
  GenericParam(content, 42, "unsignedMin", channelId);
  if (which == H239Message::presentationTokenRequest) GenericParam(content, 43, "unsignedMin", symmetryBreaking);
  return m;
}

bool ParseH239Message(const Value& msc, H239Message& which, unsigned& channelId, bool& acknowledge) {
  if (msc.choiceName().empty() || msc.alt().choiceName().empty()) return false;
  const Value& g = msc.alt().alt();
  const std::string_view kind = msc.alt().choiceName();
  if (kind != "genericRequest" && kind != "genericResponse" && kind != "genericCommand" && kind != "genericIndication")
    return false;
  const Value* id = g.path("messageIdentifier.standard");
  const Value* sub = g.find("subMessageIdentifier");
  if (!id || id->oid() != kH239Message || !sub) return false;
  switch (sub->asInt()) {
    case 3: which = H239Message::presentationTokenRequest; break;
    case 4: which = H239Message::presentationTokenResponse; break;
    case 5: which = H239Message::presentationTokenRelease; break;
    case 6: which = H239Message::presentationTokenIndicateOwner; break;
    default: return false;
  }
  channelId = 0;
  acknowledge = false;
  if (const Value* content = g.find("messageContent")) {
    for (size_t i = 0; i < content->size(); ++i) {
      const Value* pid = content->at(i).path("parameterIdentifier.standard");
      const Value* value = content->at(i).find("parameterValue");
      if (!pid || !value) continue;
      if (pid->asInt() == 42 && value->choiceIndex() >= 0 && value->alt().kind() == asn::Kind::Integer)
        channelId = static_cast<unsigned>(value->alt().asInt());
      if (pid->asInt() == 126) acknowledge = true;
    }
  }
  return true;
}

void H239Presentation::OnGenericIndication() {
  if (remoteContentState == 2) {
    if (a_.onChannelStart) a_.onChannelStart(0);
  } else {
    remoteContentState = 1;
  }
}

void H239Presentation::OnGenericCommand() {
  Trace(4, "H239\tReceived Generic Command.");
  if (a_.closeExtendedVideoChannel) a_.closeExtendedVideoChannel();
}

void H239Presentation::OnGenericResponse(bool acknowledge, unsigned channelId, unsigned heldChannel,
                                         unsigned outgoingContentChannel) {
  Trace(4, "H239\tReceived Generic Response.");
  if (channelId != 0 && channelId == heldChannel) {
    Trace(4, "H239\tLate Acknowledge IGNORE");
  } else if (acknowledge && outgoingContentChannel == 0) {
    if (a_.openExtendedVideoSession) a_.openExtendedVideoSession();
    return;
  }
  RoleRule(channelId, outgoingContentChannel);
}

void H239Presentation::RoleRule(unsigned channelId, unsigned outgoingContentChannel) {
  if (localContentState == 1) {
    if (a_.sendIndication) a_.sendIndication();
    if (a_.onChannelStart) a_.onChannelStart(1);
  } else if (outgoingContentChannel != 0 && outgoingContentChannel == channelId) {
    if (a_.sendChannelInactive) a_.sendChannelInactive(channelId);
  }
}

void H239Presentation::OnLogicalChannelActive() {
  switch (remoteContentState) {
    case 0:
      if (presentationStarted == 1) {
        if (a_.onChannelStart) a_.onChannelStart(0);
      } else {
        remoteContentState = 2;
      }
      break;
    case 1:
      presentationStarted = 1;
      if (a_.onChannelStart) a_.onChannelStart(0);
      break;
    default: break;
  }
}

void H239Presentation::OnOtherIndication(int releaseType) {
  if (remoteContentState != 0 && releaseType == 1 && a_.closeExtendedVideoChannel) a_.closeExtendedVideoChannel();
}

unsigned SessionIdCheck(unsigned sessionId, std::string_view formatName) {
  if (formatName.find("H.224") != std::string_view::npos) return 3;
  if (formatName.find("H.239") != std::string_view::npos) return 32;
  return sessionId;
}

bool TcsHasNack(const Value& tcs) {
  const Value* table = tcs.find("capabilityTable");
  if (!table) return false;
  for (size_t i = 0; i < table->size(); ++i) {
    const Value* ns = table->at(i).path("capability.genericControlCapability.capabilityIdentifier.h221NonStandard");
    if (!ns) continue;
    const Value* id = ns->path("nonStandardIdentifier.h221NonStandard");
    const Value* data = ns->find("data");
    if (!id || !data) continue;
    if (id->find("t35CountryCode")->asInt() == 38 && id->find("t35Extension")->asInt() == 0 &&
        id->find("manufacturerCode")->asInt() == 3333 && data->octets() == std::string(1, '\x01'))
      return true;
  }
  return false;
}

unsigned OutgoingVideoBitRate(unsigned callBitRate, unsigned audioBandwidth, unsigned peerLimit, unsigned localMax) {
  const unsigned available = callBitRate > audioBandwidth ? callBitRate - audioBandwidth : 0;
  unsigned rate = available;
  if (peerLimit > 0) rate = std::min(rate, peerLimit);
  if (localMax > 0) rate = std::min(rate, localMax);
  return rate;
}

std::vector<std::string> SelectContentCapabilities(const std::vector<std::string>& mainVideoNames,
                                                   std::vector<std::string> registered) {
  auto has = [&](std::string_view n) { return std::find(mainVideoNames.begin(), mainVideoNames.end(), n) != mainVideoNames.end(); };
  auto contains = [](const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; };
  const bool hp1080 = has("H.264-1080HP"), bp1080 = has("H.264-1080BP");
  std::sort(registered.begin(), registered.end());
  std::vector<std::string> out;
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
    const std::string& n = *it;
    bool take = false;
    if (contains(n, "H.264")) {
      if ((hp1080 || bp1080) && contains(n, "H.264-1080")) take = hp1080 || !contains(n, "HP-H239");
    } else if (contains(n, "H.263")) {
      take = has("H.263-720");
    } else if (contains(n, "H.265")) {
      take = has("H.265-1080HP");
    }
    if (take) out.push_back(n);
  }
  return out;
}

bool CapabilityIsEqual(const CapabilityOptions& a, const CapabilityOptions& b) {
  if (a.formatName != b.formatName) return false;
  static const char* const kOptions[] = {"SQCIF MPI", "QCIF MPI", "CIF MPI", "CIF4 MPI", "Generic Parameter 41",
                                         "Generic Parameter 42", "Generic Parameter 3", "Generic Parameter 4"};
  auto value = [](const CapabilityOptions& c, std::string_view name) -> int64_t {
    for (const auto& [n, v] : c.options)
      if (n == name) return v;
    return 0;
  };
  for (const char* o : kOptions)
    if (value(a, o) != value(b, o)) return false;
  return true;
}

MsdResult DetermineMasterSlave(unsigned ourType, uint32_t ourNumber, unsigned theirType, uint32_t theirNumber) {
  if (ourType != theirType) return ourType > theirType ? MsdResult::Master : MsdResult::Slave;
  const uint32_t diff = (theirNumber - ourNumber) & 0xffffff;
  if (diff == 0 || diff == 0x800000) return MsdResult::Indeterminate;
  return diff < 0x800000 ? MsdResult::Slave : MsdResult::Master;
}

bool H245NegTerminalCapabilitySet::HandleIncoming(const Value& tcs) {
  const Value* seq = tcs.find("sequenceNumber");
  if (!seq) return false;
  const int n = static_cast<int>(seq->asInt());
  if (n == lastSequence_) return true;  // a repeat: already answered
  if (!decide_(tcs)) {
    write_(BuildTerminalCapabilitySetReject(n));
    return false;
  }
  lastSequence_ = n;
  if (TcsHasNack(tcs)) remoteNack_ = true;
  if (!write_(BuildTerminalCapabilitySetAck(n))) return false;
  if (onRecv_) onRecv_(tcs);
  return true;
}

}  // namespace h323
