// Message waiting and a busy-lamp-field key against a real presence server:
// kamailio with its presence, dialog-info and message-summary modules on
// loopback. The state is published to it the way a voice-mail or call
// server would (PUBLISH), and must reach the upper layer through the
// server's NOTIFYs.
#include "agent_fixture.h"
#include "kamailio_peer.h"
#include "sipua_blf.h"
#include "sipua_features.h"

#include <memory>

namespace
{
class PresenceInterop : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        server.set_presence(true);
        std::string why;
        ASSERT_TRUE(server.start(why)) << why;
        ASSERT_EQ(0, create(2));
        line_cfg line = testLine("alice", {{kamailioPeer::kHost, server.port()}});
        line.enable_reg = 0;
        line.subscribe_MWI = 1;
        line.lightup_on_sub_succ = 1;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        entries = std::make_unique<sipua_dsskey_profile_t[]>(4);
        entries[1].item = dsskey_item{16, 0, strdup("bob"), 0};
        keys.max_key_count = 4;
        keys.dsskey_profile_table = entries.get();
        sipua_lock(agent(), nullptr);
        agent()->dsskey_context = &keys;
        sipua_line_t& l = agent()->sip_lines[0];
        l.status = SIPUA_LINE_STATUS_REGISTERED;
        l.server_info[0].status = SIPUA_LINE_STATUS_REGISTERED;
        sipua_unlock(agent(), nullptr);
    }
    void TearDown() override
    {
        if (ua) {
            sipua_lock(agent(), nullptr);
            agent()->dsskey_context = nullptr;
            sipua_unlock(agent(), nullptr);
        }
        agentTest::TearDown();
        if (entries)
            free(entries[1].item.value);
        server.stop();
    }
    // Publishes a state for a user as a call or voice-mail server would.
    void publish(const std::string& user, const std::string& event, const std::string& type, const std::string& body)
    {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(server.port()));
        inet_pton(AF_INET, kamailioPeer::kHost, &to.sin_addr);
        const std::string n = std::to_string(++published);
        const std::string uri = "sip:" + user + "@" + kamailioPeer::kHost + ":" + std::to_string(server.port());
        const std::string text = "PUBLISH " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.4:5999;branch=z9hG4bK-p" + n +
                                 "\r\nMax-Forwards: 70\r\nFrom: <" + uri + ">;tag=pub" + n + "\r\nTo: <" + uri +
                                 ">\r\nCall-ID: publish-" + n + "@127.0.0.4\r\nCSeq: 1 PUBLISH\r\n"
                                 "Event: " + event + "\r\nExpires: 600\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(s);
    }
    bool keyStatus(int key, int want)
    {
        for (const recorded_event_t& e : eventRecorder::instance().events()) {
            if (e.message != SIP_SUB_UPDATE_BLF_STATUS)
                continue;
            for (size_t at = 0; at + sizeof(blf_key_status_t) <= e.data.size(); at += sizeof(blf_key_status_t)) {
                blf_key_status_t r;
                memcpy(&r, e.data.data() + at, sizeof r);
                if (r.index == key && r.status == want)
                    return true;
            }
        }
        return false;
    }
    bool waiting(int newMsgs, int oldMsgs)
    {
        for (const recorded_event_t& e : eventRecorder::instance().events()) {
            if (e.message != SIP_MSG_UPDATE_MWI_INFO || e.data.size() != sizeof(sipua_mwi_info_t))
                continue;
            sipua_mwi_info_t info;
            memcpy(&info, e.data.data(), sizeof info);
            if (info.new_msgs == newMsgs && info.old_msgs == oldMsgs && info.msg_waiting == 1)
                return true;
        }
        return false;
    }

    kamailioPeer server;
    sipua_dsskey_context_t keys{};
    std::unique_ptr<sipua_dsskey_profile_t[]> entries;
    int published = 0;
};

TEST_F(PresenceInterop, MessageWaitingAndBusyLampFieldFollowThePublishedState)
{
    sipua_lock(agent(), nullptr);
    sipua_do_line_subscribe(agent(), agent()->s_eCores[0], 0);
    sipua_blf_task_add(agent(), 0, 1);
    sipua_blf_task_schedule(agent(), agent()->s_eCores[0], 0);
    sipua_unlock(agent(), nullptr);
    eventRecorder& rec = eventRecorder::instance();
    // The server accepted the key's subscription: the lamp lights as idle.
    ASSERT_TRUE(WAIT_UNTIL(keyStatus(1, 1))) << rec.describe();

    publish("alice", "message-summary", "application/simple-message-summary",
            "Messages-Waiting: yes\r\nMessage-Account: sip:alice@127.0.0.2\r\nVoice-Message: 3/4 (1/0)\r\n");
    ASSERT_TRUE(WAIT_UNTIL(waiting(3, 4))) << rec.describe();

    publish("bob", "dialog", "application/dialog-info+xml",
            "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
            "state=\"full\" entity=\"sip:bob@127.0.0.2\"><dialog id=\"call-1\" call-id=\"c1\" direction=\"recipient\">"
            "<state>confirmed</state><remote><identity>sip:carol@127.0.0.2</identity>"
            "<target uri=\"sip:carol@127.0.0.9\"/></remote></dialog></dialog-info>");
    ASSERT_TRUE(WAIT_UNTIL(keyStatus(1, 2))) << rec.describe();
}
} // namespace
