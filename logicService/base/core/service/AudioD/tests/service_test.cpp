// AudioD on its own thread over the real audio engine (on the media layer's
// loopback devices: no sound server answers), driven through the command
// client as the core drives it: the command table, the stream table with its
// delayed removal, DTMF and device selection failures, and no key or digit
// in the trace.
#include "AudioService.h"
#include "MediaCommandClient.h"

#include "main_thread_environment.h"
#include "trace_test_util.h"
#include "wait_until.h"
#include "zizTrace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("audiod_test_main")));

std::string traced()
{
    std::string all;
    chReferenceStringT<char> line;
    while (uCTraceHelper::getInstance().ReadSystemTraceString(line))
        all += std::string(line.c_str()) + "\n";
    return all;
}

media::CodecInfo codec(const char* name, int payload, int rate)
{
    media::CodecInfo c;
    c.m_strName = chReferenceStringT<char>(name);
    c.m_nPayload = payload;
    c.m_nSampleRate = rate;
    return c;
}

// A PCMU stream to a port on loopback nobody answers.
media::AudioInfo pcmuTo(int remotePort, int localPort)
{
    media::AudioInfo info;
    info.socket.m_strRemoteIP = chReferenceStringT<char>("127.0.0.1");
    info.socket.m_nRemoteRtpPort = remotePort;
    info.socket.m_nLocalRtpPort = localPort;
    info.m_codecEnc = codec("G.711U", 0, 8000);
    info.m_codecDec = codec("G.711U", 0, 8000);
    info.m_payloadEncDtmf = 101;
    info.m_payloadDecDtmf = 101;
    return info;
}

// The adapter's entry of a call, read while AudioD waits for its next command.
const audioStream* entryOf(int idCall)
{
    return AudioEngine::hasInstance() ? AudioEngine::getInstance()->findStream(idCall) : nullptr;
}

// A command that the table does not know: the raw answer.
long rawCommand(const char* lpszName)
{
    const chConstStringT<char> strName(lpszName);
    chByteCollecter out(byteof(strName));
    out << strName;
    return getAudioService()->ServiceSyncCall(out);
}

class AudioD : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
        startAudio();
    }
    static void TearDownTestSuite()
    {
        stopAudio();
        unsetenv("PULSE_SERVER");
    }
    void SetUp() override { ASSERT_TRUE(WAIT_UNTIL(AudioEngine::hasInstance() && vmdGetVolumn() >= 0)); }
};
} // namespace

TEST(AudioDWithoutAdapter, EachCommandGivesItsRefusal)
{
    ASSERT_FALSE(AudioEngine::hasInstance());
    typedef AudioD_AudioInterface api;
    EXPECT_EQ(api::vmdGetVolumn(), -1);
    EXPECT_EQ(api::vmdGetAudioInputDeviceVol(), 0);
    EXPECT_EQ(api::vmdGetAudioOutputDeviceVol(), 0);
    EXPECT_EQ(api::vmdStartAudioStream(1, pcmuTo(40000, 0)), media::StartResult::Failed);
    EXPECT_FALSE(api::vmdSendDTMFKey(1, '1', true));
    media::AudioDeviceNameList list;
    EXPECT_FALSE(api::vmdGetAudioInputDeviceList(list));
    EXPECT_EQ(list.m_nCount, 0);
    media::SessionInfo info;
    info.m_stream[0].m_nBandwidth = 7;
    EXPECT_TRUE(api::vmdGetAudioSessionStatistics(1, info));
    EXPECT_EQ(info.m_stream[0].m_nBandwidth, 7);
}

