// Account profiles to and from the settings store.
#include "_QxsAccountProfile.h"

#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"
#include "ZIZRegistryApi.h"
#include "ZIZRegistryHandle.h"

namespace
{
chReferenceStringT<char> sipSection(int nIndex)
{
    chReferenceStringT<char> str;
    str.Format("%d", nIndex + 1);
    return str;
}

bool isMask(const chReferenceStringT<char>& str)
{
    return uCTextHelper<char, true>::equ(chConstStringT<char>(str), chConstStringT<char>(TALK_PASSWORD_MASK));
}

int stateOf(dataQxsAccount* (*find)())
{
    // The account may go while we read it: its state is read under the lock.
    TalkAutoLock lock;
    const dataQxsAccount* p = find();
    return p != nullptr ? p->m_eRegState : -1;
}
} // namespace

bool tk_fetchSipProfile(int nIndex, tkSipAccountProfile& profile)
{
    chRegSection section;
    if (!section.OpenSection("account.ini", sipSection(nIndex)))
        return false;
    profile.m_iState = stateOf(tk_getSipAccount);
    profile.m_bEnable = section.GetIntValue("enable", 0) != 0;
    profile.m_strUserName = section.GetTextValue("user_name", "");
    profile.m_strDisplayName = section.GetTextValue("display_name", "");
    profile.m_strAuthName = section.GetTextValue("auth_name", "");
    profile.m_strPassword = TALK_PASSWORD_MASK;
    profile.m_strServer = section.GetTextValue("sip_server.1.address", "");
    profile.m_iPort = section.GetIntValue("sip_server.1.port", 0);
    profile.m_bEnableOutbound = section.GetIntValue("outbound_proxy_enable", 0) != 0;
    profile.m_strOutboundServer = section.GetTextValue("outbound_host", "");
    profile.m_iOutboundPort = section.GetIntValue("outbound_port", 0);
    profile.m_iTransPort = section.GetIntValue("sip_server.1.transport_type", 0);
    profile.m_iServerExpires = section.GetIntValue("sip_server.1.expires", 0);
    return true;
}

bool tk_fetchH323Profile(tkH323AccountProfile& profile)
{
    chRegSection account, gatekeeper;
    if (!account.OpenSection("default.ini", "account_h323") || !gatekeeper.OpenSection("account_h323.ini", "gk_server"))
        return false;
    profile.m_iState = stateOf(tk_getH323Account);
    profile.m_bEnable = account.GetIntValue("enable", 0) != 0;
    profile.m_strH323Name = account.GetTextValue("name", "");
    profile.m_strExtension = account.GetTextValue("extension", "");
    profile.m_strGatekeeperID = account.GetTextValue("gk_id", "");
    profile.m_bGatekeeperVerify = zizGetRegistryInt("account_h323.ini", "gk_auth", "enable", 0) != 0;
    profile.m_strGatekeeperUsername = account.GetTextValue("gk_username", "");
    profile.m_strGatekeeperPassword = TALK_PASSWORD_MASK;
    profile.m_GatekeeperServer1 = gatekeeper.GetTextValue("1.address", "");
    profile.m_GatekeeperServer1Port = gatekeeper.GetIntValue("1.port", 1719);
    profile.m_GatekeeperServer2 = gatekeeper.GetTextValue("2.address", "");
    profile.m_GatekeeperServer2Port = gatekeeper.GetIntValue("2.port", 1719);
    profile.m_bH460Active = zizGetRegistryInt("account_h323.ini", "h460", "enable", 0) != 0;
    profile.m_GatekeeperType = account.GetIntValue("gk_mode", 0);
    return true;
}

void tk_setSipProfile(int nIndex, const tkSipAccountProfile& profile)
{
    chRegSection section;
    if (!section.OpenSection("account.ini", sipSection(nIndex)))
        return;
    section.SetIntValue("enable", profile.m_bEnable ? 1 : 0);
    section.SetTextValue("user_name", profile.m_strUserName);
    section.SetTextValue("display_name", profile.m_strDisplayName);
    section.SetTextValue("auth_name", profile.m_strAuthName);
    // The mask the page was given means "unchanged".
    if (!isMask(profile.m_strPassword))
        section.SetTextValue("password", profile.m_strPassword);
    section.SetIntValue("outbound_proxy_enable", profile.m_bEnableOutbound ? 1 : 0);
    section.SetTextValue("sip_server.1.address", profile.m_strServer);
    // A port of 0 is the profile's "none": the key is left empty (the
    // default port), never written as 0, which the SIP service refuses.
    if (profile.m_iPort > 0)
        section.SetIntValue("sip_server.1.port", profile.m_iPort);
    else
        section.SetTextValue("sip_server.1.port", "");
    section.SetIntValue("sip_server.1.transport_type", profile.m_iTransPort);
    section.SetIntValue("sip_server.1.expires", profile.m_iServerExpires);
    section.SetTextValue("outbound_host", profile.m_strOutboundServer);
    section.SetIntValue("outbound_port", profile.m_iOutboundPort);
    section.FlushSection();
}

void tk_setH323Profile(const tkH323AccountProfile& profile)
{
    chRegSection account, gatekeeper;
    if (!account.OpenSection("default.ini", "account_h323") || !gatekeeper.OpenSection("account_h323.ini", "gk_server"))
        return;
    account.SetIntValue("enable", profile.m_bEnable ? 1 : 0);
    account.SetTextValue("name", profile.m_strH323Name);
    account.SetTextValue("extension", profile.m_strExtension);
    account.SetTextValue("gk_id", profile.m_strGatekeeperID);
    zizSetRegistryInt("account_h323.ini", "gk_auth", "enable", profile.m_bGatekeeperVerify ? 1 : 0);
    account.SetTextValue("gk_username", profile.m_strGatekeeperUsername);
    if (!isMask(profile.m_strGatekeeperPassword))
        account.SetTextValue("gk_password", profile.m_strGatekeeperPassword);
    gatekeeper.SetTextValue("1.address", profile.m_GatekeeperServer1);
    gatekeeper.SetIntValue("1.port", profile.m_GatekeeperServer1Port);
    gatekeeper.SetTextValue("2.address", profile.m_GatekeeperServer2);
    gatekeeper.SetIntValue("2.port", profile.m_GatekeeperServer2Port);
    account.SetIntValue("gk_mode", profile.m_GatekeeperType);
    account.FlushSection();
    zizSetRegistryInt("account_h323.ini", "h460", "enable", profile.m_bH460Active ? 1 : 0);
}
