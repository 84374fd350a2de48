// A dialog whose route failed (430 Flow Failed) on a scripted peer: asked
// to rebuild the dialog's route, the call drops its route set, sends the
// recovery UPDATE and, once that is answered, the re-INVITE again; asked to
// rebuild the registration's route, the line registers again.
#include "call_flow_fixture.h"
#include "scripted_service.h"

namespace
{
std::string media()
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

using routeRecovery = callFlow;
} // namespace

TEST_F(routeRecovery, AFailedFlowRebuildsTheDialogOrTheRegistration)
{
    struct row_t
    {
        const char* action;
        bool dialog;  // the dialog's route is rebuilt; else the registration's
    } rows[] = {{"dialog-route-set-update", true}, {"Registration-Route-Set-Update", false}};
    int cid = 90;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.action);
        eventRecorder::instance().clear();
        scriptedService peer;
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        startAgent(peer.port());
        {
            sipua_t* a = agent();
            eCore_t* core = a->s_eCores[0];
            sipua_lock(a, core);
            sipua_line_get(a, 0)->status = SIPUA_LINE_STATUS_REGISTERED;
            sipua_unlock(a, core);
        }
        ASSERT_EQ(0, placeCall(++cid, peer.uri("bob").c_str()));
        sip_text_t invite = peer.next("INVITE");
        ASSERT_FALSE(invite.empty());
        const std::string route = "<" + peer.uri("edge") + ";lr>";
        peer.answer(invite, 200, "application/sdp", media(), "Record-Route: " + route + "\r\n");
        EXPECT_EQ(route, peer.next("ACK").header("Route"));
        ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);

        ASSERT_EQ(0, sipua_call_reinvite(ua, 0, cid, 1));
        sip_text_t hold = peer.next("INVITE");
        ASSERT_FALSE(hold.empty()) << peer.unread();
        EXPECT_EQ(route, hold.header("Route"));
        peer.answer(hold, 430, "", "", std::string("P-Dialog-Recovery-Action: ") + r.action + "\r\n");
        EXPECT_FALSE(peer.next("ACK").empty());
        if (!r.dialog) {
            ASSERT_GE(waitFor(SIP_S2S_INTERNAL_DO_REG, 0), 0);
            EXPECT_TRUE(peer.next("UPDATE", 300).empty());
            continue;
        }
        sip_text_t update = peer.next("UPDATE");
        ASSERT_FALSE(update.empty()) << peer.unread();
        EXPECT_EQ("ms-dialog-route-set-update", update.header("Supported"));
        EXPECT_FALSE(update.has_header("Route")) << update.text;
        peer.answer(update, 200);

        sip_text_t again = peer.next("INVITE");
        ASSERT_FALSE(again.empty()) << peer.unread();
        EXPECT_FALSE(again.has_header("Route")) << again.text;
        EXPECT_NE(std::string::npos, bodyOf(again).find("a=sendonly")) << bodyOf(again);
        peer.answer(again, 200, "application/sdp", media());
        EXPECT_FALSE(peer.next("ACK").empty());
        EXPECT_EQ(-1, firstOf(SIP_CALL_REINVITE_FAIL));
    }
}
