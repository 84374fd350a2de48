#pragma once
// The media records of a call: the audio, video and content-share stream
// records built from the call record, their statistics, the layouts of
// native video windows and audio device lists. Each has a byte form for the
// named commands between the core's threads (a writer, a reader and a size
// that agree field by field; never stored or sent) and the stream records
// an XML form for debug traces, which leaves out every crypto text.

#include "ZIZXmlObject.h"
#include "_chByteCollecter.h"
#include "_chGeometry.h"
#include "_chList.h"
#include "_chString.h"

extern const chConstStringT<char> CODEC_NAME_UNKNOW;
extern const chConstStringT<char> AUDIO_CODEC_NAME_PCMU;
extern const chConstStringT<char> AUDIO_CODEC_NAME_PCMA;
extern const chConstStringT<char> AUDIO_CODEC_NAME_G722;
extern const chConstStringT<char> AUDIO_CODEC_NAME_G7221;
extern const chConstStringT<char> AUDIO_CODEC_NAME_G7221C;
extern const chConstStringT<char> AUDIO_CODEC_NAME_G729;
extern const chConstStringT<char> AUDIO_CODEC_NAME_AAC;
extern const chConstStringT<char> VIDEO_CODEC_NAME_H264;
extern const chConstStringT<char> VIDEO_CODEC_NAME_H263;
extern const chConstStringT<char> VIDEO_CODEC_NAME_H263_1998;

struct SocketInfo
{
    chReferenceStringT<char> m_strRemoteIP;
    chReferenceStringT<char> m_strLocalIp;
    int m_nRemoteRtpPort = 0;
    int m_nRemoteRtcpPort = 0;
    int m_nLocalRtpPort = 0;
    int m_nLocalRtcpPort = 0;

    // A dotted IPv4 peer address and a non-zero peer RTP port.
    bool IsValidSocketInfo() const;
};

struct CodecInfo
{
    chReferenceStringT<char> m_strName;
    int m_nBitRate = 0;
    int m_nPayload = -1;
    int m_nSampleRate = 0;
    int m_nProfile = 0;
    int m_nPacketMode = 0;
    unsigned int m_dwVideoSize = 0;
};

typedef chObjList_reference<CodecInfo> CodecInfoList;

struct AudioInfo
{
    SocketInfo socket;
    int m_payloadEncDtmf = 101;
    int m_payloadDecDtmf = 101;
    CodecInfo m_codecEnc;
    CodecInfo m_codecDec;
    chReferenceStringT<char> m_strSrtpParamEnc;
    chReferenceStringT<char> m_strSrtpParamDec;
    CodecInfoList m_listAvalidCodecs;
    chReferenceStringT<char> m_strPrivateCapset;
    chReferenceStringT<char> m_strH460Param;
};

struct VideoInfo
{
    SocketInfo socket;
    CodecInfo m_codecEnc;
    CodecInfo m_codecDec;
    chReferenceStringT<char> m_strSrtpParamEnc;
    chReferenceStringT<char> m_strSrtpParamDec;
    CodecInfoList m_listAvalidEncCodecs;
    CodecInfoList m_listAvalidDecCodecs;
    chReferenceStringT<char> m_strRtcpParamDec;
    chReferenceStringT<char> m_strPrivateCapset;
    chReferenceStringT<char> m_strH460Param;
};

struct ShareInfo
{
    SocketInfo socket;
    CodecInfo m_codecCodec;
    chReferenceStringT<char> m_strSrtpParam;
    chReferenceStringT<char> m_strRtcpParamDec;
    CodecInfoList m_listAvalidCodecs;
    chReferenceStringT<char> m_strPrivateCapset;
    chReferenceStringT<char> m_strH460Param;
};

struct StreamInfo
{
    chReferenceStringT<char> m_strCodecName;
    int m_nBandwidth = 0;
    int m_nRate = 0;
    unsigned int m_dwResolution = 0;
    unsigned int m_nLostPercent = 0;
    unsigned int m_nTotalLost = 0;
    unsigned int m_nJitter = 0;
    chReferenceStringT<char> m_strProfile;
};

