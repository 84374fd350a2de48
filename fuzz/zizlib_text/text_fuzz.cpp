// Feeds arbitrary text to the expression parser and matcher, the wildcard
// filter and the address readers. Each must return normally.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ZIZFileFilter.h"
#include "ZIZRegularEngine.h"
#include "_chSocketAddr.h"

namespace
{
chConstStringT<char> view(const std::string& str)
{
    return chConstStringT<char>(str.data(), str.data() + str.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Texts of this system are C texts: no zero inside.
    if (size == 0 || size > 512 || memchr(data + 1, 0, size - 1) != nullptr)
        return 0;
    const unsigned uOptions = data[0] & 1u;
    const std::string strInput(reinterpret_cast<const char*>(data + 1), size - 1);
    // Expression, a newline, then the subject.
    const size_t iSplit = strInput.find('\n');
    const std::string strExpression = strInput.substr(0, iSplit);
    const std::string strSubject = iSplit == std::string::npos ? std::string() : strInput.substr(iSplit + 1);

    reRegularExpress<char> re;
    re.BuildRegularExpress(view(strExpression), uOptions);
    const char* pEnd = re.ApplyREOnText(strSubject.data(), strSubject.data() + strSubject.size());
    if (pEnd != nullptr && (pEnd < strSubject.data() || pEnd > strSubject.data() + strSubject.size()))
        __builtin_trap();

    chFileFilter filter(view(strExpression));
    const chConstStringT<char> strName = view(strSubject);
    filter.IsAcceptFileName(strName);
    filter.IsDenyFileName(strName);

    const chConstStringT<char> strText = view(strInput);
    sockIsValidIPv4(strText);
    sockIsValidIPv6(strText);
    chInAddr addr(strText);
    if (!strText.empty())
    {
        chSocketAddr sockAddr(strText);
        sockAddr.GetIPString(true);
    }
    return 0;
}
