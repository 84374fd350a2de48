// The embedded web server over libmicrohttpd. See httpd.h for the contract.
#include "httpd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ondemand/shared_library.h"

namespace
{
// libmicrohttpd, opened when the first server starts: the endpoint is off
// by default, and the library with what only it needs (GnuTLS) holds about
// 2 MB of pages. Opened once and kept.
struct Mhd
{
    decltype(&::MHD_create_response_from_buffer) create_response_from_buffer = nullptr;
    decltype(&::MHD_create_response_from_fd) create_response_from_fd = nullptr;
    decltype(&::MHD_add_response_header) add_response_header = nullptr;
    decltype(&::MHD_queue_response) queue_response = nullptr;
    decltype(&::MHD_destroy_response) destroy_response = nullptr;
    decltype(&::MHD_lookup_connection_value) lookup_connection_value = nullptr;
    decltype(&::MHD_digest_auth_get_username) digest_auth_get_username = nullptr;
    decltype(&::MHD_free) free = nullptr;
    decltype(&::MHD_digest_auth_check2) digest_auth_check2 = nullptr;
    decltype(&::MHD_queue_auth_fail_response2) queue_auth_fail_response2 = nullptr;
    decltype(&::MHD_get_connection_info) get_connection_info = nullptr;
    decltype(&::MHD_start_daemon) start_daemon = nullptr;
    decltype(&::MHD_stop_daemon) stop_daemon = nullptr;
    decltype(&::MHD_get_daemon_info) get_daemon_info = nullptr;
};

bool openMhd(const char* file, Mhd& library, std::string& error)
{
    using ondemand::Resolve;
    const auto fill = [](void* h, Mhd& l, std::string& e) {
        return Resolve(h, l.create_response_from_buffer, "MHD_create_response_from_buffer", e) &
               Resolve(h, l.create_response_from_fd, "MHD_create_response_from_fd", e) &
               Resolve(h, l.add_response_header, "MHD_add_response_header", e) &
               Resolve(h, l.queue_response, "MHD_queue_response", e) &
               Resolve(h, l.destroy_response, "MHD_destroy_response", e) &
               Resolve(h, l.lookup_connection_value, "MHD_lookup_connection_value", e) &
               Resolve(h, l.digest_auth_get_username, "MHD_digest_auth_get_username", e) &
               Resolve(h, l.free, "MHD_free", e) &
               Resolve(h, l.digest_auth_check2, "MHD_digest_auth_check2", e) &
               Resolve(h, l.queue_auth_fail_response2, "MHD_queue_auth_fail_response2", e) &
               Resolve(h, l.get_connection_info, "MHD_get_connection_info", e) &
               Resolve(h, l.start_daemon, "MHD_start_daemon", e) &
               Resolve(h, l.stop_daemon, "MHD_stop_daemon", e) &
               Resolve(h, l.get_daemon_info, "MHD_get_daemon_info", e);
    };
    return ondemand::Open(file, fill, library, error);
}

const ondemand::ProcessTable<Mhd>& mhdProcess()
{
    static const ondemand::ProcessTable<Mhd> s_process(
        [](Mhd& l, std::string& e) { return openMhd("libmicrohttpd.so.12", l, e); });
    return s_process;
}

// The library's functions once a server started (every caller below runs
// for a started server).
const Mhd& mhd()
{
    return *mhdProcess().Get();
}

// Nonces stay valid for five minutes; the table of nonce counts must hold the
// nonces of several concurrent clients.
constexpr unsigned kNonceTimeoutSeconds = 300;
constexpr unsigned kNonceTableSize = 256;
constexpr unsigned kWorkerThreads = 2;
// Idle or slow clients cannot hold the server: a connection that sends
// nothing for this long is closed, the server keeps at most this many
// connections, and one address at most a few of them.
constexpr unsigned kConnectionTimeoutSeconds = 10;
constexpr unsigned kConnectionLimit = 64;
constexpr unsigned kPerAddressConnectionLimit = 8;
// A client that keeps sending a byte now and then is not idle: it has this
// long for a whole request, whatever its pace (many slow clients would hold
// every connection otherwise).
constexpr long kDefaultRequestTimeoutMs = 15000;
constexpr long kReaperTickMs = 100;
// The digests accepted recently, so that a captured request is refused when
// it comes again, even after its nonce was handed out anew.
constexpr size_t kSeenNonceLimit = 4096;
const char kUnauthorizedBody[] = "401 Unauthorized";
const char kNotFoundBody[] = "404 Not Found";
const char kForbiddenBody[] = "403 Forbidden";
const char kNotAllowedBody[] = "405 Method Not Allowed";
const char kBadResponseBody[] = "500 Internal Server Error";

struct uriCallback
{
    mg_callback_t callback = nullptr;
    void* user_data = nullptr;
};

// What one request reads of the server's settings, copied under the lock.
struct settingsSnapshot
{
    std::string strRoot;
    std::string strRealm;
    std::string strUser;
    std::string strPassword;
    bool bDirList = false;
    mg_listing_hook_t hook = nullptr;
    void* hookData = nullptr;
};
} // namespace

