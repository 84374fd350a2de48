// A PIN login over the scripted cloud service that ends with the cloud
// account registered at a real kamailio registrar: the login writes the
// account's section, TalkD (over the real SIP stack) registers it, and its
// report brings the login to "logged in".
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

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
#include "peer_process.h"
#include "wait_until.h"

using namespace cloudTest;

namespace
{
// tshark capturing loopback traffic of some ports into a file while it lives.
class loopbackCapture
{
public:
    loopbackCapture(const std::string& strFilter, const std::string& strFile) : m_strFile(strFile)
    {
        m_tshark.start({"tshark", "-i", "lo", "-f", strFilter, "-w", strFile, "-q"}, strFile + ".log");
    }
    bool ready() const { return m_tshark.log().find("Capturing on") != std::string::npos; }
    void stop() { m_tshark.stop(); }
    // The output of tshark reading the capture with these arguments.
    std::string read(const std::string& strArgs) const
    {
        std::string strOut;
        if (FILE* f = popen(("tshark -r " + m_strFile + " " + strArgs + " 2>/dev/null").c_str(), "r"))
        {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
                strOut.append(buf, n);
            pclose(f);
        }
        return strOut;
    }

private:
    std::string m_strFile;
    testSupport::peerProcess m_tshark;
};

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
        "{\"key\": \"7391_RvSync_Tag9\", \"pins\": {\"73915520\": {\"username\": \"alice\", \"password\": \"alicepw\","
        " \"email\": \"alice\"}}}");
    // Everything the login sends, to the cloud service and to the registrar.
    const std::string strPcap = root() + "/login.pcapng";
    loopbackCapture capture("tcp port " + std::to_string(scriptedService::get().port()) + " or udp port " +
                                std::to_string(registrar.port()),
                            strPcap);
    ASSERT_TRUE(WAIT_UNTIL(capture.ready()));
    startCloud();
    fakeH323Service::get().reset();
    tk_startService();
    ASSERT_TRUE(CLOUD_WAIT(tk_isSipServiceAvailable()));

    CloudAccountHelper& cloud = *CloudAccountHelper::getInstance();
    ASSERT_TRUE(cloud.asyncLoginByPinCode(chConstStringT<char>("73915520")));
    ASSERT_TRUE(CLOUD_WAIT(cloud.getCurrentStatus() == CLOUD_STATE_LOGIN));
    EXPECT_TRUE(cloudRegistered());
    EXPECT_STREQ(cloud.getCurrentNumber().c_str(), "alice");

    // Logging out unregisters the account.
    cloud.cancelLogin();
    ASSERT_TRUE(CLOUD_WAIT(!cloudRegistered()));
    tk_stopService();
    stopCloud();

    // On the wire: the cloud requests only as TLS, the registration with
    // digest authentication; neither the PIN nor the password anywhere.
    capture.stop();
    const std::string strPort = std::to_string(scriptedService::get().port());
    EXPECT_NE(capture.read("-d tcp.port==" + strPort + ",tls -Y tls.handshake.type==1 -T fields -e frame.number"), "");
    EXPECT_EQ(capture.read("-d tcp.port==" + strPort + ",tls -Y http -T fields -e frame.number"), "");
    EXPECT_NE(capture.read("-Y sip.auth -T fields -e frame.number"), "");
    const std::string strRaw = testFolder::readAll(strPcap);
    ASSERT_FALSE(strRaw.empty());
    EXPECT_EQ(strRaw.find("73915520"), std::string::npos);
    EXPECT_EQ(strRaw.find("alicepw"), std::string::npos);
}
} // namespace
