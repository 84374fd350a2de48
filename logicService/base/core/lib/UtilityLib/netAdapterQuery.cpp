#include "netAdapterQuery.h"
#include "_chConvert.h"
#include "_chMisc.h"
#include "_chSocketClass.h"
#include "zizTrace.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace
{
const char szAdapter[] = "eth0";

bool readHardwareAddress(const char* lpszAdapter, unsigned char* pAddress)
{
    memset(pAddress, 0, 6);
    const int hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (hSocket < 0)
        return false;
    ifreq req{};
    strncpy(req.ifr_name, lpszAdapter, IFNAMSIZ - 1);
    const bool bOk = ioctl(hSocket, SIOCGIFHWADDR, &req) == 0;
    if (bOk)
        memcpy(pAddress, req.ifr_hwaddr.sa_data, 6);
    close(hSocket);
    return bOk;
}
} // namespace

bool sysIsCableConnected()
{
    const int hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (hSocket < 0)
        return false;
    ifreq req{};
    strncpy(req.ifr_name, szAdapter, IFNAMSIZ - 1);
    const bool bRunning = ioctl(hSocket, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_RUNNING) != 0;
    close(hSocket);
    return bRunning;
}

const unsigned char* sysGetMAC()
{
    static unsigned char arrAddress[6];
    readHardwareAddress(szAdapter, arrAddress);
    return arrAddress;
}

chReferenceStringT<char> getHardwareAddrByIPv4(uint32_t uAddress, int nTimeoutMs)
{
    chEthernetSocket objSocket;
    unsigned char arrOwn[6];
    readHardwareAddress(szAdapter, arrOwn);
    if (!objSocket.CreateSocket(""))
    {
        zizModuleTrace(7, "I:gsNetwork", "%s", zizTransLastError().c_str());
        return chReferenceStringT<char>();
    }
    unsigned char arrRequest[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    memcpy(arrRequest + 8, arrOwn, 6);
    memcpy(arrRequest + 24, &uAddress, 4);
    const unsigned char arrBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (objSocket.Send(arrBroadcast, 0x0806, arrRequest, sizeof(arrRequest)) <= 0)
    {
        zizModuleTrace(7, "I:gsNetwork", "%s", zizTransLastError().c_str());
        return chReferenceStringT<char>();
    }
    chTimeout deadline(nTimeoutMs);
    unsigned char arrFrame[1536];
    for (int nLeft = deadline.GetLeftMillisecond(); nLeft > 0; nLeft = deadline.GetLeftMillisecond())
    {
        unsigned char arrSource[6];
        int nType = 0;
        const int nRead = objSocket.Receive(arrSource, &nType, arrFrame, sizeof(arrFrame), nLeft);
        if (nRead < 0)
            break;
        if (nRead < 28 || nType != 0x0806 || arrFrame[6] != 0 || arrFrame[7] != 2)
            continue;
        if (memcmp(arrFrame + 14, &uAddress, 4) != 0 || memcmp(arrFrame + 8, arrOwn, 6) == 0)
            continue;
        return fmtString<char>("%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", arrFrame[8], arrFrame[9], arrFrame[10],
                               arrFrame[11], arrFrame[12], arrFrame[13]);
    }
    return chReferenceStringT<char>();
}

chReferenceStringT<char> getHardwareAddrByIPv4(const chConstStringT<char>& strAddress, int nTimeoutMs)
{
    return getHardwareAddrByIPv4((uint32_t)inet_addr(chReferenceStringT<char>(strAddress).c_str()),
                                 nTimeoutMs);
}
