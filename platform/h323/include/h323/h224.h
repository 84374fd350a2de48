// Far-end camera control: H.224 frames over the RTP session of the H.224 data channel
// (session 3), with its client management (the client list with the H.281 client) and
// keep-alive, and the H.281 camera protocol (start, continue and stop of pan, tilt, zoom
// and focus, video source selection, presets).
//
// The H.224 channel of each direction owns its handler (made by the connection's
// CreateH224ProtocolHandler when the channel starts); the handler owns its H.281 handler.
// The receive-side handler reads the session on a thread of its own; the handlers of a
// connection are used with the connection locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "h323/h460.h"
#include "h323/rtp.h"
#include "h323/timer.h"

namespace h323 {

class H323Connection;
class OpalH281Handler;

// H.281 direction codes (no movement: 0).
struct H281_Frame {
  enum PanDirection : uint8_t { NoPan = 0x00, PanLeft = 0x80, PanRight = 0xc0 };
  enum TiltDirection : uint8_t { NoTilt = 0x00, TiltDown = 0x20, TiltUp = 0x30 };
  enum ZoomDirection : uint8_t { NoZoom = 0x00, ZoomOut = 0x08, ZoomIn = 0x0c };
  enum FocusDirection : uint8_t { NoFocus = 0x00, FocusOut = 0x02, FocusIn = 0x03 };
  enum RequestType : uint8_t {
    StartAction = 0x01,
    ContinueAction = 0x02,
    StopAction = 0x03,
    SelectVideoSource = 0x04,
    VideoSourceSwitched = 0x05,
    StoreAsPreset = 0x07,
    ActivatePreset = 0x08
  };
};

class OpalH224Handler {
 public:
  enum Direction { Transmitter = 1, Receiver = 2 };
  static constexpr uint8_t kCmeClientId = 0x00;
  static constexpr uint8_t kH281ClientId = 0x01;

  OpalH224Handler(H323Connection& connection, Direction direction, unsigned sessionID);
  virtual ~OpalH224Handler();
  OpalH224Handler(const OpalH224Handler&) = delete;
  OpalH224Handler& operator=(const OpalH224Handler&) = delete;

  H323Connection& GetConnection() const { return connection_; }
  Direction GetDirection() const { return direction_; }
  unsigned GetSessionID() const { return sessionID_; }
  OpalH281Handler* GetH281Handler() const { return h281_.get(); }

  // Binds the handler to the channel's session: the transmitter sends the client list and
  // the H.281 capabilities and starts the keep-alive; the receiver starts reading.
  void StartTransmit(std::shared_ptr<RTP_UDP> session);
  void StartReceive(std::shared_ptr<RTP_UDP> session);
  void Stop();
  // One H.224 frame of the client with its data, in an RTP packet (payload type 100).
  bool SendClientData(uint8_t clientId, const std::string& data);
  // A received RTP payload: the H.224 frame is read and handed to its client.
  bool OnReceivedFrame(std::string_view payload);
  bool IsRemoteH281Present() const { return remoteH281_; }
  const H224KeepAlive* GetKeepAlive() const { return keepAlive_.get(); }

 private:
  void ReadLoop();
  H323Connection& connection_;
  const Direction direction_;
  const unsigned sessionID_;
  std::unique_ptr<OpalH281Handler> h281_;
  std::shared_ptr<RTP_UDP> session_;
  std::mutex writeMutex_;
  uint16_t sequence_ = 0;
  uint32_t ssrc_;
  std::unique_ptr<H224KeepAlive> keepAlive_;
  TimerService::TimerId keepAliveTimer_ = 0;
  std::atomic<bool> remoteH281_{false}, stop_{false};
  std::thread reader_;
};

// The H.281 client of an H.224 handler. Received requests reach the virtual operations
// below, whose defaults pass them to the connection's endpoint.
class OpalH281Handler {
 public:
  explicit OpalH281Handler(OpalH224Handler& h224);
  virtual ~OpalH281Handler();

  // A start action is repeated (continue) every 400 ms until StopAction.
  bool StartAction(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus);
  bool StopAction();
  bool SelectVideoSource(uint8_t source, uint8_t mode);
  bool StoreAsPreset(uint8_t preset);
  bool ActivatePreset(uint8_t preset);

  virtual void OnRemoteCapabilitiesUpdated();
  virtual void OnStartAction(int pan, int tilt, int zoom, int focus);
  virtual void OnStopAction();
  virtual void OnSelectVideoSource(int source, int mode);
  virtual void OnStoreAsPreset(int preset);
  virtual void OnActivatePreset(int preset);

  // A received H.281 message.
  void OnReceivedMessage(std::string_view data);

 protected:
  OpalH224Handler& h224_;

 private:
  void Repeat();
  uint8_t directions_ = 0;
  TimerService::TimerId repeatTimer_ = 0;
};

}  // namespace h323
