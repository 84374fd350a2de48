// The core's start and stop: every service in its order on the
// "LogicService" thread, readiness, and a second start in the same process.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <sstream>

#include "LogicCapture.h"
#include "LogicService.h"
#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "ZIZDamagedFile.h"
#include "ZIZRegistryApi.h"
#include "_QxsTalkManager.h"
#include "fake_h323_service.h"
#include "hub_fixture.h"
#include "sipua_double.h"
#include "test_folder.h"
#include "thread_count.h"
#include "wait_until.h"

namespace
{
std::string fileText(const std::string& strPath)
{
    std::ifstream in(strPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The neighbours' calls without AudioD's start, whose place depends on when
// the SIP service reports (before or after the groups were joined).
std::vector<std::string> withoutAudioStart(std::vector<std::string> list)
{
    std::erase(list, "startAudio");
    return list;
}

std::vector<LogicMediaTraceReceiver> g_listInstalled;
void recordInstall(LogicMediaTraceReceiver pfnReceiver)
{
    g_listInstalled.push_back(pfnReceiver);
}

// The start installs the core's receiver of media trace lines through the
// installer the media layer handed over; the stop takes it back.
TEST(CoreLife, MediaTraceReceiverIsInstalledForTheLifeOfTheCore)
{
    prepareCoreWorld();
    sipuaDouble::get().reset();
    fakeH323Service::get().reset();
    g_listInstalled.clear();
    SetLogicMediaTraceInstaller(&recordInstall);
    StartLogicService();
    releaseOutputCapture(); // the test's own output stays on the terminal
    ASSERT_TRUE(WAIT_UNTIL(isInitSucess()));
    ASSERT_EQ(g_listInstalled.size(), 1u);
    ASSERT_NE(g_listInstalled[0], nullptr);
    g_listInstalled[0](6, "media line\n", 11);
    g_listInstalled[0](6, nullptr, 0); // an empty line is dropped
    StopLogicService();
    SetLogicMediaTraceInstaller(nullptr);
    ASSERT_EQ(g_listInstalled.size(), 2u);
    EXPECT_EQ(g_listInstalled[1], nullptr);
}

// A first start on a machine without the configuration folder makes it, private,
// before any service writes a setting.
TEST(CoreLife, FirstStartMakesThePrivateConfigurationFolder)
{
    prepareCoreWorld();
    sipuaDouble::get().reset();
    fakeH323Service::get().reset();
    const std::string strConfig = testRoot() + "/config";
    std::filesystem::remove_all(strConfig);
    StartLogicService();
    ASSERT_TRUE(WAIT_UNTIL(isInitSucess()));
    struct stat st{};
    ASSERT_EQ(0, stat(strConfig.c_str(), &st)) << strConfig;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    StopLogicService();
    // The diagnostics' output capture ended with the core: its thread held a
    // lock of static life when the program's exit destroyed it.
    EXPECT_FALSE(isOutputCaptureRunning());
}

// A data file found damaged while the core starts is told after the start's
// outcome (the user interface listens by then); one found later at once;
// each once.
TEST(CoreLife, DamagedDataFilesAreToldOnceEach)
{
    prepareCoreWorld();
    sipuaDouble::get().reset();
    fakeH323Service::get().reset();
    zizTakeDamagedFileNotices();
    noteRecorder notes;
    zizDamagedFileNotice early;
    early.strPath = testRoot() + "/data/contact-list.xml";
    early.strKeptAs = early.strPath + ".20261218-101010.bad";
    early.nRecovered = 7;
    zizReportDamagedFile(early);
    StartLogicService();
    releaseOutputCapture();
    ASSERT_TRUE(WAIT_UNTIL(!notes.seen("DataFileDamagedNotify").empty()));
    std::vector<std::string> listOrder;
    for (const seenNote& s : notes.seen())
        if (s.note.strName == "ServiceInitFinish" || s.note.strName == "DataFileDamagedNotify")
            listOrder.push_back(s.note.strName);
    EXPECT_EQ(listOrder, (std::vector<std::string>{"ServiceInitFinish", "DataFileDamagedNotify"}));
    const LogicNotification note = notes.seen("DataFileDamagedNotify")[0].note;
    ASSERT_NE(note.textValue("DataFilePath"), nullptr);
    EXPECT_EQ(*note.textValue("DataFilePath"), early.strPath);
    ASSERT_NE(note.textValue("DataFileKeptAs"), nullptr);
    EXPECT_EQ(*note.textValue("DataFileKeptAs"), early.strKeptAs);
    ASSERT_NE(note.intValue("DataFileRecovered"), nullptr);
    EXPECT_EQ(*note.intValue("DataFileRecovered"), 7);

    zizDamagedFileNotice later = early;
    later.strPath = testRoot() + "/config/user.ini";
    zizReportDamagedFile(later);
    ASSERT_TRUE(WAIT_UNTIL(notes.seen("DataFileDamagedNotify").size() == 2u));
    EXPECT_EQ(*notes.seen("DataFileDamagedNotify")[1].note.textValue("DataFilePath"), later.strPath);
    StopLogicService();
    EXPECT_EQ(notes.seen("DataFileDamagedNotify").size(), 2u);
    EXPECT_TRUE(zizTakeDamagedFileNotices().empty());
}

// Each service starts once the one before it has run its start, however
// long that takes: the order follows the services' start events, not waits.
TEST(CoreLife, ServicesStartAfterTheStartTheyFollowEnded)
{
    prepareCoreWorld();
    sipuaDouble::get().reset();
    fakeH323Service::get().reset();
    neighbourDouble::get().reset();
    std::atomic<bool> bTalkStarted{false};
    std::atomic<int> nSeenAtPhoneBook{-1};
    fakeH323Service::get().fnOnInit = [&bTalkStarted] {
        // TalkD's start is slower than any fixed wait the start could make.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        bTalkStarted = true;
    };
    neighbourDouble::get().fnOnPbStart = [&] { nSeenAtPhoneBook = bTalkStarted ? 1 : 0; };
    StartLogicService();
    releaseOutputCapture();
    ASSERT_TRUE(WAIT_UNTIL(isInitSucess()));
    EXPECT_EQ(nSeenAtPhoneBook.load(), 1) << "the phone book started before TalkD's start ended";
    StopLogicService();
    fakeH323Service::get().fnOnInit = nullptr;
    neighbourDouble::get().fnOnPbStart = nullptr;
}

TEST(CoreLife, StartsAndStopsEveryServiceInOrderTwice)
{
    prepareCoreWorld();
    sipuaDouble::get().reset();
    fakeH323Service::get().reset();
    noteRecorder notes;
    int nMark = 0;
    // The stop hook below writes nMark on the LogicService thread. It must not
    // outlive this frame: a later test's stop would write into a stack that is
    // no longer ours (it corrupted a return address on the main thread).
    struct hookRelease
    {
        ~hookRelease() { neighbourDouble::get().fnOnCloudStop = nullptr; }
    } releaseHook;
    EXPECT_FALSE(isInitSucess());
    StopLogicService(); // before any start: nothing
    size_t nThreadsAfterFirstStop = 0;
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        SCOPED_TRACE(nRound);
        neighbourDouble::get().reset();
        notes.clear();
        nMark = 0;
        neighbourDouble::get().fnOnCloudStop = [&nMark, nRound] {
            // A setting changed while the services stop reaches its file.
            zizSetRegistryInt("user.ini", "HubTest", "nStopRound", 10 + nRound);
            nMark = 1;
        };

        StartLogicService();
        releaseOutputCapture(); // the test's own output stays on the terminal
        StartLogicService();    // started already: nothing
        ASSERT_TRUE(WAIT_UNTIL(isInitSucess()));
        ASSERT_TRUE(WAIT_UNTIL(!neighbourDouble::get().calls("CallLogManager::getInstance").empty()));
        ASSERT_TRUE(WAIT_UNTIL(!notes.seen("ServiceInitFinish").empty())); // told after AudioD started
        EXPECT_EQ(withoutAudioStart(neighbourDouble::get().calls()),
                  (std::vector<std::string>{"initChineseToMandarinLatin " + testRoot() + "/phone/resource/chars.txt",
                                            "pb_startService", "cloud_startService", "startVideo",
                                            "CallLogManager::getInstance"}));
        EXPECT_EQ(neighbourDouble::get().calls("startAudio").size(), 1u) << "AudioD once the SIP service runs";
        EXPECT_TRUE(tk_isSipServiceAvailable());

        // Once per start, even when the SIP notice lands again as the groups are joined.
        const auto listInit = notes.seen("ServiceInitFinish");
        ASSERT_FALSE(listInit.empty());
        EXPECT_EQ(listInit.size(), 1u);
        for (const seenNote& s : listInit)
        {
            ASSERT_NE(s.note.intValue("InitResult"), nullptr);
            EXPECT_EQ(*s.note.intValue("InitResult"), 1);
            EXPECT_TRUE(s.bOnLogicThread) << "observers run on the LogicService thread";
        }

        neighbourDouble::get().reset();
        neighbourDouble::get().fnOnCloudStop = [&nMark, nRound] {
            zizSetRegistryInt("user.ini", "HubTest", "nStopRound", 10 + nRound);
            nMark = 1;
        };
        StopLogicService();
        EXPECT_FALSE(isInitSucess()) << "entry points refuse at once after the stop";
        EXPECT_EQ(m_logicServiceThread, nullptr);
        EXPECT_EQ(neighbourDouble::get().calls(),
                  (std::vector<std::string>{"CallLogManager::releaseInstance", "stopAudio", "stopVideo",
                                            "cloud_stopService", "pb_stopService"}));
        EXPECT_FALSE(QxsTalkManager::hasInstance()) << "TalkD stopped";
        EXPECT_FALSE(tk_isSipServiceAvailable());
        EXPECT_EQ(nMark, 1);
        EXPECT_NE(fileText(testRoot() + "/config/user.ini").find("nStopRound = " + std::to_string(10 + nRound)),
                  std::string::npos)
            << fileText(testRoot() + "/config/user.ini");
        StopLogicService(); // stopped already: nothing
        EXPECT_TRUE(neighbourDouble::get().calls("stopAudio").size() == 1u);

        if (nRound == 0)
            nThreadsAfterFirstStop = testSupport::threadCount();
        else
            EXPECT_EQ(testSupport::threadCount(), nThreadsAfterFirstStop) << "the second run left no thread behind";
        fakeH323Service::get().reset();
    }
}
} // namespace
