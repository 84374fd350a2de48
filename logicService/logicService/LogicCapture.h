#pragma once
// The capture of the process's standard output and standard error into the
// rotating logs "app_1.log" .. "app_5.log" of the diagnostics folder, each
// chunk also echoed to the former standard error. The files are made 0600.
#include <stddef.h>
#include <stdio.h>

#include <string>

// Rotating log files in one folder. Not thread-safe: the capture calls it
// under g_csLogs.
class diagLogRotation
{
public:
    static constexpr long kDefaultMaxFileBytes = 51200000;
    static constexpr int kMaxFiles = 5;
    static constexpr size_t kChunkBytes = 1024;

    // Troubles are reported to errFd (the saved standard error), never to the logs.
    diagLogRotation(const std::string& strFolder, long nMaxFileBytes, int errFd);
    ~diagLogRotation();
    diagLogRotation(const diagLogRotation&) = delete;
    diagLogRotation& operator=(const diagLogRotation&) = delete;

    // Appends one chunk (at most kChunkBytes) to the current log, moving on
    // to the next one, or rotating all five, when the chunk might not fit.
    // False when the log cannot be opened: the capture then ends.
    bool write(const char* pData, size_t nLength);
    // Writes the closing line "\npipe closed, exit.\n" to the current log.
    bool writeClosingLine();
    // Flushes and closes the open log.
    void close();

    int currentIndex() const { return m_nIndex; }
    std::string logPath(int nIndex) const;

private:
    bool prepare();

    std::string m_strFolder;
    long m_nMaxFileBytes;
    int m_errFd;
    int m_nIndex = 1;
    long m_nRunningSize = 0;
    FILE* m_pFile = nullptr;
};

// Starts the capture into the folder: standard output and standard error go
// into a pipe at once (standard output line-buffered), and a thread writes
// what comes out of it. False when it runs already or cannot be set up.
bool startOutputCapture(const std::string& strFolder, long nMaxFileBytes = diagLogRotation::kDefaultMaxFileBytes);
// Ends the capture in order: the pipe's write end closes, the former
// descriptors come back, the thread writes what is left and ends.
void stopOutputCapture();
bool isOutputCaptureRunning();

// Formats into a 512-byte buffer (longer text is cut) and writes it to fd.
void writeToStdError(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The crash path's half of the stop, async-signal-safe: closes the pipe's
// write end and puts the former descriptors back, then waits for the
// capture thread to finish for at most nWaitMs (it may be stuck behind a
// lock the crashing thread holds).
void notifyPipeThreadToExit();
void restoreStdOut();
void waitCaptureFinished(int nWaitMs);
