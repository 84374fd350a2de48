#pragma once
// Basic types, status codes and strings of the pj layer (pjlib's names).
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int pj_status_t;
typedef int pj_bool_t;
typedef std::int8_t pj_int8_t;
typedef std::uint8_t pj_uint8_t;
typedef std::int16_t pj_int16_t;
typedef std::uint16_t pj_uint16_t;
typedef std::int32_t pj_int32_t;
typedef std::uint32_t pj_uint32_t;
typedef std::int64_t pj_int64_t;
typedef std::uint64_t pj_uint64_t;
typedef std::size_t pj_size_t;
typedef long pj_ssize_t;
typedef long pj_sock_t;
typedef unsigned char pj_uint8;

#define PJ_TRUE 1
#define PJ_FALSE 0
#define PJ_SUCCESS 0
#define PJ_INVALID_SOCKET (-1)
#define PJ_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define PJ_MAX_OBJ_NAME 32

// Status code spaces.
#define PJ_ERRNO_START_STATUS 70000
#define PJ_ERRNO_START_SYS 120000
#define PJ_ERRNO_START_USER 170000
#define PJLIB_UTIL_ERRNO_START 320000
#define PJNATH_ERRNO_START 370000

#define PJ_EUNKNOWN (PJ_ERRNO_START_STATUS + 1)
#define PJ_EPENDING (PJ_ERRNO_START_STATUS + 2)
#define PJ_ETOOMANYCONN (PJ_ERRNO_START_STATUS + 3)
#define PJ_EINVAL (PJ_ERRNO_START_STATUS + 4)
#define PJ_ENAMETOOLONG (PJ_ERRNO_START_STATUS + 5)
#define PJ_ENOTFOUND (PJ_ERRNO_START_STATUS + 6)
#define PJ_ENOMEM (PJ_ERRNO_START_STATUS + 7)
#define PJ_EBUG (PJ_ERRNO_START_STATUS + 8)
#define PJ_ETIMEDOUT (PJ_ERRNO_START_STATUS + 9)
#define PJ_ETOOMANY (PJ_ERRNO_START_STATUS + 10)
#define PJ_EBUSY (PJ_ERRNO_START_STATUS + 11)
#define PJ_ENOTSUP (PJ_ERRNO_START_STATUS + 12)
#define PJ_EINVALIDOP (PJ_ERRNO_START_STATUS + 13)
#define PJ_ECANCELLED (PJ_ERRNO_START_STATUS + 14)
#define PJ_EEXISTS (PJ_ERRNO_START_STATUS + 15)
#define PJ_EEOF (PJ_ERRNO_START_STATUS + 16)
#define PJ_ETOOBIG (PJ_ERRNO_START_STATUS + 17)
#define PJ_ERESOLVE (PJ_ERRNO_START_STATUS + 18)
#define PJ_ETOOSMALL (PJ_ERRNO_START_STATUS + 19)
#define PJ_EIGNORED (PJ_ERRNO_START_STATUS + 20)
#define PJ_EIPV6NOTSUP (PJ_ERRNO_START_STATUS + 21)
#define PJ_EAFNOTSUP (PJ_ERRNO_START_STATUS + 22)
#define PJ_EGONE (PJ_ERRNO_START_STATUS + 23)

// An operating-system error number as a status, and back.
#define PJ_STATUS_FROM_OS(e) ((e) == 0 ? PJ_SUCCESS : (e) + PJ_ERRNO_START_SYS)
#define PJ_STATUS_TO_OS(s) ((s) == 0 ? 0 : (s) - PJ_ERRNO_START_SYS)

// The resolver found no usable record (pjlib-util's space).
#define PJLIB_UTIL_EDNSNOANSWERREC (PJLIB_UTIL_ERRNO_START + 46)

struct pj_str_t
{
    char* ptr;
    pj_ssize_t slen;
};

struct pj_time_val
{
    long sec;
    long msec;
};

#define PJ_TIME_VAL_MSEC(t) ((t).sec * 1000 + (t).msec)
#define PJ_TIME_VAL_LT(a, b) ((a).sec < (b).sec || ((a).sec == (b).sec && (a).msec < (b).msec))
#define PJ_TIME_VAL_LTE(a, b) (!PJ_TIME_VAL_LT(b, a))
void pj_time_val_normalize(pj_time_val* t);
inline void pj_time_val_add(pj_time_val* a, const pj_time_val& b)
{
    a->sec += b.sec;
    a->msec += b.msec;
    pj_time_val_normalize(a);
}
inline void pj_time_val_sub(pj_time_val* a, const pj_time_val& b)
{
    a->sec -= b.sec;
    a->msec -= b.msec;
    pj_time_val_normalize(a);
}

struct pj_pool_t;

// --- strings ---------------------------------------------------------------
inline pj_str_t pj_str(char* s)
{
    pj_str_t r{s, s ? (pj_ssize_t)std::strlen(s) : 0};
    return r;
}
// A view on constant text; the pj layer never writes through it.
inline pj_str_t pj_str(const char* s) { return pj_str(const_cast<char*>(s)); }
inline pj_str_t* pj_strset(pj_str_t* s, char* p, pj_size_t len)
{
    s->ptr = p;
    s->slen = (pj_ssize_t)len;
    return s;
}
inline pj_str_t* pj_strset2(pj_str_t* s, char* p) { return pj_strset(s, p, p ? std::strlen(p) : 0); }
inline pj_size_t pj_strlen(const pj_str_t* s) { return (pj_size_t)s->slen; }
inline const char* pj_strbuf(const pj_str_t* s) { return s->ptr; }
pj_str_t* pj_strdup(pj_pool_t* pool, pj_str_t* dst, const pj_str_t* src);
pj_str_t* pj_strdup_with_null(pj_pool_t* pool, pj_str_t* dst, const pj_str_t* src);
pj_str_t* pj_strdup2(pj_pool_t* pool, pj_str_t* dst, const char* src);
pj_str_t pj_strdup3(pj_pool_t* pool, const char* src);
pj_str_t* pj_strcpy(pj_str_t* dst, const pj_str_t* src);
pj_str_t* pj_strcpy2(pj_str_t* dst, const char* src);
int pj_strcmp(const pj_str_t* a, const pj_str_t* b);
int pj_strcmp2(const pj_str_t* a, const char* b);
int pj_stricmp(const pj_str_t* a, const pj_str_t* b);
int pj_stricmp2(const pj_str_t* a, const char* b);
int pj_strncmp(const pj_str_t* a, const pj_str_t* b, pj_size_t n);
char* pj_strchr(const pj_str_t* s, int c);
pj_str_t* pj_strtrim(pj_str_t* s);
unsigned long pj_strtoul(const pj_str_t* s);
long pj_strtol(const pj_str_t* s);

// --- status texts ----------------------------------------------------------
// Writes the text of a status into buf and returns it. Codes of a registered
// space use that space's text; NAT and unknown codes are rendered as numbers.
pj_str_t pj_strerror(pj_status_t status, char* buf, pj_size_t bufsize);
typedef pj_str_t (*pj_error_callback)(pj_status_t e, char* msg, pj_size_t max);
pj_status_t pj_register_strerror(pj_status_t start, pj_status_t space, pj_error_callback f);
pj_status_t pj_get_os_error();
pj_status_t pj_get_netos_error();
