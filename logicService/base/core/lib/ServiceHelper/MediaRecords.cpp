#include "MediaRecords.h"

#include <cstdio>
#include <cstring>

#include "_chSocketAddr.h"

const chConstStringT<char> CODEC_NAME_UNKNOW("Unknow");
const chConstStringT<char> AUDIO_CODEC_NAME_PCMU("G.711U");
const chConstStringT<char> AUDIO_CODEC_NAME_PCMA("G.711A");
const chConstStringT<char> AUDIO_CODEC_NAME_G722("G.722");
const chConstStringT<char> AUDIO_CODEC_NAME_G7221("G.722.1");
const chConstStringT<char> AUDIO_CODEC_NAME_G7221C("G.722.1C");
const chConstStringT<char> AUDIO_CODEC_NAME_G729("G.729");
const chConstStringT<char> AUDIO_CODEC_NAME_AAC("AAC-LC");
const chConstStringT<char> VIDEO_CODEC_NAME_H264("H.264");
const chConstStringT<char> VIDEO_CODEC_NAME_H263("H.263");
const chConstStringT<char> VIDEO_CODEC_NAME_H263_1998("H.263+");

bool SocketInfo::IsValidSocketInfo() const
{
    return m_nRemoteRtpPort != 0 && sockIsValidIPv4(m_strRemoteIP);
}

// ---- byte forms: the members in record order (VideoInfo: the RTCP text
// before the two codec lists) --------------------------------------------------------

namespace
{
template <class... T> int sizeOf(const T&... members)
{
    return (0 + ... + byteof(members));
}
template <class... T> unsigned char* write(unsigned char* out, const T&... members)
{
    ((out = Object2Byte(out, members)), ...);
    return out;
}
template <class... T> const unsigned char* read(const unsigned char* in, T&... members)
{
    ((in = Byte2Object(in, members)), ...);
    return in;
}
} // namespace

#define MEDIA_RECORD_FIELDS(T, ...)                                                                                \
    int byteof(const T& v)                                                                                         \
    {                                                                                                              \
        return sizeOf(__VA_ARGS__);                                                                                \
    }                                                                                                              \
    unsigned char* Object2Byte(unsigned char* out, const T& v)                                                    \
    {                                                                                                              \
        return write(out, __VA_ARGS__);                                                                            \
    }                                                                                                              \
    const unsigned char* Byte2Object(const unsigned char* in, T& v)                                               \
    {                                                                                                              \
        return read(in, __VA_ARGS__);                                                                              \
    }

MEDIA_RECORD_FIELDS(SocketInfo, v.m_strRemoteIP, v.m_strLocalIp, v.m_nRemoteRtpPort, v.m_nRemoteRtcpPort,
                    v.m_nLocalRtpPort, v.m_nLocalRtcpPort)
MEDIA_RECORD_FIELDS(CodecInfo, v.m_strName, v.m_nBitRate, v.m_nPayload, v.m_nSampleRate, v.m_nProfile,
                    v.m_nPacketMode, v.m_dwVideoSize)
MEDIA_RECORD_FIELDS(AudioInfo, v.socket, v.m_payloadEncDtmf, v.m_payloadDecDtmf, v.m_codecEnc, v.m_codecDec,
                    v.m_strSrtpParamEnc, v.m_strSrtpParamDec, v.m_listAvalidCodecs, v.m_strPrivateCapset,
                    v.m_strH460Param)
MEDIA_RECORD_FIELDS(VideoInfo, v.socket, v.m_codecEnc, v.m_codecDec, v.m_strSrtpParamEnc, v.m_strSrtpParamDec,
                    v.m_strRtcpParamDec, v.m_listAvalidEncCodecs, v.m_listAvalidDecCodecs, v.m_strPrivateCapset,
                    v.m_strH460Param)
MEDIA_RECORD_FIELDS(ShareInfo, v.socket, v.m_codecCodec, v.m_strSrtpParam, v.m_strRtcpParamDec,
                    v.m_listAvalidCodecs, v.m_strPrivateCapset, v.m_strH460Param)
MEDIA_RECORD_FIELDS(StreamInfo, v.m_strCodecName, v.m_nBandwidth, v.m_nRate, v.m_dwResolution, v.m_nLostPercent,
                    v.m_nTotalLost, v.m_nJitter, v.m_strProfile)
