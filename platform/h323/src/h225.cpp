// H.225.0 call signalling messages.
#include "h323/h225.h"

#include <cstdio>
#include <cstring>

namespace h323 {

using asn::Value;

namespace {

const std::vector<uint64_t> kH225ProtocolId = {0, 0, 8, 2250, 0, 7};

const char* const kReasonTexts[] = {
    "H323_Call_End_By_Local_User",
    "H323_Call_End_By_No_Accept",
    "H323_Call_End_By_Answer_Denied",
    "H323_Call_End_By_Remote_User",
    "H323_Call_End_By_Refusal",
    "H323_Call_End_By_No_Answer",
    "H323_Call_End_By_Caller_Abort",
    "H323_Call_End_By_Transport_Fail",
    "H323_Call_End_By_Connect_Fail",
    "H323_Call_End_By_Gatekeeper",
    "H323_Call_End_By_No_User",
    "H323_Call_End_By_No_Bandwidth",
    "H323_Call_End_By_Capability_Exchange",
    "H323_Call_End_By_Call_Forwarded",
    "H323_Call_End_By_Security_Denial",
    "H323_Call_End_By_Local_Busy",
    "H323_Call_End_By_Local_Congestion",
    "H323_Call_End_By_Remote_Busy",
    "H323_Call_End_By_Remote_Congestion",
    "H323_Call_End_By_Unreachable",
    "H323_Call_End_By_No_End_Point",
    "H323_Call_End_By_Host_Offline",
    "H323_Call_End_By_Temporary_Failure",
    "H323_Call_End_By_Q931_Cause",
    "H323_Call_End_By_Duration_Limit",
    "H323_Call_End_By_Invalid_ConferenceID",
    "H323_Call_End_By_OSP_Refusal",
    "H323_Call_End_By_Invalid_Number_Format",
    "H323_Call_End_By_Unspecified_Protocol_Error",
    "H323_Call_End_By_No_Feature_Support",
};

// Release codes of every reason, indexed by the reason; the last entry (no reason) is 0.
const ReleaseCode ReasonCodes[NumCallEndReasons + 1] = {
    {Q931::NormalCallClearing, nullptr},       // EndedByLocalUser
    {Q931::UserBusy, nullptr},                 // EndedByNoAccept
    {Q931::CallRejected, nullptr},             // EndedByAnswerDenied
    {Q931::NormalCallClearing, nullptr},       // EndedByRemoteUser
    {-1, "destinationRejection"},              // EndedByRefusal
    {Q931::NoAnswer, nullptr},                 // EndedByNoAnswer
    {Q931::NormalCallClearing, nullptr},       // EndedByCallerAbort
    {-1, "unreachableDestination"},            // EndedByTransportFail
    {-1, "unreachableDestination"},            // EndedByConnectFail
    {-1, "gatekeeperResources"},               // EndedByGatekeeper
    {1, nullptr},                              // EndedByNoUser: unallocated number
    {-1, "noBandwidth"},                       // EndedByNoBandwidth
    {-1, "undefinedReason"},                   // EndedByCapabilityExchange
    {-1, "facilityCallDeflection"},            // EndedByCallForwarded
    {-1, "securityDenied"},                    // EndedBySecurityDenial
    {Q931::UserBusy, nullptr},                 // EndedByLocalBusy
    {34, nullptr},                             // EndedByLocalCongestion: no circuit available
    {Q931::UserBusy, nullptr},                 // EndedByRemoteBusy
    {34, nullptr},                             // EndedByRemoteCongestion
    {3, nullptr},                              // EndedByUnreachable: no route to destination
    {-1, "unreachableDestination"},            // EndedByNoEndPoint
    {27, nullptr},                             // EndedByHostOffline: destination out of order
    {41, nullptr},                             // EndedByTemporaryFailure
    {Q931::NormalCallClearing, nullptr},       // EndedByQ931Cause
    {Q931::NormalCallClearing, nullptr},       // EndedByDurationLimit
    {-1, "invalidCID"},                        // EndedByInvalidConferenceID
    {-1, "noPermission"},                      // EndedByOSPRefusal
    {28, nullptr},                             // EndedByInvalidNumberFormat
    {111, nullptr},                            // EndedByUnspecifiedProtocolError
    {-1, "undefinedReason"},                   // EndedByNoFeatureSupport
    {Q931::MandatoryIEMissing, nullptr},       // EndedByMissingInformationElement
    {Q931::MessageNotCompatibleWithCallState, nullptr},  // EndedByCallStateMismatch
    {Q931::InvalidIEContents, nullptr},        // EndedByInvalidSignalMessage
    {Q931::RecoveryOnTimerExpiry, nullptr},    // EndedByTimerExpiry
    {-1, "securityError"},                     // EndedBySecurityError
    {0, nullptr},                              // NumCallEndReasons
};

bool IsDialable(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '#' || c == '*' || c == ',')) return false;
  return true;
}

