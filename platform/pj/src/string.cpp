// pj_str_t helpers and status texts.
#include <pj/pool.h>
#include <pj/types.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

pj_str_t* pj_strdup(pj_pool_t* pool, pj_str_t* dst, const pj_str_t* src)
{
    if (src->slen > 0) {
        dst->ptr = static_cast<char*>(pj_pool_alloc(pool, src->slen));
        std::memcpy(dst->ptr, src->ptr, src->slen);
    } else {
        dst->ptr = nullptr;
    }
    dst->slen = src->slen > 0 ? src->slen : 0;
    return dst;
}

pj_str_t* pj_strdup_with_null(pj_pool_t* pool, pj_str_t* dst, const pj_str_t* src)
{
    pj_ssize_t n = src->slen > 0 ? src->slen : 0;
    dst->ptr = static_cast<char*>(pj_pool_alloc(pool, n + 1));
    if (n)
        std::memcpy(dst->ptr, src->ptr, n);
    dst->ptr[n] = '\0';
    dst->slen = n;
    return dst;
}

pj_str_t* pj_strdup2(pj_pool_t* pool, pj_str_t* dst, const char* src)
{
    pj_str_t s = pj_str(src);
    return pj_strdup(pool, dst, &s);
}

pj_str_t pj_strdup3(pj_pool_t* pool, const char* src)
{
    pj_str_t r;
    pj_str_t s = pj_str(src);
    pj_strdup_with_null(pool, &r, &s);
    return r;
}

pj_str_t* pj_strcpy(pj_str_t* dst, const pj_str_t* src)
{
    dst->slen = src->slen;
    if (src->slen > 0)
        std::memmove(dst->ptr, src->ptr, src->slen);
    return dst;
}

pj_str_t* pj_strcpy2(pj_str_t* dst, const char* src)
{
    pj_str_t s = pj_str(src);
    return pj_strcpy(dst, &s);
}

