#pragma once
// Message groups: named sets of listeners (a handler method hosted on some
// message thread). A post to a group queues one message per listener, to the
// listener's own thread, where the listener's method runs with the posted
// id, wParam, lParam and a copy of the extra data.

#include "_chMsgObject.h"

// The group of the base library's thread notices.
extern const chConstStringT<char> strTaskGroup;

class msgListenerGroup;

bool msgJoinMessageGroup(const chConstStringT<char>& strName, chMessageHandler* pHandler, msgMethod method);
void msgLeaveMessageGroup(const chConstStringT<char>& strName, chMessageHandler* pHandler);
bool msgJoinTaskGroup(chMessageHandler* pHandler, msgMethod method);
void msgLeaveTaskGroup(chMessageHandler* pHandler);

// A handle on one group, opened by name.
class chThreadGroupSnap
{
public:
    chThreadGroupSnap() : m_pProcesserGroup(NULL) {}
    explicit chThreadGroupSnap(const chConstStringT<char>& strName);

    bool OpenThreadGroup(const chConstStringT<char>& strName);
    void CloseThreadGroup() { m_pProcesserGroup = NULL; }
    bool IsThreadGroupAlive();
    bool PostGroupMessage(unsigned int uMessage, uintptr_t wParam, intptr_t lParam);
    bool PostGroupMessageEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                            const void* pData);
    bool SendGroupMessageEx(unsigned int uMessage, uintptr_t wParam, intptr_t lParam, int nExtraSize,
                            const void* pData, int nTimeout);

private:
    // Message lock held.
    bool isAliveLocked();

    msgListenerGroup* m_pProcesserGroup;
    chReferenceStringT<char> m_strGroupName;
};

// The group posts of the C interface that take the name as a view (the
// message system posts its own thread notices through them).
bool msgPostGroupMessageEx(const chConstStringT<char>& strName, unsigned int uMessage, unsigned long wParam,
                           long lParam, int nExtraSize, const void* pData);
bool msgPostGroupMessage(const chConstStringT<char>& strName, unsigned int uMessage, unsigned long wParam,
                         long lParam);
