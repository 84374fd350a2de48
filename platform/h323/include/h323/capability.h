// Capabilities of the H.323 stack: one class per H.245 capability form (audio, generic
// video such as H.264, H.239 content, the H.239 control, generic control such as the NACK
// capability, H.224 data, user input), each with its media format (name, default RTP
// session, bandwidth and the options the call layer reads and sets), and the capability
// set of an endpoint or of one side of a call with its alternative sets.
//
// A capability writes itself into a capability-set entry (an H245.Capability value) or
// into the data type of an open request (an H245.DataType value) through OnSendingPDU;
// which one follows from the value's type. Given the connection, a video capability writes
// the bit rates of the call.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "h323/h245.h"
#include "h323/per.h"

namespace h323 {

class H323Connection;

// The media format of a capability: its name, its default RTP session and its options.
// The integer options the stack uses: "Max Bit Rate" (bit/s), "Generic Parameter N"
// (a collapsing parameter of a generic capability), "Emphasis Speed", "Frames Per Packet".
struct H323MediaFormat {
  std::string name;
  unsigned defaultSessionID = 0;
  unsigned bandwidth = 0;  // bit/s
  std::map<std::string, int64_t, std::less<>> options;

  bool HasOption(std::string_view option) const { return options.find(option) != options.end(); }
  int64_t GetOptionInteger(std::string_view option, int64_t dflt = 0) const;
  void SetOptionInteger(std::string_view option, int64_t value) { options[std::string(option)] = value; }
};

class H323Capability {
 public:
  // Main types: 0 audio, 1 video, 2 data, 3 user input, 4 extended video, 5 generic control.
  enum MainTypes : int32_t {
    e_Audio,
    e_Video,
    e_Data,
    e_UserInput,
    e_ExtendedVideo,
    e_GenericControl,
    e_ConferenceControl,
    e_Security,
    e_H233EncryptionTransmit,
    e_H233EncryptionReceive,
    e_NumMainTypes
  };
  // What a video capability is written into: 0 a capability set, 1 an open request, 2 a mode request.
  enum CommandType { e_TCS = 0, e_OLC = 1, e_ReqMode = 2 };
  // Sub-types of video the stack names.
  static constexpr unsigned e_genericVideoCapability = 5;
  static constexpr unsigned e_extendedVideoCapability = 6;

  explicit H323Capability(H323MediaFormat format) : format_(std::move(format)) {}
  virtual ~H323Capability() = default;
  virtual std::unique_ptr<H323Capability> Clone() const = 0;

  virtual MainTypes GetMainType() const = 0;
  // The index of the capability's alternative in H.245 (for video 5 generic, 6 extended video).
  virtual unsigned GetSubType() const = 0;
  const std::string& GetFormatName() const { return format_.name; }
  const H323MediaFormat& GetMediaFormat() const { return format_; }
  H323MediaFormat& GetWritableMediaFormat() { return format_; }
  unsigned GetDefaultSessionID() const { return format_.defaultSessionID; }
  unsigned GetCapabilityNumber() const { return number_; }
  void SetCapabilityNumber(unsigned n) { number_ = n; }

  // Same format name and the same value of each option that matters for renegotiation.
  bool IsEqual(const H323Capability& other) const;
  // In a call of type audio (0), video, data, extended video and generic control
  // capabilities are not usable.
  virtual bool IsUsable(const H323Connection& connection) const;

  // Writes the capability into pdu: an H245.Capability (a capability-set entry) or an
  // H245.DataType (an open request). The connection, when given, supplies the call's bit
  // rates. False when the capability has no form for that value.
  virtual bool OnSendingPDU(asn::Value& pdu, const H323Connection* connection) const = 0;
  // Reads the options a received capability or data type carries.
  virtual bool OnReceivedPDU(const asn::Value& pdu);
  // Whether a received H245.Capability or H245.DataType is of this capability's format.
  virtual bool Matches(const asn::Value& pdu) const = 0;

  // The capability a received H245.Capability or H245.DataType describes (named after
  // the first matching one of known when there is one), or null for a form the stack
  // does not read.
  static std::unique_ptr<H323Capability> Create(const asn::Value& pdu, const class H323Capabilities* known = nullptr);

