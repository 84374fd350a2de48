// Crash reports: crashes in child processes, the next start's handling of
// the report and the upload to a local HTTPS server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "LogicCapture.h"
#include "LogicCrashReport.h"
#include "ZIZRegistryApi.h"
#include "child_process.h"
#include "diagnose_env.h"
#include "tls_capture_server.h"
#include "wait_until.h"
#include "test_root_ready.h"

namespace
{
const char kBoundary[] = "_YJAYgDL082HLBJkC1laRbpjU5PlLgeJh_";

// A real invalid memory access, which no sanitizer reports first.
void touchForbiddenPage()
{
    void* pPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(pPage) = 1;
}

void throwUncaught()
{
    throw std::runtime_error("disk on fire");
}

// An exception that leaves a noexcept function ends in std::terminate
// (a test body would catch it).
void callNoexcept(void (*crash)()) noexcept
{
    crash();
}

// The child of a crash: handlers, capture, a line of output, then the crash.
int crashChild(const std::string& strFolder, void (*crash)(), pid_t* pPid)
{
    return runInChild(
        [&]
        {
            if (!InitCrashReport() || !startOutputCapture(strFolder))
                _exit(3);
            printf("before crash\n");
            callNoexcept(crash);
            _exit(4);
        },
        pPid);
}

int countOf(const std::string& strText, const std::string& strPart)
{
    int n = 0;
    for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
        ++n;
    return n;
}

void setUpload(int nConsent, const std::string& strServer)
{
    zizSetRegistryInt(kDiagnoseDocument, kSyslogSection, "bCrashUploadConsent", nConsent);
    zizSetRegistryString(kDiagnoseDocument, kSyslogSection, "strServerName", strServer.c_str());
}
} // namespace

TEST(CrashReport, SignalWritesReportAndEndsBySignalThenNextStartUploads)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    const std::string strFolder = world.diagnose();
    disposeCrashReports();
    pid_t pid = 0;
    const int nStatus = crashChild(strFolder, &touchForbiddenPage, &pid);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << "a crash never exits normally: " << nStatus;
    EXPECT_EQ(WTERMSIG(nStatus), SIGSEGV);

    const std::string strCrash = testFolder::readAll(strFolder + "/crash.log");
    EXPECT_TRUE(std::regex_search(strCrash, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
                                                       "sig:11 SIGSEGV thread:" + std::to_string(pid) + "\n.+\n")))
        << strCrash;
    struct stat st;
    ASSERT_EQ(stat((strFolder + "/crash.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string strLog = testFolder::readAll(strFolder + "/app_1.log");
    EXPECT_NE(strLog.find("before crash\n\nCrash report: thread:" + std::to_string(pid) + "\n"), std::string::npos)
        << strLog;
    EXPECT_NE(strLog.find("sig:11 SIGSEGV"), std::string::npos) << "the report is in the captured log too";
    EXPECT_FALSE(isExistCrashForReport()) << "the handler itself writes no setting";

    // The next start: the report becomes pending and goes to the server.
    tlsCaptureServer server(world.path());
    ASSERT_TRUE(server.ready());
    setUpload(1, server.url());
    EXPECT_EQ(processPendingCrashReport(server.certificate()), crashUploadResult::uploaded);
    EXPECT_TRUE(isExistCrashForReport());
    ASSERT_TRUE(WAIT_UNTIL(server.done()));

    const std::string& strRequest = server.request();
    const size_t nHead = strRequest.find("\r\n\r\n");
    ASSERT_NE(nHead, std::string::npos);
    const std::string strHead = strRequest.substr(0, nHead);
    EXPECT_EQ(strHead.compare(0, 21, "POST /upload HTTP/1.1"), 0) << strHead;
    EXPECT_NE(strHead.find(std::string("Content-Type: multipart/form-data; boundary=") + kBoundary), std::string::npos);
    const std::string strArchive = testFolder::readAll(world.archive());
    ASSERT_FALSE(strArchive.empty());
    const std::string strBody = strRequest.substr(nHead + 4);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        strBody, match,
        std::regex(std::string("^--") + kBoundary +
                   "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; "
                   "filename=\"[0-9.]*_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d_log\\.zip\"\r\n\r\n")));
    EXPECT_EQ(strBody.substr((size_t)match.length(0)), strArchive + "\r\n--" + kBoundary + "--\r\n");
    EXPECT_NE(strArchive.find("logs/crash.log"), std::string::npos);

    EXPECT_EQ(processPendingCrashReport(server.certificate()), crashUploadResult::noPendingReport)
        << "one report is handled once";
    EXPECT_TRUE(disposeCrashReports());
    EXPECT_FALSE(isExistCrashForReport());
}

