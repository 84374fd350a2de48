#pragma once
// The value records of a call's media streams as the core hands them to the
// media services, and their byte form: a record crosses from one thread to a
// service's thread only as bytes (writer, reader and size for each record,
// field by field in declaration order, native byte order, no tag). The byte
// form never leaves the process.
//
// They live in namespace media: the core's bridge has value types of its own
// under some of these names (LogicNeighbours.h).
#include "_chByteCollecter.h"
#include "_chGeometry.h"
#include "_chList.h"
#include "_chString.h"
#include "ZIZXmlObject.h"

#include <string>
#include <vector>

namespace media
{
typedef chReferenceStringT<char> mediaString;

extern const chReferenceStringT<char> CODEC_NAME_UNKNOW;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_PCMU;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_PCMA;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_G722;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_G7221;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_G7221C;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_G729;
extern const chReferenceStringT<char> AUDIO_CODEC_NAME_AAC;
extern const chReferenceStringT<char> VIDEO_CODEC_NAME_H264;
extern const chReferenceStringT<char> VIDEO_CODEC_NAME_H263;
extern const chReferenceStringT<char> VIDEO_CODEC_NAME_H263_1998;

// The addresses of one stream.
struct SocketInfo
{
    mediaString m_strRemoteIP; // dotted IPv4
    mediaString m_strLocalIp;
    int m_nRemoteRtpPort = 0;
    int m_nRemoteRtcpPort = 0;
    int m_nLocalRtpPort = 0;
    int m_nLocalRtcpPort = 0;

    // A valid IPv4 peer address and a peer RTP port.
    bool IsValidSocketInfo() const;
};

// One codec as negotiated.
struct CodecInfo
{
    mediaString m_strName;
    int m_nBitRate = 0;     // bit/s, 0: not negotiated
    int m_nPayload = -1;
    int m_nSampleRate = 0;  // Hz for audio
    int m_nProfile = 0;
    int m_nPacketMode = 0;
    unsigned int m_dwVideoSize = 0; // width * 65536 + height

    bool operator==(const CodecInfo& other) const;
};

typedef chObjList_reference<CodecInfo, 16, true> CodecInfoList;

// The audio stream of a call. The two SRTP texts carry key material: they
// are written into the byte form but never into any trace.
struct AudioInfo
{
    SocketInfo socket;
    int m_payloadEncDtmf = 0; // telephone events sent (the peer's type)
    int m_payloadDecDtmf = 0; // telephone events received (ours)
    CodecInfo m_codecEnc;
    CodecInfo m_codecDec;
    mediaString m_strSrtpParamEnc;
    mediaString m_strSrtpParamDec;
    CodecInfoList m_listAvalidCodecs; // local list, then the peer's
    mediaString m_strPrivateCapset;   // peer's audio byte-order text
    mediaString m_strH460Param;       // "127:<ms>" or empty
    int m_nSendHeld = 0;              // 1: the far end holds the call, nothing is sent
};

// The main video stream of a call. The SRTP texts never reach a trace.
struct VideoInfo
{
    SocketInfo socket;
    CodecInfo m_codecEnc; // with the negotiated encoder size and frame rate
    CodecInfo m_codecDec;
    mediaString m_strSrtpParamEnc;
    mediaString m_strSrtpParamDec;
    CodecInfoList m_listAvalidEncCodecs;
    CodecInfoList m_listAvalidDecCodecs;
    mediaString m_strRtcpParamDec; // written before the two lists
    mediaString m_strPrivateCapset;
    mediaString m_strH460Param;
    int m_nSendHeld = 0; // 1: agreed recvonly or inactive, no picture is sent (RTCP goes on)
};

// The content-share stream of a call, as sender or as receiver.
struct ShareInfo
{
    SocketInfo socket;
    CodecInfo m_codecCodec;
    mediaString m_strSrtpParam;
    mediaString m_strRtcpParamDec;
    CodecInfoList m_listAvalidCodecs;
    mediaString m_strPrivateCapset;
    mediaString m_strH460Param;
    // The other direction's crypto text: the receiver's feedback (RTCP) of the
    // content stream travels under it, so an encrypted content stream needs it.
    mediaString m_strSrtpParamOther;
};

// What AudioD answers to a stream's start.
enum class StartResult
{
    Failed = 0,
    Ok = 1,
    // The stream's media encryption could not be started: the call cannot
    // go on as it was agreed.
    NoEncryption = 2,
};

// What a rectangle of a window shows.
enum LayoutType
{
    LAYOUT_CALL_VIDEO = 0,
    LAYOUT_CAMERA = 1,
    LAYOUT_SHARE_SEND = 2,
    LAYOUT_SHARE_RECV = 3,
};

// One rectangle of a window (28 bytes in the byte form).
struct LayoutWindow
{
    int m_nCallId = -1;
    chRect m_rect;
    int m_nZOrder = 0;
    LayoutType m_eType = LAYOUT_CALL_VIDEO;
};

// The layout of one native window.
struct DisplayMonitor
{
    explicit DisplayMonitor(unsigned long hWin = 0) : m_nWinHd(hWin) {}
    DisplayMonitor(unsigned long hWin, const chRect& rect) : m_nWinHd(hWin), m_rectWinHd(rect) {}

