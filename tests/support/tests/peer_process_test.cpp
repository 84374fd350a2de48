// The peer-process helper of the tests, against sh as the peer: readiness by
// the log, the exit status, the stop of a peer that ignores nothing and of
// one that ignores SIGTERM, and the refusals.
#include <gtest/gtest.h>

#include <signal.h>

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
} // namespace
