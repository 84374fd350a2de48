#include <gtest/gtest.h>

#include "test_table.h"

#include <string>

#include "InternetIPv4Reply.h"

TEST(InternetIPv4Reply, OnlyAValidAddressAfterTheMarkerIsTaken)
{
    struct
    {
        std::string strReply;
        const char* lpszAddress;
    } const aCases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nYour IP is:192.0.2.7\r\n", "192.0.2.7"},
        {"is:10.1.2.3<br>is:10.9.9.9\n", "10.1.2.3"},
        {"Your IP is: 192.0.2.7\n", ""},          // a blank before the address
        {"Your IP is:192.0.2.7", ""},             // runs to the end: maybe cut
        {"no marker 192.0.2.7\n", ""},
        {"is:999.1.1.1\n", ""},                   // not an IPv4 address
        {"is:1.2.3\n", ""},
        {"is:1..2.3.4\n", ""},
        {"is:01.2.3.4\n", ""},                    // strict dotted decimal
        {std::string("is:1.2.3.4\0trailing", 19), ""},
        {std::string(2000, 'x') + "is:192.0.2.7\n", ""}, // beyond the read bound
    };
    for (const auto& c : aCases)
    {
        TABLE_ROW_TRACE(aCases, c);
        EXPECT_STREQ(parsePublicAddressReply(c.strReply.data(), static_cast<int>(c.strReply.size())).c_str(),
                     c.lpszAddress)
            << c.strReply.substr(0, 60);
    }
    EXPECT_TRUE(parsePublicAddressReply(nullptr, 10).empty());
}

TEST(InternetIPv4Reply, RequestNamesTheHost)
{
    EXPECT_STREQ(buildPublicAddressRequest("/ip", "ip.example.net", 80).c_str(),
                 "GET /ip HTTP/1.0\r\nHost: ip.example.net\r\nUser-Agent: ZEvizidoz\r\n\r\n");
    EXPECT_STREQ(buildPublicAddressRequest("", "ip.example.net", 8080).c_str(),
                 "GET / HTTP/1.0\r\nHost: ip.example.net:8080\r\nUser-Agent: ZEvizidoz\r\n\r\n");
    EXPECT_TRUE(buildPublicAddressRequest("/a\r\nX: y", "h", 80).empty());
    EXPECT_TRUE(buildPublicAddressRequest("/", "h\nX", 80).empty());
    EXPECT_TRUE(buildPublicAddressRequest("/", "", 80).empty());
}
