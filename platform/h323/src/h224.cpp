// H.224 over RTP and the H.281 camera protocol.
#include "h323/h224.h"

#include <sys/random.h>

#include <chrono>

#include "h323/endpoint.h"

namespace h323 {

namespace {

// Q.922 address of DLCI 6 and the UI control octet, then the H.224 header: destination
// and source terminal addresses (0: point to point), client id, and the octet of a frame
// that is one whole segment (BS and ES set).
constexpr uint8_t kQ922[3] = {0x00, 0x61, 0x03};
constexpr size_t kHeader = 3 + 6;
constexpr uint8_t kPayloadType = 100;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

IpAddress V4(const IpPort& a) { return IpAddress::V4(a.ip[0], a.ip[1], a.ip[2], a.ip[3]); }

}  // namespace

OpalH224Handler::OpalH224Handler(H323Connection& connection, Direction direction, unsigned sessionID)
    : connection_(connection), direction_(direction), sessionID_(sessionID) {
  if (getrandom(&ssrc_, sizeof ssrc_, 0) != sizeof ssrc_) ssrc_ = static_cast<uint32_t>(NowMs());
  h281_ = connection.GetEndPoint().CreateH281ProtocolHandler(*this);
  keepAlive_ = std::make_unique<H224KeepAlive>(connection.GetEndPoint(), ssrc_);
}

OpalH224Handler::~OpalH224Handler() {
  Stop();
  h281_.reset();
}

void OpalH224Handler::Stop() {
  stop_ = true;
  if (keepAliveTimer_) connection_.GetEndPoint().Timers().Stop(keepAliveTimer_);
  keepAliveTimer_ = 0;
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void OpalH224Handler::StartTransmit(std::shared_ptr<RTP_UDP> session) {
  session_ = std::move(session);
  // The client list: H.281 with its extra capabilities; then those capabilities (one
  // camera, moving in all four directions, no presets announced).
  SendClientData(kCmeClientId, std::string("\x01\x00\x01\x81", 4));
  SendClientData(kCmeClientId, std::string("\x02\x00\x81\x01\x8f", 5));
  const uint64_t now = NowMs();
  if (keepAlive_->ActiveKeepAlive(session_ != nullptr, V4(session_->GetLocalAddress()),
                                  V4(session_->GetRemoteDataAddress()), now)) {
    keepAliveTimer_ =
        connection_.GetEndPoint().Timers().Start(uint64_t{keepAlive_->intervalSeconds()} * 1000, true, [this] {
          keepAlive_->Ping(NowMs(), [this](const std::string& rtp) {
            RTP_DataFrame frame;
            return frame.SetPacket(rtp) && session_->WriteData(frame);
          });
        });
  }
}

void OpalH224Handler::StartReceive(std::shared_ptr<RTP_UDP> session) {
  session_ = std::move(session);
  reader_ = std::thread([this] { ReadLoop(); });
}

void OpalH224Handler::ReadLoop() {
  while (!stop_) {
    RTP_DataFrame frame;
    if (!session_->ReadData(frame, 200)) continue;
    if (frame.GetPayloadType() == 127 && frame.GetPayload().empty()) continue;  // a keep-alive
    // Handled with the connection locked, as received signalling is; the lock is only
    // tried, so a call that ends (and stops this thread with its lock held) is not held up.
    std::unique_lock<std::recursive_mutex> lock = connection_.Lock(std::try_to_lock);
    while (!lock.owns_lock() && !stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock = connection_.Lock(std::try_to_lock);
    }
    if (stop_) break;
    OnReceivedFrame(frame.GetPayload());
  }
}

bool OpalH224Handler::SendClientData(uint8_t clientId, const std::string& data) {
  if (!session_) return false;
  std::string frame(reinterpret_cast<const char*>(kQ922), 3);
  frame += std::string("\x00\x00\x00\x00", 4);
  frame += static_cast<char>(clientId);
  frame += static_cast<char>(0xc0);
  frame += data;
  std::lock_guard<std::mutex> lock(writeMutex_);
  RTP_DataFrame rtp;
  rtp.SetPayloadType(kPayloadType);
  rtp.SetSequenceNumber(++sequence_);
  rtp.SetTimestamp(static_cast<uint32_t>(NowMs() * 8));
  rtp.SetSyncSource(ssrc_);
  rtp.SetMarker(true);
  rtp.SetPayload(frame);
  return session_->WriteData(rtp);
}

bool OpalH224Handler::OnReceivedFrame(std::string_view payload) {
  if (payload.size() < kHeader || static_cast<uint8_t>(payload[2]) != 0x03) return false;
  const uint8_t clientId = static_cast<uint8_t>(payload[7]);
  const std::string_view data = payload.substr(kHeader);
  if (clientId == kCmeClientId) {
    // A client list: is the H.281 client (1, with or without its extra-capability bit) in it?
    if (data.size() >= 3 && static_cast<uint8_t>(data[0]) == 0x01) {
      const size_t count = static_cast<uint8_t>(data[2]);
      bool h281 = false;
      for (size_t i = 0; i < count && 3 + i < data.size(); ++i)
        h281 = h281 || (static_cast<uint8_t>(data[3 + i]) & 0x7f) == kH281ClientId;
      remoteH281_ = h281;
      if (h281 && h281_) h281_->OnRemoteCapabilitiesUpdated();
    }
    return true;
  }
  if (clientId == kH281ClientId && h281_) {
    h281_->OnReceivedMessage(data);
    return true;
  }
  return false;
}

// ---- H.281 ----

OpalH281Handler::OpalH281Handler(OpalH224Handler& h224) : h224_(h224) {}

OpalH281Handler::~OpalH281Handler() {
  if (repeatTimer_) h224_.GetConnection().GetEndPoint().Timers().Stop(repeatTimer_);
}

bool OpalH281Handler::StartAction(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus) {
  StopAction();
  directions_ = static_cast<uint8_t>(pan | tilt | zoom | focus);
  // Time-out of the action at the far end: 800 ms (code 5), renewed by each continue.
  if (!h224_.SendClientData(OpalH224Handler::kH281ClientId,
                            std::string{char(H281_Frame::StartAction), char(directions_), char(0x05)}))
    return false;
  repeatTimer_ = h224_.GetConnection().GetEndPoint().Timers().Start(400, true, [this] { Repeat(); });
  return true;
}

void OpalH281Handler::Repeat() {
  h224_.SendClientData(OpalH224Handler::kH281ClientId,
                       std::string{char(H281_Frame::ContinueAction), char(directions_)});
}

bool OpalH281Handler::StopAction() {
  if (!repeatTimer_) return true;
  h224_.GetConnection().GetEndPoint().Timers().Stop(repeatTimer_);
  repeatTimer_ = 0;
  return h224_.SendClientData(OpalH224Handler::kH281ClientId,
                              std::string{char(H281_Frame::StopAction), char(directions_)});
}

bool OpalH281Handler::SelectVideoSource(uint8_t source, uint8_t mode) {
  return h224_.SendClientData(OpalH224Handler::kH281ClientId,
                              std::string{char(H281_Frame::SelectVideoSource), char((source << 4) | (mode & 0x03))});
}

bool OpalH281Handler::StoreAsPreset(uint8_t preset) {
  return h224_.SendClientData(OpalH224Handler::kH281ClientId,
                              std::string{char(H281_Frame::StoreAsPreset), char((preset & 0x0f) << 4)});
}

bool OpalH281Handler::ActivatePreset(uint8_t preset) {
  return h224_.SendClientData(OpalH224Handler::kH281ClientId,
                              std::string{char(H281_Frame::ActivatePreset), char((preset & 0x0f) << 4)});
}

void OpalH281Handler::OnReceivedMessage(std::string_view data) {
  if (data.empty()) return;
  const auto at = [&](size_t i) { return i < data.size() ? static_cast<uint8_t>(data[i]) : uint8_t{0}; };
  switch (at(0)) {
    case H281_Frame::StartAction:
      if (data.size() >= 2) OnStartAction(at(1) & 0xc0, at(1) & 0x30, at(1) & 0x0c, at(1) & 0x03);
      break;
    case H281_Frame::ContinueAction:
      break;  // the far end keeps moving
    case H281_Frame::StopAction:
      OnStopAction();
      break;
    case H281_Frame::SelectVideoSource:
      if (data.size() >= 2) OnSelectVideoSource(at(1) >> 4, at(1) & 0x03);
      break;
    case H281_Frame::StoreAsPreset:
      if (data.size() >= 2) OnStoreAsPreset(at(1) >> 4);
      break;
    case H281_Frame::ActivatePreset:
      if (data.size() >= 2) OnActivatePreset(at(1) >> 4);
      break;
    default:
      Trace(4, "H281\tUnknown request " + std::to_string(at(0)));
      break;
  }
}

void OpalH281Handler::OnRemoteCapabilitiesUpdated() {
  h224_.GetConnection().GetEndPoint().OnRemoteCapabilitiesUpdated(h224_.GetConnection());
}
void OpalH281Handler::OnStartAction(int pan, int tilt, int zoom, int focus) {
  h224_.GetConnection().GetEndPoint().OnStartAction(h224_.GetConnection(), pan, tilt, zoom, focus);
}
void OpalH281Handler::OnStopAction() { h224_.GetConnection().GetEndPoint().OnStopAction(h224_.GetConnection()); }
void OpalH281Handler::OnSelectVideoSource(int source, int mode) {
  h224_.GetConnection().GetEndPoint().OnSelectVideoSource(h224_.GetConnection(), source, mode);
}
void OpalH281Handler::OnStoreAsPreset(int preset) {
  h224_.GetConnection().GetEndPoint().OnStoreAsPreset(h224_.GetConnection(), preset);
}
void OpalH281Handler::OnActivatePreset(int preset) {
  h224_.GetConnection().GetEndPoint().OnActivatePreset(h224_.GetConnection(), preset);
}

}  // namespace h323