  // The copy an outgoing channel of this capability keeps: by default a plain copy; a
  // format whose options are merged with the peer's (H.263 picture sizes) takes the
  // merged values, the ones its open request announces.
  virtual std::unique_ptr<H323Capability> CloneForChannel(const H323Connection& connection) const;

 protected:
  H323MediaFormat format_;
  unsigned number_ = 0;
};

// G.711 and G.722 (the AudioCapability alternatives g711Ulaw64k, g711Alaw64k, g722-64k).
class H323AudioCapability : public H323Capability {
 public:
  // alternative: the H.245 AudioCapability alternative name.
  H323AudioCapability(std::string formatName, std::string alternative, unsigned framesPerPacket = 20,
                      unsigned bandwidth = 64000);
  std::unique_ptr<H323Capability> Clone() const override { return std::make_unique<H323AudioCapability>(*this); }
  MainTypes GetMainType() const override { return e_Audio; }
  unsigned GetSubType() const override;
  bool OnSendingPDU(asn::Value& pdu, const H323Connection* connection) const override;
  bool OnReceivedPDU(const asn::Value& pdu) override;
  bool Matches(const asn::Value& pdu) const override;
  const std::string& GetAlternative() const { return alternative_; }
  unsigned GetTxFramesInPacket() const {
    return static_cast<unsigned>(format_.GetOptionInteger("Frames Per Packet", 20));
  }

 private:
  std::string alternative_;
};

// Main video.
class H323VideoCapability : public H323Capability {
 public:
  using H323Capability::H323Capability;
  using H323Capability::OnSendingPDU;
  MainTypes GetMainType() const override { return e_Video; }
  // Writes the VideoCapability itself for the command type.
  virtual bool OnSendingPDU(asn::Value& videoCapability, CommandType type, const H323Connection* connection) const = 0;
  bool OnSendingPDU(asn::Value& pdu, const H323Connection* connection) const override;
};

// A generic video capability (H.264 "0.0.8.241.0.0.1", H.265 "0.0.8.241.2.6.5"): its
// collapsing parameters are the options "Generic Parameter N"; "Max Bit Rate" is sent in
// units of 100 bit/s.
class H323GenericVideoCapability : public H323VideoCapability {
 public:
  H323GenericVideoCapability(std::string formatName, std::vector<uint64_t> identifier, unsigned maxBitRate,
                             std::vector<std::pair<unsigned, int64_t>> parameters, unsigned defaultSessionID = 2);
  std::unique_ptr<H323Capability> Clone() const override { return std::make_unique<H323GenericVideoCapability>(*this); }
  unsigned GetSubType() const override { return e_genericVideoCapability; }
  using H323VideoCapability::OnSendingPDU;
  bool OnSendingPDU(asn::Value& videoCapability, CommandType type, const H323Connection* connection) const override;
  bool OnReceivedPDU(const asn::Value& pdu) override;
  bool Matches(const asn::Value& pdu) const override;
  const std::vector<uint64_t>& GetIdentifier() const { return identifier_; }

  // The usual H.264 format: profile 64 baseline or 8 high, level, MBPS and FS in H.241 units.
  static std::unique_ptr<H323GenericVideoCapability> H264(std::string formatName, unsigned profile, unsigned level,
                                                          unsigned mbps, unsigned fs, unsigned maxBitRate,
                                                          unsigned defaultSessionID = 2);

 private:
  std::vector<uint64_t> identifier_;
  std::vector<unsigned> parameterOrder_;
};

// H.263 (the VideoCapability alternative h263VideoCapability, H.245 capability type 26).
// The picture sizes it offers are the options "SQCIF MPI", "QCIF MPI", "CIF MPI" and
// "CIF4 MPI" (minimum picture interval 1..32 in units of 1/29.97 s; an absent option is a
// size not offered); "Max Bit Rate" is sent in units of 100 bit/s. A received H.263
// capability matches when it offers at least one picture size of ours. An open request
// offers only the sizes both sides announced, each at the larger of the two intervals.
class H323H263PluginCapability : public H323VideoCapability {
 public:
  static constexpr const char* kMpiOptions[4] = {"SQCIF MPI", "QCIF MPI", "CIF MPI", "CIF4 MPI"};

