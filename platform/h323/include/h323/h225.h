// H.225.0 call signalling: a Q.931 message whose user-user element carries an
// H323-UserInformation, the call end reasons with their release codes and texts, and the
// checks a received signalling message goes through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "h323/per.h"
#include "h323/q931.h"

namespace h323 {

// Why a call ended. 0..29 are the usual stack reasons; 30..34 are this stack's own.
enum CallEndReason : int {
  EndedByLocalUser,
  EndedByNoAccept,
  EndedByAnswerDenied,
  EndedByRemoteUser,
  EndedByRefusal,
  EndedByNoAnswer,
  EndedByCallerAbort,
  EndedByTransportFail,
  EndedByConnectFail,
  EndedByGatekeeper,
  EndedByNoUser,
  EndedByNoBandwidth,
  EndedByCapabilityExchange,
  EndedByCallForwarded,
  EndedBySecurityDenial,
  EndedByLocalBusy,
  EndedByLocalCongestion,
  EndedByRemoteBusy,
  EndedByRemoteCongestion,
  EndedByUnreachable,
  EndedByNoEndPoint,
  EndedByHostOffline,
  EndedByTemporaryFailure,
  EndedByQ931Cause,
  EndedByDurationLimit,
  EndedByInvalidConferenceID,
  EndedByOSPRefusal,
  EndedByInvalidNumberFormat,
  EndedByUnspecifiedProtocolError,
  EndedByNoFeatureSupport,
  EndedByMissingInformationElement,  // 30
  EndedByCallStateMismatch,          // 31
  EndedByInvalidSignalMessage,       // 32
  EndedByTimerExpiry,                // 33
  EndedBySecurityError,              // 34
  NumCallEndReasons                  // 35: no reason set yet
};

// The constant text of a reason; any value above 29 gives "H323_Call_End_Unknown_Reason".
const char* H323ConnectionGetCallEndReasonDescribe(CallEndReason reason);

// How a RELEASE COMPLETE states a reason: a Q.931 cause (q931Cause >= 0), or else the
// named alternative of H.225.0's ReleaseCompleteReason (none for NumCallEndReasons).
struct ReleaseCode {
  int q931Cause;
  const char* h225Reason;
};
ReleaseCode H323TranslateFromCallEndReason(CallEndReason reason);
// The reason a received RELEASE COMPLETE gives for the end of the call.
CallEndReason H323TranslateToCallEndReason(int q931Cause, std::string_view h225Reason);

// An IPv4 transport address of H.225.0 (TransportAddress ipAddress).
struct IpPort {
  uint8_t ip[4] = {0, 0, 0, 0};
  uint16_t port = 0;
  bool operator==(const IpPort& o) const = default;
};
asn::Value MakeTransportAddress(uint32_t type, const IpPort& a);
bool ReadTransportAddress(const asn::Value& v, IpPort& out);

// One alias address from a name. A "e164:", "h323:", "url:", "ip:" or "email:" prefix
// names the type; otherwise digits, "#", "*" and "," give dialledDigits, a name with "@"
// url-ID, any other h323-ID (BMP). tokenAlias (the password-hash token's alias) gives
// h323-ID when the authenticate-with-H.323-ID setting (authUseH323Id) is 1.
void H323SetAliasAddress(std::string_view name, asn::Value& alias, int tag = -1, bool tokenAlias = false,
                         int authUseH323Id = 1);
std::string H323GetAliasAddressString(const asn::Value& alias);

class H323SignalPDU {
 public:
  Q931 q931pdu;
  asn::Value uu{asn::H225_H323_UserInformation};

  // Body of the user information ("setup", "connect", ...); its defaults set.
  asn::Value& body() { return uu.field("h323-uu-pdu").field("h323-message-body").alt(); }
  const asn::Value* bodyIf(std::string_view name) const;
  std::string_view bodyName() const;

  struct SetupParams {
    unsigned callReference = 1;
    std::string conferenceID = std::string(16, '\0');
    std::string callIdentifier = std::string(16, '\0');
    std::vector<std::string> sourceAliases;
    std::vector<std::string> destinationAliases;
    bool haveDestCallSignalAddress = false;
    IpPort destCallSignalAddress;
    bool haveSourceCallSignalAddress = false;
    IpPort sourceCallSignalAddress;
    std::string displayName;
    std::string calledNumber;
    std::vector<std::string> fastStart;  // encoded OpenLogicalChannel PDUs
    bool h245Tunnelling = true;
    std::vector<std::string> h245Control;  // tunnelled H.245 PDUs
    bool haveH245Address = false;
    IpPort h245Address;
    std::vector<std::string> h4501;  // encoded H4501SupplementaryService values
  };
  void BuildSetup(const SetupParams& p);
  void BuildCallProceeding(unsigned callReference, const std::string& callIdentifier);
  void BuildAlerting(unsigned callReference, const std::string& callIdentifier);
  void BuildConnect(unsigned callReference, const std::string& conferenceID, const std::string& callIdentifier,
                    const std::vector<std::string>& fastStart = {}, const IpPort* h245Address = nullptr);
  void BuildReleaseComplete(unsigned callReference, bool fromDestination, CallEndReason reason,
                            const std::string& callIdentifier);
  // INFORMATION with user-data whose user information is text (the diagnose texts).
  void BuildInformation(unsigned callReference, bool fromDestination, const std::string& callIdentifier,
                        std::string_view userData = {});
  void BuildStatus(unsigned callReference, bool fromDestination, unsigned callState, Q931::CauseValues cause,
                   const std::string& callIdentifier);
  void BuildFacility(unsigned callReference, bool fromDestination, const std::string& callIdentifier);

  void SetH245Tunnelling(bool on);
  void AddH245Control(const std::string& h245Pdu);

  // Q.931 octets (user-user element included), and with TPKT framing.
  bool Encode(std::string& q931, std::string* error = nullptr);
  std::string Frame();
  // Reads a Q.931 message and its user information. A message without user-user element
  // decodes (uu stays invalid) so the checks below can judge it.
  bool Decode(std::string_view q931, std::string* error = nullptr);
  bool hasUserInformation() const { return haveUU_; }
  uint8_t userUserProtocol() const { return uuProtocol_; }

 private:
  void Start(Q931::MsgTypes type, unsigned callReference, bool fromDestination, const char* body,
             const std::string& callIdentifier);
  bool haveUU_ = false;
  uint8_t uuProtocol_ = 0;
};

// The checks of a received signalling message: a SETUP without bearer capability, or a
// SETUP, SETUP ACKNOWLEDGE, CALL PROCEEDING, ALERTING or CONNECT without user-user element
// gives EndedByMissingInformationElement; a user-user element not of protocol 5 or whose
// body is not the message's gives EndedByInvalidSignalMessage. NumCallEndReasons: passed.
CallEndReason CheckReceivedSignal(const H323SignalPDU& pdu);

// The user-information body name H.225.0 pairs with a Q.931 message type, or "".
const char* ExpectedBodyName(Q931::MsgTypes type);

}  // namespace h323
