// RTP of a call's media sessions: the RTP packet, the UDP socket pair of a session (data
// on one port, control on the next when the pair is free), and the sessions of one call
// shared by its transmit and receive channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "h323/h225.h"

namespace h323 {

class H323EndPoint;
class H323Connection;

// One RTP packet (RFC 3550 fixed header, no CSRC list written; received CSRCs and
// extensions are skipped when the payload is read).
class RTP_DataFrame {
 public:
  RTP_DataFrame();
  unsigned GetPayloadType() const { return static_cast<uint8_t>(bytes_[1]) & 0x7f; }
  void SetPayloadType(unsigned pt);
  bool GetMarker() const { return (static_cast<uint8_t>(bytes_[1]) & 0x80) != 0; }
  void SetMarker(bool on);
  uint16_t GetSequenceNumber() const;
  void SetSequenceNumber(uint16_t n);
  uint32_t GetTimestamp() const;
  void SetTimestamp(uint32_t t);
  uint32_t GetSyncSource() const;
  void SetSyncSource(uint32_t s);
  std::string_view GetPayload() const { return std::string_view(bytes_).substr(headerSize_); }
  void SetPayload(std::string_view payload);
  // The packet as sent.
  const std::string& GetPacket() const { return bytes_; }
  // Reads a received packet: false when it is not RTP version 2 or its header runs past it.
  bool SetPacket(std::string packet);

 private:
  std::string bytes_;
  size_t headerSize_ = 12;
};

// The UDP socket pair of one RTP session.
class RTP_UDP {
 public:
  explicit RTP_UDP(unsigned sessionID);
  virtual ~RTP_UDP();
  RTP_UDP(const RTP_UDP&) = delete;
  RTP_UDP& operator=(const RTP_UDP&) = delete;

  unsigned GetSessionID() const { return sessionID_; }
  void SetSessionID(unsigned id) { sessionID_ = id; }
  // Binds data to dataPort and control to dataPort + 1 on the address; port 0 binds both to
  // ports the system chooses.
  bool Open(const IpPort& localAddress, uint16_t dataPort);
  bool IsOpen() const { return dataFd_ >= 0; }
  void Close();
  uint16_t GetLocalDataPort() const { return dataPort_; }
  uint16_t GetLocalControlPort() const { return controlPort_; }
  // The address the session announces (after the NAT hooks).
  IpPort GetLocalAddress() const;
  void SetLocalAddress(const IpPort& a);
  IpPort GetRemoteDataAddress() const;
  IpPort GetRemoteControlAddress() const;
  void SetRemoteSocketInfo(const IpPort& address, bool isDataPort);
  // Sends the frame to the remote data address (a sequence number of the session's own
  // when the frame has none set by the caller is not added: the caller numbers frames).
  // With an H.235 media key the payload goes out encrypted (see H235EncryptRtp).
  bool WriteData(const RTP_DataFrame& frame, const std::string* mediaKey = nullptr);
  // Waits up to timeoutMs for the next RTP packet; false on time-out, close or a packet that
  // is not RTP (or, with a media key, does not decrypt with it).
  bool ReadData(RTP_DataFrame& frame, int timeoutMs, const std::string* mediaKey = nullptr);
  uint64_t GetPacketsSent() const { return sent_; }
  uint64_t GetPacketsReceived() const { return received_; }

 private:
  unsigned sessionID_;
  int dataFd_ = -1;
  int controlFd_ = -1;
  uint16_t dataPort_ = 0, controlPort_ = 0;
  mutable std::mutex mutex_;
  IpPort local_, remoteData_, remoteControl_;
  std::atomic<uint64_t> sent_{0}, received_{0};
};

// A call's RTP session: the pair is taken from the endpoint's RTP port range (ports the
// system chooses when no range is set); with the whole range busy it does not open. Its
// announced address passes the endpoint's NAT hooks.
class H323_RTP_UDP : public RTP_UDP {
 public:
  H323_RTP_UDP(H323Connection& connection, unsigned sessionID);
  // The session id an OpenLogicalChannelAck gives: a session opened with id 0 takes an
  // acked id of 4 or more; any other difference is traced and the own id kept.
  void OnReceivedAckSessionID(unsigned ackedSessionID);
  // The endpoint's RTP range had no free pair: the session did not open.
  bool IsRangeExhausted() const { return rangeExhausted_; }

 private:
  bool rangeExhausted_ = false;
};

// The RTP sessions of one call by session id, shared by the channels of both directions.
class RTP_SessionManager {
 public:
  explicit RTP_SessionManager(H323Connection& connection) : connection_(connection) {}
  // The session of that id, opened when it does not exist yet; null when it cannot open.
  std::shared_ptr<H323_RTP_UDP> UseSession(unsigned sessionID);
  std::shared_ptr<H323_RTP_UDP> GetSession(unsigned sessionID) const;
  // Drops the manager's hold on the session (channels still using it keep it open).
  void ReleaseSession(unsigned sessionID);
  void CloseAll();

 private:
  H323Connection& connection_;
  mutable std::mutex mutex_;
  std::map<unsigned, std::shared_ptr<H323_RTP_UDP>> sessions_;
};

}  // namespace h323
