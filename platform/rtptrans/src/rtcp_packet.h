// RTCP packets of the transport: building the reports and AVPF feedback we
// send, and reading a received compound packet with bounded reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rtptrans
{

struct RtcpReportBlock
{
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0; // 24-bit signed on the wire
    uint32_t extendedHighestSeq = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;      // middle 32 bits of the last SR's NTP time
    uint32_t delaySinceLastSr = 0; // 1/65536 s
};

struct RtcpSenderInfo
{
    uint32_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

struct RtcpApp
{
    uint8_t subType = 0;
    uint32_t name = 0;
    std::vector<uint8_t> data;
};

// What one received compound packet says. Feedback addressed to another
// media source than ours is left out by the caller, not here.
struct RtcpParsed
{
    uint32_t senderSsrc = 0;
    std::optional<RtcpSenderInfo> senderInfo; // an SR was present
    bool receiverReport = false;              // an RR was present
    std::vector<RtcpReportBlock> reportBlocks;
    std::vector<uint16_t> nacks;
    uint32_t nackMediaSsrc = 0;
    bool pli = false;
    bool fir = false;
    std::optional<uint64_t> rembBitrate;
    std::vector<RtcpApp> apps;
    bool bye = false;
};

// False for anything that is not a well-formed RTCP compound packet; then
// nothing of it may be acted on.
bool ParseRtcp(const uint8_t* data, size_t length, RtcpParsed& out);

// Builders append one RTCP packet to `out`.
void AppendSenderReport(std::vector<uint8_t>& out, uint32_t ssrc, const RtcpSenderInfo& info,
                        const std::vector<RtcpReportBlock>& blocks);
void AppendReceiverReport(std::vector<uint8_t>& out, uint32_t ssrc, const std::vector<RtcpReportBlock>& blocks);
void AppendSdesCname(std::vector<uint8_t>& out, uint32_t ssrc, const char* cname);
// Generic NACK (RTPFB fmt 1): the list is packed into PID/BLP pairs.
void AppendNack(std::vector<uint8_t>& out, uint32_t ssrc, uint32_t mediaSsrc, const uint16_t* list, size_t count);
void AppendPli(std::vector<uint8_t>& out, uint32_t ssrc, uint32_t mediaSsrc);
void AppendFir(std::vector<uint8_t>& out, uint32_t ssrc, uint32_t mediaSsrc, uint8_t seqNr);
// REMB (PSFB fmt 15, "REMB"): bit rate as 6-bit exponent and 18-bit mantissa.
void AppendRemb(std::vector<uint8_t>& out, uint32_t ssrc, uint64_t bitrate, const std::vector<uint32_t>& ssrcs);
// APP (PT 204); data is zero-padded to a multiple of four bytes.
void AppendApp(std::vector<uint8_t>& out, uint32_t ssrc, uint8_t subType, uint32_t name, const uint8_t* data,
               size_t length);

} // namespace rtptrans
