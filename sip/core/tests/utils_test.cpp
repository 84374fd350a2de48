// The stack's small shared operations.
#include "sip_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Base64, PaddingByRemainder)
{
    struct
    {
        std::string in, out;
    } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"hello world", "aGVsbG8gd29ybGQ="}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        size_t n = 0;
        char* s = base64_encode_string(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), &n);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.out, s);
        EXPECT_EQ(c.out.size(), n);
        free(s);
    }
}

TEST(InstanceUuid, VersionFiveLayoutAndStable)
{
    char* a = nullptr;
    char* b = nullptr;
    const std::string name = "00:15:65:aa:bb:cc01";
    ASSERT_EQ(0, sip_utils_get_uuid(reinterpret_cast<const unsigned char*>(name.data()), name.size(), &a));
    ASSERT_EQ(0, sip_utils_get_uuid(reinterpret_cast<const unsigned char*>(name.data()), name.size(), &b));
    EXPECT_STREQ(a, b);
    ASSERT_EQ(36u, strlen(a));
    EXPECT_EQ('5', a[14]);
    EXPECT_NE(std::string::npos, std::string("89ab").find(a[19]));
    free(a);
    free(b);
    EXPECT_EQ(-1, sip_utils_get_uuid(nullptr, 3, &a));
}

TEST(Lists, HostListAndSwap)
{
    core_list_t list;
    osip_list_init(&list);
    EXPECT_EQ(0, host_list_add(&list, "sip.example.org", 5060, 0, -1));
    EXPECT_EQ(0, host_list_add(&list, "SIP.example.org", 5060, 0, -1));
    EXPECT_EQ(0, host_list_add(&list, "b.example.org", 5060, 0, -1));
    ASSERT_EQ(2, osip_list_size(&list));
    EXPECT_EQ(-2, core_list_swap(&list, 1, 1));
    EXPECT_EQ(-2, core_list_swap(&list, 0, 2));
    EXPECT_EQ(0, core_list_swap(&list, 0, 1));
    EXPECT_STREQ("b.example.org", static_cast<host_item_t*>(osip_list_get(&list, 0))->host);
    osip_list_special_free(&list, free);
}

} // namespace
