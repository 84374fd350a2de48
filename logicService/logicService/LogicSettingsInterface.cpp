// Settings, network and diagnostics entry points of the user interface.
#include "LogicSettingsInterface.h"

#include "LogicDiagnose.h"
#include "NetworkData.h"
#include "NetworkService.h"
#include "ZIZRegistryApi.h"
#include "_chAdapter.h"
#include "_chMisc.h"
#include "_chSocketAddr.h"

namespace
{
// The address mode in which the network uses IPv6.
constexpr int kWanIPModeIPv6 = 16;

const char* orEmpty(const char* lpsz)
{
    return lpsz != nullptr ? lpsz : "";
}
} // namespace

int getIntConfig(const char* file, const char* section, const char* key, int def)
{
    return zizGetRegistryInt(orEmpty(file), orEmpty(section), orEmpty(key), def);
}

bool setIntConfig(const char* file, const char* section, const char* key, int value)
{
    return zizSetRegistryInt(orEmpty(file), orEmpty(section), orEmpty(key), value);
}

std::string getStringConfig(const char* file, const char* section, const char* key, const char* def)
{
    return zizGetRegistryString(chConstStringT<char>(orEmpty(file)), phraseConstStringA(orEmpty(section)),
                                phraseConstStringA(orEmpty(key)), phraseConstStringA(orEmpty(def)))
        .c_str();
}

bool setStringConfig(const char* file, const char* section, const char* key, const char* value)
{
    return zizSetRegistryString(orEmpty(file), orEmpty(section), orEmpty(key), orEmpty(value));
}

std::string getLocalIp()
{
    if (netGetWanIPMode() == kWanIPModeIPv6)
        return toString(netGetLocalIP_ipv6()).c_str();
    return toString(netGetLocalIP_ipv4()).c_str();
}

std::vector<std::string> getNetIPList()
{
    chObjList_reference<chReferenceStringT<char>> listIPs;
    sockGetIPAddressList(listIPs);
    std::vector<std::string> result;
    for (auto it = listIPs.begin(); it.hasData(); ++it)
        result.emplace_back(static_cast<decltype(it)&>(it)->c_str());
    return result;
}

std::string getCurrentUseIP()
{
    const std::string strAddress = sockGetLocalIPAddress(chConstStringT<char>("")).c_str();
    iLog("getCurrentUseIP():%s", strAddress.c_str());
    return strAddress;
}

void setCurrentUseIP(const char* address)
{
    iLog("setCurrentUseIP[%s]", orEmpty(address));
    const chReferenceStringT<char> strAdapter = sockGetAdapterByIPAddress(address);
    zizSetRegistryString("network.ini", "netAdapter", "netAdapterName", strAdapter.c_str());
}

void setNetworkReachable(bool reachable)
{
    iLog("setNetworkReachable(%d)", reachable ? 1 : 0);
    networkReachabilityChanged(reachable);
}

bool isUsingMobileTraffic()
{
    return sockIsMobileTraffic();
}

std::string generateLogReports()
{
    return generateReports();
}
