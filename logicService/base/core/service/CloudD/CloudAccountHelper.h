#pragma once
// The cloud account: logs in by PIN or by number and password over the cloud
// account interface, ends registered on the cloud account's SIP line, keeps
// the accounts used before and restores the last one. Every change goes to
// "cloud_account_msg_group" (message 0x8000, lParam 1 status, 2 login failed,
// 3 account deleted, 4 account added). The work runs on "CloudD"; the
// functions below are called from the user interface's thread.
//
// The class has the shape the core's bridge knows (no fields); the helper
// that does the work is CloudAccountHelperImpl (CloudAccountWork.h).
#include <string>
#include <vector>

#include "_chString.h"

typedef std::vector<std::string> mediaNameList;

// The process-wide cloud account: logins run on its own thread and report
// through "cloud_account_msg_group".
class CloudAccountHelper
{
public:
    static CloudAccountHelper* getInstance();
    bool asyncLoginByPinCode(const chConstStringT<char>& strPin);
    // bRemember keeps the password with the account.
    bool asyncLoginByNumber(const chConstStringT<char>& strNumber, const chConstStringT<char>& strPassword,
                            bool bRemember);
    bool syncLastAccountState();
    void cancelLogin();
    // The numbers of the stored accounts, in stored order.
    mediaNameList getNumberList();
    // False when the number is not stored.
    bool deleteAccountByNumber(const chConstStringT<char>& strNumber);
    chReferenceStringT<char> getCurrentNumber();
    int getCurrentStatus();
    // Empty when the number is empty or not stored.
    chReferenceStringT<char> getPasswordByNumber(const chConstStringT<char>& strNumber);
    chReferenceStringT<char> getLastErrorMsg();

protected:
    CloudAccountHelper() = default;
};

// Made on "CloudD" by the cloud service, released when it stops.
void cloudAccountCreate();
void cloudAccountRelease();
bool cloudAccountHasInstance();
