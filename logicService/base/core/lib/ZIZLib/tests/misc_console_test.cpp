// Console input: key codes, typed lines and short reads of standard input,
// fed through a pipe and through a pseudo-terminal.
#include <gtest/gtest.h>

#include "test_table.h"

#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "_chConsole.h"
#include "_chSocket.h"

namespace
{
// Puts a descriptor in place of standard input for the test's lifetime.
class stdinReplaced
{
public:
    explicit stdinReplaced(int fd) : m_fdSaved(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~stdinReplaced()
    {
        dup2(m_fdSaved, STDIN_FILENO);
        close(m_fdSaved);
    }

private:
    int m_fdSaved;
};

class pipeInput
{
public:
    pipeInput()
    {
        EXPECT_EQ(pipe(m_fds), 0);
        m_pStdin = new stdinReplaced(m_fds[0]);
    }
    ~pipeInput()
    {
        delete m_pStdin;
        close(m_fds[0]);
        if (m_fds[1] >= 0)
            close(m_fds[1]);
    }
    void type(const std::string& s) { ASSERT_EQ(write(m_fds[1], s.data(), s.size()), (ssize_t)s.size()); }
    void closeWriter()
    {
        close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2];
    stdinReplaced* m_pStdin;
};
} // namespace

TEST(ConsoleInput, KeysFromBytes)
{
    pipeInput input;
    chStdInput keys;
    EXPECT_EQ(keys.getch(), -1); // nothing typed: at once

    struct Case
    {
        std::string strBytes;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"\x1b[A", {0xFF26}},
        {"\x1b"
         "x",
         {27, 'x'}},
        {"\x1b[[A\x1b[24~", {0xFF70, 0xFF7B}},
        {"\x1b[5~\x1b[3~", {0xFF21, 0xFF2E}},
        {"a\xe9", {'a', (signed char)0xE9}},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        input.type(c.strBytes);
        for (int nKey : c.keys)
            EXPECT_EQ(keys.getch(), nKey) << c.strBytes.size();
        EXPECT_EQ(keys.getch(), -1);
    }

    // More than ten bytes at once: taken ten at a time, nothing lost.
    input.type("0123456789abc");
    std::string strRead;
    for (int nKey; (nKey = keys.getch()) != -1;)
        strRead += (char)nKey;
    EXPECT_EQ(strRead, "0123456789abc");
}

TEST(ConsoleInput, RemoveKeysDropsPendingBytes)
{
    pipeInput input;
    chStdInput keys;
    input.type("abcd");
    EXPECT_EQ(keys.PeekKeyToBuffer(), 4);
    keys.RemoveKeys(2);
    keys.RemoveKeys(5); // more than pending: nothing
    EXPECT_EQ(keys.TransBufferToKey(), 'c');
    EXPECT_EQ(keys.TransBufferToKey(), 'd');
    EXPECT_EQ(keys.TransBufferToKey(), -1);
}

TEST(ConsoleInput, LinesWithBackspaceAndArrows)
{
    pipeInput input;
    chConsoleLineInput lines;
    input.type("ab\bc");
    EXPECT_TRUE(lines.getInput().empty());
    input.type("\n");
    EXPECT_STREQ(lines.getInput().c_str(), "ac");

    // An arrow key ends the call but keeps the line typed so far.
    input.type("xy\x1b[Dz\n");
    EXPECT_TRUE(lines.getInput().empty());
    EXPECT_STREQ(lines.getInput().c_str(), "xyz");
    input.type("\b\b\n");
    EXPECT_TRUE(lines.getInput().empty());
}

TEST(ConsoleInput, LineInputWithinShortWait)
{
    pipeInput input;
    EXPECT_TRUE(zizGetConsoleLineInput().empty());
    input.type("hello\nworld\n");
    EXPECT_STREQ(zizGetConsoleLineInput().c_str(), "hello\nworld\n");
    // A full block without a line end followed by nothing more: no wait.
    input.type(std::string(1024, 'k'));
    EXPECT_EQ(zizGetConsoleLineInput().length(), 1024);
    input.closeWriter();
    EXPECT_TRUE(zizGetConsoleLineInput().empty());
}

TEST(ConsoleInput, TerminalModeIsSetAndRestored)
{
    int fdMaster = -1, fdSlave = -1;
    ASSERT_EQ(openpty(&fdMaster, &fdSlave, NULL, NULL, NULL), 0);
    {
        stdinReplaced replaced(fdSlave);
        struct termios before;
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
        ASSERT_NE(before.c_lflag & ICANON, 0u);
        {
            chStdInput keys;
            struct termios during;
            ASSERT_EQ(tcgetattr(STDIN_FILENO, &during), 0);
            EXPECT_EQ(during.c_lflag & ICANON, 0u);
            EXPECT_EQ(during.c_cc[VMIN], 0);
            EXPECT_EQ(during.c_cc[VTIME], 0);
            EXPECT_EQ(during.c_lflag & ECHO, before.c_lflag & ECHO);

            // A key typed without a line end reaches us at once.
            ASSERT_EQ(write(fdMaster, "\x1b[B", 3), 3);
            int nAvailable = 0;
            for (int i = 0; i < 100 && nAvailable < 3; ++i)
            {
                chFD_SET set(STDIN_FILENO);
                set.readSelect(50);
                ioctl(STDIN_FILENO, FIONREAD, &nAvailable);
            }
            ASSERT_EQ(nAvailable, 3);
            EXPECT_EQ(keys.getch(), 0xFF28);
            EXPECT_EQ(keys.getch(), -1);
        }
        struct termios after;
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
    close(fdSlave);
    close(fdMaster);
}
