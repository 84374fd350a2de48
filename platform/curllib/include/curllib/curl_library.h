// libcurl, opened when the first transfer needs it (a crash report upload, a
// mailed log) rather than at load: it and the libraries only it needs (GnuTLS
// through LDAP and RTMP, Kerberos, SSH, HTTP/2) hold about 2 MB of pages that
// a program at rest never touches. Opened once and kept for the life of the
// process.
#pragma once

#include <string>

#include <curl/curl.h>

namespace curllib
{

// The functions of libcurl the program calls, by their own names.
struct CurlLibrary
{
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The library file of the version the tree is built against.
const char* CurlLibraryFile();

// Opens `file` and resolves every function of CurlLibrary in it. True when
// all were found; else false, `error` says which file or function was missing
// and `library` is left empty. A library it opened stays open.
bool OpenCurlLibrary(const char* file, CurlLibrary& library, std::string& error);

// The process's libcurl, opened on the first call (thread-safe); null when it
// cannot be opened, with the reason in CurlLibraryError(). A failed open is
// not retried.
const CurlLibrary* Curl();
const std::string& CurlLibraryError();

} // namespace curllib
