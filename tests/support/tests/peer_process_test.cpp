// The peer-process helper of the tests, against sh as the peer: readiness by
// the log, the exit status, the stop of a peer that ignores nothing and of
// one that ignores SIGTERM, the workers a peer leaves behind, and the
// refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "peer_process.h"
#include "test_folder.h"

namespace
{
TEST(PeerProcess, ReadyByItsLogAndStoppedBySigterm)
{
    testFolder dir;
    testSupport::peerProcess peer;
    ASSERT_TRUE(peer.start({"sh", "-c", "echo listening on 5060; exec sleep 60"}, dir.path() + "/peer.log"));
    ASSERT_TRUE(peer.waitForLog("listening on"));
    EXPECT_TRUE(peer.running());
    EXPECT_FALSE(peer.start({"sh", "-c", "true"}, dir.path() + "/second.log")) << "one peer per object";
    EXPECT_EQ(peer.stop(), 128 + SIGTERM);
    EXPECT_FALSE(peer.running());
}

TEST(PeerProcess, ExitStatusAndSeparateErrorLog)
{
    testFolder dir;
    testSupport::peerProcess peer;
    ASSERT_TRUE(peer.start({"sh", "-c", "echo data; echo trouble >&2; exit 3"}, dir.path() + "/out",
                           dir.path() + "/err"));
    EXPECT_EQ(peer.waitExit(), 3);
    EXPECT_EQ(testFolder::readAll(dir.path() + "/out"), "data\n");
    EXPECT_EQ(peer.log(), "trouble\n");
}

// A peer that writes files beside itself writes them in the folder given;
// its log path stays as given.
TEST(PeerProcess, RunsInTheWorkingFolderGiven)
{
    testFolder dir;
    testFolder other;
    testSupport::peerProcess peer;
    peer.setWorkingFolder(other.path());
    ASSERT_TRUE(peer.start({"sh", "-c", "pwd; echo x > beside"}, dir.path() + "/peer.log"));
    EXPECT_EQ(peer.waitExit(), 0);
    EXPECT_EQ(peer.log(), other.path() + "\n");
    EXPECT_EQ(testFolder::readAll(other.path() + "/beside"), "x\n");
}

// A peer that ends without the awaited line fails the wait at once, with
// what it waited for.
TEST(PeerProcess, PeerEndingBeforeReadyFailsTheWait)
{
    testFolder dir;
    testSupport::peerProcess peer;
    ASSERT_TRUE(peer.start({"sh", "-c", "echo bind failed; exit 1"}, dir.path() + "/peer.log"));
    const ::testing::AssertionResult r = peer.waitForLog("listening on");
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("listening on"), std::string::npos) << r.message();
}

TEST(PeerProcess, SigkillAfterTheGraceTimeAndNoStartOfAMissingProgram)
{
    testFolder dir;
    testSupport::peerProcess peer;
    ASSERT_TRUE(peer.start({"sh", "-c", "trap '' TERM; echo armed; while :; do :; done"}, dir.path() + "/peer.log"));
    ASSERT_TRUE(peer.waitForLog("armed"));
    EXPECT_EQ(peer.stop(std::chrono::milliseconds(200)), 128 + SIGKILL);

    testSupport::peerProcess missing;
    EXPECT_FALSE(missing.start({"no-such-peer-program"}, dir.path() + "/missing.log"));
    EXPECT_FALSE(missing.running());
    EXPECT_EQ(missing.stop(), -1);
}
// A tool run to its end gives its status; one that outlives the limit is
// stopped and gives -1, as a missing one does. A close-on-exec pipe passed
// on reaches the tool under the number given.
TEST(PeerProcess, RunToTheEndWithinTheLimitAndWithADescriptorPassedOn)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    testSupport::peerProcessCore tool;
    tool.passDescriptor(fds[1], 5);
    EXPECT_EQ(tool.run({"sh", "-c", "echo ready >&5; exit 2"}), 2);
    close(fds[1]);
    char buffer[16] = {};
    EXPECT_EQ(read(fds[0], buffer, sizeof buffer - 1), 6);
    close(fds[0]);
    EXPECT_STREQ(buffer, "ready\n");

    testSupport::peerProcessCore slow;
    EXPECT_EQ(slow.run({"sleep", "60"}, "/dev/null", std::chrono::milliseconds(200)), -1);
    EXPECT_FALSE(slow.running());
    EXPECT_EQ(slow.pid(), -1);
    EXPECT_EQ(testSupport::peerProcessCore().run({"no-such-peer-program"}), -1);
}

// True while the process runs (an ended one waiting to be reaped by whoever
// adopted it counts as ended).
bool runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z' && line[end + 2] != 'X';
}

// The pid a peer printed after "worker ".
pid_t workerOf(const testSupport::peerProcess& peer)
{
    const std::string log = peer.log();
    const size_t at = log.find("worker ");
    return at == std::string::npos ? -1 : pid_t(std::stol(log.substr(at + 7)));
}

// A peer's worker processes end with the peer: when the peer goes on SIGTERM
// without them, when one ignores SIGTERM, and when the peer ended on its own
// before the stop.
TEST(PeerProcess, WorkersThePeerLeavesEndWithIt)
{
    struct
    {
        const char* name;
        const char* script;
        bool endsAlone;
        int status;
    } cases[] = {
        {"left on SIGTERM", "sleep 60 & echo worker $!; trap 'exit 0' TERM; wait", false, 0},
        {"ignoring SIGTERM", "(trap '' TERM; exec sleep 60) & echo worker $!; trap 'exit 0' TERM; wait", false, 0},
        {"peer ended first", "sleep 60 & echo worker $!; exit 4", true, 4},
    };
    testFolder dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testSupport::peerProcess peer;
        ASSERT_TRUE(peer.start({"sh", "-c", c.script}, dir.path() + "/peer.log"));
        ASSERT_TRUE(peer.waitForLog("worker ") || !peer.log().empty());
        const pid_t worker = workerOf(peer);
        ASSERT_GT(worker, 0) << peer.log();
        if (c.endsAlone)
        {
            EXPECT_EQ(peer.waitExit(), c.status);
        }
        EXPECT_TRUE(runs(worker));
        EXPECT_EQ(peer.stop(std::chrono::milliseconds(300)), c.status);
        EXPECT_FALSE(runs(worker));
    }
}
} // namespace