static int compareBytes(const pj_str_t* a, const pj_str_t* b, bool nocase)
{
    pj_ssize_t la = a->slen > 0 ? a->slen : 0, lb = b->slen > 0 ? b->slen : 0;
    pj_ssize_t n = la < lb ? la : lb;
    for (pj_ssize_t i = 0; i < n; ++i) {
        int ca = (unsigned char)a->ptr[i], cb = (unsigned char)b->ptr[i];
        if (nocase) {
            ca = std::tolower(ca);
            cb = std::tolower(cb);
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

int pj_strcmp(const pj_str_t* a, const pj_str_t* b) { return compareBytes(a, b, false); }
int pj_stricmp(const pj_str_t* a, const pj_str_t* b) { return compareBytes(a, b, true); }
int pj_strcmp2(const pj_str_t* a, const char* b)
{
    pj_str_t s = pj_str(b);
    return compareBytes(a, &s, false);
}
int pj_stricmp2(const pj_str_t* a, const char* b)
{
    pj_str_t s = pj_str(b);
    return compareBytes(a, &s, true);
}
int pj_strncmp(const pj_str_t* a, const pj_str_t* b, pj_size_t n)
{
    pj_str_t x{a->ptr, a->slen < (pj_ssize_t)n ? a->slen : (pj_ssize_t)n};
    pj_str_t y{b->ptr, b->slen < (pj_ssize_t)n ? b->slen : (pj_ssize_t)n};
    return compareBytes(&x, &y, false);
}

char* pj_strchr(const pj_str_t* s, int c)
{
    if (s->slen <= 0)
        return nullptr;
    return static_cast<char*>(std::memchr(s->ptr, c, s->slen));
}

pj_str_t* pj_strtrim(pj_str_t* s)
{
    while (s->slen > 0 && std::isspace((unsigned char)s->ptr[0])) {
        ++s->ptr;
        --s->slen;
    }
    while (s->slen > 0 && std::isspace((unsigned char)s->ptr[s->slen - 1]))
        --s->slen;
    return s;
}

unsigned long pj_strtoul(const pj_str_t* s)
{
    unsigned long v = 0;
    for (pj_ssize_t i = 0; i < s->slen && std::isdigit((unsigned char)s->ptr[i]); ++i)
        v = v * 10 + (s->ptr[i] - '0');
    return v;
}

long pj_strtol(const pj_str_t* s)
{
    if (s->slen > 0 && (s->ptr[0] == '-' || s->ptr[0] == '+')) {
        pj_str_t rest{s->ptr + 1, s->slen - 1};
        long v = (long)pj_strtoul(&rest);
        return s->ptr[0] == '-' ? -v : v;
    }
    return (long)pj_strtoul(s);
}

void pj_time_val_normalize(pj_time_val* t)
{
    if (t->msec >= 1000 || t->msec <= -1000) {
        t->sec += t->msec / 1000;
        t->msec %= 1000;
    }
    if (t->sec > 0 && t->msec < 0) {
        --t->sec;
        t->msec += 1000;
    } else if (t->sec < 0 && t->msec > 0) {
        ++t->sec;
        t->msec -= 1000;
    }
}

// --- status texts ----------------------------------------------------------
namespace {
struct ErrorSpace
{
    pj_status_t start;
    pj_status_t space;
    pj_error_callback f;
};
std::mutex g_spacesMutex;
std::vector<ErrorSpace>& spaces()
{
    static std::vector<ErrorSpace> s;
    return s;
}

const char* statusText(pj_status_t s)
{
    switch (s) {
    case PJ_EUNKNOWN: return "Unknown Error (PJ_EUNKNOWN)";
    case PJ_EPENDING: return "Pending operation (PJ_EPENDING)";
    case PJ_ETOOMANYCONN: return "Too many connecting sockets (PJ_ETOOMANYCONN)";
    case PJ_EINVAL: return "Invalid argument (PJ_EINVAL)";
    case PJ_ENAMETOOLONG: return "Name too long (PJ_ENAMETOOLONG)";
    case PJ_ENOTFOUND: return "Not found (PJ_ENOTFOUND)";
    case PJ_ENOMEM: return "Not enough memory (PJ_ENOMEM)";
    case PJ_EBUG: return "BUG DETECTED! (PJ_EBUG)";
    case PJ_ETIMEDOUT: return "Operation timed out (PJ_ETIMEDOUT)";
    case PJ_ETOOMANY: return "Too many objects of the specified type (PJ_ETOOMANY)";
    case PJ_EBUSY: return "Object is busy (PJ_EBUSY)";
    case PJ_ENOTSUP: return "Option/operation is not supported (PJ_ENOTSUP)";
    case PJ_EINVALIDOP: return "Invalid operation (PJ_EINVALIDOP)";
    case PJ_ECANCELLED: return "Operation cancelled (PJ_ECANCELLED)";
    case PJ_EEXISTS: return "Object already exists (PJ_EEXISTS)";
    case PJ_EEOF: return "End of file (PJ_EEOF)";
    case PJ_ETOOBIG: return "Size is too big (PJ_ETOOBIG)";
    case PJ_ERESOLVE: return "gethostbyname() has returned error (PJ_ERESOLVE)";
    case PJ_ETOOSMALL: return "Size is too short (PJ_ETOOSMALL)";
    case PJ_EIGNORED: return "Ignored (PJ_EIGNORED)";
    case PJ_EIPV6NOTSUP: return "IPv6 is not supported (PJ_EIPV6NOTSUP)";
    case PJ_EAFNOTSUP: return "Unsupported address family (PJ_EAFNOTSUP)";
    case PJ_EGONE: return "Object no longer exists (PJ_EGONE)";
    case PJLIB_UTIL_EDNSNOANSWERREC: return "No answer record in the DNS response (PJLIB_UTIL_EDNSNOANSWERREC)";
    default: return nullptr;
    }
}
} // namespace

pj_status_t pj_register_strerror(pj_status_t start, pj_status_t space, pj_error_callback f)
{
    if (!f || space <= 0)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(g_spacesMutex);
    for (const auto& s : spaces())
        if (start < s.start + s.space && s.start < start + space)
            return PJ_EEXISTS;
    spaces().push_back({start, space, f});
    return PJ_SUCCESS;
}

pj_str_t pj_strerror(pj_status_t status, char* buf, pj_size_t bufsize)
{
    pj_str_t r{buf, 0};
    if (!buf || bufsize == 0)
        return r;
    int n;
    if (status == PJ_SUCCESS) {
        n = std::snprintf(buf, bufsize, "Success");
    } else if (const char* t = statusText(status)) {
        n = std::snprintf(buf, bufsize, "%s", t);
    } else if (status >= PJ_ERRNO_START_SYS && status < PJ_ERRNO_START_USER) {
        char tmp[128];
        const char* m = strerror_r(PJ_STATUS_TO_OS(status), tmp, sizeof tmp);
        n = std::snprintf(buf, bufsize, "%s", m);
    } else {
        pj_error_callback f = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_spacesMutex);
            for (const auto& s : spaces())
                if (status >= s.start && status < s.start + s.space)
                    f = s.f;
        }
        if (f)
            return f(status, buf, bufsize);
        n = std::snprintf(buf, bufsize, "Unknown error %d", status);
    }
    r.slen = n < 0 ? 0 : ((pj_size_t)n >= bufsize ? (pj_ssize_t)bufsize - 1 : n);
    return r;
}

pj_status_t pj_get_os_error() { return PJ_STATUS_FROM_OS(errno); }
pj_status_t pj_get_netos_error() { return PJ_STATUS_FROM_OS(errno); }
