// Capabilities and capability sets.
#include "h323/capability.h"

#include <algorithm>
#include <mutex>

#include "h323/endpoint.h"
#include "h323/endpoint_hooks.h"

namespace h323 {

using asn::Value;

namespace {

const std::vector<uint64_t> kH239Control = {0, 0, 8, 239, 1, 1};
const std::vector<uint64_t> kH239ExtendedVideo = {0, 0, 8, 239, 1, 2};
const std::vector<uint64_t> kH264 = {0, 0, 8, 241, 0, 0, 1};

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The AudioCapability, VideoCapability, DataApplicationCapability, generic control or
// user-input value inside a capability-set entry or an open request's data type.
enum class Form { Audio, Video, Data, Control, UserInput };
const Value* Inner(const Value& pdu, Form form) {
  if (pdu.choiceIndex() < 0 || pdu.choiceName().empty()) return nullptr;
  const std::string_view alt = pdu.choiceName();
  if (pdu.type() == asn::H245_DataType) {
    if ((form == Form::Audio && alt == "audioData") || (form == Form::Video && alt == "videoData") ||
        (form == Form::Data && alt == "data"))
      return &pdu.alt();
    return nullptr;
  }
  if (pdu.type() != asn::H245_Capability) return nullptr;
  switch (form) {
    case Form::Audio:
      return Contains(alt, "AudioCapability") && !Contains(alt, "Mux") ? &pdu.alt() : nullptr;
    case Form::Video:
      return Contains(alt, "VideoCapability") ? &pdu.alt() : nullptr;
    case Form::Data:
      return Contains(alt, "DataApplicationCapability") ? &pdu.alt() : nullptr;
    case Form::Control:
      return alt == "genericControlCapability" ? &pdu.alt() : nullptr;
    case Form::UserInput:
      return Contains(alt, "UserInputCapability") ? &pdu.alt() : nullptr;
  }
  return nullptr;
}

// The value to write a form into: the capability-set entry's receive alternative, or the
// data type's alternative. Null when pdu is neither.
Value* Target(Value& pdu, Form form) {
  if (pdu.type() == asn::H245_DataType) {
    switch (form) {
      case Form::Audio:
        return &pdu.select("audioData");
      case Form::Video:
        return &pdu.select("videoData");
      case Form::Data:
        return &pdu.select("data");
      default:
        return nullptr;
    }
  }
  if (pdu.type() != asn::H245_Capability) return nullptr;
  switch (form) {
    case Form::Audio:
      return &pdu.select("receiveAudioCapability");
    case Form::Video:
      return &pdu.select("receiveVideoCapability");
    case Form::Data:
      return &pdu.select("receiveAndTransmitDataApplicationCapability");
    case Form::Control:
      return &pdu.select("genericControlCapability");
    case Form::UserInput:
      return &pdu.select("receiveUserInputCapability");
  }
  return nullptr;
}

void GenericParam(Value& list, unsigned id, std::string_view valueKind, int64_t value) {
  Value& p = list.append();
  p.field("parameterIdentifier").select("standard").setInt(id);
  Value& v = p.field("parameterValue").select(valueKind);
  if (v.kind() == asn::Kind::Integer) v.setInt(value);
}

// Reads maxBitRate and the standard collapsing parameters of a GenericCapability.
void ReadGeneric(const Value& g, H323MediaFormat& f) {
  if (const Value* rate = g.find("maxBitRate")) {
    f.SetOptionInteger("Max Bit Rate", rate->asInt() * 100);
    f.bandwidth = static_cast<unsigned>(rate->asInt() * 100);
  }
  for (const char* list : {"collapsing", "nonCollapsing"}) {
    const Value* c = g.find(list);
    if (!c) continue;
    for (size_t i = 0; i < c->size(); ++i) {
      const Value* id = c->at(i).path("parameterIdentifier.standard");
      const Value* v = c->at(i).find("parameterValue");
      if (!id || !v || v->choiceIndex() < 0 || v->choiceName().empty()) continue;
      if (v->alt().kind() == asn::Kind::Integer)
        f.SetOptionInteger("Generic Parameter " + std::to_string(id->asInt()), v->alt().asInt());
    }
  }
}

std::string OidText(const std::vector<uint64_t>& oid) {
  std::string s;
  for (uint64_t a : oid) s += (s.empty() ? "" : ".") + std::to_string(a);
  return s;
}

struct ContentRegistry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<H323VideoCapability>> formats;
};
ContentRegistry& Registry() {
  static ContentRegistry r;
  return r;
}

}  // namespace

