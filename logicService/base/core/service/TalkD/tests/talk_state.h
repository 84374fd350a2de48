#pragma once
// What the tests over the real stack ask of TalkD's call and account records.
#include <string>

#include "QxsTalkApi.h"
#include "_QxsTalkManager.h"
#include "fake_h323_service.h"
#include "settings_fixture.h"
#include "sipp_peer.h"

namespace talkState
{
// No call, live or finished, is left in TalkD's list.
inline bool noCalls()
{
    TalkAutoLock lock;
    return uCTalkDataHelper::getInstance()->manager()->m_listCall.empty();
}
// The SIP account `nIndex` is registered.
inline bool sipRegistered(int nIndex)
{
    TalkAutoLock lock;
    const dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, nIndex);
    return p != nullptr && p->m_eRegState == 2;
}
} // namespace talkState

// The settings of a test that starts TalkD over the real SIP stack: signalling
// ports of its own (free ones, never the shared defaults), the recording H.323
// stand-in cleared, and no service left running at its end.
class realStackSettings : public testSettings
{
protected:
    void SetUp() override
    {
        testSettings::SetUp();
        fakeH323Service::get().reset();
        const int nPort = sippPeer::pickPort();
        set("sip.listen_port", std::to_string(nPort), "5060");
        set("sip.tls_listen_port", std::to_string(nPort + 1), "5061");
    }
    // Alice on account 1 at the registrar host:port, offering PCMU (what the peers answer).
    void aliceAt(const char* lpszHost, int nPort)
    {
        set("account.1.enable", "1", "0");
        set("account.1.user_name", "alice", "");
        set("account.1.auth_name", "alice", "");
        set("account.1.password", "alicepw", "");
        set("account.1.sip_server.1.address", lpszHost, "");
        set("account.1.sip_server.1.port", std::to_string(nPort), "0");
        set("account.1.sip_server.1.expires", "300", "3600");
        set("account.1.codec.1.enable", "1", "0");
        set("account.1.codec.1.payload_type", "PCMU", "");
        set("account.1.codec.1.rtpmap", "0", "0");
        set("account.1.codec.1.priority", "1", "0");
    }
    void TearDown() override
    {
        tk_stopService();
        fakeH323Service::get().reset();
        testSettings::TearDown();
    }
};
