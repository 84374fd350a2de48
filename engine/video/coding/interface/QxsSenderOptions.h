// The option numbers a channel passes to its sender endpoint through
// IQxsCodingSenderInterface::UpdateInfo, with the record each one carries.
#pragma once

enum QXS_SENDER_OPT_TYPE : unsigned long
{
    QXS_SENDER_OPT_NET_STATIS = 1,     // QxsNetStatInfo
    QXS_SENDER_OPT_SSRC = 2,           // 8 bytes
    QXS_SENDER_OPT_BITRATE = 3,        // QxsUpdateBitRateInfo, 24 bytes
    QXS_SENDER_OPT_FRAMERATE = 4,      // frame-rate type, 8 bytes
    QXS_SENDER_OPT_FACTOR = 6,         // 8 bytes, no effect
    QXS_SENDER_OPT_VIDEO_SIZE = 7,     // QXS_VIDEO_SIZE_TYPE, 16 bytes
    QXS_SENDER_OPT_CODEC_PARAS = 8,    // QxsSetInterCodecParasInfo, 48 bytes
    QXS_SENDER_OPT_PROBE_RESPONSE = 9, // QxsAppProbeResponseInfo, 24 bytes
    QXS_SENDER_OPT_REMOTE_RATE = 10,   // bit/s, 8 bytes
    QXS_SENDER_OPT_NET_FEEDBACK = 11,  // QxsAppNetFeedbackInfo, 88 bytes
    QXS_SENDER_OPT_LOSS_EVENT = 12,    // QxsAppLossEventInfo, 12 bytes
    QXS_SENDER_OPT_NACK_LIST = 13,     // QxsNSDNackSequsMsg, 140 bytes
    QXS_SENDER_OPT_NACK_ARRAY = 14,    // sequence numbers; len is their count
    QXS_SENDER_OPT_VOICE_REPORT = 15,  // QxsVoiceReportInfo: a receiver report of the call's sound
    QXS_SENDER_OPT_PICTURE_LOSS = 16,  // 8 bytes, none read: the far end asked for a picture it lost
};
