// Hands what a test sent to tshark: a pcap of TCP segments or UDP datagrams on loopback
// (raw IPv4), and the fields tshark decodes from it.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace h323test {

struct Segment {
  uint16_t fromPort;
  uint16_t toPort;
  std::string bytes;
};

inline bool WritePcap(const std::string& path, const std::vector<Segment>& segments, bool tcp) {
  std::ofstream f(path, std::ios::binary);
  auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  put32(0xa1b2c3d4);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(65535);
  put32(101);  // raw IP
  uint32_t second = 1;
  // One TCP stream per direction; sequence numbers follow the bytes sent.
  std::vector<std::pair<uint32_t, uint32_t>> seq;  // (fromPort<<16|toPort, next seq)
  for (const auto& s : segments) {
    std::string l4;
    if (tcp) {
      const uint32_t key = (uint32_t{s.fromPort} << 16) | s.toPort;
      uint32_t* next = nullptr;
      for (auto& p : seq)
        if (p.first == key) next = &p.second;
      if (!next) {
        seq.emplace_back(key, 1);
        next = &seq.back().second;
      }
      const uint32_t n = *next;
      *next += static_cast<uint32_t>(s.bytes.size());
      const uint8_t h[20] = {uint8_t(s.fromPort >> 8), uint8_t(s.fromPort), uint8_t(s.toPort >> 8), uint8_t(s.toPort),
                             uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 1, 0x50, 0x18,
                             0xff, 0xff, 0, 0, 0, 0};
      l4.assign(reinterpret_cast<const char*>(h), 20);
    } else {
      const uint16_t len = static_cast<uint16_t>(8 + s.bytes.size());
      const uint8_t h[8] = {uint8_t(s.fromPort >> 8), uint8_t(s.fromPort), uint8_t(s.toPort >> 8), uint8_t(s.toPort),
                            uint8_t(len >> 8), uint8_t(len), 0, 0};
      l4.assign(reinterpret_cast<const char*>(h), 8);
    }
    l4 += s.bytes;
    const uint16_t total = static_cast<uint16_t>(20 + l4.size());
    const uint8_t ip[20] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 0, 0x40, 0, 64, uint8_t(tcp ? 6 : 17),
                            0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    put32(second++);
    put32(0);
    put32(total);
    put32(total);
    f.write(reinterpret_cast<const char*>(ip), 20);
    f.write(l4.data(), static_cast<std::streamsize>(l4.size()));
  }
  return static_cast<bool>(f);
}

inline bool HaveTshark() { return access("/usr/bin/tshark", X_OK) == 0; }

// Output of tshark over the file with the extra arguments (fields, decode-as, ...).
inline std::string Tshark(const std::string& pcap, const std::string& args) {
  const std::string cmd = "/usr/bin/tshark -n -r '" + pcap + "' " + args + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

// The signalling and separate H.245 of a call between the test's endpoints "a" (40000,
// H.245 40001) and "b" (1720, 1721), as pcaps in folder; both decode in tshark without a
// malformed packet or a warning. decodeAs is what the H.245 reads need.
inline const char* kCallH245DecodeAs = "-d tcp.port==40001,h245 -d tcp.port==1721,h245 ";
inline ::testing::AssertionResult WriteCleanCallCapture(const std::string& folder, const std::vector<Segment>& signalling,
                                                        const std::vector<Segment>& control, std::string& sig,
                                                        std::string& h245) {
  sig = folder + "/signalling.pcap";
  h245 = folder + "/h245.pcap";
  if (!WritePcap(sig, signalling, true) || !WritePcap(h245, control, true))
    return ::testing::AssertionFailure() << "the capture could not be written";
  const std::string bad = Tshark(sig, "-Y '_ws.malformed || _ws.expert.severity >= warning'") +
                          Tshark(h245, std::string(kCallH245DecodeAs) +
                                           "-Y '_ws.malformed || _ws.expert.severity >= warning'");
  if (!bad.empty()) return ::testing::AssertionFailure() << "tshark finds fault with:\n" << bad;
  return ::testing::AssertionSuccess();
}

}  // namespace h323test
