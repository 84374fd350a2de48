#pragma once
// The public (NAT) IPv4 address that the signalling stacks announce: none,
// typed in by the user, or learnt from a public-address web service over
// plain HTTP, according to network.ini [static_nat]. The effective address is
// written to [static_nat] "addr" and every change is announced on
// "networkGroup" as 0xb0007. One helper per process, bound to the thread that
// creates it.
#include "ZIZRegistryHandle.h"
#include "_chSocketClass.h"
#include "_chThread.h"
#include "netUrl.h"

class InternetIPv4Helper : public chMessageHandler
{
public:
    static InternetIPv4Helper& getInstance();
    static void releaseInstance();
    static bool hasInstance();

    bool PostNetworkGroupMessageEx(unsigned int uMessage, unsigned long wParam, long lParam, int nSize,
                                   const void* pData);

    bool onUpdateInternetIPv4ByHttp(msgObject& objMessage);
    bool onNetworkGroupMessage(msgObject& objMessage);
    bool onNatConfigChanged(msgObject& objMessage);
    bool onDNSFinished(msgObject& objMessage);
    bool onHttpConnected(msgObject& objMessage);
    bool onReceiveHttpRespond(msgObject& objMessage);
    bool onSocketTimeout(msgObject& objMessage);
    void onNATIPChange(const chConstStringT<char>& strAddress);

    int mode() const { return m_nMode; }
    bool lookupInProgress() const { return m_socketHttp.IsValidSocket(); }

private:
    InternetIPv4Helper();
    ~InternetIPv4Helper() override;
    InternetIPv4Helper(const InternetIPv4Helper&) = delete;
    InternetIPv4Helper& operator=(const InternetIPv4Helper&) = delete;

    void closeConnection();
    void readSettings(int& nMode, chReferenceStringT<char>& strUrl);
    void setDynamicAddress(const chConstStringT<char>& strAddress);

    chSocketTCP m_socketHttp;
    urlInfo m_objUrl;
    chReferenceStringT<char> m_strRequest;
    chThreadTimer m_timerUpdate;
    chThreadTimer m_timerConnect;
    chRegSection m_sectionNat;
    int m_nMode;
    chReferenceStringT<char> m_strRequestUrl;
    bool m_bKnown;
    chReferenceStringT<char> m_strAddress;
};
