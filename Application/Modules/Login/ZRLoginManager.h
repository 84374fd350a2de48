#pragma once
// The registration state of the SIP and H.323 accounts as a short localised
// text, for the account pages. Main thread.
#include <QString>

class ZRLoginManager
{
public:
    // The text of a core registration state (0..6; anything else "Unknown").
    static QString getSipAccountStateDescription(int state);
    // The same for the SIP account, whose failure says why where the user can
    // act on it (a server certificate that is not trusted).
    static QString sipAccountStateText(int state);
    // "Disabled" when the account is missing or switched off.
    static QString currentSipAccountStatus();
    static QString currentH323AccountStatus();
    // The state itself: 0 when the account is missing or switched off.
    static int currentSipAccountState();
    static int currentH323AccountState();
    // Whether a state is a failure the user must act on (shown as an error).
    static bool isAccountStateError(int state) { return state == 3; }
};