void SetIdentifiers(Value& body, const std::string& callIdentifier) {
  body.field("protocolIdentifier").setOid(kH225ProtocolId);
  if (Value* id = body.find("callIdentifier")) id->field("guid").setOctets(callIdentifier);
}

void SetEndpointType(Value& type) {
  type.field("terminal");
  type.field("mc").setBool(false);
  type.field("undefinedNode").setBool(false);
}

}  // namespace

const char* H323ConnectionGetCallEndReasonDescribe(CallEndReason reason) {
  if (static_cast<unsigned>(reason) > EndedByNoFeatureSupport) return "H323_Call_End_Unknown_Reason";
  return kReasonTexts[reason];
}

ReleaseCode H323TranslateFromCallEndReason(CallEndReason reason) {
  if (static_cast<unsigned>(reason) > NumCallEndReasons) return ReasonCodes[NumCallEndReasons];
  return ReasonCodes[reason];
}

CallEndReason H323TranslateToCallEndReason(int cause, std::string_view h225Reason) {
  if (cause >= 0) {
    switch (cause) {
      case Q931::NormalCallClearing: return EndedByRemoteUser;
      case Q931::UserBusy: return EndedByRemoteBusy;
      case Q931::NoResponse:
      case Q931::NoAnswer: return EndedByNoAnswer;
      case Q931::CallRejected: return EndedByAnswerDenied;
      case 1: return EndedByNoUser;
      case 3: return EndedByUnreachable;
      case 27: return EndedByHostOffline;
      case 34: return EndedByRemoteCongestion;
      case 41: return EndedByTemporaryFailure;
      case Q931::MandatoryIEMissing: return EndedByMissingInformationElement;
      case Q931::InvalidIEContents: return EndedByInvalidSignalMessage;
      case Q931::MessageNotCompatibleWithCallState: return EndedByCallStateMismatch;
      case Q931::RecoveryOnTimerExpiry: return EndedByTimerExpiry;
      default: return EndedByQ931Cause;
    }
  }
  struct Map {
    const char* name;
    CallEndReason reason;
  };
  static const Map kMap[] = {
      {"noBandwidth", EndedByNoBandwidth},           {"gatekeeperResources", EndedByGatekeeper},
      {"unreachableDestination", EndedByUnreachable}, {"destinationRejection", EndedByRefusal},
      {"noPermission", EndedByOSPRefusal},            {"unreachableGatekeeper", EndedByGatekeeper},
      {"adaptiveBusy", EndedByRemoteBusy},            {"inConf", EndedByRemoteBusy},
      {"facilityCallDeflection", EndedByCallForwarded}, {"securityDenied", EndedBySecurityDenial},
      {"calledPartyNotRegistered", EndedByNoUser},    {"invalidCID", EndedByInvalidConferenceID},
      {"securityError", EndedBySecurityError},
  };
  for (const Map& m : kMap)
    if (h225Reason == m.name) return m.reason;
  return EndedByRefusal;
}

