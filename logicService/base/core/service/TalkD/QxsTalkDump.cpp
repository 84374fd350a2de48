// Trace dumps of call records.
#include "QxsTalkDump.h"

#include "zizTrace.h"

namespace
{
chReferenceStringT<char> fmt(const char* lpszFormat, int n)
{
    chReferenceStringT<char> str;
    str.Format(lpszFormat, n);
    return str;
}

struct enumText
{
    int nValue;
    const char* lpszText;
};

chReferenceStringT<char> enumName(const enumText* pTable, int nCount, int nValue)
{
    for (int i = 0; i < nCount; ++i)
        if (pTable[i].nValue == nValue)
            return chReferenceStringT<char>(pTable[i].lpszText);
    return fmt("%d", nValue);
}

chXmlElement element(const char* lpszTag, const char* lpszDefault, const char* lpszName)
{
    chXmlElement e(lpszTag != nullptr ? lpszTag : lpszDefault);
    if (lpszName != nullptr)
        e.SetAttributeValue("name", lpszName);
    return e;
}

chXmlElement scalar(const chReferenceStringT<char>& strText, const char* lpszTag, const char* lpszDefault,
                    const char* lpszName)
{
    chXmlElement e = element(lpszTag, lpszDefault, lpszName);
    if (!strText.empty())
        e.AddChildObject(XT_TEXT, strText);
    return e;
}

template <class List> chXmlElement listSoap(const List& list)
{
    chXmlElement e("list");
    for (auto it = list.begin(); it.hasData(); ++it)
        e.AddChildObject(Object2Soap(*it, nullptr, nullptr));
    return e;
}
} // namespace

chReferenceStringT<char> toString(CallStateE e)
{
    static const enumText s[] = {{-1, "CS_UNKNOWN"},  {0, "CS_UNPLACED"}, {1, "CS_CONNECTING"}, {2, "CS_RINGBACK"},
                                 {3, "CS_TALKING"},  {4, "CS_FINISHED"}, {5, "CS_RINGING"}};
    return enumName(s, 7, e);
}

chReferenceStringT<char> toString(MediaStreamStateE e)
{
    static const enumText s[] = {{0, "MSS_UNKNOW"}, {1, "MSS_OPENING"}, {2, "MSS_OPENED"}, {3, "MSS_CLOSEING"}, {4, "MSS_CLOSED"}};
    return enumName(s, 5, e);
}

chReferenceStringT<char> toString(AudioCodecE e)
{
    static const enumText s[] = {{0, "VOIP_AC_UNKNOWN"}, {1, "VOIP_AC_PCMU"},   {2, "VOIP_AC_PCMA"},    {3, "VOIP_AC_G722"},
                                 {4, "VOIP_AC_G722_1"},  {5, "VOIP_AC_G722_1C"}, {6, "VOIP_AC_G723"}, {7, "VOIP_AC_AACLC"}};
    return enumName(s, 8, e);
}

chReferenceStringT<char> toString(VideoCodecE e)
{
    static const enumText s[] = {{7, "VOIP_VC_H264"},      {14, "VOIP_VC_H264_720"},     {15, "VOIP_VC_H264_720_HP"},
                                 {16, "VOIP_VC_H264_1080"}, {17, "VOIP_VC_H264_1080_HP"}, {19, "VOIP_VC_TARNVIK_FPR"}};
    return enumName(s, 6, e);
}

chReferenceStringT<char> toString(bool b)
{
    return chReferenceStringT<char>(b ? "true" : "false");
}

