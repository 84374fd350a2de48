// libsrtp2, opened when the first SRTP session is made rather than at load:
// Debian's build links NSS, whose libraries hold about 2 MB of pages that a
// program with no encrypted call never touches. Opened once and kept for the
// life of the process, so that what NSS allocates when it loads stays valid.
//
// libsrtp2 may be started (srtp_init) only once per process: a second start
// is refused. The program's audio layer and the video engine's transport both
// make SRTP sessions, from different shared objects, so this library is a
// shared object of its own (libsrtplib.so): its "opened and started" state
// exists once in the process, whoever links it.
#pragma once

#include <string>

#include <srtp2/srtp.h>

#if defined(SRTPLIB_BUILDING)
#define SRTPLIB_API __attribute__((visibility("default")))
#else
#define SRTPLIB_API
#endif

namespace srtplib
{

// The functions of libsrtp2 the transports call, by their own names.
struct SrtpLibrary
{
    decltype(&::srtp_init) init = nullptr;
    decltype(&::srtp_create) create = nullptr;
    decltype(&::srtp_dealloc) dealloc = nullptr;
    decltype(&::srtp_protect) protect = nullptr;
    decltype(&::srtp_unprotect) unprotect = nullptr;
    decltype(&::srtp_protect_rtcp) protect_rtcp = nullptr;
    decltype(&::srtp_unprotect_rtcp) unprotect_rtcp = nullptr;
    // AES_CM_128_HMAC_SHA1_80 (srtp.h names it a synonym of this one).
    decltype(&::srtp_crypto_policy_set_rtp_default) set_rtp_default = nullptr;
    decltype(&::srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32) set_aes_cm_128_hmac_sha1_32 = nullptr;
    decltype(&::srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80) set_aes_cm_256_hmac_sha1_80 = nullptr;
    decltype(&::srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32) set_aes_cm_256_hmac_sha1_32 = nullptr;
};

// The library file of the version the tree is built against.
SRTPLIB_API const char* SrtpLibraryFile();

// Opens `file` and resolves every function of SrtpLibrary in it. True when
// all were found; else false, `error` says which file or function was missing
// and `library` is left empty. A library it opened stays open.
SRTPLIB_API bool OpenSrtpLibrary(const char* file, SrtpLibrary& library, std::string& error);

// The process's libsrtp2, opened and started (srtp_init) on the first call,
// thread-safe; null when it cannot be opened or started, with the reason in
// SrtpLibraryError(). A failure is not retried.
SRTPLIB_API const SrtpLibrary* Srtp();
SRTPLIB_API const std::string& SrtpLibraryError();

} // namespace srtplib
