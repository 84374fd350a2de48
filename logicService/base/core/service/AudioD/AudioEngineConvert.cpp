#include "AudioEngineConvert.h"

#include "_chEncode.h"
#include "zizTrace.h"

#include <strings.h>

#include <cstring>

namespace
{
const char* const kOidAes128Cbc = "2.16.840.1.101.3.4.1.2";

struct suiteToken
{
    const char* token; // with one space before and after, as in an SDP crypto attribute
    AUDIO_ENCRYPTION_TYPE method;
};
const suiteToken kSuites[] = {
    {" AES_CM_128_HMAC_SHA1_80 ", AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80},
    {" AES_CM_128_HMAC_SHA1_32 ", AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_32},
};

// Master key plus salt of each method, in bytes.
int keyLengthOf(AUDIO_ENCRYPTION_TYPE method)
{
    return method == AUDIO_ENCRYPTION_AES_CBC_128 ? 16 : 30;
}

// The head's first suite token: at each position the first token of the table wins.
AUDIO_ENCRYPTION_TYPE findSuite(const char* head, int length)
{
    for (int i = 0; i < length; ++i)
    {
        for (const suiteToken& suite : kSuites)
        {
            const int n = static_cast<int>(strlen(suite.token));
            if (i + n <= length && memcmp(head + i, suite.token, n) == 0)
                return suite.method;
        }
    }
    return AUDIO_ENCRYPTION_NONE;
}
} // namespace

int mediaGetCodecType(chReferenceStringT<char> name, int bitRate)
{
    const char* text = name.c_str();
    if (strcasecmp(text, "G.711U") == 0)
        return AUDIO_CODEC_PCMU;
    if (strcasecmp(text, "G.711A") == 0)
        return AUDIO_CODEC_PCMA;
    if (strcasecmp(text, "G.722") == 0)
        return AUDIO_CODEC_G722;
    if (strcasecmp(text, "G.722.1") == 0)
    {
        switch (bitRate)
        {
        case 16000: return AUDIO_CODEC_G7221_16_16;
        case 24000: return AUDIO_CODEC_G7221_16_24;
        case 32000: return AUDIO_CODEC_G7221_16_32;
        default: break;
        }
        zizModuleTrace(4, "W:AudioD", "Unknow Audio codec name %s, Bitrate: %d", text, bitRate);
        return AUDIO_ENGINE_CODEC_TYPES;
    }
    if (strcasecmp(text, "G.722.1C") == 0)
    {
        switch (bitRate)
        {
        case 24000: return AUDIO_CODEC_G7221_32_24;
        case 32000: return AUDIO_CODEC_G7221_32_32;
        case 48000: return AUDIO_CODEC_G7221_32_48;
        default: break;
        }
        zizModuleTrace(4, "W:AudioD", "Unknow Audio codec name %s, Bitrate: %d", text, bitRate);
        return AUDIO_ENGINE_CODEC_TYPES;
    }
    zizModuleTrace(4, "W:AudioD", "Unknow Audio codec name %s", text);
    return AUDIO_ENGINE_CODEC_TYPES;
}

int toAUDIO_ENCRYPTION_TYPE(const chConstStringT<char>& text, audioKeyBytes& key, encryptMode& mode)
{
    if (text.empty())
        return AUDIO_ENCRYPTION_NONE;
    const char* begin = text.c_ptr();
    const char* end = static_cast<const char*>(memchr(begin, '|', text.length()));
    if (end == nullptr)
        end = text.ending();
    const char* colon = static_cast<const char*>(memchr(begin, ':', end - begin));
    if (colon != nullptr)
    {
        const int headLength = static_cast<int>(colon - begin);
        AUDIO_ENCRYPTION_TYPE method = AUDIO_ENCRYPTION_NONE;
        encryptMode newMode = 0;
        if (headLength == static_cast<int>(strlen(kOidAes128Cbc)) && memcmp(begin, kOidAes128Cbc, headLength) == 0)
        {
            method = AUDIO_ENCRYPTION_AES_CBC_128;
            newMode = 1;
        }
        else if ((method = findSuite(begin, headLength)) != AUDIO_ENCRYPTION_NONE)
            newMode = 2;
        if (method != AUDIO_ENCRYPTION_NONE)
        {
            audioKeyBytes decoded = zizBase642Bin(chConstStringT<char>(colon + 1, end));
            if (decoded.size() == keyLengthOf(method))
            {
                key = decoded;
                mode = newMode;
                return static_cast<int>(method);
            }
            zizModuleTrace(4, "W:AudioD", "SRTP key of %d bytes does not fit its suite, not used",
                           decoded.size());
            return AUDIO_ENCRYPTION_NONE;
        }
        // Only what comes before the key reaches the trace.
        zizModuleTrace(4, "W:AudioD", "Unknow SRTP param : %.*s", headLength, begin);
        return AUDIO_ENCRYPTION_NONE;
    }
    // No ":" at all: the text could be a bare key; none of it is traced.
    zizModuleTrace(4, "W:AudioD", "Unknow SRTP param : (no suite)");
    return AUDIO_ENCRYPTION_NONE;
}

void setupVideoEncryptInfo(encryptInf& inf, const chReferenceStringT<char>& sendText,
                           const chReferenceStringT<char>& receiveText, audioKeyBuffers& keys)
{
    inf.sendEncryptMethod = toAUDIO_ENCRYPTION_TYPE(sendText, keys.send, inf.mode);
    if (inf.sendEncryptMethod != AUDIO_ENCRYPTION_NONE)
    {
        inf.sendEncryptKey = keys.send.data();
        inf.sendKeyLen = static_cast<uint32_t>(keys.send.size());
    }
    inf.receiveEncryptMethod = toAUDIO_ENCRYPTION_TYPE(receiveText, keys.receive, inf.mode);
    if (inf.receiveEncryptMethod != AUDIO_ENCRYPTION_NONE)
    {
        inf.receiveEncryptKey = keys.receive.data();
        inf.receiveKeyLen = static_cast<uint32_t>(keys.receive.size());
    }
}