int64_t H323MediaFormat::GetOptionInteger(std::string_view option, int64_t dflt) const {
  auto it = options.find(option);
  return it == options.end() ? dflt : it->second;
}

// ---- H323Capability ----

bool H323Capability::IsEqual(const H323Capability& other) const {
  CapabilityOptions a{GetFormatName(), {}}, b{other.GetFormatName(), {}};
  for (const auto& [n, v] : format_.options) a.options.emplace_back(n, v);
  for (const auto& [n, v] : other.format_.options) b.options.emplace_back(n, v);
  return CapabilityIsEqual(a, b);
}

bool H323Capability::IsUsable(const H323Connection& connection) const {
  if (connection.GetCallType() != e_Audio) return true;
  const MainTypes t = GetMainType();
  return !(t == e_Video || t == e_Data || t == e_ExtendedVideo || t == e_GenericControl);
}

bool H323Capability::OnReceivedPDU(const Value&) { return true; }

std::unique_ptr<H323Capability> H323Capability::Create(const Value& pdu, const H323Capabilities* known) {
  std::unique_ptr<H323Capability> c;
  if (known)
    if (const H323Capability* k = known->FindCapability(pdu)) c = k->Clone();
  if (!c) {
    if (const Value* a = Inner(pdu, Form::Audio); a && a->choiceIndex() >= 0 && !a->choiceName().empty()) {
      const std::string alt(a->choiceName());
      if (alt == "g711Ulaw64k" || alt == "g711Alaw64k" || alt == "g722-64k")
        c = std::make_unique<H323AudioCapability>(alt, alt);
    } else if (const Value* v = Inner(pdu, Form::Video); v && v->choiceIndex() >= 0 && !v->choiceName().empty()) {
      if (v->is("h263VideoCapability")) {
        c = std::make_unique<H323H263PluginCapability>("H.263", std::array<unsigned, 4>{}, 0);
      } else if (v->is("genericVideoCapability")) {
        const Value* id = v->alt().path("capabilityIdentifier.standard");
        if (id) {
          const std::string name = id->oid() == kH264 ? "H.264" : OidText(id->oid());
          c = std::make_unique<H323GenericVideoCapability>(name, id->oid(), 0,
                                                           std::vector<std::pair<unsigned, int64_t>>{});
        }
      } else if (v->is("extendedVideoCapability")) {
        const Value* inner = v->alt().find("videoCapability");
        if (inner && inner->size() > 0) {
          Value asCap(asn::H245_Capability);
          asCap.select("receiveVideoCapability") = inner->at(0);
          if (auto f = Create(asCap, nullptr)) {
            if (auto* video = dynamic_cast<H323VideoCapability*>(f.get())) {
              f.release();
              c = std::make_unique<H323CodecExtendedVideoCapability>(std::unique_ptr<H323VideoCapability>(video));
            }
          }
        }
      }
    } else if (const Value* g = Inner(pdu, Form::Control)) {
      if (const Value* id = g->path("capabilityIdentifier.standard")) {
        if (id->oid() == kH239Control)
          c = std::make_unique<H323ControlExtendedVideoCapability>();
        else
          c = std::make_unique<H323GenericControlCapability>(OidText(id->oid()), id->oid());
      } else if (const Value* ns = g->path("capabilityIdentifier.h221NonStandard")) {
        const Value* h221 = ns->path("nonStandardIdentifier.h221NonStandard");
        const Value* data = ns->find("data");
        if (h221 && data)
          c = std::make_unique<H323GenericControlCapability>(
              "NonStandard", unsigned(h221->find("t35CountryCode")->asInt()),
              unsigned(h221->find("t35Extension")->asInt()), unsigned(h221->find("manufacturerCode")->asInt()),
              data->octets());
      }
    } else if (const Value* d = Inner(pdu, Form::Data)) {
      if (const Value* app = d->find("application"); app && app->is("h224")) c = std::make_unique<H323DataCapability>();
    } else if (const Value* u = Inner(pdu, Form::UserInput);
               u && u->choiceIndex() >= 0 && !u->choiceName().empty() && u->alt().kind() == asn::Kind::Null) {
      // The plain forms only (basicString, dtmf, ...); a non-standard one is not ours to read.
      c = std::make_unique<H323_UserInputCapability>(std::string(u->choiceName()));
    }
  }
  if (c) c->OnReceivedPDU(pdu);
  return c;
}

std::unique_ptr<H323Capability> H323Capability::CloneForChannel(const H323Connection&) const { return Clone(); }

// ---- audio ----

