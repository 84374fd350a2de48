#include "srtplib/srtp_library.h"

#include "ondemand/shared_library.h"

namespace srtplib
{
namespace
{
// Opened, then started once for the process.
bool OpenAndStart(SrtpLibrary& library, std::string& error)
{
    if (!OpenSrtpLibrary(SrtpLibraryFile(), library, error))
        return false;
    const srtp_err_status_t status = library.init();
    if (status == srtp_err_status_ok)
        return true;
    error = "srtp_init failed: " + std::to_string(static_cast<int>(status));
    return false;
}

const ondemand::ProcessTable<SrtpLibrary>& TheProcess()
{
    static const ondemand::ProcessTable<SrtpLibrary> s_process(&OpenAndStart);
    return s_process;
}
} // namespace

const char* SrtpLibraryFile()
{
    return "libsrtp2.so.1";
}

bool OpenSrtpLibrary(const char* file, SrtpLibrary& library, std::string& error)
{
    using ondemand::Resolve;
    const auto fill = [](void* h, SrtpLibrary& l, std::string& e) {
        return Resolve(h, l.init, "srtp_init", e) & Resolve(h, l.create, "srtp_create", e) &
               Resolve(h, l.dealloc, "srtp_dealloc", e) & Resolve(h, l.protect, "srtp_protect", e) &
               Resolve(h, l.unprotect, "srtp_unprotect", e) &
               Resolve(h, l.protect_rtcp, "srtp_protect_rtcp", e) &
               Resolve(h, l.unprotect_rtcp, "srtp_unprotect_rtcp", e) &
               Resolve(h, l.set_rtp_default, "srtp_crypto_policy_set_rtp_default", e) &
               Resolve(h, l.set_aes_cm_128_hmac_sha1_32, "srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32",
                       e) &
               Resolve(h, l.set_aes_cm_256_hmac_sha1_80, "srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80",
                       e) &
               Resolve(h, l.set_aes_cm_256_hmac_sha1_32, "srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32", e);
    };
    return ondemand::Open(file, fill, library, error);
}

const SrtpLibrary* Srtp()
{
    return TheProcess().Get();
}

const std::string& SrtpLibraryError()
{
    return TheProcess().Error();
}

} // namespace srtplib
