#pragma once
// The process's rotating log files: "<base>-<i>.log", file 0 the oldest, the
// highest index the newest. A file that reaches the size limit is closed and
// the next one started; with all files full the oldest is deleted and the
// others move down by one.
#include <mutex>
#include "_chString.h"

class chFileTrace
{
public:
    static const int kDefaultMaxBytes = 409600;
    static const int kDefaultFileCount = 5;

    chFileTrace();
    ~chFileTrace();

    // Closes the open file, takes a non-empty path as the new base, a
    // non-zero size (KiB) and count as the new limits, then finds the newest
    // existing file (deleting the surplus oldest ones) to continue in.
    bool OpenFileTrace(const chConstStringT<char>& strPath, int nSizeKiB, int nFiles);
    // Appends the text and a newline, rotating first when the current file
    // is full. False only when no file could be opened for the line.
    bool WriteLogLine(const chConstStringT<char>& strText);
    chReferenceStringT<char> GetFileName(int iIndex);

    int getFileIndex();
    int getMaxBytes();
    int getFileCount();

private:
    chFileTrace(const chFileTrace&) = delete;
    chFileTrace& operator=(const chFileTrace&) = delete;

    chReferenceStringT<char> fileNameLocked(int iIndex) const;
    bool openLocked(bool bTruncate);
    void closeLocked();

    std::mutex m_mtxFile;
    chReferenceStringT<char> m_strBasePath;
    int m_nMaxBytes;
    int m_nFiles;
    int m_iIndex;
    int m_nCurrentBytes;
    int m_fdFile;
};