H323AudioCapability::H323AudioCapability(std::string formatName, std::string alternative, unsigned framesPerPacket,
                                         unsigned bandwidth)
    : H323Capability(H323MediaFormat{std::move(formatName), 1, bandwidth, {}}), alternative_(std::move(alternative)) {
  format_.SetOptionInteger("Frames Per Packet", framesPerPacket);
}

unsigned H323AudioCapability::GetSubType() const {
  Value a(asn::H245_AudioCapability);
  a.select(alternative_);
  return a.choiceIndex() < 0 ? 0 : static_cast<unsigned>(a.choiceIndex());
}

bool H323AudioCapability::OnSendingPDU(Value& pdu, const H323Connection*) const {
  Value* t = Target(pdu, Form::Audio);
  if (!t) return false;
  Value& v = t->select(alternative_);
  if (v.kind() == asn::Kind::Integer) v.setInt(std::clamp<int64_t>(GetTxFramesInPacket(), 1, 256));
  return true;
}

bool H323AudioCapability::OnReceivedPDU(const Value& pdu) {
  const Value* a = Inner(pdu, Form::Audio);
  if (!a || a->choiceIndex() < 0) return false;
  if (a->alt().kind() == asn::Kind::Integer) format_.SetOptionInteger("Frames Per Packet", a->alt().asInt());
  return true;
}

bool H323AudioCapability::Matches(const Value& pdu) const {
  const Value* a = Inner(pdu, Form::Audio);
  return a && a->choiceIndex() >= 0 && a->choiceName() == alternative_;
}

// ---- video ----

bool H323VideoCapability::OnSendingPDU(Value& pdu, const H323Connection* connection) const {
  Value* t = Target(pdu, Form::Video);
  if (!t) return false;
  return OnSendingPDU(*t, pdu.type() == asn::H245_DataType ? e_OLC : e_TCS, connection);
}

H323GenericVideoCapability::H323GenericVideoCapability(std::string formatName, std::vector<uint64_t> identifier,
                                                       unsigned maxBitRate,
                                                       std::vector<std::pair<unsigned, int64_t>> parameters,
                                                       unsigned defaultSessionID)
    : H323VideoCapability(H323MediaFormat{std::move(formatName), defaultSessionID, maxBitRate, {}}),
      identifier_(std::move(identifier)) {
  format_.SetOptionInteger("Max Bit Rate", maxBitRate);
  for (const auto& [id, value] : parameters) {
    format_.SetOptionInteger("Generic Parameter " + std::to_string(id), value);
    parameterOrder_.push_back(id);
  }
}

std::unique_ptr<H323GenericVideoCapability> H323GenericVideoCapability::H264(std::string formatName, unsigned profile,
                                                                             unsigned level, unsigned mbps, unsigned fs,
                                                                             unsigned maxBitRate,
                                                                             unsigned defaultSessionID) {
  std::vector<std::pair<unsigned, int64_t>> p = {{41, profile}, {42, level}};
  if (mbps) p.emplace_back(3, mbps);
  if (fs) p.emplace_back(4, fs);
  return std::make_unique<H323GenericVideoCapability>(std::move(formatName), kH264, maxBitRate, std::move(p),
                                                      defaultSessionID);
}

bool H323GenericVideoCapability::OnSendingPDU(Value& video, CommandType type, const H323Connection* connection) const {
  unsigned rate = static_cast<unsigned>(format_.GetOptionInteger("Max Bit Rate", format_.bandwidth));
  if (connection) {
    if (type == e_TCS || type == e_ReqMode)
      rate = connection->GetCallBitRate();
    else
      rate = connection->GetOutgoingVideoBitRate(GetDefaultSessionID() == 32, rate);
  }
  Value& g = video.select("genericVideoCapability");
  g.field("capabilityIdentifier").select("standard").setOid(identifier_);
  g.field("maxBitRate").setInt(rate / 100);
  // Parameters set after construction (SetNegParam) are written after the defined ones.
  std::vector<unsigned> order = parameterOrder_;
  for (const auto& [name, value] : format_.options)
    if (name.rfind("Generic Parameter ", 0) == 0) {
      const unsigned id = static_cast<unsigned>(std::stoul(name.substr(18)));
      if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    }
  if (!order.empty()) {
    Value& c = g.field("collapsing");
    for (unsigned id : order) {
      const int64_t v = format_.GetOptionInteger("Generic Parameter " + std::to_string(id));
      GenericParam(c, id, id == 41 ? "booleanArray" : "unsignedMin", std::clamp<int64_t>(v, 0, id == 41 ? 255 : 65535));
    }
  }
  return true;
}

