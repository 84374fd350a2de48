#pragma once
// The registration state of the SIP and H.323 accounts as a short localised
// text, for the account pages. Main thread.
#include <QString>

class ZRLoginManager
{
public:
    // The text of a core registration state (0..6; anything else "Unknown").
    static QString getSipAccountStateDescription(int state);
    // The same for the SIP account, whose failure says why ("Registration
    // failed: the server did not answer"; an untrusted server certificate
    // has a text of its own).
    static QString sipAccountStateText(int state);
    // The same for the H.323 account.
    static QString h323AccountStateText(int state);
    // Why a registration failed, as the core tells it (CoreBridge's
    // getSipAccountFailReason and getH323AccountFailReason).
    enum FailReason
    {
        kFailNone = 0,
        kFailCertificate = 1,
        kFailBadServerAddress = 2,
        kFailAuth = 3,
        kFailNoResponse = 4,
        kFailDns = 5,
        kFailServer = 6,
        kFailRefused = 7,
        kFailBadSetting = 8,
        kFailCertificateName = 9,
    };
    // "Registration failed: " and the cause; the plain failure when none is known.
    static QString failedStateText(int reason);
    // "Disabled" when the account is missing or switched off.
    static QString currentSipAccountStatus();
    static QString currentH323AccountStatus();
    // The state itself: 0 when the account is missing or switched off.
    static int currentSipAccountState();
    static int currentH323AccountState();
    // Whether a state is a failure the user must act on (shown as an error).
    static bool isAccountStateError(int state) { return state == 3; }
};
