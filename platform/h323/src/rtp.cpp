// RTP packets, session sockets and the sessions of a call.
#include "h323/rtp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "h323/endpoint.h"
#include "h323/h235.h"
#include "rtpcbc/rtp_payload_cbc.h"

namespace h323 {

namespace {

sockaddr_in ToSockaddr(const IpPort& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  std::memcpy(&sa.sin_addr, a.ip, 4);
  sa.sin_port = htons(a.port);
  return sa;
}

int BindUdp(const IpPort& address, uint16_t port, uint16_t& bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  IpPort a = address;
  a.port = port;
  sockaddr_in sa = ToSockaddr(a);
  socklen_t len = sizeof sa;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(fd);
    return -1;
  }
  bound = ntohs(sa.sin_port);
  return fd;
}

IpAddress ToIpAddress(const IpPort& a) { return IpAddress::V4(a.ip[0], a.ip[1], a.ip[2], a.ip[3]); }

}  // namespace

// ---- RTP_DataFrame ----

RTP_DataFrame::RTP_DataFrame() : bytes_(12, '\0') { bytes_[0] = static_cast<char>(0x80); }

void RTP_DataFrame::SetPayloadType(unsigned pt) {
  bytes_[1] = static_cast<char>((static_cast<uint8_t>(bytes_[1]) & 0x80) | (pt & 0x7f));
}

void RTP_DataFrame::SetMarker(bool on) {
  bytes_[1] = static_cast<char>((static_cast<uint8_t>(bytes_[1]) & 0x7f) | (on ? 0x80 : 0));
}

static uint32_t Get(const std::string& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

static void Put(std::string& b, size_t at, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
}

uint16_t RTP_DataFrame::GetSequenceNumber() const { return static_cast<uint16_t>(Get(bytes_, 2, 2)); }
void RTP_DataFrame::SetSequenceNumber(uint16_t n) { Put(bytes_, 2, 2, n); }
uint32_t RTP_DataFrame::GetTimestamp() const { return Get(bytes_, 4, 4); }
void RTP_DataFrame::SetTimestamp(uint32_t t) { Put(bytes_, 4, 4, t); }
uint32_t RTP_DataFrame::GetSyncSource() const { return Get(bytes_, 8, 4); }
void RTP_DataFrame::SetSyncSource(uint32_t s) { Put(bytes_, 8, 4, s); }

void RTP_DataFrame::SetPayload(std::string_view payload) {
  bytes_.resize(headerSize_);
  bytes_.append(payload);
}

bool RTP_DataFrame::SetPacket(std::string packet) {
  if (packet.size() < 12 || (static_cast<uint8_t>(packet[0]) >> 6) != 2) return false;
  size_t header = 12 + 4 * (static_cast<uint8_t>(packet[0]) & 0x0f);
  if (header > packet.size()) return false;
  if (static_cast<uint8_t>(packet[0]) & 0x10) {  // header extension
    if (header + 4 > packet.size()) return false;
    header += 4 + 4 * size_t{Get(packet, header + 2, 2)};
    if (header > packet.size()) return false;
  }
  size_t end = packet.size();
  if (static_cast<uint8_t>(packet[0]) & 0x20) {  // padding
    const size_t pad = static_cast<uint8_t>(packet.back());
    if (pad == 0 || header + pad > end) return false;
    end -= pad;
  }
  packet.erase(end); // end <= size: only shortens
  bytes_ = std::move(packet);
  headerSize_ = header;
  return true;
}

// ---- RTP_UDP ----

RTP_UDP::RTP_UDP(unsigned sessionID) : sessionID_(sessionID) {}

RTP_UDP::~RTP_UDP() {
  Close();
  if (dataFd_ >= 0) close(dataFd_);
  if (controlFd_ >= 0) close(controlFd_);
}

bool RTP_UDP::Open(const IpPort& localAddress, uint16_t dataPort) {
  uint16_t d = 0, c = 0;
  const int dfd = BindUdp(localAddress, dataPort, d);
  if (dfd < 0) return false;
  const int cfd = BindUdp(localAddress, dataPort ? static_cast<uint16_t>(dataPort + 1) : 0, c);
  if (cfd < 0) {
    close(dfd);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  dataFd_ = dfd;
  controlFd_ = cfd;
  dataPort_ = d;
  controlPort_ = c;
  local_ = localAddress;
  local_.port = d;
  return true;
}

void RTP_UDP::Close() {
  // Wakes a reader; the descriptors close with the session.
  if (dataFd_ >= 0) shutdown(dataFd_, SHUT_RDWR);
  if (controlFd_ >= 0) shutdown(controlFd_, SHUT_RDWR);
}

IpPort RTP_UDP::GetLocalAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return local_;
}

void RTP_UDP::SetLocalAddress(const IpPort& a) {
  std::lock_guard<std::mutex> lock(mutex_);
  local_ = a;
}

IpPort RTP_UDP::GetRemoteDataAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteData_;
}

IpPort RTP_UDP::GetRemoteControlAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remoteControl_;
}

