// H.450.1 envelope, written by hand (the ROS module is parameterised beyond what the table
// generator's front end compiles), and the H.450.2/.4 operations.
#include "h323/h450.h"

#include "h323/h225.h"

namespace h323 {
namespace {

class Bits {
 public:
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) out_.push_back('\0');
      if ((v >> i) & 1) out_.back() = static_cast<char>(out_.back() | (0x80 >> (bits_ % 8)));
      ++bits_;
    }
  }
  void align() { bits_ = (bits_ + 7) / 8 * 8; }
  void octets(const std::string& s) {
    align();
    out_ += s;
    bits_ += s.size() * 8;
  }
  // Unconstrained length (short forms: the envelope's lists and open types are small).
  void length(size_t n) {
    align();
    if (n < 128) put(n, 8);
    else put(0x8000 | (n & 0x3fff), 16);
  }
  // Unconstrained INTEGER: length and two's complement octets.
  void integer(int64_t v) {
    int n = 1;
    while (n < 8 && !(v >= -(int64_t{1} << (8 * n - 1)) && v < (int64_t{1} << (8 * n - 1)))) ++n;
    length(n);
    put(static_cast<uint64_t>(v), 8 * n);
  }
  void open(const std::string& s) {
    const std::string body = s.empty() ? std::string(1, '\0') : s;
    length(body.size());
    octets(body);
  }
  std::string take() { return out_.empty() ? std::string(1, '\0') : out_; }

 private:
  std::string out_;
  size_t bits_ = 0;
};

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  bool get(int n, uint64_t& v) {
    if (n > 64 || pos_ + static_cast<size_t>(n) > s_.size() * 8) return false;
    v = 0;
    for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((static_cast<uint8_t>(s_[pos_ / 8]) >> (7 - pos_ % 8)) & 1);
    return true;
  }
  bool align() {
    pos_ = (pos_ + 7) / 8 * 8;
    return pos_ <= s_.size() * 8;
  }
  bool length(size_t& n) {
    uint64_t b = 0;
    if (!align() || !get(8, b)) return false;
    if (!(b & 0x80)) {
      n = b;
      return true;
    }
    if (b & 0x40) return false;  // fragments: never in a signalling envelope
    uint64_t lo = 0;
    if (!get(8, lo)) return false;
    n = ((b & 0x3f) << 8) | lo;
    return true;
  }
  bool integer(int64_t& v) {
    size_t n = 0;
    uint64_t u = 0;
    if (!length(n) || n < 1 || n > 8 || !get(static_cast<int>(8 * n), u)) return false;
    if (n < 8 && ((u >> (8 * n - 1)) & 1)) u |= ~uint64_t{0} << (8 * n);
    v = static_cast<int64_t>(u);
    return true;
  }
  bool open(std::string& out) {
    size_t n = 0;
    if (!length(n) || !align() || n > (s_.size() * 8 - pos_) / 8) return false;
    out = s_.substr(pos_ / 8, n);
    pos_ += n * 8;
    return true;
  }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

// Code ::= CHOICE {local INTEGER, global OBJECT IDENTIFIER}: only local codes are used here.
void PutCode(Bits& w, int64_t code) {
  w.put(0, 1);
  w.integer(code);
}

bool GetCode(Reader& r, int64_t& code) {
  uint64_t which = 0;
  if (!r.get(1, which)) return false;
  if (which == 0) return r.integer(code);
  std::string oid;  // a global code: kept as -1
  code = -1;
  return r.open(oid);
}

}  // namespace

std::string EncodeH4501SupplementaryService(const std::vector<RosApdu>& apdus, int interpretation) {
  Bits w;
  w.put(0, 1);                           // extension bit
  w.put(0, 1);                           // networkFacilityExtension absent
  w.put(interpretation >= 0 ? 1 : 0, 1); // interpretationApdu
  if (interpretation >= 0) {
    w.put(0, 1);
    w.put(static_cast<uint64_t>(interpretation), 2);
  }
  w.put(0, 1);  // ServiceApdus: extension bit; rosApdus is its only root alternative
  w.length(apdus.size());
  for (const RosApdu& a : apdus) {
    w.put(static_cast<uint64_t>(a.kind), 2);
    switch (a.kind) {
      case RosApdu::Invoke:
        w.put(0, 1);                         // linkedId absent
        w.put(a.hasArgument ? 1 : 0, 1);
        w.put(0, 1);                         // invokeId: INTEGER (0..65535, ...), in the root
        w.align();
        w.put(static_cast<uint64_t>(a.invokeId) & 0xffff, 16);
        PutCode(w, a.opcode);
        if (a.hasArgument) w.open(a.argument);
        break;
      case RosApdu::ReturnResult:
        w.put(a.hasArgument ? 1 : 0, 1);
        w.integer(a.invokeId);
        if (a.hasArgument) {
          PutCode(w, a.opcode);
          w.open(a.argument);
        }
        break;
      case RosApdu::ReturnError:
        w.put(a.hasArgument ? 1 : 0, 1);
        w.integer(a.invokeId);
        PutCode(w, a.opcode);
        if (a.hasArgument) w.open(a.argument);
        break;
      case RosApdu::Reject:
        w.integer(a.invokeId);
        w.put(static_cast<uint64_t>(a.rejectProblemKind) & 3, 2);
        w.integer(a.rejectProblem);
        break;
    }
  }
  return w.take();
}

