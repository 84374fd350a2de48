// The call statistics texts.
#include "LogicStatistics.h"

#include <stdio.h>

namespace
{
bridgeText formatted(const char* lpszFormat, int n)
{
    char szText[32];
    snprintf(szText, sizeof(szText), lpszFormat, n);
    return bridgeMakeText(szText);
}

bridgeText kbps(int n)
{
    return formatted("%d kb/s", n);
}
} // namespace

std::string statisticsCodecText(const std::string& strCodecName, const std::string& strProfileName)
{
    return strProfileName.find("HP") != std::string::npos ? strCodecName + " High Profile" : strCodecName;
}

std::string statisticsResolutionText(int nResolution)
{
    const unsigned uResolution = (unsigned)nResolution;
    return std::to_string(uResolution >> 16) + "*" + std::to_string(uResolution & 0xffff);
}

namespace
{
typedef void (TalkStatistics::*textSetter)(bridgeText);

// Where one stream's texts go; a null setter is a text this stream does not show.
struct streamTexts
{
    textSetter resolution;
    textSetter codec;
    bool bProfileRule; // video and content: " High Profile" for "HP"
    textSetter bandwidth;
    textSetter rate;
    const char* lpszRateFormat;
    textSetter jitter;
    textSetter totalLost;
    textSetter lostPercent;
};

const streamTexts kAudioSend = {nullptr, &TalkStatistics::setM_strAudioCodecSend, false,
                                &TalkStatistics::setM_strAudioBandwidthSend, &TalkStatistics::setM_strAudioSampleRateSend,
                                "%d k", &TalkStatistics::setM_strAudioJitterSend,
                                &TalkStatistics::setM_strAudioTotalLostSend, &TalkStatistics::setM_strAudioLostPercentSend};
const streamTexts kAudioRecv = {nullptr, &TalkStatistics::setM_strAudioCodecRecv, false,
                                &TalkStatistics::setM_strAudioBandwidthRecv, &TalkStatistics::setM_strAudioSampleRateRecv,
                                "%d k", &TalkStatistics::setM_strAudioJitterRecv,
                                &TalkStatistics::setM_strAudioTotalLostRecv, &TalkStatistics::setM_strAudioLostPercentRecv};
const streamTexts kVideoSend = {&TalkStatistics::setM_strVideoResolutionSend, &TalkStatistics::setM_strVideoCodecSend, true,
                                &TalkStatistics::setM_strVideoBandwidthSend, &TalkStatistics::setM_strVideoFrameRateSend,
                                "%d fps", &TalkStatistics::setM_strVideoJitterSend,
                                &TalkStatistics::setM_strVideoTotalLostSend, &TalkStatistics::setM_strVideoLostPercentSend};
const streamTexts kVideoRecv = {&TalkStatistics::setM_strVideoResolutionRecv, &TalkStatistics::setM_strVideoCodecRecv, true,
                                &TalkStatistics::setM_strVideoBandwidthRecv, &TalkStatistics::setM_strVideoFrameRateRecv,
                                "%d fps", &TalkStatistics::setM_strVideoJitterRecv,
                                &TalkStatistics::setM_strVideoTotalLostRecv, &TalkStatistics::setM_strVideoLostPercentRecv};
const streamTexts kShareSend = {&TalkStatistics::setM_strShareResolutionSend, &TalkStatistics::setM_strShareCodecSend, true,
                                &TalkStatistics::setM_strShareBandwidthSend, &TalkStatistics::setM_strShareFrameRateSend,
                                "%d fps", nullptr, nullptr, nullptr};
const streamTexts kShareRecv = {&TalkStatistics::setM_strShareResolutionRecv, &TalkStatistics::setM_strShareCodecRecv, true,
                                &TalkStatistics::setM_strShareBandwidthRecv, &TalkStatistics::setM_strShareFrameRateRecv,
                                "%d fps", nullptr, nullptr, nullptr};

// Sets one stream's texts and adds its bit rate to the direction's total.
void showStream(TalkStatistics& stats, const statisticsStream& stream, const streamTexts& texts, int& nTotal)
{
    if (texts.resolution != nullptr)
        (stats.*texts.resolution)(bridgeMakeText(statisticsResolutionText(stream.nResolution)));
    (stats.*texts.codec)(bridgeMakeText(texts.bProfileRule ? statisticsCodecText(stream.strCodecName, stream.strProfileName)
                                                          : stream.strCodecName));
    (stats.*texts.bandwidth)(kbps(stream.nBitRate));
    (stats.*texts.rate)(formatted(texts.lpszRateFormat, stream.nRate));
    if (texts.jitter != nullptr)
    {
        (stats.*texts.jitter)(formatted("%d ms", stream.nJitter));
        (stats.*texts.totalLost)(formatted("%d", stream.nTotalLost));
        (stats.*texts.lostPercent)(formatted("%d%%", stream.nLossPercent));
    }
    nTotal += stream.nBitRate;
}
} // namespace

std::shared_ptr<TalkStatistics> buildCallStatistics(const statisticsCall& call,
                                                    const statisticsStream (&streams)[STAT_STREAM_COUNT])
{
    auto stats = std::make_shared<TalkStatistics>();
    int nTotalSend = 0;
    int nTotalRecv = 0;
    stats->setM_iCallID(call.iCallID);
    stats->setM_strName(bridgeMakeText(call.strName));
    stats->setM_strNumber(bridgeMakeText(call.strNumber));
    stats->setM_strProtocol(bridgeMakeText(call.nProtocol == 2 ? "SIP" : "H.323"));
    stats->setM_strUserAgent(bridgeMakeText(call.strUserAgent));
    showStream(*stats, streams[STAT_AUDIO_SEND], kAudioSend, nTotalSend);
    showStream(*stats, streams[STAT_AUDIO_RECV], kAudioRecv, nTotalRecv);
    if (call.bVideoTalking)
    {
        showStream(*stats, streams[STAT_VIDEO_SEND], kVideoSend, nTotalSend);
        showStream(*stats, streams[STAT_VIDEO_RECV], kVideoRecv, nTotalRecv);
        if (call.bShareOpened && call.bShareSender)
            showStream(*stats, streams[STAT_CONTENT], kShareSend, nTotalSend);
        else if (call.bShareOpened)
            showStream(*stats, streams[STAT_CONTENT], kShareRecv, nTotalRecv);
    }
    stats->setM_strTotalBandwidthSend(formatted("(%d kb/s)", nTotalSend));
    stats->setM_strTotalBandwidthRecv(formatted("(%d kb/s)", nTotalRecv));
    return stats;
}
