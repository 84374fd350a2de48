// Adapter classes and address selection (tables over listed addresses), and
// the queries against this machine's interfaces (loopback is always there).
#include <gtest/gtest.h>

#include "test_table.h"

#include <fstream>
#include <ifaddrs.h>
#include <string>

#include "ZIZRegistryApi.h"
#include "ZIZRegistryHandle.h"
#include "_chAdapter.h"

namespace
{
struct Defaults
{
    chReferenceStringT<char> patterns[sockAdapterClassCount];
    Defaults()
    {
        for (int i = 0; i < sockAdapterClassCount; ++i)
            patterns[i] = sockDefaultAdapterPatterns[i];
    }
};

sockAdapterAddressList makeList(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    sockAdapterAddressList list;
    for (const auto& e : entries)
    {
        sockAdapterAddress* p = list.alloc_push_back();
        p->strName = e.first;
        p->strIP = e.second;
    }
    return list;
}
} // namespace

TEST(SocketAdapter, ClassesOfNames)
{
    Defaults d;
    struct
    {
        const char* name;
        int cls;
    } cases[] = {{"tun0", 0},   {"wg1", 0},   {"ppp0", 0}, {"eth0", 1},     {"enp3s0", 1}, {"wlan0", 2},
                 {"wlp2s0", 2}, {"wwan0", 3}, {"lo", -1},  {"docker0", -1}, {"", -1}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(sockAdapterClassOf(c.name, d.patterns), c.cls) << c.name;
    }
}

TEST(SocketAdapter, SelectionTable)
{
    Defaults d;
    const sockAdapterAddressList machine = makeList({{"lo", "127.0.0.1"},
                                                     {"eth0", "0.0.0.0"},
                                                     {"eth1", "192.168.1.5"},
                                                     {"wlan0", "10.0.0.7"},
                                                     {"tun0", "172.16.0.2"},
                                                     {"wwan0", ""}});
    struct
    {
        const char* adapter;
        const char* ip;
        int index;
    } cases[] = {
        {"", "172.16.0.2", 0},                              // a VPN tunnel comes first
        {"eth1", "192.168.1.5", 1}, {"eth0", "0.0.0.0", 1}, // the configured adapter is taken as it is
        {"wlan1", "", 2},                           // configured, without address: nothing else is tried
        {"wwan0", "", 3},           {"lo", "", -1}, // outside every class
        {"docker0", "", -1},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int index = 99;
        EXPECT_EQ(sockSelectAdapterAddress(machine, d.patterns, c.adapter, index), chConstStringT<char>(c.ip))
            << c.adapter;
        EXPECT_EQ(index, c.index) << c.adapter;
    }

    // Without a tunnel the wired adapter with a usable address wins; 0.0.0.0 is skipped.
    const sockAdapterAddressList noVpn =
        makeList({{"eth0", "0.0.0.0"}, {"wlan0", "10.0.0.7"}, {"eth1", "192.168.1.5"}});
    int index = -1;
    EXPECT_EQ(sockSelectAdapterAddress(noVpn, d.patterns, "", index), chConstStringT<char>("192.168.1.5"));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(sockSelectAdapterAddress(makeList({{"lo", "127.0.0.1"}}), d.patterns, "", index).empty());
    EXPECT_EQ(index, -1);
}

TEST(SocketAdapter, UsableAddresses)
{
    const char* cases[][2] = {{"", "0"}, {"0.0.0.0", "0"}, {"255.255.255.255", "0"}, {"10.1.1.1", "1"}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        chReferenceStringT<char> ip(c[0]);
        EXPECT_EQ(isVisableIP(ip), c[1][0] == '1') << c[0];
    }
}

