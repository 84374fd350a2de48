// An endpoint of ours for whole-call tests: G.711, H.264, H.224, user input, NACK and the
// H.239 content capabilities, with what its callbacks saw; and a check that a frame sent
// on one side's channel arrives on the other's.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "h323/endpoint.h"
#include "wait_until.h"

namespace h323test {

using namespace h323;

struct ChannelEvent {
  unsigned session;
  unsigned number;
  bool fromRemote;
  std::string format;
};

class CallEndPoint : public H323EndPoint {
 public:
  CallEndPoint() {
    H323Capabilities& caps = GetCapabilities();
    caps.SetCapability(0, H323Capabilities::kNewSet,
                       std::make_unique<H323AudioCapability>("G.711-uLaw-64k", "g711Ulaw64k"));
    caps.SetCapability(0, H323Capabilities::kNewSet,
                       H323GenericVideoCapability::H264("H.264-1080BP", 64, 85, 492, 32, 2048000));
    caps.SetCapability(0, H323Capabilities::kNewSet, std::make_unique<H323DataCapability>("H.224"));
    caps.SetCapability(0, H323Capabilities::kNewSet, std::make_unique<H323_UserInputCapability>());
    caps.SetCapability(0, H323Capabilities::kNewSet, H323GenericControlCapability::Nack());
    H323ExtendedVideoCapability::AddUnSecExtCaps(caps, 0, H323Capabilities::kNewSet);
    SetInitialBandwidth(1024000);
  }
  ~CallEndPoint() override { ShutDown(); }

  std::mutex lock;
  std::vector<ChannelEvent> started, closed;
  std::vector<long> flowControl;
  std::vector<int> miscCommands, h239Starts;
  std::atomic<int> established{0}, cleared{0}, remoteHold{0}, remoteResume{0}, contentClosed{0}, incoming{0};
  std::atomic<CallEndReason> lastReason{NumCallEndReasons};
  std::shared_ptr<H323Connection> lastIncoming;

  bool noH239 = false;  // calls offered to us carry no content
  bool OnIncomingCall(H323Connection& c, const H323SignalPDU&) override {
    if (noH239) c.SetNoH239(true);
    std::shared_ptr<H323Connection> previous;  // an ended call is let go outside the lock
    {
      std::lock_guard<std::mutex> l(lock);
      previous = std::exchange(lastIncoming, FindConnectionWithLock(c.GetCallToken()));
      ++incoming;
    }
    return true;
  }
  void OnConnectionEstablished(H323Connection&) override { ++established; }
  void OnConnectionCleared(H323Connection&, CallEndReason r) override {
    lastReason = r;
    ++cleared;
  }
  bool OnStartLogicalChannel(H323Connection&, H323Channel& ch) override {
    std::lock_guard<std::mutex> l(lock);
    started.push_back({ch.GetSessionID(), ch.GetNumber(), ch.IsFromRemote(), ch.GetCapability().GetFormatName()});
    return true;
  }
  void OnClosedLogicalChannel(H323Connection&, const H323Channel& ch) override {
    std::lock_guard<std::mutex> l(lock);
    closed.push_back({ch.GetSessionID(), ch.GetNumber(), ch.IsFromRemote(), ch.GetCapability().GetFormatName()});
  }
  void OnFlowControl(H323Connection&, H323Channel*, long bitRate) override {
    std::lock_guard<std::mutex> l(lock);
    flowControl.push_back(bitRate);
  }
  void OnMiscellaneousCommand(H323Connection&, H323Channel*, int type) override {
    std::lock_guard<std::mutex> l(lock);
    miscCommands.push_back(type);
  }
  void OnH239ChannelStart(H323Connection&, int direction) override {
    std::lock_guard<std::mutex> l(lock);
    h239Starts.push_back(direction);
  }
  void CloseExtendedVideoChannel(H323Connection&, bool) override { ++contentClosed; }
  void OnRemoteCallHold() override { ++remoteHold; }
  std::atomic<int> remoteCameraClients{0}, cameraStops{0};
  std::vector<std::vector<int>> cameraStarts;
  std::vector<int> presetsStored, presetsActivated;
  void OnRemoteCapabilitiesUpdated(H323Connection&) override { ++remoteCameraClients; }
  void OnStartAction(H323Connection&, int pan, int tilt, int zoom, int focus) override {
    std::lock_guard<std::mutex> l(lock);
    cameraStarts.push_back({pan, tilt, zoom, focus});
  }
  void OnStopAction(H323Connection&) override { ++cameraStops; }
  void OnStoreAsPreset(H323Connection&, int preset) override {
    std::lock_guard<std::mutex> l(lock);
    presetsStored.push_back(preset);
  }
  void OnActivatePreset(H323Connection&, int preset) override {
    std::lock_guard<std::mutex> l(lock);
    presetsActivated.push_back(preset);
  }
  void OnRemoteCallResume() override { ++remoteResume; }
  std::vector<std::string> userInput;
  void OnUserInputString(H323Connection&, const std::string& text) override {
    std::lock_guard<std::mutex> l(lock);
    userInput.push_back(text);
  }

