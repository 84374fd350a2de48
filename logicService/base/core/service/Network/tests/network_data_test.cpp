#include <gtest/gtest.h>

#include "test_table.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "NetworkData.h"

namespace
{
// Sets the process's time zone for one test and restores it afterwards.
class timeZoneScope
{
public:
    explicit timeZoneScope(const char* lpszZone)
    {
        const char* lpszOld = getenv("TZ");
        m_bHadOld = lpszOld != nullptr;
        if (m_bHadOld)
            snprintf(m_szOld, sizeof(m_szOld), "%s", lpszOld);
        setenv("TZ", lpszZone, 1);
        tzset();
    }
    ~timeZoneScope()
    {
        if (m_bHadOld)
            setenv("TZ", m_szOld, 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHadOld = false;
    char m_szOld[128] = {};
};

int64_t nowSeconds()
{
    return (chTime::getSystemTime() - chTime::time1970()).toSeconds();
}
} // namespace

TEST(NetworkData, ConstructionValuesBeforeTheServiceRuns)
{
    EXPECT_EQ(netGetWanSta_ipv4(), 2);
    EXPECT_EQ(netGetWanType_ipv4(), 2);
    EXPECT_EQ(netGetNetworkErrorCode(), 0);
    EXPECT_FALSE(netServiceRuning());
    EXPECT_EQ(netGetWanSta_ipv6(), 0);
    EXPECT_FALSE(timeIsTrusted());
}

TEST(NetworkData, LocalTimeFollowsTheMachineTimeZone)
{
    struct
    {
        const char* lpszZone;
        int nOffset;
    } const aCases[] = {{"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-03>3", -10800}};
    for (const auto& c : aCases)
    {
        TABLE_ROW_TRACE(aCases, c);
        timeZoneScope zone(c.lpszZone);
        const int64_t nBefore = nowSeconds();
        const chTime objLocal = timeGetLocalTime();
        const int64_t nAfter = nowSeconds();
        const int64_t nLocal = (objLocal - chTime::time1970()).toSeconds();
        EXPECT_GE(nLocal, nBefore + c.nOffset) << c.lpszZone;
        EXPECT_LE(nLocal, nAfter + c.nOffset) << c.lpszZone;
        const int64_t nBack = timeToLocalSeconds(objLocal);
        EXPECT_GE(nBack, nBefore) << c.lpszZone;
        EXPECT_LE(nBack, nAfter) << c.lpszZone;
    }
}

TEST(NetworkData, OffsetChangesAcrossDaylightSaving)
{
    timeZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 2026-01-15 12:00 UTC is winter time, 2026-07-15 12:00 UTC summer time.
    EXPECT_EQ(timeZoneOffsetAt(1768478400), 3600);
    EXPECT_EQ(timeZoneOffsetAt(1784116800), 7200);
    // A summer local time converts back with the summer offset.
    const chTime objSummerLocal(2026, 7, 15, 14, 0, 0, 0);
    EXPECT_EQ(timeToLocalSeconds(objSummerLocal), 1784116800);
}

TEST(NetworkData, MACTextFormats)
{
    const std::string strColon = netGetMACText(':');
    ASSERT_EQ(strColon.size(), 17u);
    for (int i = 0; i < 17; ++i)
    {
        if (i % 3 == 2)
            EXPECT_EQ(strColon[i], ':');
        else
            EXPECT_TRUE(isxdigit(strColon[i]) && !isupper(strColon[i])) << strColon;
    }
    const std::string strPlain = netGetMACText(0);
    ASSERT_EQ(strPlain.size(), 12u);
    std::string strJoined;
    for (char ch : strColon)
        if (ch != ':')
            strJoined += ch;
    EXPECT_EQ(strJoined, strPlain);
}

TEST(NetworkData, AdapterStateOfAnAddressFollowsTheSystem)
{
    networkData data;
    data.construct();
    in_addr none{};
    data.refreshAdapterState(none);
    EXPECT_FALSE(data.bWanCableConnected);
    EXPECT_EQ(data.addWanMask.s_addr, 0u);
    EXPECT_EQ(data.addWanPrimaryDNS.s_addr, 0u);

    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    data.refreshAdapterState(loopback);
    EXPECT_TRUE(data.bWanCableConnected) << "loopback is up and running";
    char szMask[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &data.addWanMask, szMask, sizeof(szMask));
    EXPECT_STREQ(szMask, "255.0.0.0");

    in_addr foreign{};
    inet_pton(AF_INET, "192.0.2.77", &foreign);
    data.refreshAdapterState(foreign);
    EXPECT_FALSE(data.bWanCableConnected) << "no interface holds a documentation address";
}