bool H323GenericVideoCapability::OnReceivedPDU(const Value& pdu) {
  const Value* v = Inner(pdu, Form::Video);
  if (!v || !v->is("genericVideoCapability")) return false;
  ReadGeneric(v->alt(), format_);
  return true;
}

bool H323GenericVideoCapability::Matches(const Value& pdu) const {
  const Value* v = Inner(pdu, Form::Video);
  if (!v || v->choiceIndex() < 0 || !v->is("genericVideoCapability")) return false;
  const Value* id = v->alt().path("capabilityIdentifier.standard");
  if (!id || id->oid() != identifier_) return false;
  if (!format_.HasOption("Generic Parameter 41")) return true;
  H323MediaFormat theirs;
  ReadGeneric(v->alt(), theirs);
  return !theirs.HasOption("Generic Parameter 41") ||
         theirs.GetOptionInteger("Generic Parameter 41") == format_.GetOptionInteger("Generic Parameter 41");
}

// ---- H.263 ----

namespace {
// The H263VideoCapability fields of the picture sizes, in kMpiOptions' order.
constexpr const char* kMpiFields[4] = {"sqcifMPI", "qcifMPI", "cifMPI", "cif4MPI"};
// The booleans H263VideoCapability requires; none of these coding options is offered.
constexpr const char* kH263Booleans[] = {"unrestrictedVector", "arithmeticCoding", "advancedPrediction", "pbFrames",
                                         "temporalSpatialTradeOffCapability"};
constexpr unsigned kMaxMpi = 32;
constexpr int64_t kH263MaxBitRate = 192400;  // in 100 bit/s

// The peer's capability an outgoing channel of format goes to: for main video the remote
// capability of the same name, for content the remote content capability holding it.
const H323Capability* PeerCapabilityOf(const H323Connection& connection, const H323MediaFormat& format) {
  const H323Capabilities& remote = connection.GetRemoteCapabilities();
  return format.defaultSessionID == 32 ? remote.FindCapability("H.239-" + format.name)
                                       : remote.FindCapability(format.name);
}
}  // namespace

H323H263PluginCapability::H323H263PluginCapability(std::string formatName, std::array<unsigned, 4> mpi,
                                                   unsigned maxBitRate, unsigned defaultSessionID)
    : H323VideoCapability(H323MediaFormat{std::move(formatName), defaultSessionID, maxBitRate, {}}) {
  format_.SetOptionInteger("Max Bit Rate", maxBitRate);
  for (size_t i = 0; i < mpi.size(); ++i)
    if (mpi[i] != 0) format_.SetOptionInteger(kMpiOptions[i], std::min(mpi[i], kMaxMpi));
}

unsigned H323H263PluginCapability::GetSubType() const {
  Value v(asn::H245_VideoCapability);
  v.select("h263VideoCapability");
  return static_cast<unsigned>(v.choiceIndex());
}

unsigned H323H263PluginCapability::GetMPI(size_t i) const {
  const int64_t v = format_.GetOptionInteger(kMpiOptions[i], 0);
  return v >= 1 && v <= kMaxMpi ? static_cast<unsigned>(v) : 0;
}

void H323H263PluginCapability::MergeMPIs(const H323MediaFormat& peer) {
  for (size_t i = 0; i < 4; ++i) {
    const int64_t theirs = peer.GetOptionInteger(kMpiOptions[i], 0);
    const unsigned ours = GetMPI(i);
    if (ours == 0 || theirs < 1 || theirs > kMaxMpi)
      format_.options.erase(std::string(kMpiOptions[i]));
    else
      format_.SetOptionInteger(kMpiOptions[i], std::max<int64_t>(ours, theirs));
  }
}

std::unique_ptr<H323Capability> H323H263PluginCapability::CloneForChannel(const H323Connection& connection) const {
  auto copy = std::make_unique<H323H263PluginCapability>(*this);
  if (const H323Capability* peer = PeerCapabilityOf(connection, format_)) copy->MergeMPIs(peer->GetMediaFormat());
  return copy;
}

