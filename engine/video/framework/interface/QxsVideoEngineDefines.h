// The records, enumerations and result codes with which streams are described
// to the video engine. The codec records come from the codec library's
// header, the transport records from the RTP transport's; this header adds
// what the engine and its callers exchange; the records shared with the codec
// library come from its QxsEngineRecords.h. Pointers inside a record belong
// to the caller; whoever keeps a record copies what they point to.
#pragma once

#include <cstdint>

#include "QxsEngineRecords.h"
#include "QxsVideoCodingDefines.h"
#include "rtptrans/QxsTransportRecords.h"

// Result codes of the engine and its channels (0 success).
enum : int
{
    QXS_VENGINE_OK = 0,
    QXS_VENGINE_FAILED = -1,
    QXS_VENGINE_INVALID = 10000,
    QXS_VENGINE_CREATE_FAILED = 10001,
    QXS_VENGINE_DECODER_EXISTS = 10004,
    QXS_VENGINE_BAD_PARAM = 10005,
    QXS_VENGINE_NOT_READY = 10006,
    QXS_VENGINE_COMPONENT_FAILED = 10008,
    QXS_VENGINE_NO_CODER = 10009,
};

enum QXS_VIDEO_ORIENT_TYPE : uint32_t
{
    QXS_VIDEO_ORIENT_SEND = 1,
    QXS_VIDEO_ORIENT_RECV = 2,
    QXS_VIDEO_ORIENT_BOTH = 3,
};

struct QxsCodecParamsWrapper
{
    QxsVideoCodecInfo m_stSendDefault;
    QxsVideoCodecInfo m_stRecvDefault;
    QxsVideoCodecInfo* m_pstSendCodec = nullptr;
    uint64_t m_ulSendCodecNum = 0;
    QxsVideoCodecInfo* m_pstRecvCodec = nullptr;
    uint64_t m_ulRecvCodecNum = 0;
};

struct QxsMediaCallNetworkStatis
{
    uint64_t m_ulRtt = 0;
    uint64_t m_ulJitter = 0;
    uint64_t m_ulLossRate = 0;
    uint64_t m_ulLostPackets = 0;
    uint64_t m_ulRate = 0;
};

// A receiver report of the same call's sound (CPT_VOICE_REPORT): the far
// end's second view of the uplink beside the video's own reports.
struct QxsChannelVoiceReport
{
    uint32_t m_ulRtt = 0;          // ms from its LSR and DLSR, 0: none
    uint32_t m_ulJitter = 0;       // ms
    uint32_t m_ulFractionLost = 0; // of 256
    uint32_t m_ulHighestSeq = 0;   // extended
    uint32_t m_ulCumulativeLost = 0;
    uint32_t m_ulSendRate = 0; // what the sound sends, bit/s; 0: not known
    uint32_t m_ulRxJitter = 0; // ms, our own jitter of the far end's sound; 0 before any
};

// Channel option codes (SetParam 1000x and 20005, GetParam 2000x).
enum CHANN_PARAM_TYPE : uint32_t
{
    CPT_REQUEST_KEY_FRAME = 10000,
    CPT_UPDATE_BIT_RATE = 10001,    // QxsUpdateBitRateInfo, 24 bytes
    CPT_UPDATE_CODEC_PARAS = 10002, // QxsVideoCodecParasUpdater, 40 bytes
    CPT_NO_OPERATION = 10003,
    CPT_DISPLAY_LAYOUT = 10004,            // QxsVideoDisplayInfo, 40 bytes
    CPT_ENCODER_SOURCE = 10005,            // 8 bytes
    CPT_MAX_BIT_RATE_BY_RECV_SIDE = 10006, // 8 bytes
    CPT_HOLD = 10007,                      // 8 bytes, non-zero holds
    CPT_ACTIVE_HOLD = 10008,               // 8 bytes, non-zero holds
    CPT_MEDIA_TRANSPORT_CONTROL = 10009,   // 8 bytes, 0 closes the send path
    CPT_VOICE_REPORT = 10010,              // QxsChannelVoiceReport: a receiver report of the call's sound
    CPT_SEND_STREAM_STATIS = 20000,        // QxsStreamStatisInfo out, 32 bytes
    CPT_RECV_STREAM_STATIS = 20001,        // QxsStreamStatisInfo out, 32 bytes
    CPT_SEND_NETWORK_STATIS = 20002,       // QxsMediaCallNetworkStatis out, 40 bytes
    CPT_RECV_NETWORK_STATIS = 20003,       // QxsMediaCallNetworkStatis out, 40 bytes
    CPT_TRANSPORT_QUERY = 20004,           // 8 bytes out
    CPT_MAX_RECV_RATE = 20005,             // 8 bytes

    CHANN_PARAM_UPDATE_BITRATE = CPT_UPDATE_BIT_RATE,
    CHANN_PARAM_MAX_RECV_RATE = CPT_MAX_RECV_RATE,
};
