#include "TextMethodMessage.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "_chAdapter.h"
#include "_chMsgGroup.h"
#include "_chNamedObject.h"
#include "_chThreadSnap.h"
#include "zizMessage.h"
#include "zizTrace.h"

namespace
{
typedef chReferenceStringT<char> textResult;

textResult decimalText(long nValue)
{
    textResult strText;
    strText.Format("%ld", nValue);
    return strText;
}

// Posts or sends to the thread of that name, with the optional extra text
// (and its terminating zero) as extra data.
textResult toNamedThread(const jsParameter& params, bool bSend, bool bExtra)
{
    if (params[0].empty())
        return bSend ? decimalText(-1) : textResult("0");
    chThreadSnap snap;
    if (!snap.OpenThread(params[0]))
        return bSend ? decimalText(-1) : textResult("0");
    const unsigned int uMessage = static_cast<unsigned int>(params.intAt(1));
    const uintptr_t wParam = static_cast<uintptr_t>(static_cast<unsigned int>(params.intAt(2)));
    const intptr_t lParam = params.intAt(3);
    const int nExtra = bExtra ? params[4].length() + 1 : 0;
    const void* pExtra = bExtra ? params[4].c_str() : nullptr;
    if (bSend)
        return decimalText(snap.SendThreadMsgEx(uMessage, wParam, lParam, nExtra, pExtra, TEXT_METHOD_SEND_TIMEOUT_MS));
    return snap.PostThreadMsgEx(uMessage, wParam, lParam, nExtra, pExtra, 0) ? "1" : "0";
}

// The sizes of the shared texts that this process made, so that a write never
// passes an object's end (an object of unknown size is not written).
struct shareTextSizes
{
    std::mutex mutex;
    std::map<std::string, int> mapSize;
};

shareTextSizes& shareSizes()
{
    static shareTextSizes s_sizes;
    return s_sizes;
}

// The named-object region's end, the bound of every text read in it.
const char* namedRegionEnd(uCSystemNamedObjectHelper* pHelper)
{
    return reinterpret_cast<const char*>(pHelper->getObject()) + chSystemNamedObject::kRegionSize;
}
} // namespace

textResult msgPostMessageMethod(const jsParameter& params)
{
    return toNamedThread(params, false, false);
}

textResult msgSendMessageMethod(const jsParameter& params)
{
    return toNamedThread(params, true, false);
}

textResult msgPostMessageExMethod(const jsParameter& params)
{
    return toNamedThread(params, false, true);
}

textResult msgSendMessageExMethod(const jsParameter& params)
{
    return toNamedThread(params, true, true);
}

textResult msgBroadcastPostMessageMethod(const jsParameter& params)
{
    msgBroadpostThreadMsg(static_cast<unsigned int>(params.intAt(0)),
                          static_cast<unsigned long>(static_cast<unsigned int>(params.intAt(1))), params.intAt(2));
    return textResult();
}

textResult msgPostGroupMessageMethod(const jsParameter& params)
{
    if (!params[0].empty())
        msgPostGroupMessage(params[0].c_str(), static_cast<unsigned int>(params.intAt(1)),
                            static_cast<unsigned long>(static_cast<unsigned int>(params.intAt(2))), params.intAt(3));
    return textResult();
}

textResult readShareTextMethod(const jsParameter& params)
{
    if (params[0].empty())
        return textResult();
    uCSystemNamedObjectHelper* pHelper = uCSystemNamedObjectHelper::getInstance();
    pHelper->Lock();
    textResult strText;
    if (const char* pText = static_cast<const char*>(pHelper->objects().FindNamedObject(params[0])))
    {
        const char* pEnd = namedRegionEnd(pHelper);
        if (pText < pEnd)
            strText = textResult(pText, static_cast<int>(strnlen(pText, static_cast<size_t>(pEnd - pText))));
    }
    pHelper->Unlock();
    return strText;
}

textResult writeShareTextMethod(const jsParameter& params)
{
    const int nMaxLength = chAtoi<char>(params[2], 10);
    if (params[0].empty() || nMaxLength < 1 || nMaxLength > chSystemNamedObject::kRegionSize)
        return textResult();
    const std::string strName(params[0].c_str());
    shareTextSizes& sizes = shareSizes();
    std::lock_guard<std::mutex> lockSizes(sizes.mutex);
    uCSystemNamedObjectHelper* pHelper = uCSystemNamedObjectHelper::getInstance();
    pHelper->Lock();
    char* pText = nullptr;
    if (pHelper->objects().FindNamedObject(params[0]) != nullptr)
    {
        auto it = sizes.mapSize.find(strName);
        if (it != sizes.mapSize.end() && nMaxLength <= it->second)
            pText = static_cast<char*>(pHelper->objects().GetNamedObject(params[0], nMaxLength, nullptr));
    }
    else
    {
        pText = static_cast<char*>(pHelper->objects().GetNamedObject(params[0], nMaxLength, nullptr));
        if (pText)
            sizes.mapSize[strName] = nMaxLength;
    }
    if (pText)
    {
        const int nCopy = params[1].length() < nMaxLength - 1 ? params[1].length() : nMaxLength - 1;
        memcpy(pText, params[1].c_str(), static_cast<size_t>(nCopy));
        pText[nCopy] = '\0';
    }
    pHelper->Unlock();
    return textResult();
}

textResult getMACTextMethod(const jsParameter& params)
{
    const unsigned char* p = sockGetHardwareAddress(chConstStringT<char>());
    unsigned char aMac[6] = {};
    if (p)
        memcpy(aMac, p, sizeof(aMac));
    textResult strText;
    if (params.size() == 0 || params[0].empty())
    {
        strText.Format("%.2X%.2X%.2X%.2X%.2X%.2X", aMac[0], aMac[1], aMac[2], aMac[3], aMac[4], aMac[5]);
        return strText;
    }
    strText.Format("%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", aMac[0], aMac[1], aMac[2], aMac[3], aMac[4], aMac[5]);
    strText.Replace(':', params[0][0]);
    return strText;
}
