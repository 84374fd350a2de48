// The diagnostics folder, the log archive and the diagnostic HTTP endpoint.
#include "LogicDiagnose.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "ZIZRegistryApi.h"
#include "ZipArchive.h"
#include "_chMisc.h"
#include "httpd.h"

chCriticalSection g_csLogs;

namespace
{
const char kArchiveName[] = "logs.zip";
const char kDefaultHttpUser[] = "diag";
const char kSetSuccessBody[] = "change server sucess!";
const char kSetPrefix[] = "syslogserver=";
const size_t kSetPrefixLength = sizeof(kSetPrefix) - 1;

std::mutex s_archiveLock;   // archive builds do not overlap
std::mutex s_endpointLock;  // start and stop of the endpoint
mg_context* g_pCtx = nullptr;

// A folder that is the user's own and closed to everybody else: made 0700
// when missing, narrowed to 0700 when it is ours but wider. False for a link,
// a file, or a folder of another user.
bool ensurePrivateFolder(const std::string& strPath)
{
    if (strPath.empty() || strPath[0] != '/')
        return false;
    if (mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(strPath.c_str(), 0700) == 0;
}

// Makes every missing folder of an absolute path (0700), as mkdir -p.
bool makeFolders(const std::string& strPath)
{
    if (strPath.empty() || strPath[0] != '/')
        return false;
    for (size_t nSlash = strPath.find('/', 1); nSlash != std::string::npos; nSlash = strPath.find('/', nSlash + 1))
    {
        if (mkdir(strPath.substr(0, nSlash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return mkdir(strPath.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string userCachesFolder()
{
    const char* lpszCache = getenv("XDG_CACHE_HOME");
    if (lpszCache != nullptr && lpszCache[0] == '/')
        return lpszCache;
    const char* lpszHome = getenv("HOME");
    if (lpszHome == nullptr || lpszHome[0] != '/')
    {
        passwd* pUser = getpwuid(getuid());
        lpszHome = pUser != nullptr && pUser->pw_dir != nullptr && pUser->pw_dir[0] == '/' ? pUser->pw_dir : nullptr;
    }
    return lpszHome != nullptr ? std::string(lpszHome) + "/.cache" : std::string();
}

std::string registryText(const char* lpszSection, const char* lpszKey, const char* lpszDefault)
{
    char szValue[1024];
    zizGetRegistryString(kDiagnoseDocument, lpszSection, lpszKey, szValue, sizeof(szValue), lpszDefault);
    return szValue;
}

// The endpoint's secret: made once per installation, kept in the settings
// (stored enciphered, as every password key).
std::string endpointPassword()
{
    std::string strPassword = registryText(kDiagnoseSection, "strHttpPassword", "");
    if (!strPassword.empty())
        return strPassword;
    unsigned char aRandom[16];
    if (getrandom(aRandom, sizeof(aRandom), 0) != (ssize_t)sizeof(aRandom))
        return std::string();
    static const char s_szHex[] = "0123456789abcdef";
    for (unsigned char b : aRandom)
    {
        strPassword += s_szHex[b >> 4];
        strPassword += s_szHex[b & 15];
    }
    zizSetRegistryString(kDiagnoseDocument, kDiagnoseSection, "strHttpPassword", strPassword.c_str());
    return strPassword;
}

bool isMethod(const mg_request_info* info, const char* lpszMethod)
{
    return info->request_method != nullptr && strcmp(info->request_method, lpszMethod) == 0;
}

// "/tmp/logs.zip": the archive, rebuilt first when it is missing or asked
// for with "update". Answered from the temporary folder where it is built.
bool processLogGetRequest(mg_connection* conn, const mg_request_info* info, void*)
{
    if (!isMethod(info, "GET") && !isMethod(info, "HEAD"))
        return true; // the server refuses other methods for files
    const std::string strTemp = getDiagnoseTempPath();
    if (strTemp.empty())
        return true;
    const std::string strArchive = strTemp + "/" + kArchiveName;
    const bool bUpdate = info->query_string != nullptr && strncasecmp(info->query_string, "update", 6) == 0;
    if (bUpdate || access(strArchive.c_str(), F_OK) != 0)
        generateReports();
    return !mg_send_file(conn, strArchive.c_str());
}

// "/set": the crash-report server. Changes state only on a POST.
bool processSetCrashLogServerRequest(mg_connection* conn, const mg_request_info* info, void*)
{
    if (!isMethod(info, "POST"))
    {
        static const char s_szBody[] = "method not allowed";
        mg_printf(conn,
                  "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST\r\nContent-Type: text/plain\r\nContent-Length: "
                  "%d\r\nConnection: close\r\n\r\n%s",
                  (int)sizeof(s_szBody) - 1, s_szBody);
        return false;
    }
    const char* lpszQuery = info->query_string;
    if (lpszQuery != nullptr && strncasecmp(lpszQuery, kSetPrefix, kSetPrefixLength) == 0 &&
        lpszQuery[kSetPrefixLength] != 0)
        zizSetRegistryString(kDiagnoseDocument, kSyslogSection, "strServerName", lpszQuery + kSetPrefixLength);
    mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s",
              (int)strlen(kSetSuccessBody), kSetSuccessBody);
    return false;
}

// The listing's "download log" button, which rebuilds and fetches the archive.
void send_downloadbutton(mg_connection* conn, void*)
{
    static const char s_szRule[] =
        ".aaa a%s{height: 22px;background-color: #F38630;width: 102px;font-size: %dpx;line-height: "
        "22px;text-align: center;display: block;text-decoration: none;background-repeat:no-repeat;"
        "background-position: 0px 0px;}";
    mg_printf(conn, "%s", "<style type=\"text/css\">");
    mg_printf(conn, s_szRule, "", 12);
    mg_printf(conn, s_szRule, ":link", 12);
    mg_printf(conn, s_szRule, ":hover", 14);
    mg_printf(conn, "%s", "</style>");
    mg_printf(conn, "%s", "<div class=\"aaa\"><a href=\"/tmp/logs.zip?update\">download log</a></div>");
}
} // namespace

std::string getDiagnoseInfoPath()
{
    const std::string strCaches = userCachesFolder();
    if (strCaches.empty() || !makeFolders(strCaches))
        return std::string();
    const std::string strApp = strCaches + "/confclient";
    const std::string strPath = strApp + "/diagnose";
    if (!ensurePrivateFolder(strApp) || !ensurePrivateFolder(strPath))
        return std::string();
    return strPath;
}

std::string getDiagnoseTempPath()
{
    const char* lpszRuntime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (lpszRuntime != nullptr && lpszRuntime[0] == '/' && stat(lpszRuntime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == getuid() && (st.st_mode & 077) == 0)
    {
        const std::string strPath = std::string(lpszRuntime) + "/confclient";
        if (ensurePrivateFolder(strPath))
            return strPath;
    }
    const char* lpszTemp = getenv("TMPDIR");
    std::string strPath = lpszTemp != nullptr && lpszTemp[0] == '/' ? lpszTemp : "/tmp";
    strPath += "/confclient-" + std::to_string(getuid());
    return ensurePrivateFolder(strPath) ? strPath : std::string();
}

std::string generateReports()
{
    std::lock_guard<std::mutex> guard(s_archiveLock);
    const std::string strTemp = getDiagnoseTempPath();
    const std::string strDiagnose = getDiagnoseInfoPath();
    printf("diagnose path:%s\n", strDiagnose.c_str());
    const std::string strArchive = strTemp.empty() ? std::string() : strTemp + "/" + kArchiveName;
    // Built beside and then renamed over the archive, so that a download in
    // progress keeps reading the complete older one.
    const std::string strBuilding = strArchive + ".part";
    void* pZip = strArchive.empty() ? nullptr : createZipFile(strBuilding.c_str());
    const std::string strRoot(zizGetAppRootPath().c_str());
    addConfigDirToZip(pZip, (strRoot + "/config/").c_str(), "config");
    addDirToZip(pZip, (strRoot + "/data/").c_str(), "data");
    if (!strDiagnose.empty())
    {
        chAutoLock<chCriticalSection> lock(&g_csLogs);
        addDirToZip(pZip, strDiagnose.c_str(), "logs");
    }
    if (!closeZipFile(pZip) || rename(strBuilding.c_str(), strArchive.c_str()) != 0)
    {
        printf("closeZipFile failed\n");
        if (!strArchive.empty())
            unlink(strBuilding.c_str());
        return std::string();
    }
    return strArchive;
}

bool startDiagnoseHttpServer()
{
    std::lock_guard<std::mutex> guard(s_endpointLock);
    if (g_pCtx != nullptr)
        return true;
    if (zizGetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "bHttpEnable", 0) == 0)
        return false;
    const int nPort = zizGetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "nHttpPort", kDiagnoseDefaultPort);
    if (nPort != 0 && (nPort < 1024 || nPort > 65535))
    {
        printf("http server port %d refused: use 1024 to 65535\n", nPort);
        return false;
    }
    const std::string strRoot = getDiagnoseInfoPath();
    const std::string strUser = registryText(kDiagnoseSection, "strHttpUser", kDefaultHttpUser);
    const std::string strPassword = endpointPassword();
    if (strRoot.empty() || strUser.empty() || strPassword.empty())
    {
        printf("http server not started: no diagnostics folder or credential\n");
        return false;
    }
    mg_context* ctx = mg_start();
    if (ctx == nullptr)
        return false;
    mg_set_option(ctx, "root", strRoot.c_str());
    mg_set_option(ctx, "dir_list", "yes");
    mg_set_option(ctx, "auth_user", strUser.c_str());
    mg_set_option(ctx, "auth_password", strPassword.c_str());
    mg_set_uri_callback(ctx, "/tmp/logs.zip", &processLogGetRequest, nullptr);
    mg_set_uri_callback(ctx, "/set", &processSetCrashLogServerRequest, nullptr);
    mg_set_listing_hook(ctx, &send_downloadbutton, nullptr);
    if (mg_set_option(ctx, "ports", ("127.0.0.1:" + std::to_string(nPort)).c_str()) != 1)
    {
        printf("start http server failed, port:%d\n", nPort);
        mg_stop(ctx);
        return false;
    }
    g_pCtx = ctx;
    printf("start http server, port:%d\n", mg_get_listening_port(ctx));
    return true;
}

void stopDiagnoseHttpServer()
{
    mg_context* ctx;
    {
        std::lock_guard<std::mutex> guard(s_endpointLock);
        ctx = g_pCtx;
        g_pCtx = nullptr;
    }
    mg_stop(ctx);
}

bool isDiagnoseHttpServerRunning()
{
    std::lock_guard<std::mutex> guard(s_endpointLock);
    return g_pCtx != nullptr;
}

int getDiagnoseHttpPort()
{
    std::lock_guard<std::mutex> guard(s_endpointLock);
    return mg_get_listening_port(g_pCtx);
}