bool DecodeH4501SupplementaryService(const std::string& octets, std::vector<RosApdu>& apdus, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  apdus.clear();
  Reader r(octets);
  uint64_t ext = 0, hasNfe = 0, hasInterp = 0;
  if (!r.get(1, ext) || !r.get(1, hasNfe) || !r.get(1, hasInterp)) return fail("envelope cut short");
  if (hasNfe) return fail("network facility extension not supported");
  if (hasInterp) {
    uint64_t e = 0, i = 0;
    if (!r.get(1, e) || e || !r.get(2, i)) return fail("bad interpretation APDU");
  }
  uint64_t serviceExt = 0;
  if (!r.get(1, serviceExt)) return fail("envelope cut short");
  if (serviceExt) return fail("unknown service APDU");
  size_t n = 0;
  if (!r.length(n) || n < 1 || n > octets.size()) return fail("bad count of operations");
  for (size_t i = 0; i < n; ++i) {
    RosApdu a;
    uint64_t kind = 0;
    if (!r.get(2, kind)) return fail("operation cut short");
    a.kind = static_cast<RosApdu::Kind>(kind);
    uint64_t b = 0;
    switch (a.kind) {
      case RosApdu::Invoke: {
        uint64_t linked = 0, arg = 0, idExt = 0;
        if (!r.get(1, linked) || !r.get(1, arg) || !r.get(1, idExt)) return fail("invoke cut short");
        if (idExt) {
          if (!r.integer(a.invokeId)) return fail("bad invoke id");
        } else {
          uint64_t id = 0;
          if (!r.align() || !r.get(16, id)) return fail("bad invoke id");
          a.invokeId = static_cast<int64_t>(id);
        }
        int64_t linkedId = 0;
        if (linked && !r.integer(linkedId)) return fail("bad linked id");
        if (!GetCode(r, a.opcode)) return fail("bad operation code");
        a.hasArgument = arg != 0;
        if (arg && !r.open(a.argument)) return fail("argument cut short");
        break;
      }
      case RosApdu::ReturnResult:
        if (!r.get(1, b) || !r.integer(a.invokeId)) return fail("result cut short");
        a.hasArgument = b != 0;
        if (b && (!GetCode(r, a.opcode) || !r.open(a.argument))) return fail("result cut short");
        break;
      case RosApdu::ReturnError:
        if (!r.get(1, b) || !r.integer(a.invokeId) || !GetCode(r, a.opcode)) return fail("error cut short");
        a.hasArgument = b != 0;
        if (b && !r.open(a.argument)) return fail("error cut short");
        break;
      case RosApdu::Reject: {
        uint64_t pk = 0;
        if (!r.integer(a.invokeId) || !r.get(2, pk) || !r.integer(a.rejectProblem)) return fail("reject cut short");
        a.rejectProblemKind = static_cast<int>(pk);
        break;
      }
    }
    apdus.push_back(std::move(a));
  }
  return true;
}

RosApdu H450Invoke(int64_t invokeId, int64_t opcode, const asn::Value* argument) {
  RosApdu a;
  a.kind = RosApdu::Invoke;
  a.invokeId = invokeId;
  a.opcode = opcode;
  if (argument) {
    a.hasArgument = asn::Encode(*argument, a.argument);
  }
  return a;
}

RosApdu H4502CallTransferInitiate(int64_t invokeId, const std::string& callIdentity, const std::string& targetAlias) {
  asn::Value arg(asn::H4502_CTInitiateArg);
  arg.field("callIdentity").setStr(callIdentity);
  asn::Value& rerouting = arg.field("reroutingNumber");
  H323SetAliasAddress(targetAlias, rerouting.field("destinationAddress").append());
  return H450Invoke(invokeId, callTransferInitiate, &arg);
}

RosApdu H4502CallTransferSetup(int64_t invokeId, const std::string& callIdentity) {
  asn::Value arg(asn::H4502_CTSetupArg);
  arg.field("callIdentity").setStr(callIdentity);
  return H450Invoke(invokeId, callTransferSetup, &arg);
}

bool H4504Handler::OnReceivedInvoke(const RosApdu& invoke) {
  switch (invoke.opcode) {
    case holdNotific: Trace(3, "H4504\tReceived holdNotific"); return true;
    case retrieveNotific: Trace(3, "H4504\tReceived retrieveNotific"); return true;
    case remoteHold: endpoint_.OnRemoteCallHold(); return true;
    case remoteRetrieve: endpoint_.OnRemoteCallResume(); return true;
    default: return false;
  }
}

}  // namespace h323
