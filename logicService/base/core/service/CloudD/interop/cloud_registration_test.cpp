// A PIN login over the scripted cloud service that ends with the cloud
// account registered at a real kamailio registrar: the login writes the
// account's section, TalkD (over the real SIP stack) registers it, and its
// report brings the login to "logged in".
#include <gtest/gtest.h>

#include "CloudAccountHelper.h"
#include "CloudAccountWork.h"
#include "NetworkData.h"
#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "ZIZRegistryHandle.h"
#include "_QxsAccountManager.h"
#include "_TalkData.h"
#include "cfgInterface.h"
#include "cloud_fixture.h"
#include "fake_h323_service.h"
#include "kamailio_peer.h"
#include "loopback_socket.h"
#include "wait_until.h"

using namespace cloudTest;

namespace
{
bool cloudRegistered()
{
    TalkAutoLock lock;
    const dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_CLOUD);
    return p != nullptr && p->m_eRegState == 2;
}

TEST(cloudRegistration, pinLoginEndsRegisteredAtTheRegistrar)
{
    kamailioPeer registrar;
    std::string why;
    ASSERT_TRUE(registrar.start(why)) << why;
    root();
    networkData::getNetworkData()->eWanIPv4Sta = static_cast<WAN_PORT_STA>(2);
    ASSERT_EQ(cfg_set_string(nullptr, "sip.listen_port", std::to_string(testSupport::freeLoopbackPort()).c_str()), 0);
    ASSERT_EQ(cfg_set_string(nullptr, "sip.tls_listen_port", std::to_string(testSupport::freeLoopbackPort()).c_str()),
              0);
    {
        chRegSection section(phraseConstStringA("/config/account.ini"), phraseConstStringA("2"));
        section.SetTextValue(phraseConstStringA("sip_server.1.address"), phraseConstStringA(kamailioPeer::kHost));
        section.SetIntValue(phraseConstStringA("sip_server.1.port"), registrar.port());
        section.SetIntValue(phraseConstStringA("sip_server.1.expires"), 300);
        section.FlushSection();
    }
    // The registrar knows alice (password alicepw): the service hands her
    // out for the PIN, her authentication name as the account's e-mail.
    scriptedService::get().setScript(
        "{\"key\": \"7391_RvSync_Tag9\", \"pins\": {\"777\": {\"username\": \"alice\", \"password\": \"alicepw\","
        " \"email\": \"alice\"}}}");
    startCloud();
    fakeH323Service::get().reset();
    tk_startService();
    ASSERT_TRUE(CLOUD_WAIT(tk_isSipServiceAvailable()));

    CloudAccountHelper& cloud = *CloudAccountHelper::getInstance();
    ASSERT_TRUE(cloud.asyncLoginByPinCode(chConstStringT<char>("777")));
    ASSERT_TRUE(CLOUD_WAIT(cloud.getCurrentStatus() == CLOUD_STATE_LOGIN));
    EXPECT_TRUE(cloudRegistered());
    EXPECT_STREQ(cloud.getCurrentNumber().c_str(), "alice");

    // Logging out unregisters the account.
    cloud.cancelLogin();
    ASSERT_TRUE(CLOUD_WAIT(!cloudRegistered()));
    tk_stopService();
    stopCloud();
}
} // namespace
