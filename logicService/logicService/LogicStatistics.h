#pragma once
// The statistics panel of a call: the media services' per-stream numbers and
// the call's names turned into the display texts of a TalkStatistics.
#include <memory>
#include <string>

#include "TalkDataDef.h"

// One stream's numbers as the media services report them.
struct statisticsStream
{
    std::string strCodecName;   // "H.264", "H.263", "Unknow", an audio codec
    int nBitRate = 0;           // kbit/s
    int nRate = 0;              // frames per second; kHz for audio
    int nResolution = 0;        // width << 16 | height
    int nLossPercent = 0;
    int nTotalLost = 0;
    int nJitter = 0;            // ms
    std::string strProfileName; // "BP", "MP", "HP", "EP", "Unknown"
};

// The five streams in the media services' order.
enum statisticsStreamIndex
{
    STAT_AUDIO_SEND,
    STAT_AUDIO_RECV,
    STAT_VIDEO_SEND,
    STAT_VIDEO_RECV,
    STAT_CONTENT,
    STAT_STREAM_COUNT,
};

// What the panel shows of the call record.
struct statisticsCall
{
    int iCallID = 0;
    std::string strName;      // remote display name
    std::string strNumber;    // remote user name
    std::string strUserAgent; // the peer's software
    int nProtocol = 0;        // 2 SIP, anything else H.323
    bool bVideoTalking = false;
    bool bShareOpened = false; // the content stream is open (not still opening)
    bool bShareSender = false; // this side sends the content
};

// The codec text: the name, with " High Profile" when the profile names "HP".
std::string statisticsCodecText(const std::string& strCodecName, const std::string& strProfileName);
// "width*height" of a packed resolution.
std::string statisticsResolutionText(int nResolution);

// Audio always; video only for a call talking with video; content only then
// and only when its stream is open, in the direction it runs. Totals add the
// bit rates shown. Properties no step sets stay nil.
std::shared_ptr<TalkStatistics> buildCallStatistics(const statisticsCall& call,
                                                    const statisticsStream (&streams)[STAT_STREAM_COUNT]);
