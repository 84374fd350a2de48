// Address texts, conversions and the address classes.
#include <gtest/gtest.h>

#include "test_table.h"

#include <arpa/inet.h>
#include <cstring>

#include "_chSocketAddr.h"

TEST(SocketAddrText, IPv4Validity)
{
    struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.1", true},    {"0.0.0.0", true},    {"255.255.255.255", true},
        {"192.168.1.256", false}, {"192.168.1", false}, {"192.168.1.1x", false},
        {"192.168.1.1.", false},  {"1.2.3.4.5", false}, {"", false},
        {"1111.2.3.4", false},    {"1.2.3.-4", false},  {"192.168.001.001", false},
        {"010.1.1.1", false},     {" 1.2.3.4", false},  {"1.2.3.4            ", false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(sockIsValidIPv4(c.text), c.valid) << c.text;
    }
}

TEST(SocketAddrText, IPv6Validity)
{
    struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"::1", true},
        {"1::", true},
        {"1::2", true},
        {"fe80::1/64", true},
        {"fe80::1/128", true},
        {"1:2:3:4:5:6:7:8", true},
        {"abcd:EF01:2:3:4:5:6:7", true},
        {"1:2:3:4:5:6:7::", true},
        {"::2:3:4:5:6:7:8", true},
        {"::", true},
        {"1:::2", false},
        {"12345::1", false},
        {"fe80::1/129", false},
        {"fe80::1/6a", false},
        {"fe80::1/", false},
        {"::ffff:1.2.3.4", true},
        {"1::2::3", false},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {":1:2:3:4:5:6:7", false},
        {"g::1", false},
        {"1", false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(sockIsValidIPv6(c.text), c.valid) << c.text;
        // The test and the conversion agree on every text without a prefix.
        in6_addr v6;
        if (strchr(c.text, '/') == nullptr)
        {
            EXPECT_EQ(toValue(c.text, v6), c.valid) << c.text;
        }
    }
}

TEST(SocketAddrText, ConversionsReportFailure)
{
    in_addr v4;
    EXPECT_TRUE(toValue("10.1.2.3", v4));
    EXPECT_EQ(toString(v4), chConstStringT<char>("10.1.2.3"));
    // The validity test and the conversion agree: no octal reading.
    EXPECT_FALSE(toValue("010.1.1.1", v4));
    EXPECT_EQ(v4.s_addr, INADDR_NONE);
    EXPECT_FALSE(toValue("host.example", v4));
    EXPECT_FALSE(toValue("", v4));

    in6_addr v6;
    ASSERT_TRUE(toValue("fe80::2", v6));
    EXPECT_EQ(toString(v6), chConstStringT<char>("fe80::2"));
    EXPECT_FALSE(toValue("1.2.3.4", v6));
    EXPECT_EQ(toString(v6), chConstStringT<char>("fe80::2")); // left unchanged
}

TEST(SocketAddrInAddr, FamiliesAndComparison)
{
    chInAddr none;
    EXPECT_FALSE(none.hasData());
    EXPECT_TRUE(none.toString().empty());

    chInAddr v4("192.168.0.7");
    EXPECT_TRUE(v4.isIPv4());
    EXPECT_EQ(v4.toString(), chConstStringT<char>("192.168.0.7"));
    EXPECT_TRUE(v4.isValidLocalAddr());
    EXPECT_TRUE(v4.isValidRemoteAddr());

    chInAddr any("0.0.0.0");
    EXPECT_TRUE(any.isValidLocalAddr());
    EXPECT_FALSE(any.isValidRemoteAddr());
    EXPECT_FALSE(chInAddr("255.255.255.255").isValidLocalAddr());

    chInAddr v6("fe80::1/64");
    EXPECT_TRUE(v6.isIPv6());
    EXPECT_EQ(v6.toString(), chConstStringT<char>("fe80::1"));
    EXPECT_FALSE(v6.isValidLocalAddr());
    EXPECT_EQ(v6, chInAddr("fe80::1"));
    EXPECT_NE(v6, chInAddr("fe80::2"));
    EXPECT_NE(v4, v6);
    EXPECT_EQ(none, chInAddr("not an address"));

    chInAddr bad;
    EXPECT_FALSE(bad.fromString("1.2.3"));
    EXPECT_FALSE(bad.hasData());
}

TEST(SocketAddrInAddrDeathTest, WrongFamilyIsFatal)
{
    chInAddr v6("::1");
    EXPECT_DEATH(v6.toInAddr(), "m_eFamily == PF_INET");
    chInAddr v4("1.2.3.4");
    EXPECT_DEATH(v4.toIn6Addr(), "m_eFamily == PF_INET6");
}

