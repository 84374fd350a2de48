#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "RegistryTrigger.h"

namespace
{
const char* const szTriggerText = R"(<?xml version="1.0"?>
<trigger>
  <item file="/config/user.ini" section="sec" key="key" action="a1"/>
  <item file="/config/user.ini" section="sec" action="a2"/>
  <item file="/config/system.ini" action="a3"/>
  <other file="/config/x.ini" action="ignored"/>
  <item action="no binding"/>
  <item file="/config/user.ini" key="k" action=""/>
</trigger>
)";

class triggerFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szFolder[] = "/tmp/svc_trigger_XXXXXX";
        ASSERT_NE(mkdtemp(szFolder), nullptr);
        m_strFolder = szFolder;
        m_strFile = m_strFolder + "/registryTrigger.xml";
        const int fd = open(m_strFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, szTriggerText, strlen(szTriggerText)), static_cast<ssize_t>(strlen(szTriggerText)));
        close(fd);
    }
    void TearDown() override
    {
        unlink((m_strFolder + "/link.xml").c_str());
        unlink(m_strFile.c_str());
        rmdir(m_strFolder.c_str());
    }
    std::string m_strFolder;
    std::string m_strFile;
};
} // namespace

TEST_F(triggerFolder, ItemsBindToKeySectionOrDocument)
{
    const registryTriggerList items = loadRegistryTriggerFile(m_strFile.c_str());
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].eBind, registryTriggerItem::bindKey);
    EXPECT_STREQ(items[0].strAction.c_str(), "a1");
    EXPECT_EQ(items[1].eBind, registryTriggerItem::bindSection);
    EXPECT_STREQ(items[1].strSection.c_str(), "sec");
    EXPECT_EQ(items[2].eBind, registryTriggerItem::bindDocument);
    EXPECT_STREQ(items[2].strFile.c_str(), "/config/system.ini");
    EXPECT_EQ(items[3].eBind, registryTriggerItem::bindKey);
    EXPECT_TRUE(items[3].strAction.empty());
}

TEST_F(triggerFolder, OnlyAPrivateRegularFileIsLoaded)
{
    ASSERT_EQ(chmod(m_strFile.c_str(), 0620), 0);
    EXPECT_EQ(loadRegistryTriggerFile(m_strFile.c_str()).size(), 0) << "group-writable";
    ASSERT_EQ(chmod(m_strFile.c_str(), 0602), 0);
    EXPECT_EQ(loadRegistryTriggerFile(m_strFile.c_str()).size(), 0) << "writable by others";
    ASSERT_EQ(chmod(m_strFile.c_str(), 0644), 0);
    EXPECT_EQ(loadRegistryTriggerFile(m_strFile.c_str()).size(), 4);

    const std::string strLink = m_strFolder + "/link.xml";
    ASSERT_EQ(symlink(m_strFile.c_str(), strLink.c_str()), 0);
    EXPECT_EQ(loadRegistryTriggerFile(strLink.c_str()).size(), 0) << "a link is not followed";
    EXPECT_EQ(loadRegistryTriggerFile(m_strFolder.c_str()).size(), 0) << "a folder";
    EXPECT_EQ(loadRegistryTriggerFile((m_strFolder + "/missing.xml").c_str()).size(), 0);
}

TEST(RegistryTrigger, BrokenOrForeignTextGivesNoItems)
{
    EXPECT_EQ(parseRegistryTriggers("<trigger><item file=\"a\"").size(), 0);
    EXPECT_EQ(parseRegistryTriggers("<other><item file=\"a\"/></other>").size(), 0);
    EXPECT_EQ(parseRegistryTriggers("").size(), 0);
}