struct mg_context
{
    std::mutex lock;
    std::string strRoot;
    std::string strRealm = "confclient";
    std::string strUser;
    std::string strPassword;
    bool bDirList = false;
    std::map<std::string, uriCallback> mapCallbacks;
    mg_listing_hook_t hook = nullptr;
    void* hookData = nullptr;
    MHD_Daemon* pDaemon = nullptr;
    unsigned char aNonceRandom[32] = {};
    // Digests accepted within the nonce lifetime ("nonce:cnonce:nc"), with
    // the time each was accepted.
    std::mutex nonceLock;
    std::map<std::string, time_t> mapSeenDigests;
    // Connections waiting for their whole request: their socket and since
    // when they wait (none while a request is answered). The reaper thread
    // shuts down the socket of one that waited past the request deadline;
    // an entry goes (under connLock) before the library closes its socket.
    struct waitingConnection
    {
        int fd = -1;
        std::chrono::steady_clock::time_point since;
        bool bWaiting = true;
    };
    std::mutex connLock;
    std::map<MHD_Connection*, waitingConnection> mapConnections;
    std::condition_variable cvReaper;
    bool bStopReaper = false;
    long nRequestTimeoutMs = kDefaultRequestTimeoutMs;
    std::thread reaper;
};

struct mg_connection
{
    std::string strRawUri; // as the client sent it, query included
    std::string strOut;    // what a callback or hook wrote
    int fdFile = -1;       // a file a callback chose to answer with
    std::string strFileType;
};

namespace
{
settingsSnapshot snapshotOf(mg_context* ctx)
{
    std::lock_guard<std::mutex> guard(ctx->lock);
    settingsSnapshot s;
    s.strRoot = ctx->strRoot;
    s.strRealm = ctx->strRealm;
    s.strUser = ctx->strUser;
    s.strPassword = ctx->strPassword;
    s.bDirList = ctx->bDirList;
    s.hook = ctx->hook;
    s.hookData = ctx->hookData;
    return s;
}

const char* contentTypeOf(const std::string& strPath)
{
    static const struct
    {
        const char* lpszExt;
        const char* lpszType;
    } s_aTypes[] = {
        {".zip", "application/zip"}, {".log", "text/plain"},    {".txt", "text/plain"},
        {".html", "text/html"},      {".htm", "text/html"},     {".xml", "text/xml"},
        {".ini", "text/plain"},      {".json", "application/json"},
    };
    const size_t nDot = strPath.rfind('.');
    if (nDot != std::string::npos && strPath.find('/', nDot) == std::string::npos)
    {
        for (const auto& t : s_aTypes)
        {
            if (strcasecmp(strPath.c_str() + nDot, t.lpszExt) == 0)
                return t.lpszType;
        }
    }
    return "application/octet-stream";
}

MHD_Result queueText(MHD_Connection* c, unsigned nStatus, const char* lpszBody, const char* lpszType = "text/plain")
{
    MHD_Response* r =
        mhd().create_response_from_buffer(strlen(lpszBody), (void*)lpszBody, MHD_RESPMEM_MUST_COPY);
    if (r == nullptr)
        return MHD_NO;
    mhd().add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, lpszType);
    const MHD_Result ret = mhd().queue_response(c, nStatus, r);
    mhd().destroy_response(r);
    return ret;
}

