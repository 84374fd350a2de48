// SDES key lines read as the media can run them (cu_sdes.h).
#include "cu_sdes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <strings.h>

namespace sdes
{
const char* const kRunnableSuites[] = {"AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32"};
// 30 bytes of master key and salt, base64 without padding.
constexpr size_t kKeySaltChars = 40;
// A key no call of this program wears out: at a thousand packets a second a
// call reaches 2^31 packets after 24 days. SRTP's own limit is 2^48.
constexpr uint64_t kLeastLifetime = uint64_t{1} << 31;
constexpr uint64_t kMostLifetime = uint64_t{1} << 48;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string wordAt(const char*& p)
{
    const char* start = p;
    while (*p != '\0' && !blank(*p))
        ++p;
    std::string word(start, static_cast<size_t>(p - start));
    while (blank(*p))
        ++p;
    return word;
}

bool base64Char(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

bool allDigits(const std::string& s, size_t least, size_t most)
{
    if (s.size() < least || s.size() > most)
        return false;
    for (char c : s)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "2^N" or a decimal count of packets, within what the media honour.
bool lifetimeHonoured(const std::string& text)
{
    uint64_t packets = 0;
    if (text.compare(0, 2, "2^") == 0)
    {
        const std::string exponent = text.substr(2);
        if (!allDigits(exponent, 1, 2))
            return false;
        const unsigned n = static_cast<unsigned>(std::stoul(exponent));
        if (n > 48)
            return false;
        packets = uint64_t{1} << n;
    }
    else
    {
        if (!allDigits(text, 1, 15))
            return false;
        packets = std::stoull(text);
    }
    return packets >= kLeastLifetime && packets <= kMostLifetime;
}

// Session parameters the media honour as they run: the defaults written out,
// a window-size hint, and optional ones (a leading "-").
bool sessionParameterHonoured(const std::string& word)
{
    if (word.empty() || word[0] == '-' || word == "KDR=0" || word == "FEC_ORDER=FEC_SRTP")
        return true;
    return word.compare(0, 4, "WSH=") == 0 && allDigits(word.substr(4), 2, 9) &&
           std::stoul(word.substr(4)) >= 64;
}
} // namespace sdes

bool cu_sdes_suite_runs(const char* suite, size_t len)
{
    for (const char* known : sdes::kRunnableSuites)
        if (suite != nullptr && len == strlen(known) && strncasecmp(suite, known, len) == 0)
            return true;
    return false;
}

const char* cu_sdes_refusal(const char* value, cu_sdes_line_t* out)
{
    if (value == nullptr)
        return "no value";
    const char* p = value;
    const std::string tag = sdes::wordAt(p);
    if (!sdes::allDigits(tag, 1, 9))
        return "the tag is not 1 to 9 digits";
    const std::string suite = sdes::wordAt(p);
    if (!cu_sdes_suite_runs(suite.c_str(), suite.size()))
        return "a suite the media do not run";
    const std::string keys = sdes::wordAt(p);
    if (strncasecmp(keys.c_str(), "inline:", 7) != 0)
        return "a key method other than inline";
    if (keys.find(';') != std::string::npos)
        return "more than one key";
    // key and salt, then an optional lifetime and an optional MKI ("value:length").
    const std::string info = keys.substr(7);
    const size_t bar = info.find('|');
    const std::string keySalt = info.substr(0, bar);
    if (keySalt.size() != sdes::kKeySaltChars ||
        std::find_if_not(keySalt.begin(), keySalt.end(), sdes::base64Char) != keySalt.end())
        return "the key is not 30 bytes of base64";
    for (size_t at = bar; at != std::string::npos;)
    {
        const size_t next = info.find('|', at + 1);
        const std::string field =
            info.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (field.find(':') != std::string::npos)
            return "an MKI (packets are sent and taken without one)";
        if (!sdes::lifetimeHonoured(field))
            return "a key lifetime a call can reach (keys are not renewed within a call)";
        at = next;
    }
    while (*p != '\0')
        if (!sdes::sessionParameterHonoured(sdes::wordAt(p)))
            return "a session parameter the media do not honour";
    if (out != nullptr)
    {
        out->tag = tag;
        out->suite = suite;
    }
    return nullptr;
}
