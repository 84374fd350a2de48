// The first byte picks a split point; the rest is parsed as a URL (with its
// escapes) and as a response pushed in two pieces, then ended.
#include <cstddef>
#include <cstdint>

#include "httpRespond.h"
#include "netUrl.h"

namespace
{
class sinkRespond : public HttpRespond
{
public:
    void onHttpBodyArrived(const char* pData, int nSize) override
    {
        for (int i = 0; i < nSize; ++i)
            m_uSum += (unsigned char)pData[i];
    }
    unsigned int m_uSum = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || nSize > (1 << 20))
        return 0;
    const size_t iSplit = pData[0] % nSize;
    const char* pText = reinterpret_cast<const char*>(pData + 1);
    const int nText = (int)nSize - 1;

    const chConstStringT<char> strText(pText, pText + nText);
    urlInfo url;
    url.fromText(strText);
    url.toString();
    url.GetURLPort();
    urlDecode(urlEncode(strText));

    sinkRespond respond;
    const int nFirst = (int)iSplit < nText ? (int)iSplit : nText;
    chConstStringT<char> strFirst(pText, pText + nFirst);
    respond.pushRespondText(strFirst);
    chConstStringT<char> strSecond(pText + nFirst, pText + nText);
    respond.pushRespondText(strSecond);
    respond.pushSocketEOF();
    respond.respondType();
    return 0;
}
