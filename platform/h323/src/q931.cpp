// Q.931 message codec and TPKT framing.
#include "h323/q931.h"

#include <algorithm>

namespace h323 {
namespace {

constexpr uint8_t kQ931Discriminator = 0x08;

bool Fail(std::string* error, const char* what) {
  if (error) *error = what;
  return false;
}

// Party numbers: type of number / numbering plan octet (unknown, ISDN/telephony) then IA5 digits.
std::string PartyNumber(std::string_view digits) {
  std::string s(1, static_cast<char>(0x81));
  s.append(digits);
  return s;
}

std::string PartyDigits(const std::string& ie) {
  if (ie.empty()) return {};
  size_t i = 0;
  // Octet 3 without its extension bit is followed by octet 3a.
  if (!(static_cast<uint8_t>(ie[i++]) & 0x80) && i < ie.size()) ++i;
  return ie.substr(std::min(i, ie.size()));
}

}  // namespace

bool Q931::HasIE(InformationElementCodes ie) const {
  return std::any_of(ies_.begin(), ies_.end(), [&](const auto& e) { return e.first == ie; });
}

std::string Q931::GetIE(InformationElementCodes ie) const {
  for (const auto& e : ies_)
    if (e.first == ie) return e.second;
  return {};
}

void Q931::SetIE(InformationElementCodes ie, std::string contents) {
  for (auto& e : ies_)
    if (e.first == ie) {
      e.second = std::move(contents);
      return;
    }
  auto at = std::find_if(ies_.begin(), ies_.end(), [&](const auto& e) { return e.first > ie; });
  ies_.insert(at, {ie, std::move(contents)});
}

void Q931::RemoveIE(InformationElementCodes ie) {
  ies_.erase(std::remove_if(ies_.begin(), ies_.end(), [&](const auto& e) { return e.first == ie; }), ies_.end());
}

void Q931::SetBearerCapabilities() {
  // ITU-T coding, unrestricted digital information; circuit mode, 64 kbit/s; layer 1
  // protocol H.221 and H.242: the value H.225.0 endpoints send.
  SetIE(BearerCapabilityIE, std::string("\x88\x90\xa5", 3));
}

void Q931::SetCause(CauseValues cause) {
  // Coding standard ITU-T, location user; the cause value with its extension bit.
  std::string s;
  s.push_back(static_cast<char>(0x80));
  s.push_back(static_cast<char>(0x80 | (cause & 0x7f)));
  SetIE(CauseIE, s);
}

int Q931::GetCause() const {
  const std::string ie = GetIE(CauseIE);
  if (ie.size() < 2) return -1;
  size_t i = 1;
  // Octet 3a (recommendation) is present when octet 3 lacks its extension bit.
  if (!(static_cast<uint8_t>(ie[0]) & 0x80)) ++i;
  if (i >= ie.size()) return -1;
  return static_cast<uint8_t>(ie[i]) & 0x7f;
}

void Q931::SetCallState(unsigned state) { SetIE(CallStateIE, std::string(1, static_cast<char>(state & 0x3f))); }

int Q931::GetCallState() const {
  const std::string ie = GetIE(CallStateIE);
  if (ie.empty()) return -1;
  return static_cast<uint8_t>(ie[0]) & 0x3f;
}

void Q931::SetDisplayName(std::string_view name) { SetIE(DisplayIE, std::string(name.substr(0, 82))); }
std::string Q931::GetDisplayName() const { return GetIE(DisplayIE); }

void Q931::SetCalledPartyNumber(std::string_view digits) { SetIE(CalledPartyNumberIE, PartyNumber(digits)); }
std::string Q931::GetCalledPartyNumber() const { return PartyDigits(GetIE(CalledPartyNumberIE)); }
void Q931::SetCallingPartyNumber(std::string_view digits) { SetIE(CallingPartyNumberIE, PartyNumber(digits)); }
std::string Q931::GetCallingPartyNumber() const { return PartyDigits(GetIE(CallingPartyNumberIE)); }

void Q931::SetUserUser(std::string_view information, uint8_t protocol) {
  std::string s(1, static_cast<char>(protocol));
  s.append(information);
  SetIE(UserUserIE, std::move(s));
}

bool Q931::GetUserUser(uint8_t& protocol, std::string& information) const {
  if (!HasIE(UserUserIE)) return false;
  const std::string ie = GetIE(UserUserIE);
  if (ie.empty()) return false;
  protocol = static_cast<uint8_t>(ie[0]);
  information = ie.substr(1);
  return true;
}

std::string Q931::Encode() const {
  std::string out;
  out.push_back(static_cast<char>(kQ931Discriminator));
  out.push_back(2);  // call reference of two octets
  out.push_back(static_cast<char>((fromDestination_ ? 0x80 : 0) | ((callReference_ >> 8) & 0x7f)));
  out.push_back(static_cast<char>(callReference_ & 0xff));
  out.push_back(static_cast<char>(type_));
  for (const auto& [id, contents] : ies_) {
    out.push_back(static_cast<char>(id));
    if (id & 0x80) continue;  // single-octet element
    if (id == UserUserIE) {
      // H.225.0 gives the user-user element a two-octet length.
      const size_t n = std::min<size_t>(contents.size(), 0xffff);
      out.push_back(static_cast<char>(n >> 8));
      out.push_back(static_cast<char>(n & 0xff));
      out.append(contents, 0, n);
    } else {
      const size_t n = std::min<size_t>(contents.size(), 0xff);
      out.push_back(static_cast<char>(n));
      out.append(contents, 0, n);
    }
  }
  return out;
}

bool Q931::Decode(const uint8_t* d, size_t n, std::string* error) {
  ies_.clear();
  if (n < 3) return Fail(error, "Q.931 message too short");
  if (d[0] != kQ931Discriminator) return Fail(error, "not a Q.931 message");
  const size_t crLen = d[1] & 0x0f;
  if (crLen > 2 || 2 + crLen + 1 > n) return Fail(error, "bad call reference");
  unsigned cr = 0;
  fromDestination_ = false;
  for (size_t i = 0; i < crLen; ++i) {
    uint8_t b = d[2 + i];
    if (i == 0) {
      fromDestination_ = (b & 0x80) != 0;
      b &= 0x7f;
    }
    cr = (cr << 8) | b;
  }
  callReference_ = cr;
  size_t p = 2 + crLen;
  type_ = static_cast<MsgTypes>(d[p++] & 0x7f);
  while (p < n) {
    const uint8_t id = d[p++];
    if (id & 0x80) {
      ies_.emplace_back(id, std::string());
      continue;
    }
    size_t len = 0;
    if (id == UserUserIE) {
      if (n - p < 2) return Fail(error, "user-user element cut short");
      len = (size_t{d[p]} << 8) | d[p + 1];
      p += 2;
    } else {
      if (n - p < 1) return Fail(error, "information element cut short");
      len = d[p++];
    }
    if (len > n - p) return Fail(error, "information element longer than the message");
    ies_.emplace_back(id, std::string(reinterpret_cast<const char*>(d + p), len));
    p += len;
  }
  return true;
}

const char* Q931::MsgTypeName(MsgTypes t) {
  switch (t) {
    case AlertingMsg: return "Alerting";
    case CallProceedingMsg: return "CallProceeding";
    case ProgressMsg: return "Progress";
    case SetupMsg: return "Setup";
    case ConnectMsg: return "Connect";
    case SetupAckMsg: return "SetupAck";
    case ConnectAckMsg: return "ConnectAck";
    case ReleaseCompleteMsg: return "ReleaseComplete";
    case FacilityMsg: return "Facility";
    case NotifyMsg: return "Notify";
    case StatusEnquiryMsg: return "StatusEnquiry";
    case InformationMsg: return "Information";
    case StatusMsg: return "Status";
  }
  return "Unknown";
}

std::string TpktFrame(std::string_view payload) {
  const size_t n = payload.size() + 4;
  std::string out;
  out.push_back(3);
  out.push_back(0);
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out.append(payload);
  return out;
}

TpktReader::Result TpktReader::Next(std::string& packet) {
  if (buffer_.size() < 4) return Result::NeedMore;
  if (buffer_[0] != 3) return Result::Error;
  const size_t n = (size_t{static_cast<uint8_t>(buffer_[2])} << 8) | static_cast<uint8_t>(buffer_[3]);
  if (n < 4) return Result::Error;
  if (buffer_.size() < n) return Result::NeedMore;
  packet.assign(buffer_, 4, n - 4);
  buffer_.erase(0, n);
  return n == 4 ? Result::KeepAlive : Result::Packet;
}

}  // namespace h323
