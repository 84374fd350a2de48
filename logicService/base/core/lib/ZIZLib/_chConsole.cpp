#include "_chConsole.h"

#include "_chSocket.h"

#include <string.h>
#include <unistd.h>

namespace
{
struct keySequence
{
    const char* lpszSequence;
    int nLength;
    int nCode;
};

#define KEYSEQ(text, code)                                                                                   \
    {                                                                                                        \
        text, (int)sizeof(text) - 1, code                                                                    \
    }
// Tried in this order; the first one the pending bytes begin with wins.
const keySequence s_arrKeys[] = {
    KEYSEQ("\x1b[[A", 0xFF70),  KEYSEQ("\x1b[[B", 0xFF71),  KEYSEQ("\x1b[[C", 0xFF72),
    KEYSEQ("\x1b[[D", 0xFF73),  KEYSEQ("\x1b[[E", 0xFF74),  KEYSEQ("\x1b[17~", 0xFF75),
    KEYSEQ("\x1b[18~", 0xFF76), KEYSEQ("\x1b[19~", 0xFF77), KEYSEQ("\x1b[20~", 0xFF78),
    KEYSEQ("\x1b[21~", 0xFF79), KEYSEQ("\x1b[23~", 0xFF7A), KEYSEQ("\x1b[24~", 0xFF7B),
    KEYSEQ("\x1b[5~", 0xFF21),  KEYSEQ("\x1b[6~", 0xFF22),  KEYSEQ("\x1b[4~", 0xFF23),
    KEYSEQ("\x1b[1~", 0xFF24),  KEYSEQ("\x1b[D", 0xFF25),   KEYSEQ("\x1b[A", 0xFF26),
    KEYSEQ("\x1b[C", 0xFF27),   KEYSEQ("\x1b[B", 0xFF28),   KEYSEQ("\x1b[2~", 0xFF2D),
    KEYSEQ("\x1b[3~", 0xFF2E),
};
#undef KEYSEQ

const int kMaxPending = 10;

bool stdinReadable(int milliseconds)
{
    chFD_SET setRead;
    return setRead.add(STDIN_FILENO) && setRead.readSelect(milliseconds) > 0;
}
} // namespace

chStdInput::chStdInput() : m_nPending(0), m_bTermSaved(false)
{
    memset(m_szPending, 0, sizeof(m_szPending));
    if (tcgetattr(STDIN_FILENO, &m_termSaved) == 0)
    {
        m_bTermSaved = true;
        struct termios termRaw = m_termSaved;
        termRaw.c_lflag &= ~ICANON;
        termRaw.c_cc[VMIN] = 0;
        termRaw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &termRaw);
    }
}

chStdInput::~chStdInput()
{
    if (m_bTermSaved)
    {
        tcsetattr(STDIN_FILENO, TCSANOW, &m_termSaved);
    }
}

int chStdInput::PeekKeyToBuffer()
{
    // Standard input may be a pipe rather than a terminal: read only what is
    // already there so that the call never waits.
    while (m_nPending < kMaxPending && stdinReadable(0))
    {
        const ssize_t n = read(STDIN_FILENO, m_szPending + m_nPending, kMaxPending - m_nPending);
        if (n <= 0)
        {
            break;
        }
        m_nPending += (int)n;
        m_szPending[m_nPending] = '\0';
    }
    return m_nPending;
}

int chStdInput::TransBufferToKey()
{
    if (m_nPending <= 0)
    {
        return -1;
    }
    if (m_szPending[0] == '\x1b')
    {
        for (const keySequence& key : s_arrKeys)
        {
            if (key.nLength <= m_nPending && memcmp(m_szPending, key.lpszSequence, key.nLength) == 0)
            {
                RemoveKeys(key.nLength);
                return key.nCode;
            }
        }
    }
    const int nKey = (signed char)m_szPending[0];
    RemoveKeys(1);
    return nKey;
}

void chStdInput::RemoveKeys(int n)
{
    if (n < 1 || n > m_nPending)
    {
        return;
    }
    memmove(m_szPending, m_szPending + n, m_nPending - n);
    m_nPending -= n;
    m_szPending[m_nPending] = '\0';
}

int chStdInput::getch()
{
    PeekKeyToBuffer();
    return TransBufferToKey();
}

chReferenceStringT<char> chConsoleLineInput::getInput()
{
    for (;;)
    {
        const int nKey = getch();
        if (nKey == -1 || nKey >= 128)
        {
            return chReferenceStringT<char>();
        }
        if (nKey == 8)
        {
            const int nLength = m_strLine.length();
            if (nLength > 0)
            {
                m_strLine = chConstStringT<char>(m_strLine.c_str(), nLength - 1);
            }
        }
        else if (nKey == 10)
        {
            chReferenceStringT<char> strLine = m_strLine;
            m_strLine = chReferenceStringT<char>();
            return strLine;
        }
        else
        {
            m_strLine += (char)nKey;
        }
    }
}

chReferenceStringT<char> zizGetConsoleLineInput()
{
    chReferenceStringT<char> strResult;
    if (!stdinReadable(10))
    {
        return strResult;
    }
    char szBlock[1024];
    for (;;)
    {
        const ssize_t n = read(STDIN_FILENO, szBlock, sizeof(szBlock));
        if (n <= 0)
        {
            break;
        }
        strResult.append(szBlock, (int)n);
        if (n < (ssize_t)sizeof(szBlock) || memchr(szBlock, '\n', sizeof(szBlock)) != NULL)
        {
            break;
        }
        // A full block without a line end: go on only with what has already
        // arrived, so that a blocking descriptor (a pipe) never makes us wait.
        if (!stdinReadable(0))
        {
            break;
        }
    }
    return strResult;
}
