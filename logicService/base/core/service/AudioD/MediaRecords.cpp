#include "MediaRecords.h"

#include "_chSocketAddr.h"

#include <cstdio>
#include <cstring>

namespace media
{
const chReferenceStringT<char> CODEC_NAME_UNKNOW("Unknow");
const chReferenceStringT<char> AUDIO_CODEC_NAME_PCMU("G.711U");
const chReferenceStringT<char> AUDIO_CODEC_NAME_PCMA("G.711A");
const chReferenceStringT<char> AUDIO_CODEC_NAME_G722("G.722");
const chReferenceStringT<char> AUDIO_CODEC_NAME_G7221("G.722.1");
const chReferenceStringT<char> AUDIO_CODEC_NAME_G7221C("G.722.1C");
const chReferenceStringT<char> AUDIO_CODEC_NAME_G729("G.729");
const chReferenceStringT<char> AUDIO_CODEC_NAME_AAC("AAC-LC");
const chReferenceStringT<char> VIDEO_CODEC_NAME_H264("H.264");
const chReferenceStringT<char> VIDEO_CODEC_NAME_H263("H.263");
const chReferenceStringT<char> VIDEO_CODEC_NAME_H263_1998("H.263+");

bool SocketInfo::IsValidSocketInfo() const
{
    return sockIsValidIPv4(m_strRemoteIP) && m_nRemoteRtpPort != 0;
}

bool CodecInfo::operator==(const CodecInfo& other) const
{
    return strcmp(m_strName.c_str(), other.m_strName.c_str()) == 0 && m_nBitRate == other.m_nBitRate &&
           m_nPayload == other.m_nPayload && m_nSampleRate == other.m_nSampleRate &&
           m_nProfile == other.m_nProfile && m_nPacketMode == other.m_nPacketMode &&
           m_dwVideoSize == other.m_dwVideoSize;
}

void AudioDeviceNameList::push_back(const char* name)
{
    if (name == nullptr)
        return;
    const size_t nLength = strlen(name);
    if (nLength > size_t(kMaxNameBytes))
        return;
    char head[4];
    snprintf(head, sizeof head, "%.2d", int(nLength));
    std::string text(m_strNames.c_str(), m_strNames.length());
    text += head;
    text.append(name, nLength);
    m_strNames = chReferenceStringT<char>(text.c_str());
    ++m_nCount;
}

int AudioDeviceNameList::getDeviceName(const char* src, const char* end, char* dst) const
{
    dst[0] = '\0';
    if (end - src < 2 || src[0] < '0' || src[0] > '9' || src[1] < '0' || src[1] > '9')
        return 0;
    const int nLength = (src[0] - '0') * 10 + (src[1] - '0');
    if (nLength > kMaxNameBytes || end - src - 2 < nLength)
        return 0;
    memcpy(dst, src + 2, size_t(nLength));
    dst[nLength] = '\0';
    return nLength + 2;
}

void AudioDeviceNameList::getDeviceNameList(std::vector<std::string>& names) const
{
    const char* p = m_strNames.c_str();
    const char* end = p + m_strNames.length();
    char name[kMaxNameBytes + 1];
    for (int i = 0; i < m_nCount; ++i)
    {
        const int nUsed = getDeviceName(p, end, name);
        if (nUsed == 0)
            break;
        names.emplace_back(name);
        p += nUsed;
    }
}

// ---- byte form -------------------------------------------------------------

int byteof(const SocketInfo& v)
{
    return ::byteof(v.m_strRemoteIP) + ::byteof(v.m_strLocalIp) + 16;
}
unsigned char* Object2Byte(unsigned char* out, const SocketInfo& v)
{
    out = ::Object2Byte(out, v.m_strRemoteIP);
    out = ::Object2Byte(out, v.m_strLocalIp);
    out = ::Object2Byte(out, v.m_nRemoteRtpPort);
    out = ::Object2Byte(out, v.m_nRemoteRtcpPort);
    out = ::Object2Byte(out, v.m_nLocalRtpPort);
    return ::Object2Byte(out, v.m_nLocalRtcpPort);
}
const unsigned char* Byte2Object(const unsigned char* in, SocketInfo& v)
{
    in = ::Byte2Object(in, v.m_strRemoteIP);
    in = ::Byte2Object(in, v.m_strLocalIp);
    in = ::Byte2Object(in, v.m_nRemoteRtpPort);
    in = ::Byte2Object(in, v.m_nRemoteRtcpPort);
    in = ::Byte2Object(in, v.m_nLocalRtpPort);
    return ::Byte2Object(in, v.m_nLocalRtcpPort);
}

int byteof(const CodecInfo& v)
{
    return ::byteof(v.m_strName) + 24;
}
unsigned char* Object2Byte(unsigned char* out, const CodecInfo& v)
{
    out = ::Object2Byte(out, v.m_strName);
    out = ::Object2Byte(out, v.m_nBitRate);
    out = ::Object2Byte(out, v.m_nPayload);
    out = ::Object2Byte(out, v.m_nSampleRate);
    out = ::Object2Byte(out, v.m_nProfile);
    out = ::Object2Byte(out, v.m_nPacketMode);
    return ::Object2Byte(out, v.m_dwVideoSize);
}
const unsigned char* Byte2Object(const unsigned char* in, CodecInfo& v)
{
    in = ::Byte2Object(in, v.m_strName);
    in = ::Byte2Object(in, v.m_nBitRate);
    in = ::Byte2Object(in, v.m_nPayload);
    in = ::Byte2Object(in, v.m_nSampleRate);
    in = ::Byte2Object(in, v.m_nProfile);
    in = ::Byte2Object(in, v.m_nPacketMode);
    return ::Byte2Object(in, v.m_dwVideoSize);
}

namespace
{
template <class L> int listBytes(const L& list)
{
    int n = 4;
    for (const auto it = list.begin(); it.hasData(); ++it)
        n += byteof(*it);
    return n;
}
template <class L> unsigned char* listOut(unsigned char* out, const L& list)
{
    out = ::Object2Byte(out, int(list.size()));
    for (const auto it = list.begin(); it.hasData(); ++it)
        out = Object2Byte(out, *it);
    return out;
}
template <class L> const unsigned char* listIn(const unsigned char* in, L& list)
{
    int nCount = 0;
    in = ::Byte2Object(in, nCount);
    list.clear();
    for (int i = 0; i < nCount && !zizByteReadBroken(); ++i)
        in = Byte2Object(in, *list.alloc_push_back());
    return in;
}
} // namespace

int byteof(const AudioInfo& v)
{
    return byteof(v.socket) + 8 + byteof(v.m_codecEnc) + byteof(v.m_codecDec) + ::byteof(v.m_strSrtpParamEnc) +
           ::byteof(v.m_strSrtpParamDec) + listBytes(v.m_listAvalidCodecs) + ::byteof(v.m_strPrivateCapset) +
           ::byteof(v.m_strH460Param) + 4;
}
unsigned char* Object2Byte(unsigned char* out, const AudioInfo& v)
{
    out = Object2Byte(out, v.socket);
    out = ::Object2Byte(out, v.m_payloadEncDtmf);
    out = ::Object2Byte(out, v.m_payloadDecDtmf);
    out = Object2Byte(out, v.m_codecEnc);
    out = Object2Byte(out, v.m_codecDec);
    out = ::Object2Byte(out, v.m_strSrtpParamEnc);
    out = ::Object2Byte(out, v.m_strSrtpParamDec);
    out = listOut(out, v.m_listAvalidCodecs);
    out = ::Object2Byte(out, v.m_strPrivateCapset);
    out = ::Object2Byte(out, v.m_strH460Param);
    return ::Object2Byte(out, v.m_nSendHeld);
}
const unsigned char* Byte2Object(const unsigned char* in, AudioInfo& v)
{
    in = Byte2Object(in, v.socket);
    in = ::Byte2Object(in, v.m_payloadEncDtmf);
    in = ::Byte2Object(in, v.m_payloadDecDtmf);
    in = Byte2Object(in, v.m_codecEnc);
    in = Byte2Object(in, v.m_codecDec);
    in = ::Byte2Object(in, v.m_strSrtpParamEnc);
    in = ::Byte2Object(in, v.m_strSrtpParamDec);
    in = listIn(in, v.m_listAvalidCodecs);
    in = ::Byte2Object(in, v.m_strPrivateCapset);
    in = ::Byte2Object(in, v.m_strH460Param);
    return ::Byte2Object(in, v.m_nSendHeld);
}

int byteof(const VideoInfo& v)
{
    return byteof(v.socket) + byteof(v.m_codecEnc) + byteof(v.m_codecDec) + ::byteof(v.m_strSrtpParamEnc) +
           ::byteof(v.m_strSrtpParamDec) + ::byteof(v.m_strRtcpParamDec) +
           listBytes(v.m_listAvalidEncCodecs) + listBytes(v.m_listAvalidDecCodecs) +
           ::byteof(v.m_strPrivateCapset) + ::byteof(v.m_strH460Param) + 4;
}
unsigned char* Object2Byte(unsigned char* out, const VideoInfo& v)
{
    out = Object2Byte(out, v.socket);
    out = Object2Byte(out, v.m_codecEnc);
    out = Object2Byte(out, v.m_codecDec);
    out = ::Object2Byte(out, v.m_strSrtpParamEnc);
    out = ::Object2Byte(out, v.m_strSrtpParamDec);
    out = ::Object2Byte(out, v.m_strRtcpParamDec);
    out = listOut(out, v.m_listAvalidEncCodecs);
    out = listOut(out, v.m_listAvalidDecCodecs);
    out = ::Object2Byte(out, v.m_strPrivateCapset);
    out = ::Object2Byte(out, v.m_strH460Param);
    return ::Object2Byte(out, v.m_nSendHeld);
}
const unsigned char* Byte2Object(const unsigned char* in, VideoInfo& v)
{
    in = Byte2Object(in, v.socket);
    in = Byte2Object(in, v.m_codecEnc);
    in = Byte2Object(in, v.m_codecDec);
    in = ::Byte2Object(in, v.m_strSrtpParamEnc);
    in = ::Byte2Object(in, v.m_strSrtpParamDec);
    in = ::Byte2Object(in, v.m_strRtcpParamDec);
    in = listIn(in, v.m_listAvalidEncCodecs);
    in = listIn(in, v.m_listAvalidDecCodecs);
    in = ::Byte2Object(in, v.m_strPrivateCapset);
    in = ::Byte2Object(in, v.m_strH460Param);
    return ::Byte2Object(in, v.m_nSendHeld);
}

int byteof(const ShareInfo& v)
{
    return byteof(v.socket) + byteof(v.m_codecCodec) + ::byteof(v.m_strSrtpParam) + ::byteof(v.m_strRtcpParamDec) +
           listBytes(v.m_listAvalidCodecs) + ::byteof(v.m_strPrivateCapset) + ::byteof(v.m_strH460Param) +
           ::byteof(v.m_strSrtpParamOther);
}
unsigned char* Object2Byte(unsigned char* out, const ShareInfo& v)
{
    out = Object2Byte(out, v.socket);
    out = Object2Byte(out, v.m_codecCodec);
    out = ::Object2Byte(out, v.m_strSrtpParam);
    out = ::Object2Byte(out, v.m_strRtcpParamDec);
    out = listOut(out, v.m_listAvalidCodecs);
    out = ::Object2Byte(out, v.m_strPrivateCapset);
    out = ::Object2Byte(out, v.m_strH460Param);
    return ::Object2Byte(out, v.m_strSrtpParamOther);
}
const unsigned char* Byte2Object(const unsigned char* in, ShareInfo& v)
{
    in = Byte2Object(in, v.socket);
    in = Byte2Object(in, v.m_codecCodec);
    in = ::Byte2Object(in, v.m_strSrtpParam);
    in = ::Byte2Object(in, v.m_strRtcpParamDec);
    in = listIn(in, v.m_listAvalidCodecs);
    in = ::Byte2Object(in, v.m_strPrivateCapset);
    in = ::Byte2Object(in, v.m_strH460Param);
    return ::Byte2Object(in, v.m_strSrtpParamOther);
}

int byteof(const LayoutWindow&)
{
    return 28;
}
unsigned char* Object2Byte(unsigned char* out, const LayoutWindow& v)
{
    out = ::Object2Byte(out, v.m_nCallId);
    out = ::Object2Byte(out, v.m_rect);
    out = ::Object2Byte(out, v.m_nZOrder);
    return ::Object2Byte(out, v.m_eType);
}
const unsigned char* Byte2Object(const unsigned char* in, LayoutWindow& v)
{
    in = ::Byte2Object(in, v.m_nCallId);
    in = ::Byte2Object(in, v.m_rect);
    in = ::Byte2Object(in, v.m_nZOrder);
    return ::Byte2Object(in, v.m_eType);
}

int byteof(const DisplayMonitor& v)
{
    return listBytes(v.m_listLayout) + 8 + 16;
}
unsigned char* Object2Byte(unsigned char* out, const DisplayMonitor& v)
{
    out = listOut(out, v.m_listLayout);
    out = ::Object2Byte(out, v.m_nWinHd);
    return ::Object2Byte(out, v.m_rectWinHd);
}
const unsigned char* Byte2Object(const unsigned char* in, DisplayMonitor& v)
{
    in = listIn(in, v.m_listLayout);
    in = ::Byte2Object(in, v.m_nWinHd);
    return ::Byte2Object(in, v.m_rectWinHd);
}

int byteof(const StreamInfo& v)
{
    return ::byteof(v.m_strCodecName) + 24 + ::byteof(v.m_strProfile);
}
unsigned char* Object2Byte(unsigned char* out, const StreamInfo& v)
{
    out = ::Object2Byte(out, v.m_strCodecName);
    out = ::Object2Byte(out, v.m_nBandwidth);
    out = ::Object2Byte(out, v.m_nRate);
    out = ::Object2Byte(out, v.m_dwResolution);
    out = ::Object2Byte(out, v.m_nLostPercent);
    out = ::Object2Byte(out, v.m_nTotalLost);
    out = ::Object2Byte(out, v.m_nJitter);
    return ::Object2Byte(out, v.m_strProfile);
}
const unsigned char* Byte2Object(const unsigned char* in, StreamInfo& v)
{
    in = ::Byte2Object(in, v.m_strCodecName);
    in = ::Byte2Object(in, v.m_nBandwidth);
    in = ::Byte2Object(in, v.m_nRate);
    in = ::Byte2Object(in, v.m_dwResolution);
    in = ::Byte2Object(in, v.m_nLostPercent);
    in = ::Byte2Object(in, v.m_nTotalLost);
    in = ::Byte2Object(in, v.m_nJitter);
    return ::Byte2Object(in, v.m_strProfile);
}

int byteof(const SessionInfo& v)
{
    int n = 0;
    for (const StreamInfo& s : v.m_stream)
        n += byteof(s);
    return n;
}
unsigned char* Object2Byte(unsigned char* out, const SessionInfo& v)
{
    for (const StreamInfo& s : v.m_stream)
        out = Object2Byte(out, s);
    return out;
}
const unsigned char* Byte2Object(const unsigned char* in, SessionInfo& v)
{
    for (StreamInfo& s : v.m_stream)
        in = Byte2Object(in, s);
    return in;
}

int byteof(const AudioDeviceNameList& v)
{
    return 4 + ::byteof(v.m_strNames);
}
unsigned char* Object2Byte(unsigned char* out, const AudioDeviceNameList& v)
{
    out = ::Object2Byte(out, v.m_nCount);
    return ::Object2Byte(out, v.m_strNames);
}
const unsigned char* Byte2Object(const unsigned char* in, AudioDeviceNameList& v)
{
    in = ::Byte2Object(in, v.m_nCount);
    return ::Byte2Object(in, v.m_strNames);
}

// ---- trace form ------------------------------------------------------------

namespace
{
void xmlText(std::string& out, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p)
    {
        switch (*p)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += *p;
        }
    }
}
void xmlValue(std::string& out, const char* tag, const char* name, const char* text)
{
    out += "<";
    out += tag;
    out += " name=\"";
    out += name;
    out += "\">";
    xmlText(out, text);
    out += "</";
    out += tag;
    out += ">";
}
void xmlInt(std::string& out, const char* name, long long value, const char* tag = "int")
{
    xmlValue(out, tag, name, std::to_string(value).c_str());
}
void xmlCodec(std::string& out, const CodecInfo& c, const char* name)
{
    out += name != nullptr ? std::string("<CodecInfo name=\"") + name + "\">" : std::string("<CodecInfo>");
    xmlValue(out, "chStringA", "m_strName", c.m_strName.c_str());
    xmlInt(out, "m_nBitRate", c.m_nBitRate);
    xmlInt(out, "m_nPayload", c.m_nPayload);
    xmlInt(out, "m_nSampleRate", c.m_nSampleRate);
    xmlInt(out, "m_nProfile", c.m_nProfile);
    xmlInt(out, "m_nPacketMode", c.m_nPacketMode);
    xmlInt(out, "m_dwVideoSize", c.m_dwVideoSize, "UINT");
    out += "</CodecInfo>";
}
} // namespace