    chObjList_stack<LayoutWindow> m_listLayout;
    unsigned long m_nWinHd;
    chRect m_rectWinHd;

    // Appends one rectangle of the given kind (call id -1 for all but call video).
    DisplayMonitor& AddVideoLayout(int callId, const chRect& rect, int zOrder);
    DisplayMonitor& AddCameraLayout(const chRect& rect, int zOrder);
    DisplayMonitor& AddShareSendLayout(const chRect& rect, int zOrder);
    DisplayMonitor& AddShareRecvLayout(const chRect& rect, int zOrder);
    // Sends the whole layout to VideoD (mediaSetLayout); defined with VideoD's
    // neighbours, so only code linked with them calls it.
    bool FlushDisplay() const;
};

// The numbers of one direction of one stream.
struct StreamInfo
{
    mediaString m_strCodecName;
    int m_nBandwidth = 0;          // kbit/s
    int m_nRate = 0;               // kHz for audio, fps for video
    unsigned int m_dwResolution = 0;
    unsigned int m_nLostPercent = 0;
    unsigned int m_nTotalLost = 0;
    unsigned int m_nJitter = 0;    // ms
    mediaString m_strProfile;
};

// The numbers of one call: audio send, audio receive, video send, video
// receive, content.
struct SessionInfo
{
    enum
    {
        AUDIO_SEND = 0,
        AUDIO_RECV = 1,
        VIDEO_SEND = 2,
        VIDEO_RECV = 3,
        SHARE = 4,
        COUNT = 5
    };
    StreamInfo m_stream[COUNT];
};

// Device names packed into one string, each behind its byte length in two
// decimal digits. Names of more than 71 bytes are refused by push_back (the
// reader's buffer holds 71 and the terminator).
struct AudioDeviceNameList
{
    static const int kMaxNameBytes = 71;

    int m_nCount = 0;
    mediaString m_strNames;

    void push_back(const char* name);
    // Reads one name at src into dst (room for kMaxNameBytes + 1); the bytes
    // consumed, 0 when src does not hold a whole name.
    int getDeviceName(const char* src, const char* end, char* dst) const;
    // Appends the names in order; the list is not emptied first.
    void getDeviceNameList(std::vector<std::string>& names) const;
};

int byteof(const SocketInfo& value);
unsigned char* Object2Byte(unsigned char* out, const SocketInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, SocketInfo& value);
int byteof(const CodecInfo& value);
unsigned char* Object2Byte(unsigned char* out, const CodecInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, CodecInfo& value);
int byteof(const AudioInfo& value);
unsigned char* Object2Byte(unsigned char* out, const AudioInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, AudioInfo& value);
int byteof(const VideoInfo& value);
unsigned char* Object2Byte(unsigned char* out, const VideoInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, VideoInfo& value);
int byteof(const ShareInfo& value);
unsigned char* Object2Byte(unsigned char* out, const ShareInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, ShareInfo& value);
int byteof(const LayoutWindow& value);
unsigned char* Object2Byte(unsigned char* out, const LayoutWindow& value);
const unsigned char* Byte2Object(const unsigned char* in, LayoutWindow& value);
int byteof(const DisplayMonitor& value);
unsigned char* Object2Byte(unsigned char* out, const DisplayMonitor& value);
const unsigned char* Byte2Object(const unsigned char* in, DisplayMonitor& value);
int byteof(const StreamInfo& value);
unsigned char* Object2Byte(unsigned char* out, const StreamInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, StreamInfo& value);
int byteof(const SessionInfo& value);
unsigned char* Object2Byte(unsigned char* out, const SessionInfo& value);
const unsigned char* Byte2Object(const unsigned char* in, SessionInfo& value);
int byteof(const AudioDeviceNameList& value);
unsigned char* Object2Byte(unsigned char* out, const AudioDeviceNameList& value);
const unsigned char* Byte2Object(const unsigned char* in, AudioDeviceNameList& value);

// The trace form of an audio stream record: every member but the SRTP
// texts, as XML text (the element "AudioInfo" with the attribute name).
std::string audioInfoTraceText(const AudioInfo& value, const char* name);
// The XML forms of the stream records for debug traces: every member but
// the crypto texts (element defaults to the type's name; name becomes the
// attribute "name" when given).
chXmlElement Object2Soap(const SocketInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const CodecInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const CodecInfoList& value, const char* element, const char* name);
chXmlElement Object2Soap(const AudioInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const VideoInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const ShareInfo& value, const char* element, const char* name);
chXmlElement Object2Soap(const unsigned int& value, const char* element, const char* name);
chXmlElement Object2Soap(const int& value, const char* element, const char* name);
chXmlElement Object2Soap(const chReferenceStringT<char>& value, const char* element, const char* name);
} // namespace media
