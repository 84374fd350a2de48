#pragma once
// Asynchronous name look-ups on action threads of their own group (so that
// HTTP requests in flight never hold back a look-up). The handler's method
// receives message 0x8000: a forward answer carries the chInAddr record as
// extra data (empty when nothing was found), a reverse answer the name's
// bytes (none when nothing was found).
#include "Action.h"
#include "netDnsLookup.h"

class DNSInAddrAction : public Action
{
public:
    DNSInAddrAction() : m_bReverse(false) {}
    void AfterActionLoaded() override;

    DNSDataInAddr m_data;
    bool m_bReverse;
};

// The action group of the look-ups.
ActionGroup& dnsActionGroup();

// Starts a forward look-up of a name or address text (a literal IPv4 address
// is answered at once, without an action) or a reverse look-up of an IPv4
// address text. False when the text cannot be looked up that way.
bool netStartDnsActionEx(const chConstStringT<char>& strText, chMessageHandler* pHandler, msgMethod method,
                         bool bReverse, ActionFrame* pFrame);
// A forward look-up that runs to its end; it cannot be cancelled.
bool netAsyncGetHostByName(const chConstStringT<char>& strName, chMessageHandler* pHandler, msgMethod method);
// Cancels the frame's look-up and waits until its thread has taken the cancel.
bool netCancelDnsAction(ActionFrame* pFrame);
