// The busy-lamp-field list: one resource-list subscription per line against
// a scripted notifier, its multipart bodies passed upward and kept, and the
// way a body travels (directly, or as a file of a private folder).
#include "feature_fixture.h"
#include "sip_phone_ctx.h"
#include "sipua_features.h"
#include "test_folder.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>

namespace
{
const char* kMultipart = "multipart/related;type=\"application/rlmi+xml\";boundary=b1";
const char* kListBody = "--b1\r\nContent-Type: application/rlmi+xml\r\n\r\n"
                        "<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:team@127.0.0.2\" version=\"1\" "
                        "fullState=\"true\"/>\r\n"
                        "--b1\r\nContent-Type: application/dialog-info+xml\r\n\r\n"
                        "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\" "
                        "entity=\"sip:bob@127.0.0.2\"/>\r\n"
                        "--b1--\r\n";

class BlfList : public featureLineTest
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder.path().empty());
        featureLineTest::SetUp();
        snprintf(sipua_get_phone_cfg()->tmp_directory_path, sizeof sipua_get_phone_cfg()->tmp_directory_path, "%s",
                 folder.path().c_str());
        sip_stack_external_info_set_big_data_ipc_method(1);
    }
    void TearDown() override
    {
        featureLineTest::TearDown();
        sip_stack_external_info_set_big_data_ipc_method(0);
    }
    void configure(line_cfg& cfg) override { snprintf(cfg.blf_list_uri, sizeof cfg.blf_list_uri, "team"); }
    std::vector<recorded_event_t> lists()
    {
        std::vector<recorded_event_t> out;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_SUB_UPDATE_BLFLIST)
                out.push_back(e);
        return out;
    }

    testFolder folder;
};

TEST_F(BlfList, SubscribesOnceAndPassesMultipartBodiesUpward)
{
    int rc = 0;
    locked([&] { rc = sipua_blf_list_start_subscribe(agent(), core(), 0, -1); });
    ASSERT_EQ(0, rc);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    EXPECT_EQ("dialog", sub.header("Event"));
    EXPECT_EQ("eventlist", sub.header("Supported"));
    EXPECT_EQ("1800", sub.header("Expires"));
    EXPECT_NE(std::string::npos, sub.text.find("application/rlmi+xml"));
    EXPECT_NE(std::string::npos, sub.text.find("multipart/related"));
    EXPECT_NE(std::string::npos, sub.header("To").find("sip:team@"));
    locked([&] { rc = sipua_blf_list_start_subscribe(agent(), core(), 0, -1); });
    EXPECT_EQ(-1, rc);  // the list is already subscribed

    peer.answer(sub, 200, "Expires: 1800\r\n");
    peer.notify("active;expires=1800", kMultipart, kListBody);
    ASSERT_TRUE(WAIT_UNTIL(lists().size() == 1u)) << eventRecorder::instance().describe();
    recorded_event_t e = lists()[0];
    EXPECT_EQ(1, e.lparam);
    ASSERT_FALSE(e.data.empty());
    EXPECT_EQ('\0', e.data.back());
    const std::string body(e.data.data());
    EXPECT_NE(std::string::npos, body.find("--b1")) << body;
    EXPECT_NE(std::string::npos, body.find("urn:ietf:params:xml:ns:rlmi"));
    EXPECT_NE(std::string::npos, body.find("sip:bob@127.0.0.2"));

    // A single dialog-info body is not a list: nothing goes upward.
    peer.notify("active;expires=1800", "application/dialog-info+xml", "<dialog-info/>");
    ASSERT_EQ("SIP/2.0 200", peer.notify_answer().start_line().substr(0, 11));
    ASSERT_EQ("SIP/2.0 200", peer.notify_answer().start_line().substr(0, 11));
    EXPECT_EQ(1u, lists().size());

    // The service asks again for the last body.
    locked([&] {
        sipua_api_event_t req{};
        req.lid = 0;
        sipua_a2s_list_get_last_body(agent(), core(), &req);
    });
    ASSERT_EQ(2u, lists().size());
    EXPECT_EQ(e.data, lists()[1].data);

    // Terminated: the list is gone upward and the stored body dropped.
    setPhone([](phone_cfg& p) { p.terminate_re_sub_interval = 45; });
    peer.notify("terminated;reason=rejected");
    ASSERT_TRUE(WAIT_UNTIL(lists().size() == 3u)) << eventRecorder::instance().describe();
    EXPECT_EQ(0, lists()[2].lparam);
    EXPECT_TRUE(lists()[2].data.empty());
    locked([&] {
        sipua_api_event_t req{};
        req.lid = 0;
        sipua_a2s_list_get_last_body(agent(), core(), &req);
    });
    ASSERT_EQ(4u, lists().size());
    EXPECT_EQ(std::vector<char>{'\0'}, lists()[3].data);
}

