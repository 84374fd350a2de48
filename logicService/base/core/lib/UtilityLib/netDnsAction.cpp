#include "netDnsAction.h"
#include "_chThreadSnap.h"
#include "zizReport.h"

namespace
{
const char szDnsModule[] = "netDnsAction.cpp";
// Look-ups are short and bounded; a few at once are plenty.
constexpr int nDnsActionLimit = 4;
} // namespace

ActionGroup& dnsActionGroup()
{
    static ActionGroup s_group(nDnsActionLimit);
    return s_group;
}

void DNSInAddrAction::AfterActionLoaded()
{
    if (m_bReverse)
    {
        m_data.name.clear();
        DNSDataInAddr::getHostByAddr(&m_data);
        setActionFinished(m_data.name.c_str(), m_data.name.length());
    }
    else
    {
        DNSDataInAddr::getHostByName(&m_data);
        if (m_data.address.hasData())
            setActionFinished(&m_data.address, (int)sizeof(m_data.address));
        else
            setActionFinished(nullptr, 0);
    }
}

bool netStartDnsActionEx(const chConstStringT<char>& strText, chMessageHandler* pHandler, msgMethod method,
                         bool bReverse, ActionFrame* pFrame)
{
    if (pFrame == nullptr || strText.empty())
        return false;
    chInAddr objAddr;
    const bool bIsAddress = objAddr.fromString(strText);
    if ((bReverse || bIsAddress) && !objAddr.isIPv4())
    {
        zizWarningMessage(szDnsModule, __LINE__, "%s", "objAddr.isIPv4()");
        return false;
    }
    if (!bReverse && bIsAddress)
    {
        if (pHandler == nullptr || method == nullptr)
            return true;
        chThreadSnap snap(pHandler->hostTaskId());
        return snap.MsgAsyncCall(pHandler, method, ACTION_CALL_MESSAGE, 0, 0, (int)sizeof(objAddr), &objAddr,
                                 0);
    }
    DNSInAddrAction& action = pFrame->getAction<DNSInAddrAction>();
    action.m_bReverse = bReverse;
    if (bReverse)
    {
        action.m_data.name.clear();
        action.m_data.address = objAddr;
    }
    else
    {
        action.m_data.name = strText;
        action.m_data.address = chInAddr();
    }
    return dnsActionGroup().startAction(*pFrame, pHandler, method, true);
}

bool netAsyncGetHostByName(const chConstStringT<char>& strName, chMessageHandler* pHandler, msgMethod method)
{
    ActionFrame* pFrame = new ActionFrame;
    const bool bStarted = netStartDnsActionEx(strName, pHandler, method, false, pFrame);
    // Let go of the action without cancelling it: the pool keeps it to its end.
    pFrame->polymorphic_frame<Action>::release_frame();
    delete pFrame;
    return bStarted;
}

bool netCancelDnsAction(ActionFrame* pFrame)
{
    if (pFrame == nullptr)
        return false;
    dnsActionGroup().cancelAction(*pFrame, 0);
    return true;
}