chReferenceStringT<char> toString(const chTime& t)
{
    chReferenceStringT<char> str;
    str.Format("%d-%d-%d %d:%d:%d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
    return str;
}

chReferenceStringT<char> toString(int n)
{
    return fmt("%d", n);
}

chXmlElement Object2Soap(int n, const char* lpszTag, const char* lpszName)
{
    return scalar(toString(n), lpszTag, "int", lpszName);
}

chXmlElement Object2Soap(bool b, const char* lpszTag, const char* lpszName)
{
    return scalar(toString(b), lpszTag, "bool", lpszName);
}

chXmlElement Object2Soap(const chTime& t, const char* lpszTag, const char* lpszName)
{
    return scalar(toString(t), lpszTag, "chTime", lpszName);
}

chXmlElement Object2Soap(const talkString& s, const char* lpszTag, const char* lpszName)
{
    return scalar(chReferenceStringT<char>(s.c_str()), lpszTag, "talkShareStringA", lpszName);
}

chXmlElement Object2Soap(CallStateE e, const char* lpszTag, const char* lpszName)
{
    return scalar(toString(e), lpszTag, "CallStateE", lpszName);
}

chXmlElement Object2Soap(MediaStreamStateE e, const char* lpszTag, const char* lpszName)
{
    return scalar(toString(e), lpszTag, "MediaStreamStateE", lpszName);
}

chXmlElement Object2Soap(const dataChannel& c, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "dataChannel", lpszName);
    e.AddChildObject(Object2Soap(c.hasData, nullptr, "hasData"));
    e.AddChildObject(Object2Soap((int)c.rtpPort, nullptr, "rtpPort"));
    e.AddChildObject(Object2Soap((int)c.rtcpPort, nullptr, "rtcpPort"));
    e.AddChildObject(Object2Soap(c.ipAddr, nullptr, "ipAddr"));
    e.AddChildObject(Object2Soap(!c.srtpKey.empty(), nullptr, "srtpKey")); // never the key itself
    e.AddChildObject(Object2Soap(c.rtcp_fb, nullptr, "rtcp_fb"));
    return e;
}

chXmlElement Object2Soap(const dataStream& s, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "dataStream", lpszName);
    e.AddChildObject(Object2Soap(s.channelSend, nullptr, "channelSend"));
    e.AddChildObject(Object2Soap(s.channelReceive, nullptr, "channelReceive"));
    return e;
}

chXmlElement Object2Soap(const QxsAudioCodec& c, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "QxsAudioCodec", lpszName);
    e.AddChildObject(scalar(toString((AudioCodecE)c.codecType), nullptr, "AudioCodecE", "codecType"));
    e.AddChildObject(Object2Soap((int)c.payload, nullptr, "payload"));
    e.AddChildObject(Object2Soap((int)c.bandwidth, nullptr, "bandwidth"));
    e.AddChildObject(Object2Soap((int)c.sampleRate, nullptr, "sampleRate"));
    return e;
}

chXmlElement Object2Soap(const QxsVideoCodec& c, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "QxsVideoCodec", lpszName);
    e.AddChildObject(scalar(toString((VideoCodecE)c.codecType), nullptr, "VideoCodecE", "codecType"));
    e.AddChildObject(Object2Soap((int)c.payload, nullptr, "payload"));
    e.AddChildObject(Object2Soap((int)c.bandwidth, nullptr, "bandwidth"));
    e.AddChildObject(Object2Soap((int)c.sampleRate, nullptr, "sampleRate"));
    e.AddChildObject(Object2Soap((int)c.resolution, nullptr, "resolution"));
    chXmlElement array = element(nullptr, "array", "extVideoParam");
    for (int i = 0; i < 18; ++i)
        array.AddChildObject(Object2Soap((int)c.extVideoParam[i], nullptr, nullptr));
    e.AddChildObject(array);
    return e;
}

