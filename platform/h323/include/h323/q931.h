// Q.931 messages as H.225.0 uses them, and their TPKT (RFC 1006) framing on TCP.
//
// A Q931 holds the call reference, the message type and the information elements in
// the order they were added or received. Decode checks every length against the
// message; a malformed message is a handled error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace h323 {

class Q931 {
 public:
  enum MsgTypes : uint8_t {
    AlertingMsg = 0x01,
    CallProceedingMsg = 0x02,
    ProgressMsg = 0x03,
    SetupMsg = 0x05,
    ConnectMsg = 0x07,
    SetupAckMsg = 0x0d,
    ConnectAckMsg = 0x0f,
    ReleaseCompleteMsg = 0x5a,
    FacilityMsg = 0x62,
    NotifyMsg = 0x6e,
    StatusEnquiryMsg = 0x75,
    InformationMsg = 0x7b,
    StatusMsg = 0x7d,
  };
  enum InformationElementCodes : uint8_t {
    BearerCapabilityIE = 0x04,
    CauseIE = 0x08,
    CallStateIE = 0x14,
    FacilityIE = 0x1c,
    ProgressIndicatorIE = 0x1e,
    NotificationIndicatorIE = 0x27,
    DisplayIE = 0x28,
    KeypadIE = 0x2c,
    SignalIE = 0x34,
    CallingPartyNumberIE = 0x6c,
    CalledPartyNumberIE = 0x70,
    RedirectingNumberIE = 0x74,
    UserUserIE = 0x7e,
  };
  // Q.931 causes the stack writes and reads.
  enum CauseValues : uint8_t {
    NormalCallClearing = 16,
    UserBusy = 17,
    NoResponse = 18,
    NoAnswer = 19,
    CallRejected = 21,
    InvalidCallReference = 81,
    MandatoryIEMissing = 96,
    InvalidIEContents = 100,
    MessageNotCompatibleWithCallState = 101,
    RecoveryOnTimerExpiry = 102,
  };
  static constexpr uint8_t kH225ProtocolDiscriminator = 5;  // user-user protocol of H.225.0

  Q931() = default;
  Q931(MsgTypes type, unsigned callReference, bool fromDestination)
      : type_(type), callReference_(callReference & 0x7fff), fromDestination_(fromDestination) {}

  MsgTypes GetMessageType() const { return type_; }
  unsigned GetCallReference() const { return callReference_; }
  bool IsFromDestination() const { return fromDestination_; }

  bool HasIE(InformationElementCodes ie) const;
  // The contents of the element (without its identifier and length); empty when absent.
  std::string GetIE(InformationElementCodes ie) const;
  // Replaces the element, or adds it in ascending order of identifier (Q.931's order).
  void SetIE(InformationElementCodes ie, std::string contents);
  void RemoveIE(InformationElementCodes ie);

  // Typed elements.
  void SetBearerCapabilities();  // unrestricted digital information, H.221 and H.242, as H.225.0 asks
  void SetCause(CauseValues cause);
  // -1 when the message has no readable cause.
  int GetCause() const;
  void SetCallState(unsigned state);
  int GetCallState() const;
  void SetDisplayName(std::string_view name);
  std::string GetDisplayName() const;
  void SetCalledPartyNumber(std::string_view digits);
  std::string GetCalledPartyNumber() const;
  void SetCallingPartyNumber(std::string_view digits);
  std::string GetCallingPartyNumber() const;
  // User-user element: a protocol discriminator octet and the user information.
  void SetUserUser(std::string_view information, uint8_t protocol = kH225ProtocolDiscriminator);
  bool GetUserUser(uint8_t& protocol, std::string& information) const;

  // The message without framing; Decode accepts it or says why not.
  std::string Encode() const;
  bool Decode(const uint8_t* data, size_t size, std::string* error = nullptr);
  bool Decode(std::string_view data, std::string* error = nullptr) {
    return Decode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), error);
  }

  static const char* MsgTypeName(MsgTypes type);

 private:
  MsgTypes type_ = SetupMsg;
  unsigned callReference_ = 0;
  bool fromDestination_ = false;
  std::vector<std::pair<uint8_t, std::string>> ies_;
};

// TPKT framing: version 3, reserved 0, a 16-bit length that counts the four header octets.
std::string TpktFrame(std::string_view payload);
// The empty TPKT that keeps a NAT binding of a signalling connection alive.
inline constexpr char kKeepAliveTpkt[4] = {0x03, 0x00, 0x00, 0x04};

// Splits a TCP byte stream into TPKT payloads.
class TpktReader {
 public:
  enum class Result { NeedMore, Packet, KeepAlive, Error };
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole packet: its payload in packet, or KeepAlive for an empty TPKT. Error
  // when the stream is not TPKT (the connection is to be dropped).
  Result Next(std::string& packet);
  // What has been fed and not yet taken as packets.
  const std::string& Rest() const { return buffer_; }

 private:
  std::string buffer_;
};

}  // namespace h323