bool H323H263PluginCapability::OnSendingPDU(Value& video, CommandType type, const H323Connection* connection) const {
  unsigned rate = static_cast<unsigned>(format_.GetOptionInteger("Max Bit Rate", format_.bandwidth));
  const H323H263PluginCapability* sent = this;
  std::unique_ptr<H323Capability> merged;
  if (connection) {
    if (type == e_TCS || type == e_ReqMode) {
      rate = connection->GetCallBitRate();
    } else {
      // The peer's main-video limit and what the call leaves after audio; content too
      // is held to the peer's main-video limit.
      rate = connection->GetOutgoingVideoBitRate(false, 0);
      merged = CloneForChannel(*connection);
      sent = static_cast<const H323H263PluginCapability*>(merged.get());
    }
  }
  Value& h = video.select("h263VideoCapability");
  for (size_t i = 0; i < 4; ++i)
    if (const unsigned mpi = sent->GetMPI(i)) h.field(kMpiFields[i]).setInt(mpi);
  h.field("maxBitRate").setInt(std::clamp<int64_t>(rate / 100, 1, kH263MaxBitRate));
  for (const char* b : kH263Booleans) h.field(b).setBool(false);
  return true;
}

bool H323H263PluginCapability::OnReceivedPDU(const Value& pdu) {
  const Value* v = Inner(pdu, Form::Video);
  if (!v || !v->is("h263VideoCapability")) return false;
  const Value& h = v->alt();
  for (size_t i = 0; i < 4; ++i) {
    const Value* mpi = h.find(kMpiFields[i]);
    if (mpi)
      format_.SetOptionInteger(kMpiOptions[i], mpi->asInt());
    else
      format_.options.erase(std::string(kMpiOptions[i]));
  }
  if (const Value* rate = h.find("maxBitRate")) {
    format_.SetOptionInteger("Max Bit Rate", rate->asInt() * 100);
    format_.bandwidth = static_cast<unsigned>(rate->asInt() * 100);
  }
  return true;
}

bool H323H263PluginCapability::Matches(const Value& pdu) const {
  const Value* v = Inner(pdu, Form::Video);
  if (!v || v->choiceIndex() < 0 || !v->is("h263VideoCapability")) return false;
  for (size_t i = 0; i < 4; ++i)
    if (GetMPI(i) != 0 && v->alt().has(kMpiFields[i])) return true;
  return false;
}

// ---- content ----

void H323ExtendedVideoCapability::RegisterContentFormat(std::unique_ptr<H323VideoCapability> format) {
  ContentRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const std::string name = format->GetFormatName();
  r.formats[name] = std::move(format);
}

std::vector<std::string> H323ExtendedVideoCapability::GetRegisteredContentNames() {
  ContentRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& [n, f] : r.formats) names.push_back(n);
  return names;
}

void H323ExtendedVideoCapability::ClearRegisteredContentFormats() {
  ContentRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.formats.clear();
}

void H323ExtendedVideoCapability::AddUnSecExtCaps(H323Capabilities& capabilities, unsigned descriptorNum,
                                                  unsigned simultaneousNum) {
  std::vector<std::string> present;
  for (size_t i = 0; i < capabilities.GetSize(); ++i) present.push_back(capabilities[i].GetFormatName());
  std::vector<std::unique_ptr<H323VideoCapability>> chosen;
  {
    ContentRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [n, f] : r.formats) names.push_back(n);
    for (const std::string& n : SelectContentCapabilities(present, names)) {
      if (capabilities.FindCapability("H.239-" + n)) continue;
      auto copy = r.formats[n]->Clone();
      chosen.emplace_back(static_cast<H323VideoCapability*>(copy.release()));
    }
  }
  unsigned set = simultaneousNum;
  for (auto& f : chosen)
    set = capabilities.SetCapability(descriptorNum, set,
                                     std::make_unique<H323CodecExtendedVideoCapability>(std::move(f)));
  capabilities.SetCapability(descriptorNum, H323Capabilities::kNewSet,
                             std::make_unique<H323ControlExtendedVideoCapability>());
}

H323CodecExtendedVideoCapability::H323CodecExtendedVideoCapability(std::unique_ptr<H323VideoCapability> format)
    : H323ExtendedVideoCapability(H323MediaFormat{"H.239-" + format->GetFormatName(), 32,
                                                  format->GetMediaFormat().bandwidth,
                                                  format->GetMediaFormat().options}),
      format_inner_(std::move(format)) {}

H323CodecExtendedVideoCapability::H323CodecExtendedVideoCapability(const H323CodecExtendedVideoCapability& o)
    : H323ExtendedVideoCapability(o.format_) {
  number_ = o.number_;
  auto copy = o.format_inner_->Clone();
  format_inner_.reset(static_cast<H323VideoCapability*>(copy.release()));
}

