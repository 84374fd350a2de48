#pragma once
// The audio engine's flat interface: the records the media services fill,
// the codec numbering and the result codes. The caller owns every record;
// the engine keeps no pointer into one after the call returns (except that
// it writes the adjusted receive payload type back into mediaCodecInf).
//
// Result codes: 0 success; 1 a required pointer or path is null, or the
// operation needs a stream and none exists; 4 failure (the media framework
// refused a step, a codec type is out of range, or a stream already exists);
// 5 the engine is not initialised.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    AUDIO_ENGINE_OK = 0,
    AUDIO_ENGINE_ENULL = 1,
    AUDIO_ENGINE_EFAIL = 4,
    AUDIO_ENGINE_EINIT = 5
};

// The result of a stream's creation whose media encryption (SRTP) could not
// be started: the call cannot go on as agreed.
#define AUDIO_ENGINE_ESRTP 6

// Number of codec types in codecNameTable; a type at or above it is refused.
#define AUDIO_ENGINE_CODEC_TYPES 12
#define AUDIO_ENGINE_MAX_CODECS 32
#define AUDIO_ENGINE_MAX_DEVICES 16

// Codec types: indexes into codecNameTable.
enum audioCodecType
{
    AUDIO_CODEC_PCMU = 0,
    AUDIO_CODEC_PCMA = 1,
    AUDIO_CODEC_G722 = 2,
    AUDIO_CODEC_SPEEX_NB = 3,
    AUDIO_CODEC_SPEEX_WB = 4,
    AUDIO_CODEC_SPEEX_UWB = 5,
    AUDIO_CODEC_G7221_16_16 = 6,
    AUDIO_CODEC_G7221_16_24 = 7,
    AUDIO_CODEC_G7221_16_32 = 8,
    AUDIO_CODEC_G7221_32_24 = 9,
    AUDIO_CODEC_G7221_32_32 = 10,
    AUDIO_CODEC_G7221_32_48 = 11
};

// The codec manager's names of the codec types, by type.
extern const char* const codecNameTable[AUDIO_ENGINE_CODEC_TYPES];

// One entry of the negotiated codec list.
typedef struct codecList
{
    char codecName[32];
    uint16_t codecType;
    uint16_t codecPayloadType;
    uint16_t codecBitRate;
    uint16_t codecClockRate; // an entry with clock rate 0 is never selected
} codecList;

typedef struct mediaCodecInf
{
    uint32_t rxEventPt; // telephone-event payload types, 0: none
    uint32_t txEventPt;
    uint32_t rxPayLoad;
    uint32_t txPayLoad;
    uint32_t clockRate; // of the send codec
    uint32_t rxCodecType;
    uint32_t txCodecType;
    uint32_t dtmfMode; // 1: RFC 2833 events; 0: in-band tones; else DTMF is not sent
    uint32_t byte1; // 1: G.722.1 words in host byte order; 0: network order
    uint32_t codecNumber;
    codecList codecs[AUDIO_ENGINE_MAX_CODECS];
} mediaCodecInf;

typedef uint32_t encryptMode; // 1: SRTP or AES-CBC payloads, RTCP in the clear; 2: SRTP and SRTCP; else none

typedef uint32_t AUDIO_ENCRYPTION_TYPE;
enum
{
    AUDIO_ENCRYPTION_NONE = 0,
    AUDIO_ENCRYPTION_AES_CM_128 = 1, // no authentication
    AUDIO_ENCRYPTION_AES_CBC_128 = 2, // no authentication
    AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80 = 3,
    AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_32 = 4
};

// SRTP master keys (and salts) of one stream, as raw bytes. Keys are
// secrets: never written to a log or a trace.
typedef struct encryptInf
{
    encryptMode mode;
    AUDIO_ENCRYPTION_TYPE sendEncryptMethod;
    AUDIO_ENCRYPTION_TYPE receiveEncryptMethod;
    const uint8_t* sendEncryptKey;
    const uint8_t* receiveEncryptKey;
    uint32_t sendKeyLen;
    uint32_t receiveKeyLen;
} encryptInf;

typedef struct mediaTransInf
{
    uint32_t uiIpv4Enable; // nonzero: IPv4; 0: IPv6
    const char* pcIpAddr; // remote address as text
    uint16_t usLocRtpPort; // RTCP binds the next port
    uint16_t usLocRtcpPort;
    uint16_t usRemRtpPort;
    uint16_t usRemRtcpPort;
    encryptInf stEncryptInf;
} mediaTransInf;

