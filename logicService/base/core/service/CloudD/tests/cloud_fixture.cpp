#include "cloud_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "CloudAccountHelper.h"
#include "CloudHelper.h"
#include "ChineseToMandarinLatin.h"
#include "ZIZRegistryApi.h"
#include "ZIZRegistryHandle.h"
#include "_TalkData.h"
#include "_chMsgGroup.h"
#include "loopback_socket.h"
#include "wait_until.h"

namespace cloudTest
{
namespace
{
bool accepts(int nPort)
{
    const int h = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = testSupport::loopbackAddress(nPort);
    const bool bOk = connect(h, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    close(h);
    return bOk;
}
} // namespace

mainThreadEnvironment* mainThread()
{
    static mainThreadEnvironment* s_p = static_cast<mainThreadEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("cloud_test_main")));
    return s_p;
}

const std::string& root()
{
    static const std::string s_strRoot = []
    {
        const std::string strRoot = testRoot();
        mkdir((strRoot + "/data").c_str(), 0700);
        // Documents (the cache folder) is the user's: HOME points into the root.
        setenv("HOME", strRoot.c_str(), 1);
        mkdir((strRoot + "/Documents").c_str(), 0700);
        testFolder::writeAll(strRoot + "/config/sip.ini", "[cloud]\naccountId = 1\n");
        initChineseToMandarinLatin(PINYIN_CHARS_FILE);
        return strRoot;
    }();
    return s_strRoot;
}

const bool s_bReady = !root().empty() && mainThread() != nullptr;

scriptedService& scriptedService::get()
{
    static scriptedService s_service;
    return s_service;
}

scriptedService::scriptedService()
{
    m_strFolder = root() + "/service";
    mkdir(m_strFolder.c_str(), 0700);
    const std::string strMake = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                                "-addext subjectAltName=DNS:localhost -keyout " +
                                m_strFolder + "/key.pem -out " + m_strFolder + "/cert.pem </dev/null >" + m_strFolder +
                                "/req.log 2>&1";
    if (system(strMake.c_str()) != 0)
        return;
    // The process trusts the service's certificate (OpenSSL's own override
    // of the system store's file); nothing else.
    setenv("SSL_CERT_FILE", (m_strFolder + "/cert.pem").c_str(), 1);
    setScript("{\"key\": \"7391_RvSync_Tag9\"}");
    m_nPort = testSupport::freeLoopbackPort();
    const std::string strPort = std::to_string(m_nPort);
    m_service.start({CLOUD_PYTHON, CLOUD_SERVICE_SCRIPT, strPort, m_strFolder + "/cert.pem", m_strFolder + "/key.pem",
                     m_strFolder + "/script.json", m_strFolder + "/requests.jsonl"},
                    m_strFolder + "/service.log");
    EXPECT_TRUE(WAIT_UNTIL(accepts(m_nPort) || !m_service.running()));
    EXPECT_TRUE(m_service.running()) << "the scripted service ended: " << m_service.log();
}

scriptedService::~scriptedService() = default;

void scriptedService::setScript(const std::string& strJson)
{
    const std::string strPath = m_strFolder + "/script.json";
    testFolder::writeAll(strPath + ".tmp", strJson);
    rename((strPath + ".tmp").c_str(), strPath.c_str());
}

std::vector<std::string> scriptedService::requests() const
{
    std::vector<std::string> list;
    std::ifstream file(m_strFolder + "/requests.jsonl");
    std::string strLine;
    while (std::getline(file, strLine))
        list.push_back(strLine);
    return list;
}

void scriptedService::clearRequests()
{
    unlink((m_strFolder + "/requests.jsonl").c_str());
}

noticeSink::noticeSink() : chMessageHandler(mainThread()->thread())
{
    msgJoinMessageGroup(chConstStringT<char>("cloud_account_msg_group"), this,
                        static_cast<msgMethod>(&noticeSink::onAccount));
    msgJoinMessageGroup(chConstStringT<char>("PhoneBookGroup"), this, static_cast<msgMethod>(&noticeSink::onPhoneBook));
}

noticeSink::~noticeSink()
{
    LeaveMessageGroup();
}

bool noticeSink::onAccount(msgObject& objMessage)
{
    if (objMessage.message == 0x8000)
        listAccount.push_back((long)objMessage.lParam);
    return true;
}

bool noticeSink::onPhoneBook(msgObject& objMessage)
{
    if (objMessage.message >= 0xa0030 && objMessage.message <= 0xa0033)
        listDirectory.push_back(objMessage.message + (objMessage.message == 0xa0030 ? (unsigned)objMessage.wParam * 0x100 : 0));
    return true;
}

void startCloud()
{
    scriptedService& service = scriptedService::get();
    for (const char* lpszSection : {"1", "2"})
    {
        chRegSection section(phraseConstStringA("/config/account.ini"), phraseConstStringA(lpszSection));
        section.SetIntValue(phraseConstStringA("enable"), 0);
        section.SetTextValue(phraseConstStringA("user_name"), phraseConstStringA(""));
        section.SetTextValue(phraseConstStringA("auth_name"), phraseConstStringA(""));
        section.SetTextValue(phraseConstStringA("password"), phraseConstStringA(""));
        section.FlushSection();
    }
    zizSetRegistryString("user.ini", "account", "number", "");
    zizSetRegistryString("user.ini", "account", "email", "");
    zizSetRegistryString("/config/system.ini", "Cloud", "hostUrl", service.url().c_str());
    zizSetRegistryInt("/config/system.ini", "Cloud", "enable", 1);
    zizSetRegistryInt("/config/user.ini", "CloudPhonebook", "UpdateCheckTime", 1);
    unlink((root() + "/data/account-list.xml").c_str());
    unlink((root() + "/data/cloud-contact.xml").c_str());
    setSipServiceAvailable(true);
    service.clearRequests();
    startCloudService(false);
    ASSERT_TRUE(WAIT_UNTIL(cloudAccountHasInstance() && CloudHelper::hasInstance()));
}

void stopCloud()
{
    stopCloudService();
}

void postAccountState(int nState)
{
    msgPostGroupMessage(chConstStringT<char>("accountGroup"), 0x300001, 1, (nState << 16) | 2);
}

void setSipServiceAvailable(bool bAvailable)
{
    TalkAutoLock lock;
    QxsGlobalData::getInstance()->m_bSipServiceAvailable = bAvailable;
}

std::string iniValue(const char* lpszDocument, const char* lpszSection, const char* lpszKey)
{
    return zizGetRegistryString(chConstStringT<char>(lpszDocument), lpszSection, lpszKey, "").c_str();
}

bool contains(const std::vector<std::string>& list, const std::string& strPiece)
{
    for (const std::string& s : list)
        if (s.find(strPiece) != std::string::npos)
            return true;
    return false;
}
} // namespace cloudTest
