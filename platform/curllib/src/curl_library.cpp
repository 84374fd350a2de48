#include "curllib/curl_library.h"

#include "ondemand/shared_library.h"

namespace curllib
{
namespace
{
const ondemand::ProcessTable<CurlLibrary>& TheProcess()
{
    static const ondemand::ProcessTable<CurlLibrary> s_process(
        [](CurlLibrary& l, std::string& e) { return OpenCurlLibrary(CurlLibraryFile(), l, e); });
    return s_process;
}
} // namespace

const char* CurlLibraryFile()
{
    return "libcurl.so.4";
}

bool OpenCurlLibrary(const char* file, CurlLibrary& library, std::string& error)
{
    using ondemand::Resolve;
    const auto fill = [](void* h, CurlLibrary& l, std::string& e) {
        return Resolve(h, l.easy_init, "curl_easy_init", e) &
               Resolve(h, l.easy_setopt, "curl_easy_setopt", e) &
               Resolve(h, l.easy_perform, "curl_easy_perform", e) &
               Resolve(h, l.easy_getinfo, "curl_easy_getinfo", e) &
               Resolve(h, l.easy_cleanup, "curl_easy_cleanup", e) &
               Resolve(h, l.easy_strerror, "curl_easy_strerror", e) &
               Resolve(h, l.slist_append, "curl_slist_append", e) &
               Resolve(h, l.slist_free_all, "curl_slist_free_all", e);
    };
    return ondemand::Open(file, fill, library, error);
}

const CurlLibrary* Curl()
{
    return TheProcess().Get();
}

const std::string& CurlLibraryError()
{
    return TheProcess().Error();
}

} // namespace curllib
