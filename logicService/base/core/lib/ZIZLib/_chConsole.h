#pragma once
// Keyboard input from the terminal for console tools: key codes read without
// waiting, typed lines with backspace editing, and whatever standard input
// delivers within a short wait.

#include "_chString.h"

#include <termios.h>

// Key codes of the recognised escape sequences.
enum
{
    chKEY_PAGEUP = 0xFF21,
    chKEY_PAGEDOWN = 0xFF22,
    chKEY_END = 0xFF23,
    chKEY_HOME = 0xFF24,
    chKEY_LEFT = 0xFF25,
    chKEY_UP = 0xFF26,
    chKEY_RIGHT = 0xFF27,
    chKEY_DOWN = 0xFF28,
    chKEY_INSERT = 0xFF2D,
    chKEY_DELETE = 0xFF2E,
    chKEY_F1 = 0xFF70,
    chKEY_F12 = 0xFF7B
};

class chStdInput
{
public:
    // Switches standard input to non-canonical input that returns at once;
    // the destructor restores the settings found.
    chStdInput();
    ~chStdInput();

    int PeekKeyToBuffer();
    int TransBufferToKey();
    void RemoveKeys(int n);
    // The next key code, or -1 when none is pending; never waits.
    int getch();

private:
    chStdInput(const chStdInput&) = delete;
    chStdInput& operator=(const chStdInput&) = delete;

    struct termios m_termSaved;
    char m_szPending[11];
    int m_nPending;
    bool m_bTermSaved;
};

class chConsoleLineInput : public chStdInput
{
public:
    // A finished line (without its line feed), or an empty text.
    chReferenceStringT<char> getInput();

private:
    chReferenceStringT<char> m_strLine;
};

// What standard input delivers within 10 ms, line feeds included.
chReferenceStringT<char> zizGetConsoleLineInput();
