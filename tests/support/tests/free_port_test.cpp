// Ports handed to peers: one process's port is not handed out by another
// while the first lives (tests run side by side, each in its own process),
// and is free again once it ended.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <csignal>

#include "loopback_socket.h"

namespace
{
// Runs `claim` in a child process and gives back its exit code.
int inChild(int nPort, int nCount)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(testSupport::claimAcrossProcesses(nPort, nCount) ? 0 : 1);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}
} // namespace

TEST(FreeListenPorts, APortThisProcessHoldsIsRefusedToAnotherUntilItEnds)
{
    const int nPort = testSupport::freeListenPorts(2);
    ASSERT_GT(nPort, 0);
    // Held here: another process gets neither port of the pair.
    EXPECT_EQ(inChild(nPort, 1), 1);
    EXPECT_EQ(inChild(nPort + 1, 1), 1);
    EXPECT_EQ(inChild(nPort - 1, 2), 1) << "a block that overlaps the held pair";

    // A port another process claimed and still holds is not ours; once it
    // ended, its lock went with it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int nOther = nPort + 7;
    const pid_t holder = fork();
    if (holder == 0)
    {
        const char c = testSupport::claimAcrossProcesses(nOther, 1) ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(testSupport::claimAcrossProcesses(nOther, 1));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(inChild(nOther, 1), 0) << "free again once its holder ended";
    close(ready[0]);
    close(ready[1]);
}
