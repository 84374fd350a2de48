#pragma once
#include <string>
// Dialling: a dial text becomes a call record on the caller's thread
// (QxsCallHelper::dialUrl) and is placed on TalkD by the call's dialling
// handler, which chooses the accounts and tries them in order.

#include "_QxsTalkManager.h"
#include "_chByteCollecter.h"

enum
{
    ME_UNKNOWN_PROTOCOL = -99,
    ME_NO_USABLE_ACCOUNT = -94,
    TALK_MAX_BANDWIDTH = 0x140000,
    // Bounds of what a dial request may carry; a longer text is refused.
    TALK_MAX_URL_LENGTH = 2048,
};

struct QxsMakeCallData
{
    bool m_bVideoCall = false;
    int32_t m_nBandwidth = 0;
    chReferenceStringT<char> m_strUrl;
};

int byteof(const QxsMakeCallData& data);
unsigned char* Object2Byte(unsigned char* pOut, const QxsMakeCallData& data);
const unsigned char* Byte2Object(const unsigned char* pIn, QxsMakeCallData& data);

// The parts of a dial text: [protocol ":"] user ["@" server [":" port]] ["##" ext].
// Parts the text does not hold keep their values.
void splitUrl(const chConstStringT<char>& strUrl, chReferenceStringT<char>& strProtocol,
              chReferenceStringT<char>& strUser, chReferenceStringT<char>& strServer,
              chReferenceStringT<char>& strExt);
// The port of the server part ("user@server:port"), empty when the text holds
// none or it is not a port number (1-65535). The server that splitUrl gives is
// the host alone, which is what accounts are matched by; the port goes with it
// to the callee.
std::string serverPortOfUrl(const chConstStringT<char>& strUrl);
bool IsValidDomainName(const chConstStringT<char>& strText);
// Bit 2 SIP, bit 1 H.323, from user.ini [AdvanceCall] CallType.
int getProtocolMaskFromConfig();
// The bandwidth of a new call (bit/s) from the argument and the settings.
int dialBandwidth(int nBandwidth);

class QxsDilerHandler : public QxsCallHandler, public QxsMakeCallData
{
public:
    bool unpackMakeCallData(const void* pData, int nSize);
    int PlaceCall();
    dataQxsAccount* getUsableAccount(unsigned uProtocol);
    bool makeCallByAvalibleAccount();
    bool makeCallByCloud(dataQxsAccount* pAccount);
    bool makeCallByAccount(dataQxsAccount* pAccount);
    bool beEnableMakeCall();
    void resetBeforeSndCall();
    // After the stack reported the attempt failed: the next candidate with a
    // new stack id, or the call ends with reason 1 when none is left or none
    // accepts it.
    bool retryNextAccount();

    dataQxsAccount* m_pH323Account = nullptr;
    dataQxsAccount* m_pSIPAccount = nullptr;
    dataQxsAccount* m_pCloudAccount = nullptr;
    chReferenceStringT<char> m_strUserName;
    chReferenceStringT<char> m_strServerName;
    std::string m_strServerPort; // the server part's port, if the dial text named one
    chReferenceStringT<char> m_strExtNumber;
};

// The cloud directory's number for an extension, empty when there is none.
chReferenceStringT<char> pb_getCloudNumberByExtNum(const chConstStringT<char>& strExt);
