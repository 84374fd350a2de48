// The stacks' network queries answered by the network service's side.
#include <gtest/gtest.h>

#include <cstring>

#include "cfgInterface.h"

TEST(SysInterface, ADnsIndexOfNoServerIsNoAnswer)
{
    sys_ip_addr ip;
    memset(&ip, 0x5a, sizeof(ip));
    EXPECT_EQ(sys_get_DNS(0, 0, 0, &ip), -1);
    EXPECT_EQ(ip.ipv4.s_addr, 0x5a5a5a5au) << "no answer leaves the address as it was";
}