TEST(SocketAddrSocket, BuildFromTexts)
{
    chSocketAddr empty;
    EXPECT_FALSE(empty.hasData());
    EXPECT_EQ(empty.GetIPString(false), chConstStringT<char>("0.0.0.0"));

    chSocketAddr addr;
    EXPECT_FALSE(addr.CreateSocketAddr("10.0.0.1", 0)); // built, but no port
    EXPECT_TRUE(addr.hasData());
    EXPECT_EQ(addr.GetIPString(true), chConstStringT<char>("10.0.0.1:0"));

    EXPECT_TRUE(addr.CreateSocketAddr("10.0.0.1", 5060));
    EXPECT_TRUE(addr.isValidRemoteAddr());
    EXPECT_EQ(addr.GetPort(), 5060);
    EXPECT_EQ(addr.socketAddrLength(), 16);
    EXPECT_FALSE(addr.CreateSocketAddr("255.255.255.255", 5060));
    EXPECT_FALSE(addr.CreateSocketAddr("no.such.name", 5060)); // never resolved

    struct
    {
        const char* text;
        bool ok;
        const char* ip;
        int port;
    } combined[] = {
        {"1.2.3.4:80", true, "1.2.3.4", 80}, {"1.2.3.4@5061", true, "1.2.3.4", 5061},
        {"1.2.3.4#7", true, "1.2.3.4", 7},   {"1.2.3.4", false, nullptr, 0},
        {":80", false, nullptr, 0},          {"1.2.3.4:", false, "1.2.3.4", 0},
        // IPv6 forms are read whole, never cut at their first colon.
        {"[::1]:80", true, "::1", 80},       {"[fe80::2]:5061", true, "fe80::2", 5061},
        {"1:2:3:4:5:6:7:8", false, "1:2:3:4:5:6:7:8", 0},
        {"[::1]", false, "0.0.0.0", 0},      {"[::1]x80", false, "0.0.0.0", 0},
        {"[1.2.3.4]:80", false, "0.0.0.0", 0},
        // Ports are plain digits from 1 to 65535; nothing wraps.
        {"1.2.3.4:-1", false, "0.0.0.0", 0}, {"1.2.3.4:65536", false, "0.0.0.0", 0},
        {"1.2.3.4:99999999999", false, "0.0.0.0", 0}, {"1.2.3.4:80x", false, "0.0.0.0", 0},
        {"1.2.3.4:65535", true, "1.2.3.4", 65535},
    };
    for (const auto& c : combined)
    {
        chSocketAddr a;
        EXPECT_EQ(a.CreateSocketAddr(chConstStringT<char>(c.text)), c.ok) << c.text;
        if (c.ip != nullptr)
        {
            EXPECT_EQ(a.GetIPString(false), chConstStringT<char>(c.ip)) << c.text;
            EXPECT_EQ(a.GetPort(), c.port) << c.text;
        }
    }
    // The address-and-port form refuses what a port cannot be.
    EXPECT_FALSE(addr.CreateSocketAddr("10.0.0.1", -1));
    EXPECT_FALSE(addr.hasData());
    EXPECT_FALSE(addr.CreateSocketAddr("10.0.0.1", 65536));
}

TEST(SocketAddrSocket, IPv6FormAndEquality)
{
    chSocketAddr a("::1", 5060);
    chSocketAddr b(chInAddr("::1"), 5060);
    EXPECT_EQ(a.Family(), AF_INET6);
    EXPECT_EQ(a.socketAddrLength(), 28);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == chSocketAddr("::1", 5061));
    EXPECT_EQ(a.GetIPString(true), chConstStringT<char>("::1:5060"));
    EXPECT_FALSE(a.isValidLocalAddr()); // IPv6 addresses are neither

    chSocketAddr c;
    EXPECT_FALSE(c.CreateSocketAddr(chInAddr(), 80));
    EXPECT_FALSE(c.hasData());
}

TEST(SocketAddrSocket, EmptyTextIsRefused)
{
    chSocketAddr a("10.0.0.1", 80);
    EXPECT_FALSE(a.CreateSocketAddr("", 80));
    EXPECT_FALSE(a.hasData());
}

TEST(SocketAddrLookup, ResolvesLocalhost)
{
    chObjList_reference<chReferenceStringT<char>> list;
    list.push_back("earlier");
    const int n = sockGetHostIPs("localhost", list);
    ASSERT_GE(n, 2);
    EXPECT_EQ(n, list.size());
    bool bLoopback = false;
    for (auto it = list.begin(); it.hasData(); ++it)
        bLoopback = bLoopback || *it == chConstStringT<char>("127.0.0.1");
    EXPECT_TRUE(bLoopback);
    EXPECT_EQ(sockGetHostIPs("", list), -1);
}
