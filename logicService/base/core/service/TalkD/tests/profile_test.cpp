// Account profiles: round trips through the settings and the password mask.
#include <gtest/gtest.h>

#include "ZIZRegistryHandle.h"
#include "_QxsAccountProfile.h"
#include "talk_fixture.h"

namespace
{
class Profiles : public talkTest
{
protected:
    static std::string stored(const char* lpszDocument, const char* lpszSection, const char* lpszKey)
    {
        chRegSection section;
        EXPECT_TRUE(section.OpenSection(lpszDocument, lpszSection));
        const chReferenceStringT<char> str = section.GetTextValue(lpszKey, "");
        return std::string(str.c_str(), str.length());
    }
};

TEST_F(Profiles, SipProfileRoundTripKeepsThePasswordBehindTheMask)
{
    tkSipAccountProfile profile;
    profile.m_bEnable = true;
    profile.m_strUserName = "1001";
    profile.m_strPassword = "s3cret";
    profile.m_strServer = "pbx.test";
    profile.m_iPort = 5061;
    profile.m_iTransPort = 2;
    profile.m_iServerExpires = 600;
    tk_setSipProfile(1, profile);
    EXPECT_EQ(stored("account.ini", "2", "password"), "s3cret");

    tkSipAccountProfile back;
    ASSERT_TRUE(tk_fetchSipProfile(1, back));
    EXPECT_STREQ(back.m_strPassword.c_str(), "********") << "a password is never read back";
    EXPECT_STREQ(back.m_strServer.c_str(), "pbx.test");
    EXPECT_EQ(back.m_iPort, 5061);
    EXPECT_EQ(back.m_iTransPort, 2);
    EXPECT_EQ(back.m_iServerExpires, 600);
    EXPECT_EQ(back.m_iState, -1) << "no SIP account 0 in the list";

    back.m_strServer = "pbx2.test";
    tk_setSipProfile(1, back); // the page writes back what it read
    EXPECT_EQ(stored("account.ini", "2", "password"), "s3cret") << "the mask does not overwrite the password";
    EXPECT_EQ(stored("account.ini", "2", "sip_server.1.address"), "pbx2.test");
    back.m_strPassword = "";
    back.m_iPort = 0;
    tk_setSipProfile(1, back);
    EXPECT_EQ(stored("account.ini", "2", "password"), "") << "a real change, even to empty, is stored";
    EXPECT_EQ(stored("account.ini", "2", "sip_server.1.port"), "") << "no port: the default, not a port 0";
    for (const char* lpszKey : {"enable", "user_name", "sip_server.1.address", "sip_server.1.port",
                                "sip_server.1.transport_type", "sip_server.1.expires", "outbound_proxy_enable",
                                "outbound_port", "password"})
        set(std::string("account.2.") + lpszKey, "", "");
}

TEST_F(Profiles, H323ProfileDefaultsAndRoundTrip)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    tkH323AccountProfile fresh;
    ASSERT_TRUE(tk_fetchH323Profile(fresh));
    EXPECT_EQ(fresh.m_GatekeeperServer1Port, 1719);
    EXPECT_EQ(fresh.m_GatekeeperServer2Port, 1719);
    EXPECT_EQ(fresh.m_iState, 2);

    tkH323AccountProfile profile = fresh;
    profile.m_GatekeeperServer1 = "gk1.test";
    profile.m_GatekeeperServer1Port = 1720;
    profile.m_bH460Active = true;
    profile.m_strGatekeeperPassword = "gkpass";
    tk_setH323Profile(profile);
    tkH323AccountProfile back;
    ASSERT_TRUE(tk_fetchH323Profile(back));
    EXPECT_STREQ(back.m_GatekeeperServer1.c_str(), "gk1.test");
    EXPECT_EQ(back.m_GatekeeperServer1Port, 1720);
    EXPECT_TRUE(back.m_bH460Active);
    EXPECT_STREQ(back.m_strGatekeeperPassword.c_str(), "********");
    tk_setH323Profile(back);
    EXPECT_EQ(stored("default.ini", "account_h323", "gk_password"), "gkpass");
    set("account_h323.gk_server.1.address", "", "");
    set("account_h323.gk_server.1.port", "1719", "1719");
    set("account_h323.gk_server.2.port", "1719", "1719");
    set("account_h323.h460.enable", "0", "0");
    set("default.account_h323.gk_password", "", "");
}
} // namespace
