// The output capture into rotating logs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "LogicCapture.h"
#include "LogicDiagnoseInit.h"
#include "child_process.h"
#include "diagnose_env.h"
#include "test_root_ready.h"

namespace
{
// Three chunks fit into one log.
constexpr long kSmallLimit = 3 * (long)diagLogRotation::kChunkBytes;

class LogRotationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRootReady);
        strFolder = world.diagnose();
        ASSERT_FALSE(strFolder.empty());
        errFd = open((world.path() + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    void TearDown() override { close(errFd); }
    std::string log(int n) const { return testFolder::readAll(strFolder + "/app_" + std::to_string(n) + ".log"); }
    void fill(int n, const std::string& strText) const
    {
        testFolder::writeAll(strFolder + "/app_" + std::to_string(n) + ".log", strText);
    }

    diagnoseWorld world;
    std::string strFolder;
    int errFd = -1;
};
} // namespace

TEST_F(LogRotationTest, StartsInTheFirstLogWithRoomForAChunk)
{
    const struct
    {
        std::vector<long> sizes; // existing logs 1..n
        int nExpected;
    } aCases[] = {
        {{}, 1},
        {{kSmallLimit - 1024}, 1},
        {{kSmallLimit - 1023}, 2},
        {{kSmallLimit, 10}, 2},
        {{kSmallLimit, kSmallLimit, kSmallLimit, kSmallLimit, kSmallLimit}, 5},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.nExpected);
        for (int n = 1; n <= 5; ++n)
            unlink((strFolder + "/app_" + std::to_string(n) + ".log").c_str());
        for (size_t i = 0; i < c.sizes.size(); ++i)
            fill((int)i + 1, std::string((size_t)c.sizes[i], 'o'));
        diagLogRotation logs(strFolder, kSmallLimit, errFd);
        EXPECT_EQ(logs.currentIndex(), c.nExpected);
    }
}

