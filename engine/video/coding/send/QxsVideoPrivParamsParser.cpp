#include "QxsVideoPrivParamsParser.h"

#include <cstring>

#include "com_trace.h"

namespace
{
constexpr unsigned long long kMaxDigits = 255;
constexpr unsigned long long kAllOnes = ~0ULL;
} // namespace

int QxsVideoPrivParamsParser::RetrieveVal(const char* text, unsigned long long length, const char* key,
                                          unsigned long long key_length, unsigned long long& value)
{
    if (text == nullptr || length == 0 || key == nullptr || key_length == 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[ENCBASE]:RetrieveVal, invalid params");
        return -1;
    }
    unsigned long long pos = 0;
    bool found = false;
    for (; pos + key_length <= length; ++pos)
    {
        if (std::memcmp(text + pos, key, key_length) == 0)
        {
            found = true;
            break;
        }
    }
    if (!found)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[ENCBASE]:RetrieveVal, not found");
        return -1;
    }
    pos += key_length;
    while (pos < length && (text[pos] == '=' || text[pos] == ' ' || text[pos] == ':'))
    {
        ++pos;
    }
    unsigned long long digits = 0;
    unsigned long long number = 0;
    bool overflow = false;
    while (pos < length && digits < kMaxDigits && text[pos] >= '0' && text[pos] <= '9')
    {
        const unsigned long long d = static_cast<unsigned long long>(text[pos] - '0');
        // A number too large for 64 bits saturates, as stream extraction does.
        if (number > (kAllOnes - d) / 10)
        {
            overflow = true;
        }
        else
        {
            number = number * 10 + d;
        }
        ++digits;
        ++pos;
    }
    if (digits == 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[ENCBASE]:RetrieveVal, idx=0");
        return -1;
    }
    value = overflow ? kAllOnes : number;
    return 0;
}

void QxsVideoPrivParamsParser::GetPrivParams(unsigned long long& capset, unsigned long long& version,
                                             unsigned long long& ext, const char* text, unsigned long long length)
{
    capset = 0;
    version = 0;
    ext = 0;
    RetrieveVal(text, length, "zr-capset", 9, capset);
    RetrieveVal(text, length, "zr-ver", 6, version);
    RetrieveVal(text, length, "zr-ext", 6, ext);
}
