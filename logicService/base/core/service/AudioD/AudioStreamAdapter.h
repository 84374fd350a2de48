#pragma once
// The adapter between AudioD and the audio engine: one entry per call id,
// the call's AudioInfo turned into the engine's transport and codec records
// (keys from the crypto texts), a stopped call's entry (with its codec list)
// kept for ten seconds so that a quick restart finds it again, and the
// engine's DTMF, tone, ring-file, volume, mute, device and level calls.
// Everything runs on the AudioD thread (the removal timer too).
#include "AudioEngineConvert.h"
#include "CoreMessages.h"
#include "MediaRecords.h"

#include "_chThread.h"
#include "_chThreadTimer.h"
#include "audio_engine_interface.h"

#include <list>
#include <map>

class audioStream
{
public:
    audioStream() = default;
    // An entry owns the engine's one stream while started: never copied.
    audioStream(const audioStream&) = delete;
    audioStream& operator=(const audioStream&) = delete;
    // A started entry stops its engine stream when it goes.
    ~audioStream() { StopStream(); }

    media::StartResult StartStream(const media::AudioInfo& info, audioKeyBuffers& keys);
    void StopStream();
    int UpdateCodecList(const media::AudioInfo& info);
    const media::AudioInfo& getAudioInfo() const { return m_info; }
    bool isStarted() const { return m_bStarted; }
    int codecCount() const { return m_nCodecCount; }

private:
    bool m_bStarted = false;
    media::AudioInfo m_info;
    int m_nCodecCount = 0;
    codecList m_codecs[AUDIO_ENGINE_MAX_CODECS] = {};
};

class AudioEngine : public chMessageHandler
{
public:
    static AudioEngine* getInstance();
    static void releaseInstance();
    static bool hasInstance();

    // The delay between a stream's stop and the removal of its entry.
    static const int kRemoveDelayMs = 10000;
    // While a stream runs, its reception is looked at this often; a stream
    // that received nothing for that long is reported to "mediaGroup" as
    // dead (0xd0001, wParam the call id) at every look, as the video
    // transport reports its own streams. The core decides what a silence
    // means for the call.
    static const int kReceiveCheckMs = 1000;
    static const unsigned kMsgAudioDead = MEDIA_MSG_AUDIO_DEAD;

    bool Start();
    long Stop();
    long SetAudioRunningStatus(bool bRunning);
    bool isEngineStarted() const { return m_bStarted; }

    media::StartResult StartStream(int idCall, const media::AudioInfo& info);
    bool StopStream(int idCall);
    bool UpdateCodecList(int idCall, const media::AudioInfo& info);
    bool ReadSessionStatistics(int idCall, media::SessionInfo& info);
    // Milliseconds since the call's stream last received audio; -1 when the
    // call has no started stream.
    int ReceiveIdleMs(int idCall) const;
    bool hasStream(int idCall) const { return m_mapStream.count(idCall) != 0; }
    const audioStream* findStream(int idCall) const;

    bool SendDTMFKey(int idCall, char cKey, bool bFlag);
    bool PlayDTMF(char cKey);
    bool PlayRingFile(const chConstStringT<char>& strPath, bool bFlag);
    void StopPlayRing();

    void SetVolumn(int nVolume);
    int GetVolumn();
    bool SetMicMute(bool bMute);
    void setAudioMode(int) {}

    bool GetAudioInputDeviceList(media::AudioDeviceNameList& list);
    bool GetAudioOutputDeviceList(media::AudioDeviceNameList& list);
    bool SetAudioInputDevice(const chConstStringT<char>& strName);
    bool SetAudioOutputDevice(const chConstStringT<char>& strName);
    bool GetAudioInputDeviceName(chReferenceStringT<char>& strName);
    bool GetAudioOutputDeviceName(chReferenceStringT<char>& strName);

    bool StartAudioInputRecord();
    void StopAudioInputRecord();
    int GetAudioInputDeviceVol();
    int GetAudioOutputDeviceVol();

    // The removal timer's handler (on the AudioD thread).
    bool onDelayRemoveAudioStream(msgObject& msg);
    // The reception watch's handler (on the AudioD thread).
    bool onCheckReceive(msgObject& msg);

private:
    AudioEngine() = default;
    ~AudioEngine() override;
    void removeDelayCallId(int idCall);

    std::map<int, audioStream> m_mapStream;
    chThreadTimer m_timerRemove;
    chThreadTimer m_timerReceive;
    std::list<int> m_listPendingRemove;
    bool m_bStarted = false;
    audioDevList m_listInput = {};
    audioDevList m_listOutput = {};
};

// The engine's records of a call's audio stream (the transport record points
// into info and keys).
mediaTransInf toAudioCallParams(const media::AudioInfo& info, audioKeyBuffers& keys);
mediaCodecInf toAudioCallCodec(const media::AudioInfo& info);
int toAudioCodecList(codecList* list, const media::AudioInfo& info);

// The account's DTMF setting (account.ini [1] "dtmf.type": 0 tones in the
// audio, 1 RFC 2833 telephone events, 2 SIP INFO, 3 events and SIP INFO). An absent setting reads as
// the SIP stack reads it, which then offers telephone events.
constexpr int kDtmfTypeAbsent = 1;
// The engine's DTMF mode of a stream (mediaCodecInf::dtmfMode) for a setting
// and the telephone-event payload types the call agreed on (0: none).
uint32_t streamDtmfMode(int nDtmfType, uint32_t rxEventPt, uint32_t txEventPt);
void setupAudioStatistics(media::StreamInfo& send, media::StreamInfo& receive, const audioNetStatInfo& stat,
                          const media::AudioInfo& info);