TEST(SocketAdapter, LoopbackOnThisMachine)
{
    sockAdapterAddressList list;
    ASSERT_TRUE(sockListAdapterAddresses(list));
    bool bLoopback = false;
    for (auto it = list.begin(); it.hasData(); ++it)
        bLoopback = bLoopback || (it->strName == chConstStringT<char>("lo") &&
                                  it->strIP == chConstStringT<char>("127.0.0.1"));
    EXPECT_TRUE(bLoopback);

    EXPECT_EQ(sockGetAdapterByIPAddress("127.0.0.1"), chConstStringT<char>("lo"));
    EXPECT_TRUE(sockGetAdapterByIPAddress("203.0.113.254").empty());
    EXPECT_TRUE(sockGetAdapterByIPAddress("").empty());
    EXPECT_TRUE(sockGetAdapterByIPAddress(nullptr).empty());

    int index = 5;
    EXPECT_TRUE(getIPAddress("lo", index).empty());
    EXPECT_EQ(index, -1);

    chObjList_reference<chReferenceStringT<char>> ips;
    sockGetIPAddressList(ips);
    for (auto it = ips.begin(); it.hasData(); ++it)
    {
        const auto& item = it;
        EXPECT_NE(*item, chConstStringT<char>("127.0.0.1"));
        chReferenceStringT<char> ip = *item;
        EXPECT_TRUE(isVisableIP(ip));
    }
}

TEST(SocketAdapter, HardwareAddressAgreesWithSysfs)
{
    unsigned char out[6];
    EXPECT_FALSE(xSockGetHardwareAddress(out, -1, "no-such-if0"));

    // An interface other than loopback, checked against the kernel's text.
    std::string name;
    ifaddrs* p = nullptr;
    ASSERT_EQ(getifaddrs(&p), 0);
    for (ifaddrs* q = p; q != nullptr && name.empty(); q = q->ifa_next)
        if (q->ifa_addr && q->ifa_addr->sa_family == AF_PACKET && std::string(q->ifa_name) != "lo")
            name = q->ifa_name;
    freeifaddrs(p);
    if (name.empty())
        GTEST_SKIP() << "no interface besides loopback";
    std::ifstream f("/sys/class/net/" + name + "/address");
    std::string text;
    f >> text;
    ASSERT_EQ(text.size(), 17u);
    const unsigned char* hw = sockGetHardwareAddress(name.c_str());
    char buf[18];
    snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
    EXPECT_EQ(text, buf);
}

namespace
{
// Holds write-back requests instead of writing files.
class heldWrites : public regWriteScheduler
{
public:
    bool IsTaskAlive(int) override { return true; }
    void PostWriteRequest(int, int) override {}
    void PostChangeNotices(const void* const*, int) override {}
};

class SocketAdapterSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registrySetScheduler(&writes);
        uCRegistryHelper::getInstance()->SetDaemonTask(9);
    }
    void TearDown() override
    {
        zizSetRegistryString("network.ini", "netAdapter", "netAdapterName", "");
        zizSetRegistryString("network.ini", "netAdapter", "adapterVPN", sockDefaultAdapterPatterns[0]);
        zizSetRegistryString("network.ini", "netAdapter", "adapterMobile", sockDefaultAdapterPatterns[3]);
        uCRegistryHelper::getInstance()->SetDaemonTask(0);
        registrySetScheduler(nullptr);
    }
    heldWrites writes;
};
} // namespace

TEST_F(SocketAdapterSettings, ClassesAndChoiceComeFromNetworkIni)
{
    // Loopback counted as a VPN adapter: it comes first without a choice.
    ASSERT_TRUE(zizSetRegistryString("network.ini", "netAdapter", "adapterVPN", "tun*, lo"));
    int index = -1;
    EXPECT_EQ(getIPAddress("", index), chConstStringT<char>("127.0.0.1"));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(sockGetLocalIPAddress(""), chConstStringT<char>("127.0.0.1"));
    EXPECT_FALSE(sockIsMobileTraffic());

    // The chosen adapter is the mobile one: mobile traffic while it has an address.
    ASSERT_TRUE(
        zizSetRegistryString("network.ini", "netAdapter", "adapterVPN", sockDefaultAdapterPatterns[0]));
    ASSERT_TRUE(zizSetRegistryString("network.ini", "netAdapter", "adapterMobile", "lo"));
    ASSERT_TRUE(zizSetRegistryString("network.ini", "netAdapter", "netAdapterName", "lo"));
    EXPECT_EQ(sockGetLocalIPAddress(""), chConstStringT<char>("127.0.0.1"));
    EXPECT_TRUE(sockIsMobileTraffic());

    // A chosen adapter outside every class gives nothing.
    ASSERT_TRUE(zizSetRegistryString("network.ini", "netAdapter", "netAdapterName", "docker0"));
    EXPECT_TRUE(sockGetLocalIPAddress("").empty());
    EXPECT_FALSE(sockIsMobileTraffic());
}