  // mpi: the interval of each picture size in kMpiOptions' order, 0 for a size not offered.
  H323H263PluginCapability(std::string formatName, std::array<unsigned, 4> mpi, unsigned maxBitRate,
                           unsigned defaultSessionID = 2);
  std::unique_ptr<H323Capability> Clone() const override { return std::make_unique<H323H263PluginCapability>(*this); }
  unsigned GetSubType() const override;
  using H323VideoCapability::OnSendingPDU;
  bool OnSendingPDU(asn::Value& videoCapability, CommandType type, const H323Connection* connection) const override;
  bool OnReceivedPDU(const asn::Value& pdu) override;
  bool Matches(const asn::Value& pdu) const override;
  std::unique_ptr<H323Capability> CloneForChannel(const H323Connection& connection) const override;

  // The interval of picture size i (kMpiOptions' order), 0 when not offered.
  unsigned GetMPI(size_t i) const;
  // This format's options merged with a peer's capability of the same format: sizes both
  // offer, at the larger interval.
  void MergeMPIs(const H323MediaFormat& peer);
};

// H.239 content (extended video) of one content format, identifier "0.0.8.239.1.2". Its
// default session is 32; the content format is written inside with the connection.
class H323ExtendedVideoCapability : public H323VideoCapability {
 public:
  using H323VideoCapability::H323VideoCapability;
  unsigned GetSubType() const override { return e_extendedVideoCapability; }

  // Registered content formats (by name), from which AddUnSecExtCaps takes the ones to
  // announce. Registration replaces a format of the same name.
  static void RegisterContentFormat(std::unique_ptr<H323VideoCapability> format);
  static std::vector<std::string> GetRegisteredContentNames();
  static void ClearRegisteredContentFormats();
  // Adds the content capabilities that go with the main-video capabilities already in
  // capabilities, all in one alternative set, then the H.239 control capability in a new
  // alternative set of descriptorNum.
  static void AddUnSecExtCaps(class H323Capabilities& capabilities, unsigned descriptorNum, unsigned simultaneousNum);
};

class H323CodecExtendedVideoCapability : public H323ExtendedVideoCapability {
 public:
  // The content capability of one content format: its format name is "H.239-" and the
  // content format's name ("H.239-H.264-1080BP-H239").
  explicit H323CodecExtendedVideoCapability(std::unique_ptr<H323VideoCapability> format);
  H323CodecExtendedVideoCapability(const H323CodecExtendedVideoCapability& o);
  std::unique_ptr<H323Capability> Clone() const override {
    return std::make_unique<H323CodecExtendedVideoCapability>(*this);
  }
  using H323VideoCapability::OnSendingPDU;
  bool OnSendingPDU(asn::Value& videoCapability, CommandType type, const H323Connection* connection) const override;
  bool OnReceivedPDU(const asn::Value& pdu) override;
  bool Matches(const asn::Value& pdu) const override;
  std::unique_ptr<H323Capability> CloneForChannel(const H323Connection& connection) const override;
  H323VideoCapability& GetContentFormat() { return *format_inner_; }
  const H323VideoCapability& GetContentFormat() const { return *format_inner_; }

 private:
  std::unique_ptr<H323VideoCapability> format_inner_;
};

// A generic control capability: a standard identifier, or an H.221 non-standard one with
// its data (the NACK capability: T.35 38/0, manufacturer 3333, data 0x01).
class H323GenericControlCapability : public H323Capability {
 public:
  H323GenericControlCapability(std::string formatName, std::vector<uint64_t> identifier);
  H323GenericControlCapability(std::string formatName, unsigned t35Country, unsigned t35Extension,
                               unsigned manufacturer, std::string data);
  std::unique_ptr<H323Capability> Clone() const override {
    return std::make_unique<H323GenericControlCapability>(*this);
  }
  MainTypes GetMainType() const override { return e_GenericControl; }
  unsigned GetSubType() const override { return 0; }
  bool OnSendingPDU(asn::Value& pdu, const H323Connection* connection) const override;
  bool Matches(const asn::Value& pdu) const override;
  static std::unique_ptr<H323GenericControlCapability> Nack();

