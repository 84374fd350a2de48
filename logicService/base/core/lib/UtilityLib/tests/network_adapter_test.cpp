#include <gtest/gtest.h>

#include "test_table.h"

#include "NetworkAdapter.h"

TEST(NetworkAdapter, DesktopScanLeavesNoDefaultAdapter)
{
    NetworkAdapterManager manager;
    EXPECT_EQ(manager.scan(), 0);
    EXPECT_EQ(manager.getDefaultAdapter(), nullptr);
    EXPECT_FALSE(manager.IsVirtualAdapter("eth0"));
}

TEST(NetworkAdapter, IndexedGettersAnswerEmptyPastTheEnd)
{
    wAdapterObject adapter;
    for (const char* lpszIP : {"10.0.0.2", "10.0.0.3"})
    {
        IPv4Info* pInfo = adapter.listIPv4.alloc_push_back();
        pInfo->strIPv4 = lpszIP;
        pInfo->strMask = "255.255.255.0";
    }
    adapter.listDNS.push_back(chReferenceStringT<char>("10.0.0.1"));

    EXPECT_EQ(adapter.getIPv4Count(), 2);
    EXPECT_STREQ(adapter.getDefaultIPv4().c_str(), "10.0.0.2");
    EXPECT_STREQ(adapter.getIPv4ByIndex(1).c_str(), "10.0.0.3");
    EXPECT_STREQ(adapter.getMaskByIndex(1).c_str(), "255.255.255.0");
    EXPECT_TRUE(adapter.getIPv4ByIndex(5).empty());
    EXPECT_TRUE(adapter.getMaskByIndex(2).empty());
    EXPECT_STREQ(adapter.getDNSByIndex(0).c_str(), "10.0.0.1");
    EXPECT_TRUE(adapter.getDNSByIndex(1).empty());

    NetworkAdapterManager manager;
    manager.m_listAdapter.push_back(adapter);
    manager.m_iDefaultAdapter = 7; // out of range: falls back to the first adapter
    wAdapterObject* pDefault = manager.getDefaultAdapter();
    ASSERT_NE(pDefault, nullptr);
    EXPECT_STREQ(pDefault->getDefaultIPv4().c_str(), "10.0.0.2");
}

TEST(NetworkAdapterDeathTest, NegativeIndexIsAContractViolation)
{
    wAdapterObject adapter;
    EXPECT_DEATH(adapter.getIPv4ByIndex(-1), "iIndex >= 0");
}

TEST(NetworkAdapter, VirtualVendorPrefixesAreExactAndCaseSensitive)
{
    struct
    {
        const char* lpszMac;
        bool bVirtual;
    } const aCases[] = {
        {"080027AABBCC", true},
        {"000C29000001", true},
        {"00163E123456", true},
        {"000569FFFFFF", true},
        {"000c29000001", false},
        {"00112233AABB", false},
        {"", false},
        {"0800", false},
    };
    for (const auto& c : aCases)
    {
        TABLE_ROW_TRACE(aCases, c);
        EXPECT_EQ(NetworkAdapterManager::isVirtualMacText(c.lpszMac), c.bVirtual) << c.lpszMac;
    }
}