void RTP_UDP::SetRemoteSocketInfo(const IpPort& address, bool isDataPort) {
  std::lock_guard<std::mutex> lock(mutex_);
  (isDataPort ? remoteData_ : remoteControl_) = address;
}

bool RTP_UDP::WriteData(const RTP_DataFrame& frame, const std::string* mediaKey) {
  const IpPort to = GetRemoteDataAddress();
  if (dataFd_ < 0 || to.port == 0) return false;
  const sockaddr_in sa = ToSockaddr(to);
  std::string encrypted;
  if (mediaKey) {
    encrypted = frame.GetPacket();
    // The frames we write carry the fixed header alone.
    if (!H235EncryptRtp(*mediaKey, encrypted, 12)) return false;
  }
  const std::string& p = mediaKey ? encrypted : frame.GetPacket();
  if (sendto(dataFd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) !=
      static_cast<ssize_t>(p.size()))
    return false;
  ++sent_;
  return true;
}

bool RTP_UDP::ReadData(RTP_DataFrame& frame, int timeoutMs, const std::string* mediaKey) {
  if (dataFd_ < 0) return false;
  pollfd p{dataFd_, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    break;
  }
  std::string buf(65536, '\0');
  const ssize_t n = recv(dataFd_, buf.data(), buf.size(), 0);
  if (n <= 0) return false;
  buf.resize(static_cast<size_t>(n));
  if (mediaKey) {
    // The header (with its CSRCs and extension) is clear; what follows is decrypted.
    const size_t header = rtpcbc::RtpHeaderSize(buf);
    if (header == 0 || !H235DecryptRtp(*mediaKey, buf, header)) return false;
  }
  if (!frame.SetPacket(std::move(buf))) return false;
  ++received_;
  return true;
}

// ---- H323_RTP_UDP ----

H323_RTP_UDP::H323_RTP_UDP(H323Connection& connection, unsigned sessionID) : RTP_UDP(sessionID) {
  H323EndPoint& ep = connection.GetEndPoint();
  IpPort local = connection.GetSignallingLocalAddress();
  const IpPort remote = connection.GetSignallingRemoteAddress();
  local.port = 0;
  const uint16_t first = ep.GetRtpIpPortPair();
  bool open = false;
  if (first) {
    uint16_t pair = first;
    do {
      open = Open(local, pair);
      if (!open) pair = ep.GetRtpIpPortPair();
    } while (!open && pair != first);
  }
  if (!open && first) {
    // The configured range is what a firewall lets through: media never leaves it. The
    // session stays closed; the call decides (see RTP_SessionManager::UseSession).
    rangeExhausted_ = true;
    Trace(1, "RTP\tNo free port pair in the RTP port range for session " + std::to_string(sessionID));
    return;
  }
  if (!open && !Open(local, 0)) {
    Trace(1, "RTP\tCould not open a socket pair for session " + std::to_string(sessionID));
    return;
  }
  IpAddress address = ToIpAddress(local);
  const IpAddress remoteAddress = ToIpAddress(remote);
  if (sessionID == 3 || !ep.TranslateRTPAddress(address, remoteAddress))
    ep.InternalTranslateTCPAddress(address, remoteAddress, &connection);
  IpPort announced = local;
  if (!address.v6) std::memcpy(announced.ip, address.bytes, 4);
  announced.port = GetLocalDataPort();
  SetLocalAddress(announced);
}

void H323_RTP_UDP::OnReceivedAckSessionID(unsigned acked) {
  const unsigned own = GetSessionID();
  if (acked == own) return;
  if (own != 0) {
    Trace(1, "RTP_UDP\tAck for invalid session: " + std::to_string(acked));
  } else if (acked >= 4) {
    Trace(2, "H323RTP\tAck for invalid session: " + std::to_string(acked) +
                 "  Change the LC SessionID: " + std::to_string(own) + "  to " + std::to_string(acked));
    SetSessionID(acked);
  }
}

// ---- RTP_SessionManager ----

std::shared_ptr<H323_RTP_UDP> RTP_SessionManager::UseSession(unsigned sessionID) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(sessionID);
  if (it != sessions_.end()) return it->second;
  auto s = std::make_shared<H323_RTP_UDP>(connection_, sessionID);
  if (!s->IsOpen()) {
    // Without audio the call is no call: it is refused rather than left silent.
    if (s->IsRangeExhausted() && sessionID == 1) connection_.OnMediaUnavailable(sessionID);
    return nullptr;
  }
  sessions_[sessionID] = s;
  return s;
}

std::shared_ptr<H323_RTP_UDP> RTP_SessionManager::GetSession(unsigned sessionID) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(sessionID);
  return it == sessions_.end() ? nullptr : it->second;
}

void RTP_SessionManager::ReleaseSession(unsigned sessionID) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(sessionID);
}

void RTP_SessionManager::CloseAll() {
  std::map<unsigned, std::shared_ptr<H323_RTP_UDP>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    all.swap(sessions_);
  }
  for (auto& [id, s] : all) s->Close();
}

}  // namespace h323
