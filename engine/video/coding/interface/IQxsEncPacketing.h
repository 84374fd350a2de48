// The packetizer an encoder owns: turns each encoded frame into its RTP
// packets and their FEC packets. The packets stay owned by the packetizer
// until its next Packeting call.
#pragma once

#include "QxsEncodedFrameDefs.h"
#include "vcodec_export.h"

class VCODEC_API IQxsEncPacketing
{
public:
    virtual ~IQxsEncPacketing() = default;
    virtual int Init(unsigned char fec_payload_type) = 0;
    // 0 on success; -1 for an empty frame or a frame the codec packetizer could
    // not parse (the packets made before the fault are still reported in info).
    virtual int Packeting(const QxsEncodingBuffer& buffer, QxsEncodedRtpPktsInfo& info) = 0;
    virtual int SetFecStatus(int status, unsigned int extra_fecs) = 0;
    virtual int GetFecStatus() const = 0;
    virtual void UpdateCfgedPktMtuSize(unsigned long size, bool multislice) = 0;
    virtual unsigned long GetCurrentPktMtuSize() const = 0;

    // 0 with out set, or -1 for a codec without a packetizer (out unchanged).
    static int CreateInstance(IQxsEncPacketing*& out, QXS_VIDEO_CODEC_TYPE codec, unsigned char fec_payload_type);
    static void DestroyInstance(IQxsEncPacketing*& p);
};

// Loss percentage to loss class, and loss class with a frame's media packet
// count to the number of FEC packets.
class VCODEC_API QxsFecStatusGetter
{
public:
    static int GetFecStatus(unsigned long loss);
    static unsigned long GetFecPktCnts(int status, unsigned long media);
};