Value MakeTransportAddress(uint32_t type, const IpPort& a) {
  Value t(type);
  Value& ip = t.select("ipAddress");
  ip.field("ip").setOctets(std::string(reinterpret_cast<const char*>(a.ip), 4));
  ip.field("port").setInt(a.port);
  return t;
}

bool ReadTransportAddress(const Value& v, IpPort& out) {
  const Value* ip = v.find("ipAddress");
  if (!ip) return false;
  const Value* addr = ip->find("ip");
  const Value* port = ip->find("port");
  if (!addr || !port || addr->octets().size() != 4) return false;
  std::memcpy(out.ip, addr->octets().data(), 4);
  out.port = static_cast<uint16_t>(port->asInt());
  return true;
}

void H323SetAliasAddress(std::string_view name, Value& alias, int tag, bool tokenAlias, int authUseH323Id) {
  enum { kDialledDigits = 0, kH323Id = 1, kUrlId = 2, kTransportId = 3, kEmailId = 4 };
  static const char* const aliasAddressTypes[] = {"e164", "h323", "url", "ip", "email"};
  if (tag < 0) {
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      for (int t = 0; t < 5; ++t)
        if (name.substr(0, colon) == aliasAddressTypes[t]) {
          tag = t;
          name = name.substr(colon + 1);
          break;
        }
    }
  }
  if (tag < 0) {
    if (IsDialable(name)) tag = kDialledDigits;
    else if (name.empty()) tag = kH323Id;
    else if (name.find('@') != std::string_view::npos) tag = kUrlId;
    else tag = kH323Id;
    if (tokenAlias && authUseH323Id == 1) tag = kH323Id;
  }
  switch (tag) {
    case kDialledDigits:
      if (IsDialable(name)) {
        alias.select("dialledDigits").setStr(name);
        return;
      }
      break;
    case kUrlId: alias.select("url-ID").setStr(name.substr(0, 512)); return;
    case kEmailId: alias.select("email-ID").setStr(name.substr(0, 512)); return;
    case kTransportId: {
      unsigned a = 0, b = 0, c = 0, d = 0, port = 1720;
      const std::string text(name);
      if (std::sscanf(text.c_str(), "%u.%u.%u.%u:%u", &a, &b, &c, &d, &port) >= 4 && a < 256 && b < 256 && c < 256 &&
          d < 256 && port < 65536) {
        alias.select("transportID") = MakeTransportAddress(asn::H225_TransportAddress,
            IpPort{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, uint16_t(port)});
        // select() made the alternative; the assignment above replaced it with the address.
        return;
      }
      break;
    }
    default: break;
  }
  alias.select("h323-ID").setStr(name.substr(0, 256));
}

std::string H323GetAliasAddressString(const Value& alias) {
  if (alias.choiceIndex() < 0 || alias.choiceName().empty()) return {};
  const Value& v = alias.alt();
  if (v.kind() == asn::Kind::CharString) return v.str();
  return {};
}

const Value* H323SignalPDU::bodyIf(std::string_view name) const {
  return uu.path(std::string("h323-uu-pdu.h323-message-body.") + std::string(name));
}

std::string_view H323SignalPDU::bodyName() const {
  const Value* b = uu.path("h323-uu-pdu.h323-message-body");
  return b ? b->choiceName() : std::string_view();
}

void H323SignalPDU::Start(Q931::MsgTypes type, unsigned callReference, bool fromDestination, const char* body,
                          const std::string& callIdentifier) {
  q931pdu = Q931(type, callReference, fromDestination);
  uu = Value(asn::H225_H323_UserInformation);
  Value& pdu = uu.field("h323-uu-pdu");
  pdu.field("h323-message-body").select(body);
  pdu.field("h245Tunnelling").setBool(false);
  SetIdentifiers(this->body(), callIdentifier);
  haveUU_ = true;
  uuProtocol_ = Q931::kH225ProtocolDiscriminator;
}

