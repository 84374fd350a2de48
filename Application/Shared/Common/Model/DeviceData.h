#pragma once
// The machine's identity for the core and the crash mail.
#include <QString>

class DeviceData
{
public:
    // A per-application id derived from the systemd machine id (HMAC-SHA256
    // keyed by the machine id over this application's key, as systemd's
    // app-specific ids), formatted as an upper-case UUID; "" when no machine
    // id can be read. The machine id itself never leaves this function.
    static QString getHardwareUUID();
    // The dotted IPv4 address of the first non-loopback interface; empty when none.
    static QString getIPAddress();
    // Where the machine id is read (tests).
    static void setMachineIdPaths(const QStringList& paths);
};

class CrashManager
{
public:
    // Sends standard output and error to "dr.log" in the data folder
    // (replaced first), opened for appending, readable by the owner only.
    static bool redirectNSlogToDocumentFolder(const QString& documents);
};