// Takes ownership of fd.
MHD_Result queueFile(MHD_Connection* c, int fd, const char* lpszType)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return queueText(c, MHD_HTTP_NOT_FOUND, kNotFoundBody);
    }
    MHD_Response* r = mhd().create_response_from_fd((uint64_t)st.st_size, fd);
    if (r == nullptr)
    {
        close(fd);
        return MHD_NO;
    }
    mhd().add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, lpszType);
    const MHD_Result ret = mhd().queue_response(c, MHD_HTTP_OK, r);
    mhd().destroy_response(r);
    return ret;
}

// A raw response written by a callback: status line, headers, blank line, body.
MHD_Result queueRaw(MHD_Connection* c, const std::string& strOut)
{
    if (strOut.compare(0, 5, "HTTP/") != 0)
        return queueText(c, MHD_HTTP_OK, strOut.c_str());
    const size_t nHeadEnd = strOut.find("\r\n\r\n");
    const size_t nLineEnd = strOut.find("\r\n");
    const size_t nSpace = strOut.find(' ');
    if (nHeadEnd == std::string::npos || nSpace == std::string::npos || nSpace > nLineEnd)
        return queueText(c, MHD_HTTP_INTERNAL_SERVER_ERROR, kBadResponseBody);
    const unsigned nStatus = (unsigned)strtoul(strOut.c_str() + nSpace + 1, nullptr, 10);
    if (nStatus < 100 || nStatus > 599)
        return queueText(c, MHD_HTTP_INTERNAL_SERVER_ERROR, kBadResponseBody);
    const std::string strBody = strOut.substr(nHeadEnd + 4);
    MHD_Response* r =
        mhd().create_response_from_buffer(strBody.size(), (void*)strBody.data(), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr)
        return MHD_NO;
    size_t nPos = nLineEnd + 2;
    while (nPos < nHeadEnd)
    {
        size_t nEnd = strOut.find("\r\n", nPos);
        const std::string strLine = strOut.substr(nPos, nEnd - nPos);
        nPos = nEnd + 2;
        const size_t nColon = strLine.find(':');
        if (nColon == std::string::npos)
            continue;
        std::string strName = strLine.substr(0, nColon);
        size_t nValue = nColon + 1;
        while (nValue < strLine.size() && strLine[nValue] == ' ')
            ++nValue;
        // The length comes from the body itself.
        if (strcasecmp(strName.c_str(), MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
            continue;
        mhd().add_response_header(r, strName.c_str(), strLine.c_str() + nValue);
    }
    const MHD_Result ret = mhd().queue_response(c, nStatus, r);
    mhd().destroy_response(r);
    return ret;
}

std::string htmlEscape(const std::string& strText)
{
    std::string strOut;
    for (char ch : strText)
    {
        switch (ch)
        {
        case '&': strOut += "&amp;"; break;
        case '<': strOut += "&lt;"; break;
        case '>': strOut += "&gt;"; break;
        case '"': strOut += "&quot;"; break;
        case '\'': strOut += "&#39;"; break;
        default: strOut += ch;
        }
    }
    return strOut;
}

std::string urlEscape(const std::string& strText)
{
    static const char s_szHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (unsigned char ch : strText)
    {
        if (isalnum(ch) || strchr("-._~", ch) != nullptr)
        {
            strOut += (char)ch;
        }
        else
        {
            strOut += '%';
            strOut += s_szHex[ch >> 4];
            strOut += s_szHex[ch & 15];
        }
    }
    return strOut;
}

// The real path of the file a URI names under the root, empty when it is
// missing or outside the root.
std::string resolveUnderRoot(const std::string& strRoot, const std::string& strUri)
{
    if (strRoot.empty() || strUri.empty() || strUri[0] != '/')
        return std::string();
    size_t nPos = 0;
    while (nPos < strUri.size())
    {
        size_t nEnd = strUri.find('/', nPos + 1);
        if (nEnd == std::string::npos)
            nEnd = strUri.size();
        if (strUri.compare(nPos, nEnd - nPos, "/..") == 0)
            return std::string();
        nPos = nEnd;
    }
    char* pRoot = realpath(strRoot.c_str(), nullptr);
    if (pRoot == nullptr)
        return std::string();
    std::string strRealRoot(pRoot);
    free(pRoot);
    char* pPath = realpath((strRoot + strUri).c_str(), nullptr);
    if (pPath == nullptr)
        return std::string();
    std::string strRealPath(pPath);
    free(pPath);
    if (strRealPath != strRealRoot &&
        (strRealPath.compare(0, strRealRoot.size(), strRealRoot) != 0 || strRealPath[strRealRoot.size()] != '/'))
        return std::string();
    return strRealPath;
}

MHD_Result queueListing(MHD_Connection* c, mg_connection* conn, const settingsSnapshot& s, const std::string& strUri,
                        const std::string& strFolder)
{
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return queueText(c, MHD_HTTP_NOT_FOUND, kNotFoundBody);
    std::vector<std::string> names;
    while (dirent* pEntry = readdir(pDir))
    {
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
            names.emplace_back(pEntry->d_name);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());

    std::string strBase = strUri;
    if (strBase.empty() || strBase.back() != '/')
        strBase += '/';
    const std::string strTitle = htmlEscape(strBase);
    conn->strOut = "<html><head><title>Index of " + strTitle + "</title></head><body><h1>Index of " + strTitle +
                   "</h1><table><tr><th>Name</th><th>Modified</th><th>Size</th></tr>";
    for (const std::string& strName : names)
    {
        struct stat st;
        const bool bStat = stat((strFolder + "/" + strName).c_str(), &st) == 0;
        const bool bDir = bStat && S_ISDIR(st.st_mode);
        char szDate[32] = "";
        if (bStat)
        {
            struct tm tmLocal;
            localtime_r(&st.st_mtime, &tmLocal);
            strftime(szDate, sizeof(szDate), "%d-%b-%Y %H:%M", &tmLocal);
        }
        const std::string strShown = htmlEscape(strName) + (bDir ? "/" : "");
        conn->strOut += "<tr><td><a href=\"" + htmlEscape(strBase + urlEscape(strName)) + (bDir ? "/" : "") +
                        "\">" + strShown + "</a></td><td>" + szDate + "</td><td>" +
                        (bDir ? std::string("[DIRECTORY]") : std::to_string(bStat ? (long long)st.st_size : 0)) +
                        "</td></tr>";
    }
    if (s.hook != nullptr)
        s.hook(conn, s.hookData);
    conn->strOut += "</table></body></html>";
    return queueText(c, MHD_HTTP_OK, conn->strOut.c_str(), "text/html; charset=utf-8");
}

// The server's ordinary handling: the file or folder the URI names under the root.
MHD_Result serveFromRoot(MHD_Connection* c, mg_connection* conn, const settingsSnapshot& s, const char* lpszMethod,
                         const std::string& strUri)
{
    if (strcmp(lpszMethod, MHD_HTTP_METHOD_GET) != 0 && strcmp(lpszMethod, MHD_HTTP_METHOD_HEAD) != 0)
        return queueText(c, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowedBody);
    const std::string strPath = resolveUnderRoot(s.strRoot, strUri);
    if (strPath.empty())
        return queueText(c, MHD_HTTP_NOT_FOUND, kNotFoundBody);
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0)
        return queueText(c, MHD_HTTP_NOT_FOUND, kNotFoundBody);
    if (S_ISDIR(st.st_mode))
    {
        if (!s.bDirList)
            return queueText(c, MHD_HTTP_FORBIDDEN, kForbiddenBody);
        return queueListing(c, conn, s, strUri, strPath);
    }
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return queueText(c, MHD_HTTP_NOT_FOUND, kNotFoundBody);
    return queueFile(c, fd, contentTypeOf(strPath));
}

// The value of one parameter of a Digest Authorization header, unquoted.
std::string digestParam(const std::string& strHeader, const char* lpszName)
{
    const std::string strKey = std::string(lpszName) + "=";
    size_t i = 0;
    while ((i = strHeader.find(strKey, i)) != std::string::npos)
    {
        const bool bStart = i == 0 || strHeader[i - 1] == ' ' || strHeader[i - 1] == ',';
        i += strKey.size();
        if (!bStart)
            continue;
        if (i < strHeader.size() && strHeader[i] == '"')
        {
            const size_t e = strHeader.find('"', i + 1);
            return e == std::string::npos ? std::string() : strHeader.substr(i + 1, e - i - 1);
        }
        const size_t e = strHeader.find(',', i);
        std::string v = strHeader.substr(i, e == std::string::npos ? std::string::npos : e - i);
        while (!v.empty() && v.back() == ' ')
            v.pop_back();
        return v;
    }
    return {};
}

// A request whose digest checked out is refused when its nonce, client nonce
// and nonce count were accepted before: the same request sent again is a
// replay. The server hands the same nonce to clients that ask within the
// same second, so a count alone does not tell a replay; a new request always
// carries a new client nonce or a higher count.
bool isFreshNonceCount(mg_context* ctx, MHD_Connection* c)
{
    const char* lpszAuth = mhd().lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (lpszAuth == nullptr)
        return false;
    const std::string strAuth = lpszAuth;
    const std::string strNonce = digestParam(strAuth, "nonce");
    const std::string strClientNonce = digestParam(strAuth, "cnonce");
    const std::string strCount = digestParam(strAuth, "nc");
    if (strNonce.empty() || strClientNonce.empty() || strCount.empty() || strCount.size() > 8)
        return false;
    char* pEnd = nullptr;
    const unsigned long nCount = strtoul(strCount.c_str(), &pEnd, 16);
    if (pEnd == nullptr || *pEnd != '\0' || nCount == 0)
        return false;
    const std::string strKey = strNonce + ':' + strClientNonce + ':' + std::to_string(nCount);
    const time_t now = time(nullptr);
    std::lock_guard<std::mutex> guard(ctx->nonceLock);
    auto& m = ctx->mapSeenDigests;
    for (auto it = m.begin(); it != m.end();)
        it = now - it->second > time_t(kNonceTimeoutSeconds) ? m.erase(it) : std::next(it);
    if (m.count(strKey) != 0)
        return false;
    if (m.size() >= kSeenNonceLimit)
    {
        auto oldest = std::min_element(m.begin(), m.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        m.erase(oldest);
    }
    m.emplace(strKey, now);
    return true;
}

bool isAuthorized(mg_context* ctx, MHD_Connection* c, const settingsSnapshot& s, bool* pbStale)
{
    *pbStale = false;
    if (s.strUser.empty())
        return true;
    char* pName = mhd().digest_auth_get_username(c);
    if (pName == nullptr)
        return false;
    const bool bUser = s.strUser == pName;
    mhd().free(pName);
    if (!bUser)
        return false;
    const int nResult =
        mhd().digest_auth_check2(c, s.strRealm.c_str(), s.strUser.c_str(), s.strPassword.c_str(),
                                 kNonceTimeoutSeconds, MHD_DIGEST_ALG_SHA256);
    *pbStale = nResult == MHD_INVALID_NONCE;
    return nResult == MHD_YES && isFreshNonceCount(ctx, c);
}

// The connection's clock: waiting for a request (bWaiting) or answering one.
void markConnection(mg_context* ctx, MHD_Connection* c, bool bWaiting)
{
    std::lock_guard<std::mutex> guard(ctx->connLock);
    auto it = ctx->mapConnections.find(c);
    if (it == ctx->mapConnections.end())
        return;
    it->second.bWaiting = bWaiting;
    it->second.since = std::chrono::steady_clock::now();
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* lpszUrl, const char* lpszMethod,
                     const char* /*lpszVersion*/, const char* /*pUpload*/, size_t* pnUpload, void** ppReq)
{
    mg_context* ctx = static_cast<mg_context*>(cls);
    mg_connection* conn = static_cast<mg_connection*>(*ppReq);
    if (conn == nullptr)
        return MHD_NO;
    // The whole request is in: answering it is not held to the deadline.
    markConnection(ctx, c, false);
    // Request bodies are not used: everything is decided on the first call,
    // and a body that follows a queued answer is dropped.
    if (*pnUpload != 0)
    {
        *pnUpload = 0;
        return MHD_YES;
    }
    const settingsSnapshot s = snapshotOf(ctx);
    bool bStale = false;
    if (!isAuthorized(ctx, c, s, &bStale))
    {
        MHD_Response* r = mhd().create_response_from_buffer(sizeof(kUnauthorizedBody) - 1,
                                                            (void*)kUnauthorizedBody, MHD_RESPMEM_PERSISTENT);
        if (r == nullptr)
            return MHD_NO;
        mhd().add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
        const MHD_Result ret = mhd().queue_auth_fail_response2(
            c, s.strRealm.c_str(), "confclient", r, bStale ? MHD_YES : MHD_NO, MHD_DIGEST_ALG_SHA256);
        mhd().destroy_response(r);
        return ret;
    }

    uriCallback cb;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        auto it = ctx->mapCallbacks.find(lpszUrl);
        if (it != ctx->mapCallbacks.end())
            cb = it->second;
    }
    if (cb.callback != nullptr)
    {
        const size_t nQuery = conn->strRawUri.find('?');
        const std::string strQuery = nQuery == std::string::npos ? std::string() : conn->strRawUri.substr(nQuery + 1);
        const MHD_ConnectionInfo* pInfo = mhd().get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char szIp[INET6_ADDRSTRLEN] = "";
        if (pInfo != nullptr && pInfo->client_addr != nullptr)
        {
            const sockaddr* pAddr = pInfo->client_addr;
            if (pAddr->sa_family == AF_INET)
                inet_ntop(AF_INET, &((const sockaddr_in*)pAddr)->sin_addr, szIp, sizeof(szIp));
            else if (pAddr->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &((const sockaddr_in6*)pAddr)->sin6_addr, szIp, sizeof(szIp));
        }
        mg_request_info info{lpszMethod, lpszUrl, nQuery == std::string::npos ? nullptr : strQuery.c_str(), szIp};
        if (!cb.callback(conn, &info, cb.user_data))
        {
            if (conn->fdFile >= 0)
            {
                const int fd = conn->fdFile;
                conn->fdFile = -1;
                return queueFile(c, fd, conn->strFileType.c_str());
            }
            return queueRaw(c, conn->strOut);
        }
        conn->strOut.clear();
    }
    return serveFromRoot(c, conn, s, lpszMethod, lpszUrl);
}

void* onUriLog(void* /*cls*/, const char* lpszUri, MHD_Connection* /*c*/)
{
    mg_connection* conn = new mg_connection;
    conn->strRawUri = lpszUri != nullptr ? lpszUri : "";
    return conn;
}

void onConnection(void* cls, MHD_Connection* c, void** /*ppSocket*/, MHD_ConnectionNotificationCode code)
{
    mg_context* ctx = static_cast<mg_context*>(cls);
    std::lock_guard<std::mutex> guard(ctx->connLock);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED)
    {
        ctx->mapConnections.erase(c);
        return;
    }
    const MHD_ConnectionInfo* pInfo = mhd().get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (pInfo == nullptr)
        return;
    mg_context::waitingConnection& w = ctx->mapConnections[c];
    w.fd = pInfo->connect_fd;
    w.since = std::chrono::steady_clock::now();
}

