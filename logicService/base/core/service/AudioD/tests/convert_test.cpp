// AudioD's conversions: codec names to engine indexes, crypto texts to keys,
// suites and modes, and that no key material reaches the trace.
#include "AudioEngineConvert.h"
#include "AudioStreamAdapter.h"

#include "_chEncode.h"
#include "trace_test_util.h"
#include "zizTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string traced()
{
    std::string all;
    chReferenceStringT<char> line;
    while (uCTraceHelper::getInstance().ReadSystemTraceString(line))
        all += std::string(line.c_str()) + "\n";
    return all;
}

std::vector<unsigned char> bytesOf(const audioKeyBytes& key)
{
    const unsigned char* p = key.data();
    return p == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(p, p + key.size());
}

std::vector<unsigned char> pattern(int n, unsigned char first)
{
    std::vector<unsigned char> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>(first + 7 * i);
    return v;
}

std::string base64(const std::vector<unsigned char>& v)
{
    chReferenceStringT<char> text = zizBin2Base64(v.data(), static_cast<int>(v.size()));
    return std::string(text.c_str(), text.length());
}

class captureTrace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        uCTraceHelper& trace = uCTraceHelper::getInstance();
        trace.RedirectToSystemTrace();
        trace.ResetTraceLevel(9);
        traced();
    }
    traceOptionGuard guard;
    systemLogCapture log;
};
} // namespace

TEST(audioConvert, CodecNamesMapToEngineIndexes)
{
    const struct
    {
        const char* name;
        int bitRate;
        int index;
    } cases[] = {
        {"G.711U", 64000, AUDIO_CODEC_PCMU},     {"g.711u", 0, AUDIO_CODEC_PCMU},
        {"G.711A", 64000, AUDIO_CODEC_PCMA},     {"G.722", 64000, AUDIO_CODEC_G722},
        {"G.722.1", 16000, AUDIO_CODEC_G7221_16_16}, {"G.722.1", 24000, AUDIO_CODEC_G7221_16_24},
        {"G.722.1", 32000, AUDIO_CODEC_G7221_16_32}, {"g.722.1c", 24000, AUDIO_CODEC_G7221_32_24},
        {"G.722.1C", 32000, AUDIO_CODEC_G7221_32_32}, {"G.722.1C", 48000, AUDIO_CODEC_G7221_32_48},
        {"G.722.1", 48000, AUDIO_ENGINE_CODEC_TYPES}, {"G.722.1C", 16000, AUDIO_ENGINE_CODEC_TYPES},
        {"Speex", 16000, AUDIO_ENGINE_CODEC_TYPES},  {"", 0, AUDIO_ENGINE_CODEC_TYPES},
        {"G.711", 64000, AUDIO_ENGINE_CODEC_TYPES},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bitRate));
        EXPECT_EQ(mediaGetCodecType(chReferenceStringT<char>(c.name), c.bitRate), c.index);
    }
}

