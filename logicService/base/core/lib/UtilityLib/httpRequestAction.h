#pragma once
// One HTTP GET on an action thread into a fresh file of the disk cache; the
// handler named in setURL receives message 0x8000 on its own thread: wParam
// 1, lParam 200 and the file's path for a whole 200 answer (the file then
// belongs to the receiver), else wParam 0, the status code (-1 without a
// status line) and the 4-byte system error number.
#include "Action.h"
#include "httpClient.h"

class HttpRequestAction : public Action
{
public:
    HttpRequestAction();
    void AfterActionLoaded() override;
    void AfterActionFinished() override;
    ~HttpRequestAction() override {}
    // Once per action, before it starts.
    virtual void setURL(const chConstStringT<char>& strURL, chMessageHandler* pHandler, msgMethod method);

    bool isNotStart() const { return m_pOwnerGroup == nullptr; }
    // Cuts a started request short (its stream is shut down).
    bool cancel();

    HttpGetRequest m_objRequest;
    streamWarp m_objStream;
    chMessageHandler* m_pResultHandler;
    msgMethod m_pResultMethod;

protected:
    // The request itself; a POST action replaces it.
    virtual bool runRequest(HttpFileRespond& objRespond)
    {
        return httpGet(m_objRequest, objRespond, m_objStream);
    }
};
