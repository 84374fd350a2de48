// The trace dump of a call record.
#include <gtest/gtest.h>

#include <string>

#include "QxsTalkDump.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
class TraceDump : public talkTest
{
};

std::string text(const chXmlElement& e)
{
    const chReferenceStringT<char> str = e.ExportToText(true);
    return std::string(str.c_str(), str.length());
}

size_t count(const std::string& strText, const std::string& strWhat)
{
    size_t n = 0;
    for (size_t i = strText.find(strWhat); i != std::string::npos; i = strText.find(strWhat, i + 1))
        ++n;
    return n;
}

TEST_F(TraceDump, EnumerationTexts)
{
    EXPECT_STREQ(toString(CS_UNKNOWN).c_str(), "CS_UNKNOWN");
    EXPECT_STREQ(toString((VideoCodecE)1).c_str(), "1") << "H.263 has no name";
    EXPECT_STREQ(toString(VOIP_VC_TARNVIK_FPR).c_str(), "VOIP_VC_TARNVIK_FPR");
    EXPECT_STREQ(toString(MSS_CLOSEING).c_str(), "MSS_CLOSEING");
    EXPECT_STREQ(toString((AudioCodecE)9).c_str(), "9");
}

TEST_F(TraceDump, CallDumpHoldsNoKeyAndEveryVideoParameter)
{
    dataQxsCall* p = addTalkingCall(0x7000001, addAccount(PROTOCOL_SIP, 0, "sip.test"));
    TalkAutoLock lock;
    const std::string strKey(40, 'Z');
    p->m_streamVideo.channelReceive.srtpKey = chConstStringT<char>(strKey.c_str());
    p->m_streamVideo.listLocalCodec.alloc_push_back()->codecType = VOIP_VC_H264;
    const std::string strDump = text(Object2Soap(*p, nullptr, "*pCall"));
    EXPECT_EQ(strDump.find(strKey), std::string::npos) << "no SRTP key in a trace";
    EXPECT_NE(strDump.find("<bool name=\"srtpKey\">true</bool>"), std::string::npos);
    EXPECT_NE(strDump.find("<dataQxsCall name=\"*pCall\"><dataCall><int name=\"m_idCall\">117440513</int>"),
              std::string::npos);
    EXPECT_NE(strDump.find("<CallStateE name=\"m_eCallStatus\">CS_TALKING</CallStateE>"), std::string::npos);
    // One video codec: 18 parameter children, zeros included.
    const std::string strCodec = text(Object2Soap(QxsVideoCodec(), nullptr, nullptr));
    EXPECT_EQ(count(strCodec, "<int>0</int>"), 18u);
}
} // namespace