chXmlElement Object2Soap(const QxsAudioStream& s, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "QxsAudioStream", lpszName);
    e.AddChildObject(Object2Soap(static_cast<const dataStream&>(s), "dataStream", nullptr));
    e.AddChildObject(Object2Soap((int)s.payloadDtmf, nullptr, "payloadDtmf"));
    e.AddChildObject(Object2Soap((int)s.rtpKeepLiveTime, nullptr, "rtpKeepLiveTime"));
    e.AddChildObject(Object2Soap(s.localCodec, nullptr, "localCodec"));
    e.AddChildObject(Object2Soap(s.remoteCodec, nullptr, "remoteCodec"));
    chXmlElement local = listSoap(s.listLocalCodec);
    local.SetAttributeValue("name", "listLocalCodec");
    e.AddChildObject(local);
    chXmlElement remote = listSoap(s.listRemoteCodec);
    remote.SetAttributeValue("name", "listRemoteCodec");
    e.AddChildObject(remote);
    e.AddChildObject(Object2Soap(s.eState, nullptr, "eState"));
    return e;
}

chXmlElement Object2Soap(const QxsVideoStream& s, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "QxsVideoStream", lpszName);
    e.AddChildObject(Object2Soap(static_cast<const dataStream&>(s), "dataStream", nullptr));
    e.AddChildObject(Object2Soap((int)s.rtpKeepLiveTime, nullptr, "rtpKeepLiveTime"));
    e.AddChildObject(Object2Soap(s.localCodec, nullptr, "localCodec"));
    e.AddChildObject(Object2Soap(s.remoteCodec, nullptr, "remoteCodec"));
    chXmlElement local = listSoap(s.listLocalCodec);
    local.SetAttributeValue("name", "listLocalCodec");
    e.AddChildObject(local);
    chXmlElement remote = listSoap(s.listRemoteCodec);
    remote.SetAttributeValue("name", "listRemoteCodec");
    e.AddChildObject(remote);
    e.AddChildObject(Object2Soap(s.eState, nullptr, "eState"));
    return e;
}

chXmlElement Object2Soap(const dataCall& c, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "dataCall", lpszName);
    e.AddChildObject(Object2Soap((int)c.m_idCall, nullptr, "m_idCall"));
    e.AddChildObject(Object2Soap(c.m_bIncomingCall, nullptr, "m_bIncomingCall"));
    e.AddChildObject(Object2Soap(c.m_eCallStatus, nullptr, "m_eCallStatus"));
    e.AddChildObject(Object2Soap(c.m_timeBornTick, nullptr, "m_timeBornTick"));
    e.AddChildObject(Object2Soap(c.m_strUserName, nullptr, "m_strUserName"));
    e.AddChildObject(Object2Soap(c.m_strSiteName, nullptr, "m_strSiteName"));
    e.AddChildObject(Object2Soap(c.m_strVoipName, nullptr, "m_strVoipName"));
    e.AddChildObject(Object2Soap(c.m_strServerName, nullptr, "m_strServerName"));
    e.AddChildObject(Object2Soap(c.m_strUserAgent, nullptr, "m_strUserAgent"));
    return e;
}

chXmlElement Object2Soap(const dataQxsCall& c, const char* lpszTag, const char* lpszName)
{
    chXmlElement e = element(lpszTag, "dataQxsCall", lpszName);
    e.AddChildObject(Object2Soap(static_cast<const dataCall&>(c), "dataCall", nullptr));
    e.AddChildObject(Object2Soap(c.m_bSupportFecc, nullptr, "m_bSupportFecc"));
    e.AddChildObject(Object2Soap(c.m_bCallFromConference, nullptr, "m_bCallFromConference"));
    e.AddChildObject(Object2Soap(c.m_bShareStreamAsSend, nullptr, "m_bShareStreamAsSend"));
    e.AddChildObject(Object2Soap(c.m_streamAudio, nullptr, "m_streamAudio"));
    e.AddChildObject(Object2Soap(c.m_streamVideo, nullptr, "m_streamVideo"));
    e.AddChildObject(Object2Soap(c.m_streamShare, nullptr, "m_streamShare"));
    return e;
}

void traceDumpCall(const dataQxsCall& call)
{
    const chReferenceStringT<char> strText = Object2Soap(call, nullptr, "*pCall").ExportToText(false);
    zizTrace(9, chConstStringT<char>(strText));
}