bool H323CodecExtendedVideoCapability::OnSendingPDU(Value& video, CommandType type,
                                                    const H323Connection* connection) const {
  Value& ext = video.select("extendedVideoCapability");
  // The content format carries the options set on this capability (H.264 limits, ...).
  auto inner = format_inner_->Clone();
  for (const auto& [n, v] : format_.options) inner->GetWritableMediaFormat().SetOptionInteger(n, v);
  inner->GetWritableMediaFormat().defaultSessionID = 32;
  if (!static_cast<H323VideoCapability&>(*inner).OnSendingPDU(ext.field("videoCapability").append(), type, connection))
    return false;
  Value& role = ext.field("videoCapabilityExtension").append();
  role.field("capabilityIdentifier").select("standard").setOid(kH239ExtendedVideo);
  GenericParam(role.field("collapsing"), 1, "booleanArray", 1);  // role: presentation
  return true;
}

bool H323CodecExtendedVideoCapability::OnReceivedPDU(const Value& pdu) {
  const Value* v = Inner(pdu, Form::Video);
  if (!v || !v->is("extendedVideoCapability")) return false;
  const Value* inner = v->alt().find("videoCapability");
  if (!inner || inner->size() == 0) return false;
  Value asCap(asn::H245_Capability);
  asCap.select("receiveVideoCapability") = inner->at(0);
  if (!format_inner_->OnReceivedPDU(asCap)) return false;
  for (const auto& [n, val] : format_inner_->GetMediaFormat().options) format_.SetOptionInteger(n, val);
  for (const char* mpi : H323H263PluginCapability::kMpiOptions)
    if (!format_inner_->GetMediaFormat().HasOption(mpi)) format_.options.erase(std::string(mpi));
  format_.bandwidth = format_inner_->GetMediaFormat().bandwidth;
  return true;
}

std::unique_ptr<H323Capability> H323CodecExtendedVideoCapability::CloneForChannel(
    const H323Connection& connection) const {
  // The content format is merged with the peer's content capability of the same format.
  auto base = format_inner_->Clone();
  const unsigned session = base->GetDefaultSessionID();
  base->GetWritableMediaFormat().defaultSessionID = 32;
  auto inner = base->CloneForChannel(connection);
  inner->GetWritableMediaFormat().defaultSessionID = session;
  auto copy = std::make_unique<H323CodecExtendedVideoCapability>(*this);
  const H323MediaFormat& merged = inner->GetMediaFormat();
  for (const char* mpi : H323H263PluginCapability::kMpiOptions) {
    if (merged.HasOption(mpi))
      copy->format_.SetOptionInteger(mpi, merged.GetOptionInteger(mpi));
    else
      copy->format_.options.erase(std::string(mpi));
  }
  copy->format_inner_.reset(static_cast<H323VideoCapability*>(inner.release()));
  return copy;
}

bool H323CodecExtendedVideoCapability::Matches(const Value& pdu) const {
  const Value* v = Inner(pdu, Form::Video);
  if (!v || v->choiceIndex() < 0 || !v->is("extendedVideoCapability")) return false;
  const Value* inner = v->alt().find("videoCapability");
  if (!inner || inner->size() == 0) return false;
  Value asCap(asn::H245_Capability);
  asCap.select("receiveVideoCapability") = inner->at(0);
  return format_inner_->Matches(asCap);
}

// ---- generic control ----

H323GenericControlCapability::H323GenericControlCapability(std::string formatName, std::vector<uint64_t> identifier)
    : H323Capability(H323MediaFormat{std::move(formatName), 0, 0, {}}), identifier_(std::move(identifier)) {}

H323GenericControlCapability::H323GenericControlCapability(std::string formatName, unsigned t35Country,
                                                           unsigned t35Extension, unsigned manufacturer,
                                                           std::string data)
    : H323Capability(H323MediaFormat{std::move(formatName), 0, 0, {}}),
      t35Country_(t35Country),
      t35Extension_(t35Extension),
      manufacturer_(manufacturer),
      data_(std::move(data)) {}

std::unique_ptr<H323GenericControlCapability> H323GenericControlCapability::Nack() {
  return std::make_unique<H323GenericControlCapability>("NACK", 38, 0, 3333, std::string(1, '\x01'));
}

bool H323GenericControlCapability::OnSendingPDU(Value& pdu, const H323Connection*) const {
  Value* t = Target(pdu, Form::Control);
  if (!t) return false;
  if (!identifier_.empty()) {
    t->field("capabilityIdentifier").select("standard").setOid(identifier_);
    return true;
  }
  Value& ns = t->field("capabilityIdentifier").select("h221NonStandard");
  Value& id = ns.field("nonStandardIdentifier").select("h221NonStandard");
  id.field("t35CountryCode").setInt(t35Country_);
  id.field("t35Extension").setInt(t35Extension_);
  id.field("manufacturerCode").setInt(manufacturer_);
  ns.field("data").setOctets(data_);
  return true;
}

