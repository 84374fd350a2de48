#pragma once
// The plain records of calls and accounts that other parts of the core may
// read: the states, protocols and codec entries. They hold no pointer into
// the talk data and need no lock; the talk data keeps them in its records.

#include <stdint.h>

enum CallStateE
{
    CS_UNKNOWN = -1,
    CS_UNPLACED = 0,
    CS_CONNECTING = 1,
    CS_RINGBACK = 2,
    CS_TALKING = 3,
    CS_FINISHED = 4,
    CS_RINGING = 5,
};

// Of a fixed type, so that a value outside the list (one a peer, a file or a
// caller gives) is still a value of it and is reported as unknown.
enum MediaStreamStateE : int
{
    MSS_UNKNOW = 0,
    MSS_OPENING = 1,
    MSS_OPENED = 2,
    MSS_CLOSEING = 3,
    MSS_CLOSED = 4,
};

typedef int _RegState;

enum _ProtocolType
{
    PROTOCOL_H323 = 1,
    PROTOCOL_SIP = 2,
};

enum AudioCodecE : int
{
    VOIP_AC_UNKNOWN = 0,
    VOIP_AC_PCMU = 1,
    VOIP_AC_PCMA = 2,
    VOIP_AC_G722 = 3,
    VOIP_AC_G722_1 = 4,
    VOIP_AC_G722_1C = 5,
    VOIP_AC_G723 = 6,
    VOIP_AC_AACLC = 7,
};

enum VideoCodecE
{
    VOIP_VC_UNKNOWN = 0,
    VOIP_VC_H263 = 1,
    VOIP_VC_H264 = 7,
    VOIP_VC_H264_720 = 14,
    VOIP_VC_H264_720_HP = 15,
    VOIP_VC_H264_1080 = 16,
    VOIP_VC_H264_1080_HP = 17,
    VOIP_VC_TARNVIK_FPR = 19,
};

// The accounts' indices: the user's own line and the cloud's.
enum
{
    ACCOUNT_INDEX_USER = 0,
    ACCOUNT_INDEX_CLOUD = 1,
    ACCOUNT_INDEX_P2P = 16,
};

// Why an account's registration failed, where the user can act on it.
enum AccountFailReason
{
    ACCOUNT_FAIL_NONE = 0,
    ACCOUNT_FAIL_CERT_UNTRUSTED = 1,     // the server's TLS certificate is not trusted
    ACCOUNT_FAIL_BAD_SERVER_ADDRESS = 2, // the server setting is not a host name or address
    ACCOUNT_FAIL_AUTH = 3,               // the server refused the account name or password
    ACCOUNT_FAIL_NO_RESPONSE = 4,        // the server did not answer in time
    ACCOUNT_FAIL_DNS = 5,                // the server's name could not be resolved
    ACCOUNT_FAIL_SERVER = 6,             // the server answered with an error of its own
    ACCOUNT_FAIL_REFUSED = 7,            // any other refusal
    ACCOUNT_FAIL_BAD_SETTING = 8,        // a setting is outside its range (the detail names it)
    ACCOUNT_FAIL_CERT_NAME = 9,          // the server's certificate names other hosts (the detail)
};

// The finish code (the second value of a finished call) of a call TalkD's
// stack gave up itself because the far end never acknowledged our answer
// (protocol codes are never negative).
constexpr int TALK_FINISH_NO_ACK = -4;
// ... of a placed call that a 488 or 606 refused after an offer without
// secured media: the far end may require SRTP.
constexpr int TALK_FINISH_PEER_NEEDS_SRTP = -5;
// ... and of one it ended because the answer left a secured stream without a
// key its media run: its encryption could not be started.
constexpr int TALK_FINISH_NO_ENCRYPTION = -3;

// ------------------------------------------------------------ codec entries

struct QxsAudioCodec
{
    int32_t codecType = VOIP_AC_UNKNOWN;
    int32_t payload = -1;
    int32_t bandwidth = 0;
    int32_t sampleRate = 0;
    int32_t ptime = 0;
    bool operator==(const QxsAudioCodec&) const = default;
};

typedef int32_t _VoipVideoPara[18];

struct QxsVideoCodec
{
    int32_t codecType = 0;
    int32_t payload = 0;
    int32_t bandwidth = 0;
    int32_t sampleRate = 0;
    int32_t resolution = 0;
    _VoipVideoPara extVideoParam = {};
    bool operator==(const QxsVideoCodec&) const = default;
};