TEST(CrashReport, UncaughtExceptionNamesReasonAndTypeOnce)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    const std::string strFolder = world.diagnose();
    const int nStatus = crashChild(strFolder, &throwUncaught, nullptr);
    ASSERT_TRUE(WIFSIGNALED(nStatus)) << nStatus;
    EXPECT_EQ(WTERMSIG(nStatus), SIGABRT);
    const std::string strCrash = testFolder::readAll(strFolder + "/crash.log");
    EXPECT_NE(strCrash.find("Exception reason\xEF\xBC\x9A"
                            "disk on fire\nException name\xEF\xBC\x9A"
                            "std::runtime_error\nException stack\xEF\xBC\x9A\n"),
              std::string::npos)
        << strCrash;
    EXPECT_EQ(countOf(strCrash, "Exception reason"), 1);
    EXPECT_EQ(strCrash.find("sig:"), std::string::npos) << "the abort after the report writes no second one";
    EXPECT_EQ(access((strFolder + "/crash.pending").c_str(), F_OK), 0);
}

TEST(CrashReport, CrashFileStartsAfreshOnlyAboveTheLimit)
{
    ASSERT_TRUE(g_bRootReady);
    const struct
    {
        size_t nOldSize;
        bool bKept;
    } aCases[] = {{262144, true}, {262145, false}};
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.nOldSize);
        diagnoseWorld world;
        const std::string strFolder = world.diagnose();
        testFolder::writeAll(strFolder + "/crash.log", std::string(c.nOldSize, 'o'));
        const int nStatus = runInChild(
            []
            {
                if (InitCrashReport())
                    raise(SIGFPE);
                _exit(3);
            });
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGFPE) << nStatus;
        const std::string strCrash = testFolder::readAll(strFolder + "/crash.log");
        EXPECT_EQ(strCrash.compare(0, 4, "oooo") == 0, c.bKept);
        EXPECT_EQ(strCrash.size() > c.nOldSize, c.bKept);
        EXPECT_NE(strCrash.find("SIGFPE"), std::string::npos);
    }
}

TEST(CrashReport, UploadOnlyWithConsentToAnHttpsServerItTrusts)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    tlsCaptureServer server(world.path());
    ASSERT_TRUE(server.ready());
    const std::string strPlain = "http" + server.url().substr(5);
    const struct
    {
        int nConsent;
        std::string strServer;
        bool bTrusted;
        crashUploadResult eResult;
    } aCases[] = {
        {0, server.url(), true, crashUploadResult::notUploaded},
        {1, "", true, crashUploadResult::notUploaded},
        {1, strPlain, true, crashUploadResult::notUploaded},
        {1, "ftp://127.0.0.1/x", true, crashUploadResult::notUploaded},
        {1, server.url(), false, crashUploadResult::uploadFailed},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.nConsent) + " " + c.strServer);
        testFolder::writeAll(world.diagnose() + "/crash.pending", "");
        setUpload(c.nConsent, c.strServer);
        EXPECT_EQ(processPendingCrashReport(c.bTrusted ? server.certificate() : world.path() + "/no-ca.pem"),
                  c.eResult);
        EXPECT_TRUE(isExistCrashForReport()) << "the report is pending whether or not it was sent";
        EXPECT_FALSE(server.done() && !server.request().empty()) << "nothing reached the server";
    }
    setUpload(0, "");
}

TEST(CrashReport, BytesInMemoryAreSentAsTheOnePart)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    tlsCaptureServer server(world.path());
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(postData("x", 1, "a\"b.zip", server.url(), server.certificate()), crashUploadResult::notUploaded)
        << "a name that would break the header is refused";
    const std::string strBytes("PK\0\1bytes", 9);
    ASSERT_EQ(postData(strBytes.data(), strBytes.size(), "f.zip", server.url(), server.certificate()),
              crashUploadResult::uploaded);
    ASSERT_TRUE(WAIT_UNTIL(server.done()));
    const std::string& strRequest = server.request();
    const size_t nHead = strRequest.find("\r\n\r\n");
    ASSERT_NE(nHead, std::string::npos);
    EXPECT_EQ(strRequest.substr(nHead + 4),
              std::string("--") + kBoundary +
                  "\r\nContent-Disposition: form-data; name=\"uploadedfile\"; filename=\"f.zip\"\r\n\r\n" + strBytes +
                  "\r\n--" + kBoundary + "--\r\n");
}
