#pragma once
// Account profiles: an account's settings copied between the settings store
// and a flat record for the account pages. Passwords are never read back:
// they read as the mask, and writing the mask leaves the stored one as it is.

#include "_chString.h"

#define TALK_PASSWORD_MASK "********"

struct tkSipAccountProfile
{
    bool m_bEnable = false;
    int m_iState = -1;
    chReferenceStringT<char> m_strUserName;
    chReferenceStringT<char> m_strDisplayName;
    chReferenceStringT<char> m_strAuthName;
    chReferenceStringT<char> m_strPassword;
    chReferenceStringT<char> m_strServer;
    int m_iPort = 0;
    bool m_bEnableOutbound = false;
    chReferenceStringT<char> m_strOutboundServer;
    int m_iOutboundPort = 0;
    int m_iTransPort = 0;
    int m_iServerExpires = 0;
};

struct tkH323AccountProfile
{
    bool m_bEnable = false;
    int m_iState = -1;
    chReferenceStringT<char> m_strH323Name;
    chReferenceStringT<char> m_strExtension;
    chReferenceStringT<char> m_strGatekeeperID;
    bool m_bGatekeeperVerify = false;
    chReferenceStringT<char> m_strGatekeeperUsername;
    chReferenceStringT<char> m_strGatekeeperPassword;
    chReferenceStringT<char> m_GatekeeperServer1;
    int m_GatekeeperServer1Port = 1719;
    chReferenceStringT<char> m_GatekeeperServer2;
    int m_GatekeeperServer2Port = 1719;
    bool m_bH460Active = false;
    int m_GatekeeperType = 0;
};

bool tk_fetchSipProfile(int nIndex, tkSipAccountProfile& profile);
bool tk_fetchH323Profile(tkH323AccountProfile& profile);
void tk_setSipProfile(int nIndex, const tkSipAccountProfile& profile);
void tk_setH323Profile(const tkH323AccountProfile& profile);