TEST_F(captureTrace, CryptoTextsGiveSuiteModeAndKeyAndNoKeyIsTraced)
{
    const std::vector<unsigned char> sdesKey = pattern(30, 0x11);
    const std::vector<unsigned char> cbcKey = pattern(16, 0x42);
    const std::string sdes = base64(sdesKey);
    const std::string cbc = base64(cbcKey);
    const struct
    {
        std::string text;
        int method;
        encryptMode mode; // as left by the call, from 9
        std::vector<unsigned char> key; // empty: untouched
    } cases[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + sdes, AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80, 2, sdesKey},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + sdes + "|2^31|1:1", AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80, 2,
         sdesKey},
        {"2 AES_CM_128_HMAC_SHA1_32 inline:" + sdes, AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_32, 2, sdesKey},
        {"2.16.840.1.101.3.4.1.2:" + cbc, AUDIO_ENCRYPTION_AES_CBC_128, 1, cbcKey},
        // Unauthenticated or unknown suites, the wrong case, a key of the wrong length: refused.
        {"1 AES_CM_128_NULL_AUTH inline:" + sdes, AUDIO_ENCRYPTION_NONE, 9, {}},
        {"1 aes_cm_128_hmac_sha1_80 inline:" + sdes, AUDIO_ENCRYPTION_NONE, 9, {}},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + cbc, AUDIO_ENCRYPTION_NONE, 9, {}},
        {"2.16.840.1.101.3.4.1.2:" + sdes, AUDIO_ENCRYPTION_NONE, 9, {}},
        {"2.16.840.1.101.3.4.1.22:" + cbc, AUDIO_ENCRYPTION_NONE, 9, {}},
        {sdes, AUDIO_ENCRYPTION_NONE, 9, {}},
        {"", AUDIO_ENCRYPTION_NONE, 9, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        audioKeyBytes key;
        encryptMode mode = 9;
        EXPECT_EQ(toAUDIO_ENCRYPTION_TYPE(chConstStringT<char>(c.text.c_str()), key, mode), c.method);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(bytesOf(key), c.key);
        const std::string lines = traced();
        EXPECT_EQ(lines.find(sdes.substr(0, 12)), std::string::npos) << lines;
        EXPECT_EQ(lines.find(cbc.substr(0, 12)), std::string::npos) << lines;
        if (c.method == AUDIO_ENCRYPTION_NONE && !c.text.empty())
        {
            EXPECT_NE(lines.find("W:AudioD"), std::string::npos) << "a refused text is reported";
        }
    }
}

TEST_F(captureTrace, EncryptInfoTakesEachDirectionsKey)
{
    const std::vector<unsigned char> sendKey = pattern(30, 0x01);
    const std::vector<unsigned char> receiveKey = pattern(30, 0x80);
    audioKeyBuffers keys;
    encryptInf inf = {};
    setupVideoEncryptInfo(inf, chReferenceStringT<char>(("1 AES_CM_128_HMAC_SHA1_80 inline:" + base64(sendKey)).c_str()),
                          chReferenceStringT<char>(("1 AES_CM_128_HMAC_SHA1_32 inline:" + base64(receiveKey)).c_str()),
                          keys);
    EXPECT_EQ(inf.mode, 2u);
    EXPECT_EQ(inf.sendEncryptMethod, unsigned(AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80));
    EXPECT_EQ(inf.receiveEncryptMethod, unsigned(AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_32));
    ASSERT_EQ(inf.sendKeyLen, 30u);
    ASSERT_EQ(inf.receiveKeyLen, 30u);
    EXPECT_EQ(std::vector<unsigned char>(inf.sendEncryptKey, inf.sendEncryptKey + 30), sendKey);
    EXPECT_EQ(std::vector<unsigned char>(inf.receiveEncryptKey, inf.receiveEncryptKey + 30), receiveKey);

    // A direction without a recognised text keeps no key.
    encryptInf half = {};
    audioKeyBuffers other;
    setupVideoEncryptInfo(half, chReferenceStringT<char>(("1 AES_CM_128_HMAC_SHA1_80 inline:" + base64(sendKey)).c_str()),
                          chReferenceStringT<char>(""), other);
    EXPECT_EQ(half.receiveEncryptMethod, 0u);
    EXPECT_EQ(half.receiveEncryptKey, nullptr);
    EXPECT_EQ(half.receiveKeyLen, 0u);
}

TEST(audioConvert, StreamDtmfModeFollowsTheSettingAndWhatTheCallAgreed)
{
    struct row
    {
        int nSetting;
        uint32_t rxEvent, txEvent;
        uint32_t uMode;
    } rows[] = {
        {kDtmfTypeAbsent, 101, 101, 1}, // nothing stored: telephone events
        {1, 101, 0, 1},
        {1, 0, 0, 0},                   // no events agreed: tones in the audio
        {3, 0, 101, 1},                 // events and SIP INFO
        {2, 101, 101, 2},               // SIP INFO: nothing in the audio
        {0, 101, 101, 0},
        {7, 101, 101, 0},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.nSetting);
        EXPECT_EQ(streamDtmfMode(r.nSetting, r.rxEvent, r.txEvent), r.uMode);
    }
}