bool H323GenericControlCapability::Matches(const Value& pdu) const {
  const Value* g = Inner(pdu, Form::Control);
  if (!g) return false;
  if (!identifier_.empty()) {
    const Value* id = g->path("capabilityIdentifier.standard");
    return id && id->oid() == identifier_;
  }
  const Value* ns = g->path("capabilityIdentifier.h221NonStandard");
  if (!ns) return false;
  const Value* id = ns->path("nonStandardIdentifier.h221NonStandard");
  const Value* data = ns->find("data");
  return id && data && unsigned(id->find("t35CountryCode")->asInt()) == t35Country_ &&
         unsigned(id->find("t35Extension")->asInt()) == t35Extension_ &&
         unsigned(id->find("manufacturerCode")->asInt()) == manufacturer_ && data->octets() == data_;
}

H323ControlExtendedVideoCapability::H323ControlExtendedVideoCapability()
    : H323GenericControlCapability("H.239 Control", kH239Control) {}

bool H323ControlExtendedVideoCapability::SendGenericMessage(H239Message type, H323Connection& connection,
                                                            bool flag) const {
  return connection.SendH239Message(type, flag);
}

bool H323ControlExtendedVideoCapability::CloseChannel(H323Connection& connection, int direction) const {
  return connection.CloseH239Presentation(direction);
}

// ---- data, user input ----

H323DataCapability::H323DataCapability(std::string formatName, unsigned maxBitRate)
    : H323Capability(H323MediaFormat{std::move(formatName), 3, maxBitRate, {}}) {
  format_.SetOptionInteger("Max Bit Rate", maxBitRate);
}

bool H323DataCapability::OnSendingPDU(Value& pdu, const H323Connection*) const {
  Value* t = Target(pdu, Form::Data);
  if (!t) return false;
  t->field("application").select("h224").select("hdlcFrameTunnelling");
  t->field("maxBitRate").setInt(format_.GetOptionInteger("Max Bit Rate") / 100);
  return true;
}

bool H323DataCapability::Matches(const Value& pdu) const {
  const Value* d = Inner(pdu, Form::Data);
  const Value* app = d ? d->find("application") : nullptr;
  return app && app->is("h224");
}

H323_UserInputCapability::H323_UserInputCapability(std::string alternative)
    : H323Capability(H323MediaFormat{"UserInput/" + alternative, 0, 0, {}}), alternative_(std::move(alternative)) {}

bool H323_UserInputCapability::OnSendingPDU(Value& pdu, const H323Connection*) const {
  if (pdu.type() != asn::H245_Capability) return false;
  Target(pdu, Form::UserInput)->select(alternative_);
  return true;
}

bool H323_UserInputCapability::Matches(const Value& pdu) const {
  const Value* u = Inner(pdu, Form::UserInput);
  return u && u->choiceIndex() >= 0 && u->choiceName() == alternative_;
}

// ---- H323Capabilities ----

H323Capabilities::H323Capabilities(const H323Capabilities& o) : set_(o.set_) {
  for (const auto& c : o.table_) table_.push_back(c->Clone());
}

H323Capabilities& H323Capabilities::operator=(const H323Capabilities& o) {
  if (this == &o) return *this;
  table_.clear();
  for (const auto& c : o.table_) table_.push_back(c->Clone());
  set_ = o.set_;
  return *this;
}

H323Capabilities::H323Capabilities(H323Connection& connection, const Value& tcs, const H323Capabilities* known) {
  if (TcsHasNack(tcs)) {
    connection.SetRemoteNack(1);
    Trace(6, "H323\tH323Capabilities: Find NACK");
  }
  if (const Value* table = tcs.find("capabilityTable")) {
    for (size_t i = 0; i < table->size(); ++i) {
      const Value* cap = table->at(i).find("capability");
      const Value* number = table->at(i).find("capabilityTableEntryNumber");
      if (!cap || !number) continue;
      auto c = H323Capability::Create(*cap, known);
      if (!c) continue;
      c->SetCapabilityNumber(static_cast<unsigned>(number->asInt()));
      table_.push_back(std::move(c));
    }
  }
  if (const Value* descriptors = tcs.find("capabilityDescriptors")) {
    for (size_t i = 0; i < descriptors->size(); ++i) {
      const Value& d = descriptors->at(i);
      auto& sets = set_[static_cast<unsigned>(d.find("capabilityDescriptorNumber")->asInt())];
      if (const Value* sim = d.find("simultaneousCapabilities"))
        for (size_t j = 0; j < sim->size(); ++j) {
          std::vector<unsigned> alternatives;
          for (size_t k = 0; k < sim->at(j).size(); ++k)
            alternatives.push_back(static_cast<unsigned>(sim->at(j).at(k).asInt()));
          sets.push_back(std::move(alternatives));
        }
    }
  }
}

