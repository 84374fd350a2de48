// Reader of the RTP payload headers of H.263 (RFC 2190), H.263-1998 (RFC 4629)
// and VP8 (the VP8 payload descriptor): the media bytes behind the header, the
// H.263 bit offsets, and the picture type and size of a payload that starts a
// picture. Every read stays inside the payload.
#pragma once

#include "QxsCodingTrace.h"
#include "vcodec_export.h"

enum RtpVideoCodecTypes
{
    kRtpNoVideo = 0,
    kRtpH263Video = 1,
    kRtpH2631998Video = 2,
    kRtpMpeg4Video = 5,
    kRtpVp8Video = 11,
};

class VCODEC_API RTPPayloadParser
{
public:
    struct RTPPayloadH263
    {
        bool hasPictureStartCode = false;
        bool insert2byteStartCode = false;
        unsigned short frameWidth = 0;
        unsigned short frameHeight = 0;
        unsigned char endBits = 0;
        unsigned char startBits = 0;
        const unsigned char* data = nullptr;
        unsigned short dataLength = 0;
    };

    struct RTPPayloadVP8
    {
        bool nonReferenceFrame = false;
        bool beginningOfPartition = false;
        int partitionID = 0;
        bool hasPictureID = false;
        bool hasTl0PicIdx = false;
        bool hasTID = false;
        int pictureID = -1;
        int tl0PicIdx = -1;
        int tID = -1;
        int frameWidth = 0;
        int frameHeight = 0;
        const unsigned char* data = nullptr;
        unsigned short dataLength = 0;
    };

    struct RTPPayload
    {
        void SetType(RtpVideoCodecTypes t);

        RtpVideoCodecTypes type = kRtpNoVideo;
        unsigned int frameType = 0; // 0 intra (key), 1 any other
        RTPPayloadH263 H263;
        RTPPayloadVP8 VP8;
    };

    RTPPayloadParser(RtpVideoCodecTypes type, const unsigned char* payload, unsigned short length);
    ~RTPPayloadParser() = default;

    bool Parse(RTPPayload& out) const;

    // The picture header at psc (the first byte of the picture start code):
    // the size of a standard or custom format; outputs untouched otherwise.
    // The caller guarantees 12 readable bytes; the second form reads only
    // within length bytes and leaves the outputs untouched when too short.
    static void GetH263FrameSize(const unsigned char* psc, unsigned short& width, unsigned short& height);
    static void GetH263FrameSize(const unsigned char* psc, unsigned long length, unsigned short& width,
                                 unsigned short& height);

private:
    bool ParseH263(RTPPayload& out) const;
    bool ParseH2631998(RTPPayload& out) const;
    bool ParseVP8(RTPPayload& out) const;
    int ParseVP8Extension(RTPPayloadVP8& vp8, const unsigned char* data, int length) const;
    int ParseVP8PictureID(RTPPayloadVP8& vp8, const unsigned char** data, int* length, int* used) const;
    int ParseVP8Tl0PicIdx(RTPPayloadVP8& vp8, const unsigned char** data, int* length, int* used) const;
    int ParseVP8TID(RTPPayloadVP8& vp8, const unsigned char** data, int* length, int* used) const;
    int ParseVP8FrameSize(RTPPayload& out, const unsigned char* data, int length) const;

    bool H263PictureStartCode(const unsigned char* p, bool skipFirst2Bytes) const;
    // True when the picture at psc is not intra; avail bytes are readable.
    bool GetH263FrameType(const unsigned char* psc, unsigned long avail) const;

    const unsigned char* _dataPtr;
    unsigned short _dataLength;
    RtpVideoCodecTypes _videoType;
    QxsTraceId m_TraceId;
};
