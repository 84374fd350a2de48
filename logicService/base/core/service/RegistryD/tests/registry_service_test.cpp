// RegistryD on its own thread over the real registry in a private
// application root.
#include <gtest/gtest.h>

#include "test_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "RegistryService.h"
#include "ZIZRegistryHandle.h"
#include "_chMsgGroup.h"

namespace
{
// The program's root, with a trigger document that writes a marker file when
// a watched key changes.
bool prepareRoot()
{
    const std::string& strRoot = testRoot();
    if (strRoot.empty())
        return false;
    mkdir((strRoot + "/phone").c_str(), 0700);
    mkdir((strRoot + "/phone/resource").c_str(), 0700);
    const std::string strTrigger =
        "<trigger>\n"
        "  <item file=\"rd_user.ini\" section=\"sec\" key=\"watched\" action=\"iniSetString(" +
        strRoot +
        "/marker.ini,s,k,fired)\"/>\n"
        "</trigger>\n";
    testFolder::writeAll(strRoot + "/phone/resource/registryTrigger.xml", strTrigger);
    return testFolder::readAll(strRoot + "/phone/resource/registryTrigger.xml") == strTrigger;
}
const bool g_bRootReady = prepareRoot();

std::string fileText(const std::string& strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Returns once RegistryD has handled everything queued before.
void syncWithRegistryD()
{
    chThreadSnap snap(chConstStringT<char>(REGISTRYD_SERVICE_NAME));
    snap.SendThreadMsg(0x7001, 0, 0);
}
} // namespace

TEST(RegistryService, WritesBackChangedDocumentsAndRunsTriggers)
{
    ASSERT_TRUE(g_bRootReady);
    Service* pService = startregistryService(false);
    ASSERT_NE(pService, nullptr);
    EXPECT_EQ(startregistryService(false), pService) << "created once";
    registryService* pRegistryD = static_cast<registryService*>(pService);
    syncWithRegistryD();
    EXPECT_EQ(pRegistryD->triggerCount(), 1);
    EXPECT_EQ(uCRegistryHelper::getInstance()->GetDaemonTask(), pService->hostTaskId());

    const std::string strDocument = testRoot() + "/config/rd_user.ini";
    {
        chRegKey key("rd_user.ini", "sec", "plain");
        ASSERT_TRUE(key.SetTextValue("v1"));
        EXPECT_EQ(fileText(strDocument).find("v1"), std::string::npos) << "not written before the request";
        chThreadSnap snap(chConstStringT<char>(REGISTRYD_SERVICE_NAME));
        snap.SendThreadMsg(regMessageWrite, 0, 0);
        EXPECT_NE(fileText(strDocument).find("plain"), std::string::npos);
        EXPECT_NE(fileText(strDocument).find("v1"), std::string::npos);

        // A shutdown notice on the power group saves at once; a suspend does not.
        ASSERT_TRUE(key.SetTextValue("v2"));
        msgPostGroupMessage("powerGroup", 0xa0001, 0, 0);
        syncWithRegistryD();
        EXPECT_EQ(fileText(strDocument).find("v2"), std::string::npos);
        msgPostGroupMessage("powerGroup", 0xa0006, 0, 0);
        syncWithRegistryD();
        EXPECT_NE(fileText(strDocument).find("v2"), std::string::npos);
    }

    // A change notice to the watched key's group runs its action text.
    {
        chRegKey watched("rd_user.ini", "sec", "watched");
        msgPostGroupMessage(registryGetGroupName(watched), regMessageWrite, 0, 0);
    }
    syncWithRegistryD();
    EXPECT_NE(fileText(testRoot() + "/marker.ini").find("fired"), std::string::npos);

    stopregistryService(nullptr);
    EXPECT_EQ(uCRegistryHelper::getInstance()->GetDaemonTask(), 0);
    stopregistryService(nullptr); // nothing left to stop
}
