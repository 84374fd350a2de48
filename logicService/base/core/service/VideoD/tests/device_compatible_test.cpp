// Peer families by user-agent prefix from a small compatibility file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DeviceCompatible.h"
#include "test_folder.h"
#include "test_table.h"

namespace
{
const char kFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<deviceList>
  <device name="acme-room">
    <sip_audio_byte_order>big</sip_audio_byte_order>
    <h323_audio_byte_order>little</h323_audio_byte_order>
    <keyframe_content>fir</keyframe_content>
  </device>
  <device name="">
    <keyframe_content>pli</keyframe_content>
  </device>
  <device>
    <keyframe_content>pli</keyframe_content>
  </device>
  <device name="acme-room-2">
    <sip_audio_byte_order>little</sip_audio_byte_order>
  </device>
  <device name="very-long-prefix-of-a-family">
    <keyframe_content>pli</keyframe_content>
  </device>
</deviceList>
)";

TEST(DeviceCompatible, LookupByUserAgentPrefix)
{
    testFolder folder;
    const std::string path = folder.path() + "/deviceCompatible.xml";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(kFile, f);
    std::fclose(f);
    const chReferenceStringT<char> file(path.c_str());

    const struct
    {
        bool sip;
        const char* ua;
        const char* name;
        const char* byteOrder;
        const char* keyframe;
    } cases[] = {
        {true, "ACME-ROOM 5.1", "acme-room", "big", "fir"},   // case does not matter
        {false, "acme-room 5.1", "acme-room", "little", "fir"}, // H.323 reads its own option
        // The later match wins with all its values, empty ones included.
        {true, "acme-room-2 build 7", "acme-room-2", "little", ""},
        {false, "acme-room-2 build 7", "acme-room-2", "", ""},
        {true, "very-long", "", "", ""}, // a name longer than the user agent
        {true, "other", "", "", ""},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const CompatDeviceArg arg = GetCompatDeviceArgFromFile(file, c.sip, c.ua);
        EXPECT_STREQ(c.name, arg.device_name.c_str());
        EXPECT_STREQ(c.byteOrder, arg.audioByteOrder.c_str());
        EXPECT_STREQ(c.keyframe, arg.keyframe_content.c_str());
    }
    const CompatDeviceArg none = GetCompatDeviceArgFromFile(chReferenceStringT<char>("/nonexistent/x.xml"), true,
                                                            "acme-room");
    EXPECT_STREQ("", none.device_name.c_str());
    EXPECT_STREQ("", GetCompatDeviceArgFromFile(file, true, nullptr).device_name.c_str());
}
} // namespace