// Shuts down the socket of each connection that waited past the deadline for
// its whole request; the library then closes it as a client gone.
void reapSlowClients(mg_context* ctx)
{
    std::unique_lock<std::mutex> guard(ctx->connLock);
    while (!ctx->bStopReaper)
    {
        ctx->cvReaper.wait_for(guard, std::chrono::milliseconds(kReaperTickMs));
        const auto deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(ctx->nRequestTimeoutMs);
        for (auto& [c, w] : ctx->mapConnections)
            if (w.bWaiting && w.fd >= 0 && w.since < deadline)
            {
                shutdown(w.fd, SHUT_RDWR);
                w.fd = -1;
            }
    }
}

void onCompleted(void* cls, MHD_Connection* c, void** ppReq, MHD_RequestTerminationCode /*code*/)
{
    // The next request's time starts now.
    markConnection(static_cast<mg_context*>(cls), c, true);
    mg_connection* conn = static_cast<mg_connection*>(*ppReq);
    if (conn != nullptr && conn->fdFile >= 0)
        close(conn->fdFile);
    delete conn;
    *ppReq = nullptr;
}

bool parseListener(const char* lpszValue, sockaddr_in* pAddr)
{
    std::string strValue(lpszValue != nullptr ? lpszValue : "");
    std::string strHost = "127.0.0.1";
    const size_t nColon = strValue.rfind(':');
    if (nColon != std::string::npos)
    {
        strHost = strValue.substr(0, nColon);
        strValue = strValue.substr(nColon + 1);
    }
    if (strValue.empty() || strValue.size() > 5 || strValue.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long nPort = strtoul(strValue.c_str(), nullptr, 10);
    if (nPort > 65535)
        return false;
    memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sin_family = AF_INET;
    pAddr->sin_port = htons((uint16_t)nPort);
    return inet_pton(AF_INET, strHost.c_str(), &pAddr->sin_addr) == 1;
}
} // namespace

