// The diagnostic dump: one section per request, bounded by the caller's
// buffer, and never a secret.
#include "agent_fixture.h"
#include "udp_peer.h"

#include <string>

namespace
{
class Dump : public agentTest
{
protected:
    std::string dump(int section, int line = 0)
    {
        std::string buf(16384, '\0');
        sipua_dump_info(ua, section, line, buf.data(), int(buf.size()));
        return buf.c_str();
    }
};

TEST_F(Dump, EachSectionWritesItsOwnHeaderAndOthersNothing)
{
    ASSERT_EQ(0, create(2));
    line_cfg line = testLine("alice", {{"127.0.0.2", 5999}});
    line.enable_reg = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    struct row
    {
        int section;
        int line;
        const char* header;  // null: nothing at all
    };
    const row rows[] = {
        {0, 0, "\nSIP_DUMP_PHONE_INFO:\n"},     {1, 0, "\nSIP_DUMP_UA_INFO:\n"},
        {2, 0, "\nSIP_DUMP_LINE_INFO:\n"},      {2, 2, nullptr},
        {2, -1, nullptr},                       {3, 0, "\nSIP_DUMP_ECORE_INFO:\n"},
        {4, 0, "\nSIP_DUMP_REG_INFO:\n"},       {5, 0, "\nSIP_DUMP_REG_DETAIL_INFO:\n"},
        {6, 0, "\nSIP_DUMP_SUB_INFO:\n"},       {7, 0, "\nSIP_DUMP_SUB_DETAIL_INFO:\n"},
        {8, 0, "\nSIP_DUMP_IN_SUB_INFO:\n"},    {9, 0, "\nSIP_DUMP_IN_SUB_DETAIL_INFO:\n"},
        {10, 0, "\nSIP_DUMP_CALL_INFO:\n"},     {11, 0, "\nSIP_DUMP_CALL_DETAIL_INFO:\n"},
        {12, 0, nullptr},                       {13, 0, nullptr},
        {14, 3, "\nSIP_DUMP_STATISTICAL_INFO:\n"}, {15, 0, "\nsizeof:\n"},
        {17, 0, nullptr},                       {-1, 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.section) + "/" + std::to_string(r.line));
        const std::string text = dump(r.section, r.line);
        if (r.header)
            EXPECT_EQ(0u, text.find(r.header)) << text;
        else
            EXPECT_EQ("", text);
    }
    EXPECT_NE(std::string::npos, dump(2).find("line->lid") );
    EXPECT_NE(std::string::npos, dump(14, 3).find("Line(3):"));
    EXPECT_NE(std::string::npos, dump(14, 17).find("sipua_create->succ"));
    // No programmable keys yet: no key group.
    EXPECT_EQ(std::string::npos, dump(1).find("ua->dsskey_context:"));
}

TEST_F(Dump, AFullBufferEndsTheTextWithoutOverrun)
{
    ASSERT_EQ(0, create(1));
    for (int size : {1, 2, 40, 300}) {
        SCOPED_TRACE(size);
        std::string buf(size + 64, 'Z');
        buf[0] = '\0';
        sipua_dump_info(ua, 3, 0, buf.data(), size);
        EXPECT_EQ(size - 1, int(strlen(buf.c_str())));
        EXPECT_EQ(std::string(64, 'Z'), buf.substr(size_t(size)));
    }
}

TEST_F(Dump, NoSectionShowsThePassword)
{
    ASSERT_EQ(0, create(1));
    udpPeer peer;
    line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}}, "pw-Secret-77");
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    // A digest exchange, so the core holds and has used the credentials.
    std::string reg = peer.receiveRequest("REGISTER");
    ASSERT_FALSE(reg.empty());
    peer.reply(udpPeer::answerTo(reg, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"test\", nonce=\"abc\"\r\n"));
    reg = peer.receiveRequest("REGISTER");
    ASSERT_FALSE(reg.empty());
    ASSERT_NE(std::string::npos, udpPeer::header(reg, "Authorization").find("response="));
    peer.reply(udpPeer::answerTo(reg, "200 OK", "Expires: 300\r\n"));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
    for (int section = 0; section <= 16; ++section) {
        SCOPED_TRACE(section);
        const std::string text = dump(section, 0);
        EXPECT_EQ(std::string::npos, text.find("pw-Secret-77"));
    }
    EXPECT_NE(std::string::npos, dump(5).find("jr->r_aor"));  // the registration is there to see
}
} // namespace
