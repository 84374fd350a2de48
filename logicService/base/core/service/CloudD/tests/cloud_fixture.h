#pragma once
// The cloud tests' world: an application root whose settings name the
// scripted cloud service (cloud_service.py over TLS on loopback, with a
// certificate the process trusts), the cloud service "CloudD" started per
// test, and a sink on the test's main thread that records the notices of
// "cloud_account_msg_group" and the cloud directory's "PhoneBookGroup".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "_chThread.h"
#include "main_thread_environment.h"
#include "peer_process.h"
#include "test_folder.h"

namespace cloudTest
{
const std::string& root();
mainThreadEnvironment* mainThread();

// The scripted service (one per test program).
class scriptedService
{
public:
    static scriptedService& get();
    // Writes the script (JSON) the service reads on each request.
    void setScript(const std::string& strJson);
    // The requests seen since the last clear, one JSON object each.
    std::vector<std::string> requests() const;
    void clearRequests();
    int port() const { return m_nPort; }
    std::string url() const { return "https://localhost:" + std::to_string(m_nPort) + "/"; }
    // Everything the service received, as it arrived on the wire it would
    // be in the clear but for TLS: the log's raw query and body texts.
    ~scriptedService();

private:
    scriptedService();
    std::string m_strFolder;
    int m_nPort = 0;
    testSupport::peerProcess m_service;
};

class noticeSink : public chMessageHandler
{
public:
    noticeSink();
    ~noticeSink() override;
    bool onAccount(msgObject& objMessage);
    bool onPhoneBook(msgObject& objMessage);
    std::vector<long> listAccount; // lParam of each 0x8000
    std::vector<unsigned int> listDirectory; // ids 0xa0030..0xa0033 (0xa0030 as id + wParam)
};

// Clears the cloud settings, the account list and the cache; starts "CloudD".
void startCloud();
void stopCloud();
// The account manager's report on the cloud account (index 1, SIP).
void postAccountState(int nState);
void setSipServiceAvailable(bool bAvailable);
std::string iniValue(const char* lpszDocument, const char* lpszSection, const char* lpszKey);
bool contains(const std::vector<std::string>& list, const std::string& strPiece);
} // namespace cloudTest

#define CLOUD_WAIT(cond) PUMP_UNTIL(::cloudTest::mainThread(), cond)
