// The diagnostics folder and the log archive, checked with unzip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "ZipArchive.h"
#include "diagnose_env.h"
#include "test_root_ready.h"

namespace
{
std::string runCommand(const std::string& strCommand)
{
    std::string strOut;
    FILE* p = popen(strCommand.c_str(), "r");
    if (p == nullptr)
        return strOut;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        strOut.append(buf, n);
    pclose(p);
    return strOut;
}

// "name|Y-M-D h:m:s|method|content" per entry, in archive order, as unzip
// reads them (newlines in contents shown as "\\n").
std::string listArchive(const std::string& strArchive)
{
    std::string strOut;
    const std::string strInfo = runCommand("unzip -Z -T '" + strArchive + "' 2>&1");
    size_t nPos = 0;
    while (nPos < strInfo.size())
    {
        size_t nEnd = strInfo.find('\n', nPos);
        if (nEnd == std::string::npos)
            nEnd = strInfo.size();
        const std::string strLine = strInfo.substr(nPos, nEnd - nPos);
        nPos = nEnd + 1;
        // "-rw-------  2.0 unx  9 b- defN 20240131.235958 data/sub/contacts.xml"
        char szMethod[16], szStamp[32], szName[512];
        if (strLine.empty() || strLine[0] != '-' ||
            sscanf(strLine.c_str(), "%*s %*s %*s %*s %*s %15s %31s %511[^\n]", szMethod, szStamp, szName) != 3)
            continue;
        const std::string s(szStamp);
        std::string strContent = runCommand("unzip -p '" + strArchive + "' '" + szName + "'");
        for (size_t i = 0; (i = strContent.find('\n', i)) != std::string::npos; i += 2)
            strContent.replace(i, 1, "\\n");
        strOut += std::string(szName) + "|" + s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " +
                  s.substr(9, 2) + ":" + s.substr(11, 2) + ":" + s.substr(13, 2) + "|" +
                  (strcmp(szMethod, "defN") == 0 ? "8" : szMethod) + "|" + strContent + "\n";
    }
    return strOut;
}

void setTime(const std::string& strPath, int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond)
{
    struct tm tmLocal = {};
    tmLocal.tm_year = nYear - 1900;
    tmLocal.tm_mon = nMonth - 1;
    tmLocal.tm_mday = nDay;
    tmLocal.tm_hour = nHour;
    tmLocal.tm_min = nMinute;
    tmLocal.tm_sec = nSecond;
    tmLocal.tm_isdst = -1;
    const time_t t = mktime(&tmLocal);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), times, 0), 0);
}
} // namespace

