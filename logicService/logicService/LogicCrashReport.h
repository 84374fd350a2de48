#pragma once
// Crash reports. A fatal signal or an uncaught C++ exception writes a short
// report to "crash.log" in the diagnostics folder from the crashing thread,
// with async-signal-safe calls only (the paths are fixed beforehand), marks a
// report as pending with the file "crash.pending", hands the captured output
// back to the former descriptors and ends the process by the signal's
// default action: a crash never exits with status 0.
// The next start turns the mark into system.ini [Syslog]
// existCrashForReport = 1 and, when the user consented ([Syslog]
// bCrashUploadConsent = 1) and [Syslog] strServerName is an https URL, posts
// the log archive there (certificate and host name verified).
#include <string>

// Fatal signals, in installation order, with their report names.
struct crashSignalName
{
    int nSignal;
    const char* lpszName;
};
extern const crashSignalName g_aCrashSignals[6];

// Fixes the report's paths and time zone and installs both handlers. The
// diagnostics folder must be known; false when it is not.
bool InitCrashReport();
void signalHandler(int nSignal);
// The terminate handler: the uncaught exception's reason and type.
void myUncaughtExceptionHandler();

// Opens "crash.log" for appending, started afresh when it is larger than
// 262,144 bytes; the descriptor (0600), or -1.
int createCrashFile();
// The local time as "yyyy-MM-dd HH:mm:ss" (calendar year).
std::string getTimeStamp();
// system.ini [Syslog] strServerName, empty when not set.
std::string getServerAddress();

enum class crashUploadResult
{
    noPendingReport, // nothing crashed since the last start
    notUploaded,     // recorded; no consent, no https server, or no archive
    uploaded,        // the server answered 2xx
    uploadFailed,    // no connection, a refused certificate, a time-out, an error status
};

// At start: a crash report left by the last run is recorded as pending and,
// with the user's consent, uploaded (synchronously, on the calling thread).
// caFile: a CA bundle to trust instead of the system's (empty: the system's).
crashUploadResult processPendingCrashReport(const std::string& strCaFile = std::string());
// Its two steps. The first, quick, records a report left by the last run as
// waiting for the user (isExistCrashForReport is true when it returns true);
// the second uploads it when the user consented, which may take a while.
bool takePendingCrashReport();
crashUploadResult uploadTakenCrashReport(const std::string& strCaFile = std::string());
// Builds the archive and posts it to the server (https only).
crashUploadResult postCrashReport(const std::string& strServer, const std::string& strCaFile = std::string());
// The multipart POST of one archive file, streamed from the file.
crashUploadResult postfile(const std::string& strArchivePath, const std::string& strFileName,
                           const std::string& strServer, const std::string& strCaFile = std::string());

// The same for bytes in memory.
crashUploadResult postData(const char* pBytes, unsigned long nLength, const std::string& strFileName,
                           const std::string& strServer, const std::string& strCaFile = std::string());

// The user interface's view of the pending flag.
bool isExistCrashForReport();
// Clears the flag; the store's result.
bool disposeCrashReports();