std::string audioInfoTraceText(const AudioInfo& v, const char* name)
{
    std::string out = name != nullptr ? std::string("<AudioInfo name=\"") + name + "\">" : "<AudioInfo>";
    out += "<SocketInfo>";
    xmlValue(out, "chStringA", "m_strRemoteIP", v.socket.m_strRemoteIP.c_str());
    xmlValue(out, "chStringA", "m_strLocalIp", v.socket.m_strLocalIp.c_str());
    xmlInt(out, "m_nRemoteRtpPort", v.socket.m_nRemoteRtpPort);
    xmlInt(out, "m_nRemoteRtcpPort", v.socket.m_nRemoteRtcpPort);
    xmlInt(out, "m_nLocalRtpPort", v.socket.m_nLocalRtpPort);
    xmlInt(out, "m_nLocalRtcpPort", v.socket.m_nLocalRtcpPort);
    out += "</SocketInfo>";
    xmlInt(out, "m_payloadEncDtmf", v.m_payloadEncDtmf);
    xmlInt(out, "m_payloadDecDtmf", v.m_payloadDecDtmf);
    xmlCodec(out, v.m_codecEnc, "m_codecEnc");
    xmlCodec(out, v.m_codecDec, "m_codecDec");
    out += "<list name=\"m_listAvalidCodecs\">";
    for (const auto it = v.m_listAvalidCodecs.begin(); it.hasData(); ++it)
        xmlCodec(out, *it, nullptr);
    out += "</list>";
    xmlValue(out, "chStringA", "m_strPrivateCapset", v.m_strPrivateCapset.c_str());
    xmlValue(out, "chStringA", "m_strH460Param", v.m_strH460Param.c_str());
    xmlInt(out, "m_nSendHeld", v.m_nSendHeld);
    out += "</AudioInfo>";
    return out;
}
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
    add(e, Object2Soap(v.m_nSendHeld, nullptr, "m_nSendHeld"));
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
    add(e, Object2Soap(v.m_nSendHeld, nullptr, "m_nSendHeld"));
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

} // namespace media
