// The stacks' system queries of the network (local IPv4 address, mask, DNS
// servers), answered from the network state service or the default adapter.
#include "NetworkAdapter.h"
#include "NetworkData.h"
#include "_chSocketAddr.h"
#include "cfgInterface.h"
#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char* const kSource = "base/core/service/Network/sysInterface";

enum addressKind
{
    addressIP,
    addressMask,
    addressDNS1,
    addressDNS2,
};

// The address of that kind from the network state service when it runs,
// else from the default adapter; -1 when there is none or the text is not an
// IPv4 address (no 0.0.0.0 passed off as an answer).
int adapterAddress(addressKind eKind, struct sys_ip_addr* ip)
{
    if (netServiceRuning())
    {
        in_addr addr;
        switch (eKind)
        {
        case addressIP:
            addr = netGetLocalIP_ipv4();
            break;
        case addressMask:
            addr = netGetWanNetmask_ipv4();
            break;
        case addressDNS1:
            addr = netGetWanPrimaryDNS_ipv4();
            break;
        default:
            addr = netGetWanSecondaryDNS_ipv4();
            break;
        }
        if (addr.s_addr == 0)
            return -1;
        ip->ipv4 = addr;
        return 0;
    }
    NetworkAdapterManager manager;
    manager.scan();
    wAdapterObject* pAdapter = manager.getDefaultAdapter();
    if (pAdapter == nullptr)
        return -1;
    chReferenceStringT<char> strText;
    switch (eKind)
    {
    case addressIP:
        strText = pAdapter->getDefaultIPv4();
        break;
    case addressMask:
        strText = pAdapter->getDefaultMask();
        break;
    case addressDNS1:
        strText = pAdapter->getDNSByIndex(0);
        break;
    case addressDNS2:
        strText = pAdapter->getDNSByIndex(1);
        break;
    }
    in_addr addr;
    if (strText.empty() || !toValue(chConstStringT<char>(strText), addr))
        return -1;
    ip->ipv4 = addr;
    return 0;
}
} // namespace

int sys_get_IP(int, int, struct sys_ip_addr* ip)
{
    chASSERT_AT(kSource, ip != NULL);
    return adapterAddress(addressIP, ip);
}

int sys_get_IP_mask(int, int, struct sys_ip_addr* ip)
{
    chASSERT_AT(kSource, ip != NULL);
    return adapterAddress(addressMask, ip);
}

int sys_get_DNS(int, int, int index, struct sys_ip_addr* ip)
{
    chASSERT_AT(kSource, ip != NULL);
    if (index == 0)
        return -1;
    // The network state names the first server by 1 and the second by any
    // other index; the adapter lists count the second only for 2.
    const bool bSecond = netServiceRuning() ? index != 1 : index == 2;
    return adapterAddress(bSecond ? addressDNS2 : addressDNS1, ip);
}