 protected:
  std::vector<uint64_t> identifier_;
  unsigned t35Country_ = 0, t35Extension_ = 0, manufacturer_ = 0;
  std::string data_;
};

// The H.239 control capability ("H.239 Control", "0.0.8.239.1.1"): it holds the content
// channel of each direction and sends the H.239 token messages.
class H323ControlExtendedVideoCapability : public H323GenericControlCapability {
 public:
  H323ControlExtendedVideoCapability();
  std::unique_ptr<H323Capability> Clone() const override {
    return std::make_unique<H323ControlExtendedVideoCapability>(*this);
  }
  // Sends an H.239 message of type; a request first makes the local content state 1.
  // flag: the acknowledge of a response.
  bool SendGenericMessage(H239Message type, H323Connection& connection, bool flag = true) const;
  // Ends the presentation of direction (2: our transmit side); see the connection's
  // CloseH239Channel.
  bool CloseChannel(H323Connection& connection, int direction) const;
};

// H.224 over H.245 data (hdlcFrameTunnelling), default session 3.
class H323DataCapability : public H323Capability {
 public:
  explicit H323DataCapability(std::string formatName = "H.224", unsigned maxBitRate = 6400);
  std::unique_ptr<H323Capability> Clone() const override { return std::make_unique<H323DataCapability>(*this); }
  MainTypes GetMainType() const override { return e_Data; }
  unsigned GetSubType() const override { return 0; }
  bool OnSendingPDU(asn::Value& pdu, const H323Connection* connection) const override;
  bool Matches(const asn::Value& pdu) const override;
};

// User input (basicString or dtmf); only in capability sets.
class H323_UserInputCapability : public H323Capability {
 public:
  explicit H323_UserInputCapability(std::string alternative = "basicString");
  std::unique_ptr<H323Capability> Clone() const override { return std::make_unique<H323_UserInputCapability>(*this); }
  MainTypes GetMainType() const override { return e_UserInput; }
  unsigned GetSubType() const override { return 0; }
  bool OnSendingPDU(asn::Value& pdu, const H323Connection* connection) const override;
  bool Matches(const asn::Value& pdu) const override;

 private:
  std::string alternative_;
};

// A capability set: the capability table and its descriptors (alternative sets of
// simultaneous capabilities).
class H323Capabilities {
 public:
  static constexpr unsigned kNewSet = UINT_MAX;

  H323Capabilities() = default;
  // The set a received terminal capability set describes (H245.TerminalCapabilitySet):
  // each entry read as the first of known's capabilities it matches (or as its own form);
  // an entry that is the NACK capability sets the connection's remote NACK flag.
  H323Capabilities(H323Connection& connection, const asn::Value& tcs, const H323Capabilities* known = nullptr);
  H323Capabilities(const H323Capabilities& o);
  H323Capabilities& operator=(const H323Capabilities& o);
  H323Capabilities(H323Capabilities&&) = default;
  H323Capabilities& operator=(H323Capabilities&&) = default;

  // Adds to the table (a number is given when it has none or its number is taken) and
  // returns it.
  H323Capability* Add(std::unique_ptr<H323Capability> capability);
  // Adds to the table and to alternative set simultaneous (kNewSet: a new one) of
  // descriptor descriptorNum; returns the index of the alternative set.
  unsigned SetCapability(unsigned descriptorNum, unsigned simultaneous, std::unique_ptr<H323Capability> capability);

  size_t GetSize() const { return table_.size(); }
  bool IsEmpty() const { return table_.empty(); }
  H323Capability& operator[](size_t i) { return *table_[i]; }
  const H323Capability& operator[](size_t i) const { return *table_[i]; }
  H323Capability* FindCapability(std::string_view formatName) const;
  H323Capability* FindCapability(H323Capability::MainTypes mainType, unsigned subType = UINT_MAX) const;
  H323Capability* FindCapabilityByNumber(unsigned number) const;
  // The first capability that matches a received H245.Capability or H245.DataType.
  H323Capability* FindCapability(const asn::Value& pdu) const;
  void RemoveAll();
  // Adds every capability of other and its descriptors; false when other is empty.
  bool Merge(const H323Capabilities& other);

  // Our terminal capability set (into an H245.TerminalCapabilitySet): usable capabilities
  // only; with the connection's no-H.239 flag set, no capability whose name contains
  // "H.239"; video and content capabilities announce the call bit rate.
  void BuildPDU(const H323Connection& connection, asn::Value& tcs) const;

 private:
  std::vector<std::unique_ptr<H323Capability>> table_;
  // set_[descriptor][simultaneous] = capability numbers of that alternative set
  std::map<unsigned, std::vector<std::vector<unsigned>>> set_;
};

}  // namespace h323