void H323SignalPDU::BuildSetup(const SetupParams& p) {
  Start(Q931::SetupMsg, p.callReference, false, "setup", p.callIdentifier);
  q931pdu.SetBearerCapabilities();
  if (!p.displayName.empty()) q931pdu.SetDisplayName(p.displayName);
  if (!p.calledNumber.empty()) q931pdu.SetCalledPartyNumber(p.calledNumber);
  Value& s = body();
  for (const auto& a : p.sourceAliases) H323SetAliasAddress(a, s.field("sourceAddress").append());
  SetEndpointType(s.field("sourceInfo"));
  for (const auto& a : p.destinationAliases) H323SetAliasAddress(a, s.field("destinationAddress").append());
  if (p.haveDestCallSignalAddress)
    s.field("destCallSignalAddress") = MakeTransportAddress(asn::H225_TransportAddress, p.destCallSignalAddress);
  if (p.haveSourceCallSignalAddress)
    s.field("sourceCallSignalAddress") = MakeTransportAddress(asn::H225_TransportAddress, p.sourceCallSignalAddress);
  if (p.haveH245Address) s.field("h245Address") = MakeTransportAddress(asn::H225_TransportAddress, p.h245Address);
  s.field("activeMC").setBool(false);
  s.field("conferenceID").setOctets(p.conferenceID);
  s.field("conferenceGoal").select("create");
  s.field("callType").select("pointToPoint");
  for (const auto& olc : p.fastStart) s.field("fastStart").append().setOctets(olc);
  s.field("mediaWaitForConnect").setBool(false);
  s.field("canOverlapSend").setBool(false);
  s.field("multipleCalls").setBool(false);
  s.field("maintainConnection").setBool(false);
  SetH245Tunnelling(p.h245Tunnelling);
  for (const auto& h : p.h245Control) AddH245Control(h);
  for (const auto& h : p.h4501) uu.field("h323-uu-pdu").field("h4501SupplementaryService").append().setOctets(h);
}

void H323SignalPDU::BuildCallProceeding(unsigned callReference, const std::string& callIdentifier) {
  Start(Q931::CallProceedingMsg, callReference, true, "callProceeding", callIdentifier);
  SetEndpointType(body().field("destinationInfo"));
}

void H323SignalPDU::BuildAlerting(unsigned callReference, const std::string& callIdentifier) {
  Start(Q931::AlertingMsg, callReference, true, "alerting", callIdentifier);
  SetEndpointType(body().field("destinationInfo"));
}

void H323SignalPDU::BuildConnect(unsigned callReference, const std::string& conferenceID,
                                 const std::string& callIdentifier, const std::vector<std::string>& fastStart,
                                 const IpPort* h245Address) {
  Start(Q931::ConnectMsg, callReference, true, "connect", callIdentifier);
  Value& c = body();
  SetEndpointType(c.field("destinationInfo"));
  c.field("conferenceID").setOctets(conferenceID);
  if (h245Address) c.field("h245Address") = MakeTransportAddress(asn::H225_TransportAddress, *h245Address);
  for (const auto& olc : fastStart) c.field("fastStart").append().setOctets(olc);
}

void H323SignalPDU::BuildReleaseComplete(unsigned callReference, bool fromDestination, CallEndReason reason,
                                         const std::string& callIdentifier) {
  Start(Q931::ReleaseCompleteMsg, callReference, fromDestination, "releaseComplete", callIdentifier);
  const ReleaseCode code = H323TranslateFromCallEndReason(reason);
  if (code.q931Cause > 0) q931pdu.SetCause(static_cast<Q931::CauseValues>(code.q931Cause));
  else if (code.h225Reason) {
    Value& r = body().field("reason").select(code.h225Reason);
    // securityError names which check failed; the end reason does not say, so the
    // generic integrity failure is given.
    if (r.kind() == asn::Kind::Choice) r.select("securityIntegrityFailed");
  }
}

void H323SignalPDU::BuildInformation(unsigned callReference, bool fromDestination, const std::string& callIdentifier,
                                     std::string_view userData) {
  Start(Q931::InformationMsg, callReference, fromDestination, "information", callIdentifier);
  if (!userData.empty()) {
    Value& ud = uu.field("user-data");
    ud.field("protocol-discriminator").setInt(Q931::kH225ProtocolDiscriminator);
    ud.field("user-information").setOctets(std::string(userData.substr(0, 131)));
  }
}