MEDIA_RECORD_FIELDS(SessionInfo, v.m_audioSend, v.m_audioRecv, v.m_videoSend, v.m_videoRecv, v.m_share)
MEDIA_RECORD_FIELDS(AudioDeviceNameList, v.m_nCount, v.m_strNames)
MEDIA_RECORD_FIELDS(LayoutWindow, v.m_nCallId, v.m_rect, v.m_nZOrder, v.m_eType)
MEDIA_RECORD_FIELDS(DisplayMonitor, v.m_listLayout, v.m_nWinHd, v.m_rectWinHd)
#undef MEDIA_RECORD_FIELDS

// ---- audio device names --------------------------------------------------------------

void AudioDeviceNameList::push_back(const char* name)
{
    if (name == nullptr)
        return;
    const size_t len = std::strlen(name);
    if (len > kAudioDeviceNameMax)
        return;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%.2d", static_cast<int>(len));
    m_strNames += chConstStringT<char>(digits);
    m_strNames += chConstStringT<char>(name);
    ++m_nCount;
}

int AudioDeviceNameList::getDeviceName(const char* src, char* dst) const
{
    if (src[0] < '0' || src[0] > '9' || src[1] < '0' || src[1] > '9')
    {
        dst[0] = '\0';
        return 0;
    }
    const int len = (src[0] - '0') * 10 + (src[1] - '0');
    const int n = len > kAudioDeviceNameMax ? kAudioDeviceNameMax : len;
    std::memcpy(dst, src + 2, static_cast<size_t>(n));
    dst[n] = '\0';
    return len + 2;
}

void AudioDeviceNameList::getDeviceNameList(chObjList_reference<chReferenceStringT<char>>& names) const
{
    const char* p = m_strNames.c_str();
    const char* end = p + m_strNames.length();
    for (int i = 0; i < m_nCount && end - p >= 2; ++i)
    {
        const int len = (p[0] - '0') * 10 + (p[1] - '0');
        // A damaged entry (no digits, or longer than what is left) ends the walk.
        if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9' || len > end - p - 2)
            break;
        char name[kAudioDeviceNameMax + 1];
        p += getDeviceName(p, name);
        names.push_back(chReferenceStringT<char>(name));
    }
}

// ---- layouts ----------------------------------------------------------------------------

namespace
{
DisplayMonitor& addLayout(DisplayMonitor& d, int callId, const chRect& rect, int zOrder, LayoutType type)
{
    LayoutWindow w;
    w.m_nCallId = callId;
    w.m_rect = rect;
    w.m_nZOrder = zOrder;
    w.m_eType = type;
    d.m_listLayout.push_back(w);
    return d;
}
} // namespace

DisplayMonitor& DisplayMonitor::AddVideoLayout(int callId, const chRect& rect, int zOrder)
{
    return addLayout(*this, callId, rect, zOrder, LAYOUT_CALL_VIDEO);
}
DisplayMonitor& DisplayMonitor::AddCameraLayout(const chRect& rect, int zOrder)
{
    return addLayout(*this, -1, rect, zOrder, LAYOUT_CAMERA);
}
DisplayMonitor& DisplayMonitor::AddShareSendLayout(const chRect& rect, int zOrder)
{
    return addLayout(*this, -1, rect, zOrder, LAYOUT_SHARE_SEND);
}
DisplayMonitor& DisplayMonitor::AddShareRecvLayout(const chRect& rect, int zOrder)
{
    return addLayout(*this, -1, rect, zOrder, LAYOUT_SHARE_RECV);
}

// ---- XML forms ------------------------------------------------------------------------------

namespace
{
chXmlElement element(const char* given, const char* fallback, const char* name)
{
    chXmlElement e(given != nullptr ? given : fallback);
    if (name != nullptr)
        e.SetAttributeValue("name", name);
    return e;
}
chXmlElement textElement(const char* given, const char* fallback, const char* name, const chConstStringT<char>& text)
{
    chXmlElement e = element(given, fallback, name);
    if (text.length() > 0)
        e.AddChildObject(XT_TEXT, text);
    return e;
}
void add(chXmlElement& parent, const chXmlElement& child)
{
    parent.AddChildObject(child);
}
} // namespace

chXmlElement Object2Soap(const int& value, const char* el, const char* name)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return textElement(el, "int", name, chConstStringT<char>(text));
}

chXmlElement Object2Soap(const unsigned int& value, const char* el, const char* name)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return textElement(el, "UINT", name, chConstStringT<char>(text));
}

chXmlElement Object2Soap(const chReferenceStringT<char>& value, const char* el, const char* name)
{
    return textElement(el, "chStringA", name, value);
}

