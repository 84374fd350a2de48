// H.460.18/19 and the media keep-alives.
#include "h323/h460.h"

namespace h323 {

using asn::Value;

Value H460FeatureDescriptor(unsigned feature) {
  Value d(asn::H225_FeatureDescriptor);
  d.field("id").select("standard").setInt(feature);
  return d;
}

bool HasH460Feature(const Value& list, unsigned feature) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Value* id = list.at(i).path("id.standard");
    if (id && id->asInt() == static_cast<int64_t>(feature)) return true;
  }
  return false;
}

Value BuildIncomingCallIndicationData(const IpPort& address, const std::string& callId) {
  Value ici(asn::H46018_IncomingCallIndication);
  ici.field("callSignallingAddress") = MakeTransportAddress(asn::H225_TransportAddress, address);
  ici.field("callID").field("guid").setOctets(callId);
  Value data(asn::H225_GenericData);
  data.field("id").select("standard").setInt(18);
  Value& p = data.field("parameters").append();
  p.field("id").select("standard").setInt(1);
  std::string raw;
  asn::Encode(ici, raw);
  p.field("content").select("raw").setOctets(raw);
  return data;
}

bool ParseIncomingCallIndication(const Value& sci, IpPort& address, std::string& callId) {
  const Value* list = sci.find("genericData");
  if (!list) return false;
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& data = list->at(i);
    const Value* id = data.path("id.standard");
    const Value* params = data.find("parameters");
    if (!id || id->asInt() != 18 || !params) continue;
    for (size_t j = 0; j < params->size(); ++j) {
      const Value* pid = params->at(j).path("id.standard");
      const Value* raw = params->at(j).path("content.raw");
      if (!pid || pid->asInt() != 1 || !raw) continue;
      Value ici;
      if (!asn::Decode(asn::H46018_IncomingCallIndication, raw->octets(), ici)) return false;
      const Value* guid = ici.path("callID.guid");
      if (!guid || !ReadTransportAddress(*ici.find("callSignallingAddress"), address)) return false;
      callId = guid->octets();
      return true;
    }
  }
  return false;
}

void BuildH46018Facility(H323SignalPDU& pdu, const std::string& callId) {
  pdu.BuildFacility(0, false, callId);
  pdu.body().field("reason").select("undefinedReason");
  pdu.body().field("featureSet").field("replacementFeatureSet").setBool(false);
  pdu.body().field("featureSet").field("supportedFeatures").append() = H460FeatureDescriptor(18);
}

Value BuildTraversalParameters(const TraversalParameters& p) {
  Value t(asn::H46019_TraversalParameters);
  if (p.haveMultiplex) {
    Value& a = t.field("multiplexedMediaChannel").select("unicastAddress").select("iPAddress");
    a.field("network").setOctets(std::string(reinterpret_cast<const char*>(p.mediaIp), 4));
    a.field("tsapIdentifier").setInt(p.mediaPort);
    t.field("multiplexID").setInt(p.multiplexID);
  }
  if (p.haveKeepAlive) {
    t.field("keepAlivePayloadType").setInt(p.keepAlivePayloadType & 0x7f);
    t.field("keepAliveInterval").setInt(p.keepAliveInterval);
  }
  return t;
}

bool ReadTraversalParameters(const Value& t, TraversalParameters& p) {
  p = TraversalParameters();
  if (const Value* a = t.path("multiplexedMediaChannel.unicastAddress.iPAddress")) {
    const std::string& ip = a->find("network")->octets();
    if (ip.size() != 4) return false;
    std::copy(ip.begin(), ip.end(), p.mediaIp);
    p.mediaPort = static_cast<uint16_t>(a->find("tsapIdentifier")->asInt());
    p.haveMultiplex = true;
  }
  if (const Value* id = t.find("multiplexID")) p.multiplexID = static_cast<uint32_t>(id->asInt());
  if (const Value* pt = t.find("keepAlivePayloadType")) {
    p.haveKeepAlive = true;
    p.keepAlivePayloadType = static_cast<uint8_t>(pt->asInt());
  }
  if (const Value* iv = t.find("keepAliveInterval")) p.keepAliveInterval = static_cast<unsigned>(iv->asInt());
  return true;
}

std::string AddMultiplexPrefix(uint32_t id, const std::string& rtp) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((id >> s) & 0xff));
  return out + rtp;
}

bool StripMultiplexPrefix(const std::string& d, uint32_t& id, std::string& rtp) {
  if (d.size() < 4 + 12) return false;  // the prefix and at least an RTP header
  id = 0;
  for (int i = 0; i < 4; ++i) id = (id << 8) | static_cast<uint8_t>(d[i]);
  rtp = d.substr(4);
  return (static_cast<uint8_t>(rtp[0]) >> 6) == 2;
}

std::string KeepAliveRtp(uint8_t payloadType, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
  std::string p(12, '\0');
  p[0] = static_cast<char>(0x80);
  p[1] = static_cast<char>(0x80 | (payloadType & 0x7f));
  p[2] = static_cast<char>(sequence >> 8);
  p[3] = static_cast<char>(sequence & 0xff);
  for (int i = 0; i < 4; ++i) {
    p[4 + i] = static_cast<char>((timestamp >> (24 - 8 * i)) & 0xff);
    p[8 + i] = static_cast<char>((ssrc >> (24 - 8 * i)) & 0xff);
  }
  return p;
}

H224KeepAlive::H224KeepAlive(H323EndPointHooks& endpoint, uint32_t ssrc)
    : mode_(endpoint.PhoneCfg(kPhoneCfgH224KeepAliveMode)),
      interval_(endpoint.PhoneCfg(kPhoneCfgKeepAliveInterval)),
      ssrc_(ssrc) {}

bool H224KeepAlive::ActiveKeepAlive(bool haveSession, const IpAddress& local, const IpAddress& remote, uint64_t nowMs) {
  if (!haveSession) return false;
  if (running_) {
    Trace(6, "H224\t ping already running.");
    return false;
  }
  const bool privateTowardsPublic = local.isRfc1918() && !remote.isAny() && !remote.isRfc1918();
  if (mode_ == 0 && !privateTowardsPublic) return false;
  counter_ = 100;
  startMs_ = nowMs;
  running_ = true;
  Trace(3, "H224\tStart KeepLive ");
  return true;
}

void H224KeepAlive::Ping(uint64_t nowMs, const Writer& write) {
  if (!running_) return;
  const uint32_t ts = static_cast<uint32_t>((nowMs - startMs_) * 8);  // 8 kHz clock, wrapping
  if (!write(KeepAliveRtp(127, counter_, ts, ssrc_))) {
    Trace(2, "H224\t Keeplive send fail.");
    return;
  }
  ++counter_;
}

}  // namespace h323