mg_context* mg_start()
{
    mg_context* ctx = new mg_context;
    if (getrandom(ctx->aNonceRandom, sizeof(ctx->aNonceRandom), 0) != (ssize_t)sizeof(ctx->aNonceRandom))
    {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

void mg_stop(mg_context* ctx)
{
    if (ctx == nullptr)
        return;
    MHD_Daemon* pDaemon = nullptr;
    {
        std::lock_guard<std::mutex> guard(ctx->lock);
        pDaemon = ctx->pDaemon;
        ctx->pDaemon = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(ctx->connLock);
        ctx->bStopReaper = true;
    }
    ctx->cvReaper.notify_all();
    if (ctx->reaper.joinable())
        ctx->reaper.join();
    if (pDaemon != nullptr)
        mhd().stop_daemon(pDaemon);
    delete ctx;
}

int mg_set_option(mg_context* ctx, const char* name, const char* value)
{
    if (ctx == nullptr || name == nullptr)
        return 0;
    const std::string strValue = value != nullptr ? value : "";
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (strcmp(name, "root") == 0)
    {
        struct stat st;
        if (stat(strValue.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return 0;
        ctx->strRoot = strValue;
    }
    else if (strcmp(name, "dir_list") == 0)
    {
        ctx->bDirList = strValue == "yes";
    }
    else if (strcmp(name, "auth_realm") == 0)
    {
        ctx->strRealm = strValue;
    }
    else if (strcmp(name, "auth_user") == 0)
    {
        ctx->strUser = strValue;
    }
    else if (strcmp(name, "auth_password") == 0)
    {
        ctx->strPassword = strValue;
    }
    else if (strcmp(name, "request_timeout_ms") == 0)
    {
        char* pEnd = nullptr;
        const long nMs = strtol(strValue.c_str(), &pEnd, 10);
        if (strValue.empty() || *pEnd != 0 || nMs < 100 || nMs > 600000)
            return 0;
        std::lock_guard<std::mutex> connGuard(ctx->connLock);
        ctx->nRequestTimeoutMs = nMs;
    }
    else if (strcmp(name, "ports") == 0)
    {
        sockaddr_in addr;
        if (ctx->pDaemon != nullptr || !parseListener(value, &addr))
            return 0;
        if (mhdProcess().Get() == nullptr)
        {
            fprintf(stderr, "httpd: no server library: %s\n", mhdProcess().Error().c_str());
            return 0;
        }
        ctx->pDaemon = mhd().start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC, ntohs(addr.sin_port), nullptr,
            nullptr, &onRequest, ctx, MHD_OPTION_SOCK_ADDR, (const sockaddr*)&addr,
            MHD_OPTION_THREAD_POOL_SIZE, kWorkerThreads, MHD_OPTION_CONNECTION_TIMEOUT,
            kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
            MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressConnectionLimit, MHD_OPTION_URI_LOG_CALLBACK,
            &onUriLog, ctx, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, ctx, MHD_OPTION_NOTIFY_CONNECTION,
            &onConnection, ctx, MHD_OPTION_DIGEST_AUTH_RANDOM, sizeof(ctx->aNonceRandom), ctx->aNonceRandom,
            MHD_OPTION_NONCE_NC_SIZE, kNonceTableSize, MHD_OPTION_END);
        if (ctx->pDaemon == nullptr)
            return 0;
        ctx->reaper = std::thread(reapSlowClients, ctx);
    }
    else
    {
        return 0;
    }
    return 1;
}

int mg_get_listening_port(mg_context* ctx)
{
    if (ctx == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (ctx->pDaemon == nullptr)
        return 0;
    const MHD_DaemonInfo* pInfo = mhd().get_daemon_info(ctx->pDaemon, MHD_DAEMON_INFO_BIND_PORT);
    return pInfo != nullptr ? pInfo->port : 0;
}

void mg_set_uri_callback(mg_context* ctx, const char* uri, mg_callback_t callback, void* user_data)
{
    if (ctx == nullptr || uri == nullptr)
        return;
    std::lock_guard<std::mutex> guard(ctx->lock);
    if (callback == nullptr)
        ctx->mapCallbacks.erase(uri);
    else
        ctx->mapCallbacks[uri] = uriCallback{callback, user_data};
}

void mg_set_listing_hook(mg_context* ctx, mg_listing_hook_t hook, void* user_data)
{
    if (ctx == nullptr)
        return;
    std::lock_guard<std::mutex> guard(ctx->lock);
    ctx->hook = hook;
    ctx->hookData = user_data;
}

int mg_printf(mg_connection* conn, const char* format, ...)
{
    if (conn == nullptr || format == nullptr)
        return 0;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0)
    {
        const size_t nOld = conn->strOut.size();
        conn->strOut.resize(nOld + (size_t)n + 1);
        vsnprintf(&conn->strOut[nOld], (size_t)n + 1, format, args);
        conn->strOut.resize(nOld + (size_t)n);
    }
    va_end(args);
    return n < 0 ? 0 : n;
}

int mg_write(mg_connection* conn, const void* data, size_t length)
{
    if (conn == nullptr || (data == nullptr && length != 0))
        return 0;
    conn->strOut.append(static_cast<const char*>(data), length);
    return (int)length;
}

bool mg_send_file(mg_connection* conn, const char* path)
{
    if (conn == nullptr || path == nullptr)
        return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (conn->fdFile >= 0)
        close(conn->fdFile);
    conn->fdFile = fd;
    conn->strFileType = contentTypeOf(path);
    return true;
}