chXmlElement Object2Soap(const SocketInfo& v, const char* el, const char* name)
{
    chXmlElement e = element(el, "SocketInfo", name);
    add(e, Object2Soap(v.m_strRemoteIP, nullptr, "m_strRemoteIP"));
    add(e, Object2Soap(v.m_strLocalIp, nullptr, "m_strLocalIp"));
    add(e, Object2Soap(v.m_nRemoteRtpPort, nullptr, "m_nRemoteRtpPort"));
    add(e, Object2Soap(v.m_nRemoteRtcpPort, nullptr, "m_nRemoteRtcpPort"));
    add(e, Object2Soap(v.m_nLocalRtpPort, nullptr, "m_nLocalRtpPort"));
    add(e, Object2Soap(v.m_nLocalRtcpPort, nullptr, "m_nLocalRtcpPort"));
    return e;
}

chXmlElement Object2Soap(const CodecInfo& v, const char* el, const char* name)
{
    chXmlElement e = element(el, "CodecInfo", name);
    add(e, Object2Soap(v.m_strName, nullptr, "m_strName"));
    add(e, Object2Soap(v.m_nBitRate, nullptr, "m_nBitRate"));
    add(e, Object2Soap(v.m_nPayload, nullptr, "m_nPayload"));
    add(e, Object2Soap(v.m_nSampleRate, nullptr, "m_nSampleRate"));
    add(e, Object2Soap(v.m_nProfile, nullptr, "m_nProfile"));
    add(e, Object2Soap(v.m_nPacketMode, nullptr, "m_nPacketMode"));
    add(e, Object2Soap(v.m_dwVideoSize, nullptr, "m_dwVideoSize"));
    return e;
}

chXmlElement Object2Soap(const CodecInfoList& v, const char* el, const char* name)
{
    chXmlElement e = element(el, "list", name);
    for (const auto it = v.begin(); it.hasData(); ++it)
        add(e, Object2Soap(*it, nullptr, nullptr));
    return e;
}

// The crypto texts carry keys: they have no XML form.
chXmlElement Object2Soap(const AudioInfo& v, const char* el, const char* name)
{
    chXmlElement e = element(el, "AudioInfo", name);
    add(e, Object2Soap(v.socket, nullptr, nullptr));
    add(e, Object2Soap(v.m_payloadEncDtmf, nullptr, "m_payloadEncDtmf"));
    add(e, Object2Soap(v.m_payloadDecDtmf, nullptr, "m_payloadDecDtmf"));
    add(e, Object2Soap(v.m_codecEnc, nullptr, "m_codecEnc"));
    add(e, Object2Soap(v.m_codecDec, nullptr, "m_codecDec"));
    add(e, Object2Soap(v.m_listAvalidCodecs, nullptr, "m_listAvalidCodecs"));
    add(e, Object2Soap(v.m_strPrivateCapset, nullptr, "m_strPrivateCapset"));
    add(e, Object2Soap(v.m_strH460Param, nullptr, "m_strH460Param"));
    return e;
}

chXmlElement Object2Soap(const VideoInfo& v, const char* el, const char* name)
{
    chXmlElement e = element(el, "VideoInfo", name);
    add(e, Object2Soap(v.socket, nullptr, nullptr));
    add(e, Object2Soap(v.m_codecEnc, nullptr, "m_codecEnc"));
    add(e, Object2Soap(v.m_codecDec, nullptr, "m_codecDec"));
    add(e, Object2Soap(v.m_strRtcpParamDec, nullptr, "m_strRtcpParamDec"));
    add(e, Object2Soap(v.m_listAvalidEncCodecs, nullptr, "m_listAvalidEncCodecs"));
    add(e, Object2Soap(v.m_listAvalidDecCodecs, nullptr, "m_listAvalidDecCodecs"));
    add(e, Object2Soap(v.m_strPrivateCapset, nullptr, "m_strPrivateCapset"));
    add(e, Object2Soap(v.m_strH460Param, nullptr, "m_strH460Param"));
    return e;
}

chXmlElement Object2Soap(const ShareInfo& v, const char* el, const char* name)
{
    chXmlElement e = element(el, "ShareInfo", name);
    add(e, Object2Soap(v.socket, nullptr, nullptr));
    add(e, Object2Soap(v.m_codecCodec, nullptr, "m_codecCodec"));
    add(e, Object2Soap(v.m_strRtcpParamDec, nullptr, "m_strRtcpParamDec"));
    add(e, Object2Soap(v.m_listAvalidCodecs, nullptr, "m_listAvalidCodecs"));
    add(e, Object2Soap(v.m_strPrivateCapset, nullptr, "m_strPrivateCapset"));
    add(e, Object2Soap(v.m_strH460Param, nullptr, "m_strH460Param"));
    return e;
}
