#pragma once
// Data files that could not be read whole: the damaged bytes are kept aside
// before anything replaces them, and the person using the program is told
// once, through a queue that the user interface's link drains.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "_chString.h"

// Copies the file to "<path>.<yyyymmdd-hhmmss>.bad" beside it (0600; a
// further "-2", "-3" ... when that name is taken, so no earlier copy is ever
// replaced). Returns the copy's path, or an empty string when no complete
// copy could be made.
chReferenceStringT<char> zizKeepDamagedFileCopy(const chConstStringT<char>& strPath);

// What the user is told about one damaged file.
struct zizDamagedFileNotice
{
    std::string strPath;   // the data file
    std::string strKeptAs; // the ".bad" copy; empty when none could be made
    int nRecovered = 0;    // whole records (or lines) taken from it
    // The file is left as it is and the program runs without it (a device
    // certificate it cannot use): nothing was recovered and nothing is kept.
    bool bLeftOut = false;
    // Set when the file was not read at all because it is larger than any real file of
    // its kind: its size in bytes. The file itself was moved to strKeptAs.
    long long nTooLargeBytes = 0;
};

// A data file larger than `nMaxBytes` is no real file of its kind (reading it would
// stall the start and fill memory). Such a file is moved aside unread to
// "<path>.<yyyymmdd-hhmmss>.bad" (never over an earlier one), and the user is told
// (zizReportDamagedFile, nTooLargeBytes set). True when the file was too large; the
// caller then reads nothing from it. `pbInPlace` (optional) is set when it could not be
// moved and still lies at its path. A file that does not exist or fits returns false.
// True when the path names a regular file larger than nMaxBytes (links not followed).
bool zizFileLargerThan(const chConstStringT<char>& strPath, long long nMaxBytes);
bool zizSetOversizedFileAside(const chConstStringT<char>& strPath, long long nMaxBytes,
                              bool* pbInPlace = nullptr);

// Queues a notice and calls the listener (if one is set) on this thread. A
// file left in place (no copy kept) is reported once per process, however
// often it is read again.
void zizReportDamagedFile(const zizDamagedFileNotice& notice);
// Takes every queued notice (each is handed out once).
std::vector<zizDamagedFileNotice> zizTakeDamagedFileNotices();
// Called after each new notice; an empty function removes the listener.
void zizSetDamagedFileListener(std::function<void()> fnListener);

// Text of a file saved as UTF-16 (with or without a byte-order mark) in
// UTF-8; false (and strOut untouched) when the text does not look like
// UTF-16 or does not convert.
bool zizUtf16FileTextToUtf8(std::string_view strText, std::string& strOut);
