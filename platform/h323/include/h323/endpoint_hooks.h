// The stack's hooks: virtual operations of the endpoint that the call service overrides
// to supply keep-alive settings, NAT addresses, the bandwidth ceiling and the secure-call
// switch, and to hear of remote hold, H.239 and flow control. The defaults are what the
// stack does without a service: traces, nothing, or the neutral value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace h323 {

class H323Connection;
class H323Channel;

// Trace output of the stack, by level (1 errors .. 6 detail). The service routes it to
// its trace file; by default nothing is written.
using TraceSink = std::function<void(int level, std::string_view text)>;
void SetTraceSink(TraceSink sink);
void Trace(int level, std::string_view text);
// Sends traces up to maxLevel to the file name in folder: the folder is made 0700 when
// missing (an existing one that is not ours or is open to others is refused), the file is
// created 0600 and appended to. False, with no sink set, when either is refused.
// Bounded: a line that would take the file past maxBytes first moves it to
// "<name>.1" (the older ones one further, up to files - 1 kept) and starts it
// again, so the traces take at most about files * maxBytes.
inline constexpr long kTraceFileMaxBytes = 10240000;
inline constexpr int kTraceFiles = 5;
bool OpenTraceFile(const std::string& folder, const std::string& name, int maxLevel,
                   long maxBytes = kTraceFileMaxBytes, int files = kTraceFiles);

// An IPv4 or IPv6 address as the hooks see it (network order octets).
struct IpAddress {
  uint8_t bytes[16] = {};
  bool v6 = false;
  bool isAny() const;
  bool isRfc1918() const;
  std::string text() const;
  static IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  bool operator==(const IpAddress&) const = default;
};

// GetPhoneCfg kinds.
enum PhoneCfgKind : int {
  kPhoneCfgH225KeepAliveMode = 0,
  kPhoneCfgH245KeepAliveMode = 1,
  kPhoneCfgH224KeepAliveMode = 2,
  kPhoneCfgKeepAliveInterval = 3,
};

class H323EndPointHooks {
 public:
  virtual ~H323EndPointHooks() = default;

  virtual void OnRegisterTTLFail() {}
  // The gatekeeper unregistered us (its UnregistrationRequest, confirmed); on the RAS thread.
  virtual void OnUnRegisterRequest() {}
  virtual void OnHoldCall(H323Connection&) { Trace(1, "H225\tOnHoldCall."); }
  virtual void OnResumeCall(H323Connection&) { Trace(1, "H225\tOnResumeCall."); }
  virtual void OnRemoteCallHold() { Trace(1, "H225\tOnRemoteCallHold."); }
  virtual void OnRemoteCallResume() { Trace(1, "H225\tOnRemoteCallResume."); }
  virtual void CloseExtendedVideoChannel(H323Connection&, bool) {}
  virtual void OnMiscellaneousIndication(H323Connection&, int) {}
  virtual void OnH239ChannelStart(H323Connection&, int /*direction*/) {}
  // Whether an address is one of this host's private side (RFC 1918 or loopback).
  virtual bool IsLocalAddress(const IpAddress& address) const;
  virtual void TranslateTCPAddress(IpAddress& /*local*/, const IpAddress& /*remote*/) {}
  virtual bool TranslateRTPAddress(IpAddress& /*local*/, const IpAddress& /*remote*/) { return false; }
  virtual int GetNatEffectType() { return 0; }
  // The local TCP port put into signalling for a remote; by default unchanged.
  virtual void TranslateTCPPort(uint16_t& /*localPort*/, const IpAddress& /*remote*/) {}
  virtual void OnMiscellaneousCommand(H323Connection&, H323Channel*, int /*commandType*/) {}
  virtual void OnFlowControl(H323Connection&, H323Channel*, long /*bitRate*/) {}
  // The far end's user input (H.245 userInputIndication): an alphanumeric string or one
  // signal's key. Its text is the user's keys: never traced.
  virtual void OnUserInputString(H323Connection&, const std::string& /*text*/) {}
  virtual void OnRecvDiagnoseInfo(std::string /*text*/, H323Connection&) {}
  virtual bool IsDiagnoseEnable() { return false; }
  // The check of the peer's STATUS after SETUP. It authenticates nothing: it only
  // clears calls whose peer never answers a STATUS ENQUIRY.
  virtual bool NeedCheckSecureCall() { return false; }
  // Ceiling of gatekeeper bandwidth requests, bit/s.
  virtual unsigned GetMaxCallinBand() { return initialBandwidth_; }
  // Writes the setting of kind into *out, or leaves the default the stack put there.
  virtual void GetPhoneCfg(int /*kind*/, void* /*out*/) {}

  // The stack's initial bandwidth setting (bit/s), the default ceiling above.
  void SetInitialBandwidth(unsigned bitsPerSecond) { initialBandwidth_ = bitsPerSecond; }
  unsigned GetInitialBandwidth() const { return initialBandwidth_; }

  // Asks GetPhoneCfg with the stack's default in place.
  int32_t PhoneCfg(int kind) {
    int32_t value = kind == kPhoneCfgKeepAliveInterval ? 19 : 0;
    GetPhoneCfg(kind, &value);
    return value;
  }

 private:
  unsigned initialBandwidth_ = 1920000;
};

}  // namespace h323