typedef struct audioNetStatInfo
{
    uint32_t rxJitter; // ms
    uint32_t txJitter; // ms, from the peer's receiver reports
    uint32_t rxLostPackets;
    uint32_t txLostPackets;
    uint32_t rxLossPercent;
    uint32_t txLossPercent;
    uint32_t rxBitRate; // kbit/s
    uint32_t txBitRate;
    // Received packets dropped as not the peer's: another source address,
    // or another SSRC beside the peer's.
    uint32_t rxForeignDropped;
} audioNetStatInfo;

// One of the far end's receiver reports on the call's stream.
typedef struct audioReceiverReport
{
    uint32_t fractionLost; // of 256, over the far end's interval
    uint32_t cumulativeLost;
    uint32_t highestSeq; // the extended highest sequence number received
    uint32_t jitterMs;
    uint32_t rttMs;    // from its LSR and DLSR; 0: none yet
    uint32_t sendRate; // what the stream sent since the last report, bit/s with its headers; 0: not known
    // Our own interarrival jitter of the far end's sound by then (0 before
    // any of it arrived): the same path's jitter the other way.
    uint32_t rxJitterMs;
} audioReceiverReport;

typedef void (*audioReportObserver)(void* user, const audioReceiverReport* report);

typedef struct audioDevInfo
{
    char devName[64];
    uint32_t devId;
    uint32_t inputChannels;
    uint32_t outputChannels;
} audioDevInfo;

typedef struct audioDevList
{
    uint32_t devCount;
    audioDevInfo devInfo[AUDIO_ENGINE_MAX_DEVICES];
} audioDevList;

typedef struct audioDevInUse
{
    char devName[64];
    uint32_t devId;
} audioDevInUse;

int audioEngineInit(void);
int audioEngineDeinit(void);
void audioEngineSetCodecList(const codecList* list, mediaCodecInf* inf, unsigned count);
int audioEngineCreateStream(mediaCodecInf* codec, mediaTransInf* trans);
void audioEngineDeleteStream(void);
int audioEngineStartStream(void);
int audioEngineStopStream(void);
// 1 when there is no stream to carry the digit. The digit is never logged.
int audioEngineSendDTMF(char digit);
void audioEnginePlayKeySound(char digit);
int audioEngineStartPlayfile(const char* path);
void audioEngineStopPlayfile(void);
int audioEngineStartRecord(const char* path);
void audioEngineStopRecord(void);
int audioEngineMuteMic(void);
// Restores the gain that was set before the mute.
int audioEngineUnmuteMic(void);
int audioEngineCfgPlayVol(int volume); // 0-512, 128 leaves the level unchanged
int audioEngineGetPlayVol(unsigned* volume);
int audioEngineGetCapVol(int* gain);
int audioEngineGetStatistics(audioNetStatInfo* stat);
// Calls `observer` with each receiver report of the far end's on the call's
// stream as it arrives, on the stream's receive thread (quick, and never
// back into the engine), until replaced; null: none. Once this returns, the
// observer before is no longer running nor called.
void audioEngineSetReportObserver(audioReportObserver observer, void* user);
// Milliseconds since the stream last received an RTP packet (since it was
// created when none came yet); 1 when there is no stream.
int audioEngineGetReceiveIdle(uint32_t* ms);
// 1: the stream sends nothing (the far end holds the call); 0: it sends
// again. The stream keeps receiving either way; 1 when there is no stream.
int audioEngineHoldSend(int held);
int audioEngineTestDevStart(void);
int audioEngineTestDevStop(void);
int audioEngineGetInputDeviceList(audioDevList* list);
int audioEngineGetOutputDeviceList(audioDevList* list);
// 1 when there is no sound stream to switch, 4 when the device is unknown.
int audioEngineSetInputDevice(int devId);
int audioEngineSetOutputDevice(int devId);
int audioEngineGetUsingInputDevice(audioDevInUse* dev);
int audioEngineGetUsingOutputDevice(audioDevInUse* dev);
int audioEngineGetPlayingVolLevel(int* level);
int audioEngineGetCapingVolLevel(int* level);
int audioEngineStartGetCapingVolLevel(void);
int audioEngineStopGetCapingVolLevel(void);

#ifdef __cplusplus
}
#endif
