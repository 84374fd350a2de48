// The HTTP request action and the look-up actions on real action threads,
// reporting to a handler on a message thread of the test.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "httpRequestAction.h"
#include "loopback_http_server.h"
#include "netDnsAction.h"
#include "wait_until.h"

namespace
{
struct completion
{
    uintptr_t wParam;
    intptr_t lParam;
    std::string strData;
};

// Lives on its own message thread and hands each completion to the test.
class requestCompletionSink : public chMessageHandler
{
public:
    explicit requestCompletionSink(chThreadLocal* pHost) : chMessageHandler(pHost) {}
    bool onDone(msgObject& msg)
    {
        completion c{msg.wParam, msg.lParam,
                     msg.GetExtraData() ? std::string((const char*)msg.GetExtraData(), msg.GetExtraSize())
                                        : std::string()};
        if (c.wParam == 1)
        {
            // The file is there while the handler runs.
            std::ifstream file(c.strData, std::ios::binary);
            std::stringstream content;
            content << file.rdbuf();
            m_strFileContent = content.str();
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_list.push_back(c);
        m_cond.notify_all();
        return true;
    }
    completion next()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_cond.wait(guard, [this] { return !m_list.empty(); });
        completion c = m_list.front();
        m_list.erase(m_list.begin());
        return c;
    }
    std::string m_strFileContent;

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    std::vector<completion> m_list;
};

msgMethod requestSinkMethod()
{
    return static_cast<msgMethod>(&requestCompletionSink::onDone);
}

class actionFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_thread.Start()); }
    void TearDown() override { m_thread.Stop(); }

    chThreadLocal m_thread{chConstStringT<char>("http_action_sink")};
};

struct requestCase
{
    const char* lpszName;
    serverScript script;
    uintptr_t wParam;
    intptr_t lParam;
};

TEST_F(actionFixture, requestReportsItsOutcome)
{
    const std::vector<requestCase> cases = {
        {"200", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"}}, 1, 200},
        {"404", {{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}, 0, 404},
        {"cut 200", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}}, 0, 200},
        {"no status line", {{"garbage"}}, 0, -1},
    };
    for (const requestCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        requestCompletionSink sink(&m_thread);
        loopbackHttpServer server({c.script});
        ActionFrame frame;
        HttpRequestAction& action = frame.getAction<HttpRequestAction>();
        EXPECT_FALSE(action.cancel()); // not started
        const std::string strUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/data";
        action.setURL(strUrl.c_str(), &sink, requestSinkMethod());
        action.m_objRequest.setTimeout(httpTimeout(2000, 2000, 500, -1));
        ActionGroup group(2);
        ASSERT_TRUE(group.startAction(frame, nullptr, nullptr, true));
        const completion done = sink.next();
        EXPECT_EQ(done.wParam, c.wParam);
        EXPECT_EQ(done.lParam, c.lParam);
        if (c.wParam == 1)
        {
            EXPECT_EQ(sink.m_strFileContent, "0123456789");
            EXPECT_EQ(unlink(done.strData.c_str()), 0);
        }
        else
            EXPECT_EQ(done.strData.size(), 4u);
    }
}

TEST_F(actionFixture, cancelCutsAWaitingRequest)
{
    requestCompletionSink sink(&m_thread);
    serverScript silent;
    silent.bHoldOpen = true;
    loopbackHttpServer server({silent});
    ActionFrame frame;
    HttpRequestAction& action = frame.getAction<HttpRequestAction>();
    action.setURL(("http://127.0.0.1:" + std::to_string(server.port()) + "/").c_str(), &sink, requestSinkMethod());
    ActionGroup group(1);
    ASSERT_TRUE(group.startAction(frame, nullptr, nullptr, true));
    // Each read waits 10 s; the cancel ends it at once.
    EXPECT_TRUE(WAIT_UNTIL(!server.requests().empty()));
    EXPECT_TRUE(action.cancel());
    const completion done = sink.next();
    EXPECT_EQ(done.wParam, 0u);
    EXPECT_EQ(done.lParam, -1);
}

TEST_F(actionFixture, lookupActions)
{
    requestCompletionSink sink(&m_thread);
    ActionFrame frame;
    // A literal is answered at once with the address record.
    ASSERT_TRUE(netStartDnsActionEx("127.0.0.1", &sink, requestSinkMethod(), false, &frame));
    completion done = sink.next();
    EXPECT_EQ(done.wParam, 0u);
    EXPECT_EQ(done.lParam, 0);
    ASSERT_EQ(done.strData.size(), sizeof(chInAddr));
    chInAddr addr;
    memcpy(static_cast<void*>(&addr), done.strData.data(), sizeof(addr));
    EXPECT_EQ(addr.toString(), chConstStringT<char>("127.0.0.1"));
    // A name through the look-up group.
    ASSERT_TRUE(netStartDnsActionEx("localhost", &sink, requestSinkMethod(), false, &frame));
    done = sink.next();
    ASSERT_EQ(done.strData.size(), sizeof(chInAddr));
    memcpy(static_cast<void*>(&addr), done.strData.data(), sizeof(addr));
    EXPECT_EQ(addr.toString(), chConstStringT<char>("127.0.0.1"));
    // Refused without stopping: IPv6 texts and reverse look-ups of names.
    EXPECT_FALSE(netStartDnsActionEx("::1", &sink, requestSinkMethod(), false, &frame));
    EXPECT_FALSE(netStartDnsActionEx("localhost", &sink, requestSinkMethod(), true, &frame));
    EXPECT_TRUE(netAsyncGetHostByName("localhost", &sink, requestSinkMethod()));
    done = sink.next();
    EXPECT_EQ(done.strData.size(), sizeof(chInAddr));
    EXPECT_TRUE(netCancelDnsAction(&frame));
}
} // namespace