int g_refuse = 0;
int refusingCallback(void* app, sipua_handle h, int line, int lparam, unsigned message, const void* data, int size)
{
    eventRecorder::callback(app, h, line, lparam, message, data, size);
    return lparam == 2 ? g_refuse : 0;
}

TEST_F(BlfList, LargeBodiesTravelAsPrivateFiles)
{
    struct row
    {
        int method;
        size_t size;
        int refuse;
        int want;  // lparam of the report that stays
    };
    const row rows[] = {
        {0, 3071, 0, 1}, {0, 3072, 0, 2}, {1, 9000, 0, 1}, {2, 10, 0, 2}, {2, 10, 1, 1},
    };
    sipua_set_callbacks(ua, refusingCallback);
    for (const row& r : rows) {
        SCOPED_TRACE("method " + std::to_string(r.method) + " size " + std::to_string(r.size) + " refuse " +
                     std::to_string(r.refuse));
        eventRecorder::instance().clear();
        sip_stack_external_info_set_big_data_ipc_method(r.method);
        g_refuse = r.refuse;
        const std::string body(r.size, 'x');
        locked([&] { sipua_blf_list_send_msg_to_ui(agent(), 0, body.data(), body.size()); });
        std::vector<recorded_event_t> got = lists();
        ASSERT_FALSE(got.empty());
        const recorded_event_t& last = got.back();
        EXPECT_EQ(r.want, last.lparam);
        if (r.want == 1) {
            EXPECT_EQ(r.size + 1, last.data.size());
            if (got.size() == 2) {  // the refused file is gone
                struct stat st;
                EXPECT_NE(0, stat(got[0].data.data(), &st));
            }
            continue;
        }
        const std::string path(last.data.data());
        struct stat st;
        ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
        EXPECT_EQ(0600u, st.st_mode & 0777);
        std::ifstream in(path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(body, written);
        const std::string dir = path.substr(0, path.rfind('/'));
        EXPECT_EQ(0u, dir.rfind(folder.path(), 0));
        ASSERT_EQ(0, stat(dir.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777);
    }
    // Files written more than a minute ago go when the next one is written.
    const std::string dir = folder.path() + "/confclient-blf-" + std::to_string(geteuid());
    const std::string stale = dir + "/blf_list_body_0_" + std::to_string(long(time(nullptr)) - 120) + "_1_abcdef.txt";
    const std::string fresh = dir + "/blf_list_body_0_" + std::to_string(long(time(nullptr)) - 10) + "_2_abcdef.txt";
    std::ofstream(stale) << "old";
    std::ofstream(fresh) << "new";
    sip_stack_external_info_set_big_data_ipc_method(2);
    g_refuse = 0;
    locked([&] { sipua_blf_list_send_msg_to_ui(agent(), 0, "y", 1); });
    struct stat st;
    EXPECT_NE(0, stat(stale.c_str(), &st));
    EXPECT_EQ(0, stat(fresh.c_str(), &st));
}

TEST_F(BlfList, RefusedListIsTriedAgainAfterTheLinesInterval)
{
    int rc = 0;
    locked([&] { rc = sipua_blf_list_start_subscribe(agent(), core(), 0, -1); });
    ASSERT_EQ(0, rc);
    sip_text_t sub = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(sub.empty());
    peer.answer(sub, 404);
    ASSERT_TRUE(WAIT_UNTIL([&] {
        bool armed = false;
        locked([&] { armed = !agent()->sip_lines[0].timers[1].timers.empty(); });
        return armed;
    }()));
    // Ending the line's subscriptions drops the pending retry as well.
    locked([&] { sipua_do_line_unsubscribe(agent(), core(), nullptr, 0); });
    bool empty = false;
    locked([&] { empty = agent()->sip_lines[0].timers[1].timers.empty(); });
    EXPECT_TRUE(empty);
}
} // namespace