TEST_F(AudioD, FixedAnswersAndUnknownNames)
{
    EXPECT_FALSE(vmdSetAudioHold(1, true));
    EXPECT_FALSE(vmdPlaySound("a", "b"));
    const long volume = vmdGetVolumn();
    EXPECT_GE(volume, 0);
    // Names are compared exactly, with case: these run nothing and answer nothing.
    EXPECT_NE(rawCommand("VMDGetVolumn"), volume);
    EXPECT_NE(rawCommand("vmdGetVolumnX"), volume);
    EXPECT_EQ(vmdGetVolumn(), volume) << "AudioD still answers";
}

// A stream whose encryption cannot start is refused for that reason (so
// that the call's end can say why), never started in the clear: a suite this
// side cannot run, and a key for one direction only (the SRTP transport
// protects both or neither). A plain stream after them starts.
TEST_F(AudioD, AStreamWhoseEncryptionCannotStartIsRefusedForThatReason)
{
    // 30 bytes of key and salt, base64.
    const std::string key = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";
    const struct
    {
        const char* what;
        std::string send, receive;
    } rows[] = {
        {"a suite not run here", "1 F8_128_HMAC_SHA1_80 inline:" + key,
         "1 F8_128_HMAC_SHA1_80 inline:" + key},
        {"a key for one direction", "1 AES_CM_128_HMAC_SHA1_80 inline:" + key, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        media::AudioInfo info = pcmuTo(40000, 0);
        info.m_strSrtpParamEnc = chReferenceStringT<char>(row.send.c_str());
        info.m_strSrtpParamDec = chReferenceStringT<char>(row.receive.c_str());
        EXPECT_EQ(vmdStartAudioStream(5, info), media::StartResult::NoEncryption);
        EXPECT_EQ(entryOf(5), nullptr);
    }
    ASSERT_EQ(vmdStartAudioStream(6, pcmuTo(40002, 0)), media::StartResult::Ok);
    vmdStopAudioStream(6);
}

TEST_F(AudioD, StreamStartsStopsAndIsKeptForAQuickRestart)
{
    media::AudioInfo info = pcmuTo(40000, 0);
    *info.m_listAvalidCodecs.alloc_push_back() = codec("G.711U", 0, 8000);
    *info.m_listAvalidCodecs.alloc_push_back() = codec("G.711A", 8, 8000);
    vmdUpdateCodecList(7, info);
    ASSERT_NE(entryOf(7), nullptr);
    EXPECT_EQ(entryOf(7)->codecCount(), 2);

    ASSERT_EQ(vmdStartAudioStream(7, info), media::StartResult::Ok);
    EXPECT_TRUE(entryOf(7)->isStarted());
    // One engine stream at a time: a second call's start is refused, and its entry goes.
    EXPECT_EQ(vmdStartAudioStream(8, pcmuTo(40002, 0)), media::StartResult::Failed);
    EXPECT_EQ(entryOf(8), nullptr);

    // Stopped, the entry waits for its removal; a restart finds its codec list.
    vmdStopAudioStream(7);
    ASSERT_NE(entryOf(7), nullptr);
    EXPECT_FALSE(entryOf(7)->isStarted());
    ASSERT_EQ(vmdStartAudioStream(7, info), media::StartResult::Ok);
    EXPECT_EQ(entryOf(7)->codecCount(), 2);

    msgResult stats = vmdGetAudioSessionStatistics(7);
    media::SessionInfo session;
    ASSERT_TRUE(mediaReadAnswer(stats, session));
    EXPECT_STREQ(session.m_stream[media::SessionInfo::AUDIO_SEND].m_strCodecName.c_str(), "G.711U");
    EXPECT_EQ(session.m_stream[media::SessionInfo::AUDIO_RECV].m_nRate, 8);
    vmdStopAudioStream(7);
}

// Ten seconds after the last stop the entry goes with its codec list: a
// later start of that call begins without one.
TEST_F(AudioD, StoppedEntryIsRemovedAfterTheDelay)
{
    media::AudioInfo info = pcmuTo(40000, 0);
    *info.m_listAvalidCodecs.alloc_push_back() = codec("G.711U", 0, 8000);
    vmdUpdateCodecList(13, info);
    ASSERT_EQ(vmdStartAudioStream(13, info), media::StartResult::Ok);
    vmdStopAudioStream(13);
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(AudioEngine::kRemoveDelayMs + 500);
    ASSERT_TRUE(WAIT_UNTIL(std::chrono::steady_clock::now() >= due));
    ASSERT_EQ(vmdStartAudioStream(13, info), media::StartResult::Ok);
    ASSERT_NE(entryOf(13), nullptr);
    EXPECT_EQ(entryOf(13)->codecCount(), 0) << "a new entry";
    vmdStopAudioStream(13);
}

TEST_F(AudioD, InvalidSocketFailsAndDropsTheStoredCodecList)
{
    media::AudioInfo info = pcmuTo(0, 0);
    *info.m_listAvalidCodecs.alloc_push_back() = codec("G.711U", 0, 8000);
    vmdUpdateCodecList(9, info);
    ASSERT_NE(entryOf(9), nullptr);
    EXPECT_EQ(vmdStartAudioStream(9, info), media::StartResult::Failed);
    EXPECT_EQ(entryOf(9), nullptr);
    info.socket.m_nRemoteRtpPort = 40000;
    info.socket.m_strRemoteIP = chReferenceStringT<char>("127.0.0");
    EXPECT_EQ(vmdStartAudioStream(9, info), media::StartResult::Failed);
}

TEST_F(AudioD, DigitsAndDeviceSelectionReportFailure)
{
    // No stream: the digit is refused, not reported as sent.
    EXPECT_FALSE(vmdSendDTMFKey(11, '5', true));
    // A name from no list fetched is refused without asking the engine.
    EXPECT_FALSE(vmdSetAudioOutputDevice("Nothing by that name"));

    msgResult result = vmdGetAudioOutputDeviceList();
    media::AudioDeviceNameList list;
    ASSERT_TRUE(mediaReadAnswer(result, list));
    std::vector<std::string> names;
    list.getDeviceNameList(names);
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(vmdSetAudioOutputDevice(chConstStringT<char>(names.front().c_str())));
    EXPECT_FALSE(vmdSetAudioOutputDevice("Nothing by that name"));
    msgResult inUse = vmdGetAudioOutputDeviceName();
    chReferenceStringT<char> strName;
    ASSERT_TRUE(mediaReadAnswer(inUse, strName));
    EXPECT_STREQ(strName.c_str(), names.front().c_str());
}

TEST_F(AudioD, NeitherKeysNorDigitsReachTheTrace)
{
    traceOptionGuard guard;
    systemLogCapture log;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.RedirectToSystemTrace();
    trace.ResetTraceLevel(9);
    traced();

    const char* kSendKey = "WVNfbXlfc2VuZF9rZXlfb2ZfdGhpcnR5X2J5dGVz";
    const char* kReceiveKey = "UmVjZWl2ZWQga2V5IG9mIHRoaXJ0eSBieXRlcyEh";
    media::AudioInfo info = pcmuTo(40000, 0);
    info.m_strSrtpParamEnc = chReferenceStringT<char>((std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kSendKey + "|2^31").c_str());
    info.m_strSrtpParamDec = chReferenceStringT<char>((std::string("1 AES_CM_128_HMAC_SHA1_80 inline:") + kReceiveKey).c_str());
    ASSERT_EQ(vmdStartAudioStream(12, info), media::StartResult::Ok);
    EXPECT_TRUE(vmdSendDTMFKey(12, '#', true));
    vmdStopAudioStream(12);

    const std::string lines = traced() + log.take();
    EXPECT_NE(lines.find("send method:3 keylen:30"), std::string::npos) << lines;
    EXPECT_NE(lines.find("SendDTMFKey"), std::string::npos) << "that a digit was sent is traced";
    for (const char* secret : {kSendKey, kReceiveKey, "inline", "#"})
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
}