TEST(DiagnoseFolders, ArePrivateAndTheUsersOwn)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    const std::string strDiagnose = world.diagnose();
    EXPECT_EQ(strDiagnose, world.path() + "/cache/confclient/diagnose");
    struct stat st;
    ASSERT_EQ(stat(strDiagnose.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(getDiagnoseTempPath(), world.path() + "/tmp/confclient-" + std::to_string(getuid()));

    // A planted link in place of the temporary folder is refused, not followed.
    ASSERT_EQ(rename(getDiagnoseTempPath().c_str(), (world.path() + "/moved").c_str()), 0);
    ASSERT_EQ(symlink((world.path() + "/moved").c_str(), (world.path() + "/tmp/confclient-" + std::to_string(getuid())).c_str()), 0);
    EXPECT_EQ(getDiagnoseTempPath(), "");
    EXPECT_EQ(generateReports(), "") << "no archive without a private folder";
}

TEST(LogArchive, PacksConfigDataAndLogsWithoutPasswords)
{
    diagnoseWorld world;
    const std::string strRoot = diagnoseWorld::root();
    testFolder::writeAll(strRoot + "/config/system.ini",
                         "[Syslog]\nstrServerName=https://crash.example\n"
                         "[Diagnose]\n:1 strHttpPassword=ABCDEF0123\n"
                         "[SIP]\npassword = plain-secret\r\nSIP_Password=two\nuser_info.passwd=three\n"
                         "; password=comment stays\nSigPassbackEnable=1\n");
    mkdir((strRoot + "/data/sub").c_str(), 0700);
    mkdir((strRoot + "/data/empty").c_str(), 0700);
    testFolder::writeAll(strRoot + "/data/sub/contacts.xml", "<c/>");
    testFolder::writeAll(strRoot + "/data/.hidden", "h");
    ASSERT_EQ(symlink("/etc/passwd", (strRoot + "/data/link").c_str()), 0);
    testFolder::writeAll(world.diagnose() + "/app_1.log", "line one\n");
    setTime(strRoot + "/data/sub/contacts.xml", 2024, 1, 31, 23, 59, 58);

    const std::string strArchive = generateReports();
    ASSERT_EQ(strArchive, world.archive());
    struct stat st;
    ASSERT_EQ(stat(strArchive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string strList = listArchive(strArchive);
    SCOPED_TRACE(strList);
    for (const char* lpszLine :
         {"config/system.ini|", "data/.hidden|", "data/sub/contacts.xml|2024-01-31 23:59:58|8|<c/>\n",
          "logs/app_1.log|", "|8|line one\\n\n"})
        EXPECT_NE(strList.find(lpszLine), std::string::npos) << lpszLine;
    for (const char* lpszAbsent : {"ABCDEF", "plain-secret", "two", "three", "data/empty", "data/link", "root:"})
        EXPECT_EQ(strList.find(lpszAbsent), std::string::npos) << lpszAbsent;
    for (const char* lpszKept : {":1 strHttpPassword=\\n", "password =\r\\n", "SIP_Password=\\n",
                                 "; password=comment stays", "SigPassbackEnable=1", "strServerName=https://crash.example"})
        EXPECT_NE(strList.find(lpszKept), std::string::npos) << lpszKept;
}

TEST(LogArchive, MissingDataFolderGivesConfigAndLogsOnly)
{
    diagnoseWorld world;
    rmdir((diagnoseWorld::root() + "/data").c_str());
    testFolder::writeAll(diagnoseWorld::root() + "/config/a.ini", "[a]\n");
    testFolder::writeAll(world.diagnose() + "/crash.log", "c");
    const std::string strList = listArchive(generateReports());
    EXPECT_NE(strList.find("config/a.ini|"), std::string::npos) << strList;
    EXPECT_NE(strList.find("logs/crash.log|"), std::string::npos) << strList;
    EXPECT_EQ(strList.find("data/"), std::string::npos) << strList;
}

TEST(ZipWriter, NullHandlesAndUnreadableFiles)
{
    diagnoseWorld world;
    EXPECT_FALSE(addFileToZip(nullptr, "/etc/hostname", "x"));
    addDirToZip(nullptr, "/etc", "x");
    EXPECT_FALSE(closeZipFile(nullptr));
    EXPECT_EQ(createZipFile((world.path() + "/no/such/folder.zip").c_str()), nullptr);

    const std::string strZip = world.path() + "/t.zip";
    void* pZip = createZipFile(strZip.c_str());
    ASSERT_NE(pZip, nullptr);
    EXPECT_FALSE(addFileToZip(pZip, (world.path() + "/missing").c_str(), "missing"));
    ASSERT_TRUE(closeZipFile(pZip));
    const std::string strList = listArchive(strZip);
    EXPECT_NE(strList.find("missing|1980-01-00 00:00:00|8|\n"), std::string::npos)
        << "an unreadable file is an empty, undated entry:\n" << strList;
}

TEST(LogArchive, RebuildLeavesADownloadInProgressWhole)
{
    diagnoseWorld world;
    testFolder::writeAll(world.diagnose() + "/app_1.log", "first");
    const std::string strArchive = generateReports();
    ASSERT_FALSE(strArchive.empty());
    const std::string strBefore = testFolder::readAll(strArchive);
    FILE* pDownload = fopen(strArchive.c_str(), "rb"); // a reader that has not read yet
    ASSERT_NE(pDownload, nullptr);
    testFolder::writeAll(world.diagnose() + "/app_1.log", std::string(100000, 's'));
    ASSERT_EQ(generateReports(), strArchive);
    std::string strRead;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pDownload)) > 0)
        strRead.append(buf, n);
    fclose(pDownload);
    EXPECT_EQ(strRead, strBefore);
    EXPECT_NE(testFolder::readAll(strArchive), strBefore);
    EXPECT_NE(access((strArchive + ".part").c_str(), F_OK), 0);
}
