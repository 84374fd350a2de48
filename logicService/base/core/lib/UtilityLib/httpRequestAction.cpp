#include "httpRequestAction.h"
#include "WindowLayer.h"
#include "_chHandlerHelper.h"
#include "_chMisc.h"
#include "_chThreadSnap.h"
#include "zizReport.h"
#include "zizTrace.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char szActionModule[] = "httpRequestAction.cpp";
const char szMiscModule[] = "I:gsMisc";
} // namespace

HttpRequestAction::HttpRequestAction() : m_pResultHandler(nullptr), m_pResultMethod(nullptr) {}

void HttpRequestAction::setURL(const chConstStringT<char>& strURL, chMessageHandler* pHandler,
                               msgMethod method)
{
    chASSERT_AT(szActionModule, isNotStart() && (pHandler == NULL || handlerIsActiveObject(pHandler)));
    m_objRequest.url.fromText(strURL);
    m_objStream.createStreamByProtocol(m_objRequest.url.scheme);
    m_pResultHandler = pHandler;
    m_pResultMethod = method;
}

bool HttpRequestAction::cancel()
{
    chSocketStream* pStream = m_objStream.stream();
    if (isNotStart() || pStream == nullptr)
        return false;
    pStream->disconnect();
    zizModuleTrace(6, szMiscModule, "User cancel request.");
    return true;
}

void HttpRequestAction::AfterActionLoaded()
{
    const chTick tickNow = chTimer::GetTickFromBoot();
    const chReferenceStringT<char> strFolder(getDiskCacheDir());
    mkdir(strFolder.c_str(), 0700);
    const chReferenceStringT<char> strPath = fmtString<char>(
        "%s/%u.%.6d-%d-%d", strFolder.c_str(), (unsigned int)tickNow.m_nSeconds, (int)tickNow.m_nMicroseconds,
        (int)getpid(), (int)(uint32_t)(uintptr_t)zizGetCurrentThreadId());
    zizModuleTrace(6, szMiscModule, "http file respond path:%s", strPath.c_str());
    bool bWhole;
    int nStatus;
    int nError;
    bool bWriteFailed;
    {
        HttpFileRespond objRespond(strPath);
        bWhole = runRequest(objRespond);
        nStatus = objRespond.respondCode();
        nError = zizGetLastError();
        bWriteFailed = objRespond.isWriteFailed();
    }
    zizModuleTrace(6, szMiscModule, "http response, status code:%ld, error code:%ld", (long)nStatus,
                   (long)nError);
    // Only a whole body that reached the file counts: a body cut short by a
    // time-out or a cancel is a failure whatever its status.
    const bool bSuccess = bWhole && nStatus == 200 && !bWriteFailed;
    bool bSentFile = false;
    if (m_pResultHandler != nullptr && m_pResultMethod != nullptr)
    {
        chThreadSnap snap(m_pResultHandler->hostTaskId());
        if (bSuccess)
            bSentFile = snap.MsgAsyncCall(m_pResultHandler, m_pResultMethod, ACTION_CALL_MESSAGE, 1, 200,
                                          strPath.length(), strPath.c_str(), 0);
        else
            snap.MsgAsyncCall(m_pResultHandler, m_pResultMethod, ACTION_CALL_MESSAGE, 0, nStatus, 4, &nError,
                              0);
    }
    if (!bSentFile)
        unlink(strPath.c_str());
    exitAction(0);
}

void HttpRequestAction::AfterActionFinished()
{
    if (chSocketStream* pStream = m_objStream.stream())
        pStream->disconnect();
}