// Audio send, audio receive, video send, video receive, content.
struct SessionInfo
{
    StreamInfo m_audioSend;
    StreamInfo m_audioRecv;
    StreamInfo m_videoSend;
    StreamInfo m_videoRecv;
    StreamInfo m_share;
};

// Device names packed one after the other, each after its byte length in
// two decimal digits; names of up to 71 bytes.
struct AudioDeviceNameList
{
    int m_nCount = 0;
    chReferenceStringT<char> m_strNames;

    // A null name, or one longer than 71 bytes, changes nothing.
    void push_back(const char* name);
    // Reads one name at src into dst (room for 72 bytes); the bytes consumed.
    int getDeviceName(const char* src, char* dst) const;
    // Appends the names to `names` (not emptied first); stops at a damaged entry.
    void getDeviceNameList(chObjList_reference<chReferenceStringT<char>>& names) const;
};
constexpr int kAudioDeviceNameMax = 71;

enum LayoutType
{
    LAYOUT_CALL_VIDEO = 0,
    LAYOUT_CAMERA = 1,
    LAYOUT_SHARE_SEND = 2,
    LAYOUT_SHARE_RECV = 3,
};

struct LayoutWindow
{
    int m_nCallId = -1;
    chRect m_rect;
    int m_nZOrder = 0;
    LayoutType m_eType = LAYOUT_CALL_VIDEO;
};

struct DisplayMonitor
{
    chObjList_stack<LayoutWindow> m_listLayout;
    unsigned long m_nWinHd = 0;
    chRect m_rectWinHd;

    explicit DisplayMonitor(unsigned long window = 0) : m_nWinHd(window) {}
    DisplayMonitor(unsigned long window, const chRect& rect) : m_nWinHd(window), m_rectWinHd(rect) {}

    DisplayMonitor& AddVideoLayout(int callId, const chRect& rect, int zOrder);
    DisplayMonitor& AddCameraLayout(const chRect& rect, int zOrder);
    DisplayMonitor& AddShareSendLayout(const chRect& rect, int zOrder);
    DisplayMonitor& AddShareRecvLayout(const chRect& rect, int zOrder);
};

// Byte forms.
#define MEDIA_RECORD_BYTE_FORM(T)                                                                                  \
    int byteof(const T& value);                                                                                    \
    unsigned char* Object2Byte(unsigned char* out, const T& value);                                               \
    const unsigned char* Byte2Object(const unsigned char* in, T& value);
MEDIA_RECORD_BYTE_FORM(SocketInfo)
MEDIA_RECORD_BYTE_FORM(CodecInfo)
MEDIA_RECORD_BYTE_FORM(AudioInfo)
MEDIA_RECORD_BYTE_FORM(VideoInfo)
MEDIA_RECORD_BYTE_FORM(ShareInfo)
MEDIA_RECORD_BYTE_FORM(StreamInfo)
MEDIA_RECORD_BYTE_FORM(SessionInfo)
MEDIA_RECORD_BYTE_FORM(AudioDeviceNameList)
MEDIA_RECORD_BYTE_FORM(LayoutWindow)
MEDIA_RECORD_BYTE_FORM(DisplayMonitor)
#undef MEDIA_RECORD_BYTE_FORM

// XML forms for traces (no crypto text). `element` null: the type's element;
// `name` not null: the attribute "name".
chXmlElement Object2Soap(const SocketInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const CodecInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const CodecInfoList& value, const char* element, const char* name);
chXmlElement Object2Soap(const AudioInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const VideoInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const ShareInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const unsigned int& value, const char* element, const char* name);
chXmlElement Object2Soap(const int& value, const char* element, const char* name);
chXmlElement Object2Soap(const chReferenceStringT<char>& value, const char* element, const char* name);
