#include "CloudRequest.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WindowLayer.h"
#include "ZIZEncryption.h"
#include "ZIZRegistryApi.h"
#include "_chEncode.h"
#include "_chMisc.h"
#include "_chStringCompare.h"
#include "_chThreadSnap.h"
#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char szModule[] = "CloudD/CloudRequest";
const char szDefaultKey[] = "7391_RvSync_Tag9";
} // namespace

chReferenceStringT<char> cloudRequestKey()
{
    const chReferenceStringT<char> strKey = zizGetRegistryString(
        chConstStringT<char>("/config/system.ini"), "Cloud", "requestKey", szDefaultKey);
    return strKey.length() == 16 ? strKey : chReferenceStringT<char>(szDefaultKey);
}

chReferenceStringT<char> Encrypt(const chConstStringT<char>& strText)
{
    if (strText.empty())
        return chReferenceStringT<char>();
    const chReferenceStringT<char> strKey = cloudRequestKey();
    aesEncrypt cipher((const unsigned char*)strKey.c_str(), 16);
    const auto bytes = cipher.Encrypt((const unsigned char*)strText.c_ptr(), strText.length(), PADDING_PKCS7);
    return zizBin2Base64(bytes.data(), bytes.size());
}

chReferenceStringT<char> Decrypt(const chConstStringT<char>& strText)
{
    const auto bytes = zizBase642Bin(strText);
    if (bytes.empty() || bytes.size() % 16 != 0)
        return chReferenceStringT<char>();
    const chReferenceStringT<char> strKey = cloudRequestKey();
    aesEncrypt cipher((const unsigned char*)strKey.c_str(), 16);
    const auto plain = cipher.Decrypt(bytes.data(), bytes.size(), PADDING_PKCS7);
    return chReferenceStringT<char>((const char*)plain.data(), plain.size());
}

chReferenceStringT<char> cloudReplyFolder()
{
    chReferenceStringT<char> str(getDiskCacheDir());
    str += chConstStringT<char>("/cloud");
    return str;
}

bool CloudRequestAction::cancelRequest()
{
    bool bReplied;
    {
        std::lock_guard<std::mutex> guard(m_lockReply);
        m_bCancelled = true;
        bReplied = m_bReplied;
    }
    cancel();
    return bReplied;
}

void CloudRequestAction::addParam(const chConstStringT<char>& strName, const chConstStringT<char>& strValue)
{
    chASSERT_SAYS(szModule, !strName.empty(), "!strParamName.empty()");
    m_bPost = true;
    m_objPost.setAttribute(strName, strValue);
}

namespace
{
// The reply file of one request, held to the request kind's bound.
class boundedReplyRespond : public HttpFileRespond
{
public:
    boundedReplyRespond(const chConstStringT<char>& strPath, long long nLimit)
        : HttpFileRespond(strPath), m_nLimit(nLimit)
    {
    }
    void onHttpHeadBlockFinished() override
    {
        if (respondType().first == 2 && contentLength() > m_nLimit)
            refuse();
    }
    void onHttpBodyArrived(const char* pData, int nSize) override
    {
        if (m_bTooLarge || respondType().first != 2)
            return;
        if (m_nWritten + nSize > m_nLimit)
        {
            refuse();
            return;
        }
        m_nWritten += nSize;
        HttpFileRespond::onHttpBodyArrived(pData, nSize);
    }
    bool isTooLarge() const { return m_bTooLarge; }

private:
    void refuse()
    {
        m_bTooLarge = true;
        fail("cloud reply larger than its request's bound");
    }

    const long long m_nLimit;
    long long m_nWritten = 0;
    bool m_bTooLarge = false;
};
} // namespace

bool CloudRequestAction::runRequest(HttpFileRespond& objRespond)
{
    if (!uCTextHelper<char, false>::equ(chConstStringT<char>(m_objRequest.url.scheme), chConstStringT<char>("https")))
    {
        zizModuleTrace(4, "W:CloudRequest", "refused: the cloud host is not an https URL");
        return false;
    }
    if (!m_bPost)
        return httpGet(m_objRequest, objRespond, m_objStream);
    m_objPost.url = m_objRequest.url;
    m_objPost.setTimeout(m_objRequest.timeout());
    return httpPost(m_objPost, objRespond, m_objStream);
}

void CloudRequestAction::AfterActionLoaded()
{
    const chReferenceStringT<char> strCache(getDiskCacheDir());
    mkdir(strCache.c_str(), 0700);
    const chReferenceStringT<char> strFolder = cloudReplyFolder();
    mkdir(strFolder.c_str(), 0700);
    chmod(strFolder.c_str(), 0700);
    chReferenceStringT<char> strPath = strFolder;
    strPath += chConstStringT<char>("/reply-XXXXXX");
    std::string strTemplate(strPath.c_str());
    const int fd = mkstemp(strTemplate.data());
    bool bWhole = false;
    int nStatus = -1;
    int nError = 0;
    bool bWriteFailed = true;
    if (fd >= 0)
    {
        close(fd);
        zizModuleTrace(6, "I:CloudRequest", "http file respond path:%s", strTemplate.c_str());
        boundedReplyRespond objRespond(chConstStringT<char>(strTemplate.c_str()), m_nReplyLimit);
        bWhole = runRequest(objRespond);
        nStatus = objRespond.respondCode();
        nError = zizGetLastError();
        bWriteFailed = objRespond.isWriteFailed();
        if (objRespond.isTooLarge())
        {
            zizModuleTrace(4, "W:CloudRequest", "reply refused: larger than %lld bytes", m_nReplyLimit);
            bWhole = false;
            nError = EFBIG;
        }
    }
    else
        nError = errno;
    zizModuleTrace(6, "I:CloudRequest", "http response, status code:%ld, error code:%ld", (long)nStatus, (long)nError);
    const bool bSuccess = bWhole && nStatus == 200 && !bWriteFailed;
    bool bSentFile = false;
    std::lock_guard<std::mutex> guard(m_lockReply);
    if (!m_bCancelled && m_pResultHandler != nullptr && m_pResultMethod != nullptr)
    {
        m_bReplied = true;
        chThreadSnap snap(m_pResultHandler->hostTaskId());
        if (bSuccess)
            bSentFile = snap.MsgAsyncCall(m_pResultHandler, m_pResultMethod, ACTION_CALL_MESSAGE, 1, 200,
                                          (int)strTemplate.size(), strTemplate.c_str(), 0);
        else
            snap.MsgAsyncCall(m_pResultHandler, m_pResultMethod, ACTION_CALL_MESSAGE, 0, nStatus, 4, &nError, 0);
    }
    if (!bSentFile && fd >= 0)
        unlink(strTemplate.c_str());
    exitAction(0);
}

bool cloudDropStaleReply(int& nStaleReplies, msgObject& objMessage)
{
    if (nStaleReplies <= 0)
        return false;
    --nStaleReplies;
    if (objMessage.wParam == 1 && objMessage.GetExtraData() != nullptr)
        unlink(chReferenceStringT<char>((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize()).c_str());
    return true;
}