H323Capability* H323Capabilities::Add(std::unique_ptr<H323Capability> capability) {
  unsigned n = capability->GetCapabilityNumber();
  if (n == 0 || FindCapabilityByNumber(n)) {
    n = 1;
    while (FindCapabilityByNumber(n)) ++n;
  }
  capability->SetCapabilityNumber(n);
  table_.push_back(std::move(capability));
  return table_.back().get();
}

unsigned H323Capabilities::SetCapability(unsigned descriptorNum, unsigned simultaneous,
                                         std::unique_ptr<H323Capability> capability) {
  H323Capability* c = Add(std::move(capability));
  auto& sets = set_[descriptorNum];
  if (simultaneous >= sets.size()) {
    simultaneous = static_cast<unsigned>(sets.size());
    sets.emplace_back();
  }
  sets[simultaneous].push_back(c->GetCapabilityNumber());
  return simultaneous;
}

H323Capability* H323Capabilities::FindCapability(std::string_view formatName) const {
  for (const auto& c : table_)
    if (c->GetFormatName() == formatName) return c.get();
  return nullptr;
}

H323Capability* H323Capabilities::FindCapability(H323Capability::MainTypes mainType, unsigned subType) const {
  for (const auto& c : table_)
    if (c->GetMainType() == mainType && (subType == UINT_MAX || c->GetSubType() == subType)) return c.get();
  return nullptr;
}

H323Capability* H323Capabilities::FindCapabilityByNumber(unsigned number) const {
  for (const auto& c : table_)
    if (c->GetCapabilityNumber() == number) return c.get();
  return nullptr;
}

H323Capability* H323Capabilities::FindCapability(const Value& pdu) const {
  for (const auto& c : table_)
    if (c->Matches(pdu)) return c.get();
  return nullptr;
}

void H323Capabilities::RemoveAll() {
  table_.clear();
  set_.clear();
}

bool H323Capabilities::Merge(const H323Capabilities& other) {
  if (other.IsEmpty()) return false;
  std::map<unsigned, unsigned> renumber;
  for (const auto& c : other.table_) {
    const unsigned before = c->GetCapabilityNumber();
    renumber[before] = Add(c->Clone())->GetCapabilityNumber();
  }
  for (const auto& [d, sets] : other.set_)
    for (const auto& alternatives : sets) {
      std::vector<unsigned> mapped;
      for (unsigned n : alternatives)
        if (auto it = renumber.find(n); it != renumber.end()) mapped.push_back(it->second);
      set_[d].push_back(std::move(mapped));
    }
  return true;
}

void H323Capabilities::BuildPDU(const H323Connection& connection, Value& tcs) const {
  tcs.field("protocolIdentifier").setOid({0, 0, 8, 245, 0, 15});
  tcs.remove("capabilityTable");
  tcs.remove("capabilityDescriptors");
  std::vector<unsigned> written;
  for (const auto& c : table_) {
    if (!c->IsUsable(connection)) continue;
    if (connection.IsNoH239() && Contains(c->GetFormatName(), "H.239")) continue;
    Value cap(asn::H245_Capability);
    if (!c->OnSendingPDU(cap, &connection)) continue;
    Value& entry = tcs.field("capabilityTable").append();
    entry.field("capabilityTableEntryNumber").setInt(c->GetCapabilityNumber());
    entry.field("capability") = std::move(cap);
    written.push_back(c->GetCapabilityNumber());
  }
  if (written.empty()) {
    tcs.remove("capabilityTable");
    return;
  }
  for (const auto& [d, sets] : set_) {
    Value descriptor(asn::H245_CapabilityDescriptor);
    descriptor.field("capabilityDescriptorNumber").setInt(d);
    for (const auto& alternatives : sets) {
      std::vector<unsigned> kept;
      for (unsigned n : alternatives)
        if (std::find(written.begin(), written.end(), n) != written.end()) kept.push_back(n);
      if (kept.empty()) continue;
      Value& set = descriptor.field("simultaneousCapabilities").append();
      for (unsigned n : kept) set.append().setInt(n);
    }
    if (descriptor.has("simultaneousCapabilities")) tcs.field("capabilityDescriptors").append() = std::move(descriptor);
  }
}

}  // namespace h323
