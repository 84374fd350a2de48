// H.460.18/19 NAT traversal and the media keep-alives: the H.460.18 feature and the
// gatekeeper's incoming-call indication (SCI), the FACILITY that opens the signalling
// channel towards the gatekeeper, the H.460.19 traversal parameters with the multiplex
// prefix of RTP, and the keep-alive packets of H.460.19 and of the H.224 session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "h323/endpoint_hooks.h"
#include "h323/h225.h"
#include "h323/per.h"

namespace h323 {

// GenericData {id standard 18} (or 19) as put in supportedFeatures of RRQ and SETUP.
asn::Value H460FeatureDescriptor(unsigned feature);
bool HasH460Feature(const asn::Value& featureList, unsigned feature);

// The gatekeeper's SCI for an incoming call: genericData id 18, parameter 1 raw with an
// encoded IncomingCallIndication.
asn::Value BuildIncomingCallIndicationData(const IpPort& callSignallingAddress, const std::string& callId);
bool ParseIncomingCallIndication(const asn::Value& sci, IpPort& callSignallingAddress, std::string& callId);
// The FACILITY the endpoint sends on the TCP connection it opens to that address.
void BuildH46018Facility(H323SignalPDU& pdu, const std::string& callId);

// H.460.19 traversal parameters, carried in an OLC's genericInformation (id 19).
struct TraversalParameters {
  bool haveMultiplex = false;
  uint8_t mediaIp[4] = {};
  uint16_t mediaPort = 0;
  uint32_t multiplexID = 0;
  bool haveKeepAlive = false;
  uint8_t keepAlivePayloadType = 0;
  unsigned keepAliveInterval = 0;
};
asn::Value BuildTraversalParameters(const TraversalParameters& p);
bool ReadTraversalParameters(const asn::Value& v, TraversalParameters& p);

// RTP towards a multiplexed port carries a 4-octet multiplexID in front.
std::string AddMultiplexPrefix(uint32_t multiplexID, const std::string& rtp);
bool StripMultiplexPrefix(const std::string& datagram, uint32_t& multiplexID, std::string& rtp);

// A 12-octet RTP packet without payload: version 2, the marker set, the payload type.
std::string KeepAliveRtp(uint8_t payloadType, uint16_t sequence, uint32_t timestamp, uint32_t ssrc);

// The H.224 session's keep-alive: empty RTP packets (payload type 127) every interval while
// the mode asks for it, or while our private address faces a public remote.
class H224KeepAlive {
 public:
  using Writer = std::function<bool(const std::string& rtp)>;
  H224KeepAlive(H323EndPointHooks& endpoint, uint32_t ssrc);
  // The first transmission: decides whether the keep-alive runs. Returns true when it
  // started now; a second call while it runs does nothing.
  bool ActiveKeepAlive(bool haveSession, const IpAddress& local, const IpAddress& remote, uint64_t nowMs);
  bool running() const { return running_; }
  unsigned intervalSeconds() const { return static_cast<unsigned>(interval_); }
  // One expiry: builds and writes the packet; the counter moves on only when the write worked.
  void Ping(uint64_t nowMs, const Writer& write);
  uint16_t counter() const { return counter_; }

 private:
  int32_t mode_, interval_;
  uint32_t ssrc_;
  bool running_ = false;
  uint16_t counter_ = 100;
  uint64_t startMs_ = 0;
};

}  // namespace h323