void H323SignalPDU::BuildStatus(unsigned callReference, bool fromDestination, unsigned callState,
                                Q931::CauseValues cause, const std::string& callIdentifier) {
  Start(Q931::StatusMsg, callReference, fromDestination, "status", callIdentifier);
  q931pdu.SetCause(cause);
  q931pdu.SetCallState(callState);
}

void H323SignalPDU::BuildFacility(unsigned callReference, bool fromDestination, const std::string& callIdentifier) {
  Start(Q931::FacilityMsg, callReference, fromDestination, "facility", callIdentifier);
  body().field("reason").select("undefinedReason");
}

void H323SignalPDU::SetH245Tunnelling(bool on) { uu.field("h323-uu-pdu").field("h245Tunnelling").setBool(on); }

void H323SignalPDU::AddH245Control(const std::string& h245Pdu) {
  uu.field("h323-uu-pdu").field("h245Control").append().setOctets(h245Pdu);
}

bool H323SignalPDU::Encode(std::string& out, std::string* error) {
  if (haveUU_) {
    std::string info;
    if (!asn::Encode(uu, info, error)) return false;
    q931pdu.SetUserUser(info, uuProtocol_);
  }
  out = q931pdu.Encode();
  return true;
}

std::string H323SignalPDU::Frame() {
  std::string q931;
  if (!Encode(q931)) return {};
  return TpktFrame(q931);
}

bool H323SignalPDU::Decode(std::string_view bytes, std::string* error) {
  haveUU_ = false;
  uu = Value();
  if (!q931pdu.Decode(bytes, error)) return false;
  std::string info;
  if (!q931pdu.GetUserUser(uuProtocol_, info)) return true;
  haveUU_ = true;
  if (uuProtocol_ != Q931::kH225ProtocolDiscriminator) return true;
  if (!asn::Decode(asn::H225_H323_UserInformation, info, uu, error)) {
    // Not H.225.0 user information: the checks report it.
    uu = Value();
  }
  return true;
}

const char* ExpectedBodyName(Q931::MsgTypes type) {
  switch (type) {
    case Q931::SetupMsg: return "setup";
    case Q931::CallProceedingMsg: return "callProceeding";
    case Q931::ConnectMsg: return "connect";
    case Q931::AlertingMsg: return "alerting";
    case Q931::InformationMsg: return "information";
    case Q931::ReleaseCompleteMsg: return "releaseComplete";
    case Q931::FacilityMsg: return "facility";
    case Q931::ProgressMsg: return "progress";
    case Q931::StatusMsg: return "status";
    case Q931::StatusEnquiryMsg: return "statusInquiry";
    case Q931::SetupAckMsg: return "setupAcknowledge";
    case Q931::NotifyMsg: return "notify";
    default: return "";
  }
}

CallEndReason CheckReceivedSignal(const H323SignalPDU& pdu) {
  const Q931::MsgTypes t = pdu.q931pdu.GetMessageType();
  const bool needsUU = t == Q931::SetupMsg || t == Q931::SetupAckMsg || t == Q931::CallProceedingMsg ||
                       t == Q931::AlertingMsg || t == Q931::ConnectMsg;
  if (t == Q931::SetupMsg && !pdu.q931pdu.HasIE(Q931::BearerCapabilityIE)) return EndedByMissingInformationElement;
  if (needsUU && !pdu.hasUserInformation()) return EndedByMissingInformationElement;
  if (needsUU) {
    if (pdu.userUserProtocol() != Q931::kH225ProtocolDiscriminator || !pdu.uu.valid()) return EndedByInvalidSignalMessage;
    if (pdu.bodyName() != ExpectedBodyName(t)) return EndedByInvalidSignalMessage;
  }
  return NumCallEndReasons;
}

}  // namespace h323
