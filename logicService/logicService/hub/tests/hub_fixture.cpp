#include "hub_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "LogicCapture.h"
#include "LogicService.h"
#include "QxsTalkApi.h"
#include "_chMsgGroup.h"
#include "fake_h323_service.h"
#include "main_thread_environment.h"
#include "QxsTalkD.h"
#include "sipua_double.h"
#include "test_folder.h"
#include "wait_until.h"

noteRecorder::noteRecorder()
{
    m_idObserver = LogicNotificationCenter::defaultCenter().addObserver("", [this](const LogicNotification& note) {
        const bool bOnLogic = m_logicServiceThread != nullptr && m_logicServiceThread->IsCalledByThisThread();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listSeen.push_back({note, bOnLogic});
    });
}

noteRecorder::~noteRecorder()
{
    LogicNotificationCenter::defaultCenter().removeObserver(m_idObserver);
}

std::vector<seenNote> noteRecorder::seen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listSeen;
}

std::vector<seenNote> noteRecorder::seen(const std::string& strName)
{
    std::vector<seenNote> list;
    for (seenNote& s : seen())
        if (s.note.strName == strName)
            list.push_back(s);
    return list;
}

void noteRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listSeen.clear();
}

namespace
{
// The private application root is named before any singleton reads it.
const bool g_bRoot = !testRoot().empty();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("logichub_main")));
}

void prepareCoreWorld()
{
    static const bool s_bReady = [] {
        const std::string& strRoot = testRoot(); // sets APP_ROOT
        if (!g_bRoot || strRoot.empty())
            return false;
        setenv("XDG_CONFIG_HOME", (strRoot + "/xdg-config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (strRoot + "/xdg-run").c_str(), 1);
        setenv("XDG_CACHE_HOME", (strRoot + "/cache").c_str(), 1);
        setenv("TMPDIR", (strRoot + "/tmp").c_str(), 1);
        for (const char* lpszSub : {"/xdg-config", "/xdg-run", "/cache", "/tmp", "/data"})
            mkdir((strRoot + lpszSub).c_str(), 0700);
        return true;
    }();
    ASSERT_TRUE(s_bReady);
}

void releaseOutputCapture()
{
    if (isOutputCaptureRunning())
        stopOutputCapture();
}

void startCoreReady()
{
    prepareCoreWorld();
    sipuaDouble::get().reset();
    fakeH323Service::get().reset();
    StartLogicService();
    releaseOutputCapture();
    ASSERT_TRUE(WAIT_UNTIL(isInitSucess()));
    ASSERT_TRUE(WAIT_UNTIL(!neighbourDouble::get().calls("CallLogManager::getInstance").empty()));
    // Readiness can come before both services have reported their start
    // (and the SIP service has handed its user agent the event entry); each
    // report still posts its notice. They are all taken before a test
    // listens: the last mark below is handled after them, in order.
    ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable() && tk_isH323ServiceAvailable()));
    ASSERT_TRUE(WAIT_UNTIL(sipuaDouble::get().callback != nullptr));
    // The shell reports that it runs once the network is known, later than
    // the start; that report (and its notices) belongs to the start too.
    ASSERT_TRUE(WAIT_UNTIL(QxsTalkHandler::hasInstance() && QxsTalkHandler::getInstance()->isSipServerRunning()));
    waitCoreHandledPosts();
}

void waitCoreHandledPosts()
{
    // The core answers message 0 of "utilGroup" with a notice: once it is
    // seen, everything posted before it has been handled.
    noteRecorder marks;
    ASSERT_TRUE(msgPostGroupMessageEx("utilGroup", 0, 0, 0, 0, nullptr));
    ASSERT_TRUE(WAIT_UNTIL(!marks.seen("H323ServiceErrorNotify").empty()));
}
