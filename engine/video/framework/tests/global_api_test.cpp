// The private capability we advertise is what a peer's channel parses back
// into its private bits, version and extension.
#include <gtest/gtest.h>

#include <cstring>

#include "IQxsEngineGlobalApi.h"
#include "QxsVideoPrivParamsParser.h"

TEST(GlobalApi, PrivateCapabilityParsesBack)
{
    QxsPrivateVideoCapacity caps;
    IQxsEngineGlobalApi::GetPrivateVideoCapacity(caps);
    EXPECT_EQ(caps.m_ucPayloadType, 117);
    EXPECT_STREQ(caps.m_arEncodingrName, "da-zor");
    EXPECT_EQ(caps.m_ulClockRate, 90000u);
    EXPECT_STREQ(caps.m_arVideoCapacityParams, "zr-capset=15;zr-ver=1;zr-ext=19");

    unsigned long long capset = 0, version = 0, ext = 0;
    QxsVideoPrivParamsParser::GetPrivParams(capset, version, ext, caps.m_arVideoCapacityParams,
                                            std::strlen(caps.m_arVideoCapacityParams));
    EXPECT_EQ(capset, 15u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(ext, 19u);
}
