#pragma once
// The core's diagnostics folder, log archive and diagnostic HTTP endpoint.
//
// - Diagnostics folder: "<user caches>/confclient/diagnose" ($XDG_CACHE_HOME,
//   else ~/.cache), mode 0700: the captured output logs and "crash.log".
// - Log archive: "logs.zip" in the private per-user temporary folder, with
//   the application root's "config" (password values left out) and "data"
//   folders and the diagnostics folder under "config/", "data/" and "logs/".
// - Endpoint: off unless system.ini [Diagnose] bHttpEnable is 1; it listens on
//   127.0.0.1 at [Diagnose] nHttpPort (an unprivileged port, default 18080;
//   0 takes any free port) and every request needs HTTP Digest authentication
//   as [Diagnose] strHttpUser (default "diag") with [Diagnose] strHttpPassword,
//   a random secret made on first start. Its document root is the diagnostics
//   folder. Routes: GET "/tmp/logs.zip" (query "update": rebuild first) and
//   POST "/set?syslogserver=<url>" (the crash-report server).
#include <string>

#include "_chBaseClass.h"

// Guards the captured log files: the output capture writes under it and the
// archive packs the diagnostics folder under it.
extern chCriticalSection g_csLogs;

// The diagnostics folder, made (0700) when missing; empty when the user has
// no caches folder or it cannot be made.
std::string getDiagnoseInfoPath();
// The private per-user temporary folder ($XDG_RUNTIME_DIR/confclient, else
// $TMPDIR or /tmp + "/confclient-<uid>"), made 0700 and checked to be the
// user's own; empty when no such folder can be had.
std::string getDiagnoseTempPath();

// Builds the log archive; its path, or empty when it could not be completed.
// Concurrent calls build one after the other.
std::string generateReports();

// Starts the endpoint once when the settings enable it; true when it runs.
bool startDiagnoseHttpServer();
void stopDiagnoseHttpServer();
bool isDiagnoseHttpServerRunning();
// The port the endpoint listens on, 0 when it does not run.
int getDiagnoseHttpPort();

// The settings the diagnostics read, all in system.ini.
inline constexpr const char* kDiagnoseDocument = "/config/system.ini";
inline constexpr const char* kDiagnoseSection = "Diagnose";
inline constexpr const char* kSyslogSection = "Syslog";
inline constexpr int kDiagnoseDefaultPort = 18080;
