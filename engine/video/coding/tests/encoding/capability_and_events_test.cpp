// The private capability parser and the engine event report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QxsEventReport.h"
#include "QxsVideoPrivParamsParser.h"

TEST(PrivParamsParserTest, ReadsTheThreeNumbersIndependently)
{
    struct Case
    {
        const char* name;
        std::string text;
        unsigned long long capset, version, ext;
    };
    const Case cases[] = {
        {"full", "zr-capset=15;zr-ver=1;zr-ext=19", 15, 1, 19},
        {"empty ext", "zr-capset=15;zr-ver=1;zr-ext=", 15, 1, 0},
        {"empty text", "", 0, 0, 0},
        {"separators mix", "zr-capset : = 7", 7, 0, 0},
        {"blank only", "zr-capset 7", 7, 0, 0},
        {"semicolon stops the skip", "zr-capset;7", 0, 0, 0},
        {"first occurrence decides", "zr-ver=2 zr-ver=3", 0, 2, 0},
        {"no sign", "zr-ver=-1", 0, 0, 0},
        {"key inside a longer word", "xzr-ext=4", 0, 0, 4},
        {"saturates past 64 bits", "zr-capset=" + std::string(300, '9'), 18446744073709551615ull, 0, 0},
        {"largest 64-bit value", "zr-ext=18446744073709551615", 0, 0, 18446744073709551615ull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        unsigned long long capset = 9, version = 9, ext = 9;
        QxsVideoPrivParamsParser::GetPrivParams(capset, version, ext, c.text.data(), c.text.size());
        EXPECT_EQ(c.capset, capset);
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.ext, ext);
    }
}

TEST(PrivParamsParserTest, ReadsOnlyTheGivenLength)
{
    // No terminating zero, and digits beyond the length must stay unread.
    const char text[] = {'z', 'r', '-', 'v', 'e', 'r', '=', '1', '2', '3', '4'};
    unsigned long long value = 77;
    EXPECT_EQ(0, QxsVideoPrivParamsParser::RetrieveVal(text, 9, "zr-ver", 6, value));
    EXPECT_EQ(12u, value);
    value = 77;
    EXPECT_EQ(-1, QxsVideoPrivParamsParser::RetrieveVal(text, 5, "zr-ver", 6, value)) << "key cut by the length";
    EXPECT_EQ(77u, value);
    EXPECT_EQ(-1, QxsVideoPrivParamsParser::RetrieveVal(nullptr, 9, "zr-ver", 6, value));
    EXPECT_EQ(-1, QxsVideoPrivParamsParser::RetrieveVal(text, 9, "zr-ver", 0, value));
}

namespace
{
struct Seen
{
    int event, kind, id, len;
    std::vector<unsigned char> data;
};
std::vector<Seen> g_seen;
void Record(int event, int kind, int id, int len, const void* data)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    g_seen.push_back(Seen{event, kind, id, len, std::vector<unsigned char>(p, p + len)});
}
void Other(int, int, int, int, const void*) {}
} // namespace

TEST(EventReportTest, ForwardsEventsOnlyWhileACallbackIsInstalled)
{
    QxsEventReportImpl& rep = QxsEventReportImpl::GetInstance();
    EXPECT_EQ(&rep, &QxsEventReportImpl::GetInstance());
    g_seen.clear();
    rep.SetCallBackPointer(nullptr);
    const unsigned long long pattern = 0;
    rep.NotifyEvent(QXS_ENGINE_EVENT_STREAM_DEAD, QXS_EVENT_STREAM_CAMERA, 1, 8, &pattern);
    EXPECT_TRUE(g_seen.empty());

    rep.SetCallBackPointer(&Other);
    rep.SetCallBackPointer(&Record);
    QxsVideoSizeChangeInfo size;
    size.m_usOldWidth = 640;
    size.m_usOldHeight = 360;
    size.m_usNewWidth = 1280;
    size.m_usNewHeight = 720;
    ASSERT_EQ(8u, sizeof(size));
    rep.NotifyEvent(QXS_ENGINE_EVENT_RECV_SIZE_CHANGED, QxsEventReportImpl::StreamKindOf(0), 42, sizeof(size), &size);
    QxsVideoFlowControlInfo flow;
    flow.m_ulStreamPattern = 1;
    flow.m_ulBitRate = 512000;
    rep.NotifyEvent(QXS_ENGINE_EVENT_RECV_BITRATE_CHANGED, QxsEventReportImpl::StreamKindOf(1), 43, sizeof(flow),
                    &flow);
    ASSERT_EQ(2u, g_seen.size());
    EXPECT_EQ(3, g_seen[0].event);
    EXPECT_EQ(2, g_seen[0].kind);
    EXPECT_EQ(42, g_seen[0].id);
    unsigned short dims[4];
    std::memcpy(dims, g_seen[0].data.data(), 8);
    EXPECT_EQ(640, dims[0]);
    EXPECT_EQ(720, dims[3]);
    EXPECT_EQ(3, g_seen[1].kind);
    EXPECT_EQ(16, g_seen[1].len);

    rep.SetCallBackPointer(nullptr);
    rep.NotifyEvent(QXS_ENGINE_EVENT_STREAM_ALIVE, QXS_EVENT_STREAM_CAMERA, 1, 8, &pattern);
    EXPECT_EQ(2u, g_seen.size());
}
