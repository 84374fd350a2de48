// Aligned-PER decode and encode of H.245 and H.225.0 messages by our table-driven codec,
// beside asn1c's generated unaligned-PER code for the same message values. A rough
// yardstick: the variants differ (asn1c has no aligned PER).
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "h323/per.h"

extern "C" {
#include "H323-UserInformation.h"
#include "MultimediaSystemControlMessage.h"
#include "constr_SEQUENCE_OF.h"
#include "constr_SET_OF.h"
#include "per_decoder.h"
#include "per_encoder.h"

// Debian's asn1c 0.9.28 runtime declares but lacks the SET OF encoder that H.245's
// capability sets need; unaligned PER writes a SET OF (not canonical) as a SEQUENCE OF,
// and the two share one in-memory layout.
asn_enc_rval_t SET_OF_encode_uper(asn_TYPE_descriptor_t* td, asn_per_constraints_t* constraints, void* sptr,
                                  asn_per_outp_t* po) {
  return SEQUENCE_OF_encode_uper(td, constraints, sptr, po);
}
}

namespace {

std::string Load(const std::string& name) {
  std::ifstream f(std::string(H323_BENCH_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Message {
  const char* name;
  uint32_t ours;
  asn_TYPE_descriptor_t* theirs;
};

const Message kMessages[] = {
    {"tcs", h323::asn::H245_MultimediaSystemControlMessage, &asn_DEF_MultimediaSystemControlMessage},
    {"setup", h323::asn::H225_H323_UserInformation, &asn_DEF_H323_UserInformation},
    {"olc", h323::asn::H245_MultimediaSystemControlMessage, &asn_DEF_MultimediaSystemControlMessage},
};

void OursDecode(benchmark::State& state) {
  const Message& m = kMessages[state.range(0)];
  const std::string wire = Load(std::string(m.name) + ".aper");
  for (auto _ : state) {
    h323::asn::Value v;
    if (!h323::asn::Decode(m.ours, wire, v)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(m.name);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}

void OursEncode(benchmark::State& state) {
  const Message& m = kMessages[state.range(0)];
  const std::string wire = Load(std::string(m.name) + ".aper");
  h323::asn::Value v;
  if (!h323::asn::Decode(m.ours, wire, v)) state.SkipWithError("decode failed");
  std::string out;
  for (auto _ : state) {
    if (!h323::asn::Encode(v, out)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out);
  }
  if (out != wire) state.SkipWithError("encoding differs from the fixture");
  state.SetLabel(m.name);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}

void Asn1cDecode(benchmark::State& state) {
  const Message& m = kMessages[state.range(0)];
  const std::string wire = Load(std::string(m.name) + ".uper");
  for (auto _ : state) {
    void* v = nullptr;
    const asn_dec_rval_t r = uper_decode_complete(nullptr, m.theirs, &v, wire.data(), wire.size());
    if (r.code != RC_OK) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
    m.theirs->free_struct(m.theirs, v, 0);
  }
  state.SetLabel(m.name);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}

void Asn1cEncode(benchmark::State& state) {
  const Message& m = kMessages[state.range(0)];
  const std::string wire = Load(std::string(m.name) + ".uper");
  void* v = nullptr;
  if (uper_decode_complete(nullptr, m.theirs, &v, wire.data(), wire.size()).code != RC_OK)
    state.SkipWithError("decode failed");
  char buf[4096];
  for (auto _ : state) {
    const asn_enc_rval_t r = uper_encode_to_buffer(m.theirs, v, buf, sizeof buf);
    if (r.encoded < 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buf);
  }
  m.theirs->free_struct(m.theirs, v, 0);
  state.SetLabel(m.name);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
}

}  // namespace

BENCHMARK(OursDecode)->DenseRange(0, 2);
BENCHMARK(Asn1cDecode)->DenseRange(0, 2);
BENCHMARK(OursEncode)->DenseRange(0, 2);
BENCHMARK(Asn1cEncode)->DenseRange(0, 2);
