// H.263 packetizer: one encoded picture into RFC 2190 payloads, cut at GOB
// boundaries where whole GOBs fit a packet (mode A, 4-byte header) and at
// macroblock boundaries inside a GOB that does not (mode B, 8-byte header).
// H.263+ pictures are packed the same way. RFC 4629 payloads can be written
// too (SendH2631998), though the frame path does not use them.
#pragma once

#include "QxsEncStreamPacking.h"
#include "QxsCodingTrace.h"
#include "RtpH263Info.h"

class QxsH263Packing : public QxsEncStreamPacking
{
public:
    // RFC 2190 (mode A and B) packing of one picture; 0, or -1 when the
    // picture cannot be read or a macroblock does not fit a packet.
    int SendH263(unsigned long long timestamp, const unsigned char* data, unsigned long len, bool& key);
    // RFC 4629 packing of one picture.
    int SendH2631998(unsigned long long timestamp, const unsigned char* data, unsigned long len, bool& key);

protected:
    int DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key, EcodedFrameExtraInfo* extra) override;
    void ResetInternal() override { QxsEncStreamPacking::ResetInternal(); }

private:
    int SendH263MBs(unsigned long long timestamp, const unsigned char* data, short rtpHeaderLen, unsigned char gob,
                    const H263Info& info, const H263MBInfo& mbInfo, int mbOffset, bool lastGob);
    int AssignBytesStream(unsigned long headerLen, const unsigned char* header, unsigned long dataLen,
                          const unsigned char* data, bool last);
    // Makes the last packet made carry the marker, so a picture cut short
    // still ends where the receiver can see it.
    void MarkLastPacket();

    const short m_rtpHeaderLen = 12;
    const short m_overhead = 10;
    unsigned char m_savedByte = 0;
    unsigned char m_endBits = 0;
    H263Information m_info;
    QxsTraceId m_TraceId;
};