  // The size of one of the records above, read under the lock.
  template <typename V>
  size_t Size(const V& record) {
    std::lock_guard<std::mutex> l(lock);
    return record.size();
  }
  size_t Started(unsigned session, bool fromRemote) {
    std::lock_guard<std::mutex> l(lock);
    size_t n = 0;
    for (const auto& e : started) n += e.session == session && e.fromRemote == fromRemote;
    return n;
  }
  size_t Closed(unsigned session, bool fromRemote) {
    std::lock_guard<std::mutex> l(lock);
    size_t n = 0;
    for (const auto& e : closed) n += e.session == session && e.fromRemote == fromRemote;
    return n;
  }
  // Lets the last incoming call go, outside the lock (its end may take the call's lock).
  void ForgetIncoming() {
    std::shared_ptr<H323Connection> gone;
    std::lock_guard<std::mutex> l(lock);
    gone.swap(lastIncoming);
  }
  std::shared_ptr<H323Connection> Incoming() {
    std::lock_guard<std::mutex> l(lock);
    return lastIncoming;
  }
};

inline H323SignalPDU::SetupParams Params() {
  H323SignalPDU::SetupParams p;
  p.sourceAliases = {"alice"};
  p.destinationAliases = {"bob"};
  return p;
}

// Sends one frame on the sender's channel of the session and reads it on the receiver's.
// The channels may still be opening when the call is connected (the far end's open
// request can follow the connect, and a sender learns where to send from the open
// request's answer): each is waited for until it runs, with a deadline.
inline bool MediaFlows(H323Connection& from, H323Connection& to, unsigned session, const std::string& payload) {
    H323_RTPChannel* tx = nullptr;
    H323_RTPChannel* rx = nullptr;
    const bool open = testSupport::waitUntil(
        "both channels running",
        [&] {
            auto fromLock = from.Lock();
            tx = dynamic_cast<H323_RTPChannel*>(from.FindChannel(session, false));
            fromLock.unlock();
            auto toLock = to.Lock();
            rx = dynamic_cast<H323_RTPChannel*>(to.FindChannel(session, true));
            return tx != nullptr && rx != nullptr && tx->IsRunning() && rx->IsRunning();
        },
        testSupport::yieldStep);
    if (!open)
        return false;
    RTP_DataFrame frame;
    frame.SetPayloadType(session == 1 ? 0 : 98);
    frame.SetSequenceNumber(7);
    frame.SetPayload(payload);
    if (!tx->WriteFrame(frame))
        return false;
    RTP_DataFrame got;
    return rx->ReadFrame(got, 5000) && got.GetPayload() == payload && got.GetSequenceNumber() == 7;
}

}  // namespace h323test