TEST_F(LogRotationTest, FullSecondLogIsStartedFromZero)
{
    fill(1, std::string((size_t)kSmallLimit - 100, 'o'));
    diagLogRotation logs(strFolder, kSmallLimit, errFd);
    ASSERT_TRUE(logs.write("new", 3));
    EXPECT_EQ(log(2), "new");
    EXPECT_EQ(log(1).size(), (size_t)kSmallLimit - 100);
    struct stat st;
    ASSERT_EQ(stat((strFolder + "/app_2.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogRotationTest, AllFullDropsTheOldestAndShiftsTheRest)
{
    for (int n = 1; n <= 5; ++n)
        fill(n, std::string((size_t)kSmallLimit - 10, (char)('0' + n)));
    {
        diagLogRotation logs(strFolder, kSmallLimit, errFd);
        ASSERT_TRUE(logs.write("fresh", 5));
    }
    for (int n = 1; n <= 4; ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(log(n), std::string((size_t)kSmallLimit - 10, (char)('0' + n + 1)));
    }
    EXPECT_EQ(log(5), "fresh");
    struct stat st;
    EXPECT_NE(stat((strFolder + "/app_temp.log").c_str(), &st), 0);
    const std::string strErr = testFolder::readAll(world.path() + "/stderr.txt");
    EXPECT_NE(strErr.find("/app_2.log -> " + strFolder + "/app_1.log"), std::string::npos) << strErr;
}

TEST_F(LogRotationTest, SteadyWritingNeverPassesTheLimit)
{
    const std::string strChunk(diagLogRotation::kChunkBytes, 'c');
    diagLogRotation logs(strFolder, kSmallLimit, errFd);
    for (int i = 0; i < 5 * 3 + 8 * 3; ++i) // five full logs, then eight whole rotations
        ASSERT_TRUE(logs.write(strChunk.data(), strChunk.size()));
    logs.close();
    for (int n = 1; n <= 5; ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_EQ(log(n).size(), (size_t)kSmallLimit);
    }
}

// The logs after the one written to may exist already (an earlier run's, or
// a log removed below them): the next one is appended to with what it holds
// counted, and one without room is passed over, so no log ever passes the
// limit. (Before, the next log was taken as empty and grew past it.)
TEST_F(LogRotationTest, LogsPresentAfterTheCurrentOneKeepTheLimit)
{
    const long kFull = kSmallLimit, kNearlyFull = kSmallLimit - 100, kHalf = kSmallLimit / 2;
    const struct
    {
        const char* name;
        std::vector<long> sizes; // existing logs 1..n; 0: none
    } aCases[] = {
        {"a full second log", {10, kFull}},
        {"a nearly full second log", {10, kNearlyFull}},
        {"a half full second log", {10, kHalf}},
        {"every later log full", {10, kFull, kFull, kFull, kFull}},
        {"a gap, then full logs", {10, 0, kFull, kNearlyFull, kFull}},
    };
    const std::string strChunk(diagLogRotation::kChunkBytes, 'c');
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.name);
        for (int n = 1; n <= 5; ++n)
            unlink((strFolder + "/app_" + std::to_string(n) + ".log").c_str());
        for (size_t i = 0; i < c.sizes.size(); ++i)
            if (c.sizes[i] > 0)
                fill((int)i + 1, std::string((size_t)c.sizes[i], 'o'));
        diagLogRotation logs(strFolder, kSmallLimit, errFd);
        ASSERT_EQ(logs.currentIndex(), 1);
        for (int i = 0; i < 5 * 3 + 2 * 3; ++i) // through all five logs, then two rotations
        {
            ASSERT_TRUE(logs.write(strChunk.data(), strChunk.size()));
            for (int n = 1; n <= 5; ++n)
            {
                struct stat st;
                if (stat((strFolder + "/app_" + std::to_string(n) + ".log").c_str(), &st) == 0)
                {
                    ASSERT_LE((long)st.st_size, kSmallLimit) << "app_" << n << ".log after chunk " << i;
                }
            }
        }
    }
}

TEST_F(LogRotationTest, UnopenableLogIsReportedToStandardErrorOnly)
{
    diagLogRotation logs(world.path() + "/removed", kSmallLimit, errFd);
    EXPECT_FALSE(logs.write("x", 1));
    EXPECT_NE(testFolder::readAll(world.path() + "/stderr.txt").find("open file failed! "), std::string::npos);
}

TEST(OutputCapture, WritesAndEchoesUntilStoppedThenRestores)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    const std::string strFolder = world.diagnose();
    const std::string strEcho = world.path() + "/echo.txt";
    const std::string strAfter = world.path() + "/after.txt";
    const int nStatus = runInChild(
        [&]
        {
            const int fd = open(strEcho.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            if (!startOutputCapture(strFolder) || startOutputCapture(strFolder))
                _exit(3);
            printf("to stdout\n");
            fprintf(stderr, "to stderr\n");
            stopOutputCapture();
            const int after = open(strAfter.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(after, STDERR_FILENO);
            fprintf(stderr, "restored\n");
        });
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    EXPECT_EQ(testFolder::readAll(strFolder + "/app_1.log"), "to stdout\nto stderr\n\npipe closed, exit.\n");
    const std::string strEchoed = testFolder::readAll(strEcho);
    EXPECT_NE(strEchoed.find("to stdout\nto stderr\n"), std::string::npos) << strEchoed;
    EXPECT_NE(strEchoed.find("open file:" + strFolder + "/app_1.log"), std::string::npos) << strEchoed;
    EXPECT_EQ(testFolder::readAll(strAfter), "restored\n");
}

TEST(DiagnoseStart, CapturesOutputWithTheMemoryLineOnce)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    const std::string strFolder = world.diagnose();
    const int nStatus = runInChild(
        [&]
        {
            const int fd = open((world.path() + "/echo.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            initDiagnose();
            initDiagnose();
            if (!isOutputCaptureRunning())
                _exit(3);
            printf("hello\n");
            stopOutputCapture();
        });
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
    const std::string strLog = testFolder::readAll(strFolder + "/app_1.log");
    EXPECT_NE(strLog.find("hello\n"), std::string::npos) << strLog;
    EXPECT_TRUE(std::regex_search(strLog, std::regex("virtual_size:[0-9.]+, resident_size:[0-9.]+, "
                                                     "resident_size_max[0-9.]+\n")))
        << strLog;
    EXPECT_EQ(strLog.find("start http server"), std::string::npos) << "the endpoint is off by default";
}
