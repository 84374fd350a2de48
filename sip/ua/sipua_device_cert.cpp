#include "sipua_device_cert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <memory>

#include "ZIZDamagedFile.h"
#include "sip_log.h"

namespace
{
struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The whole file, read through a descriptor that refuses a link; false with
// `why` set when it cannot be read or is too large.
bool readBounded(const char* path, std::string& out, std::string* why, bool* missing)
{
    *missing = false;
    struct stat st
    {
    };
    if (lstat(path, &st) != 0)
    {
        *missing = errno == ENOENT || errno == ENOTDIR;
        *why = "cannot be read";
        return false;
    }
    if (S_ISLNK(st.st_mode))
    {
        *why = "is a link, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        *why = "is not a regular file";
        return false;
    }
    if (st.st_size > kSipuaDeviceCertMaxBytes)
    {
        *why = "is too large to be a certificate";
        return false;
    }
    FdCloser f{open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0)
    {
        *why = "cannot be read";
        return false;
    }
    char buf[16384];
    for (;;)
    {
        const ssize_t n = read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            *why = "cannot be read";
            return false;
        }
        if (n == 0)
            return true;
        out.append(buf, size_t(n));
        // It may have grown since it was looked at.
        if (long(out.size()) > kSipuaDeviceCertMaxBytes)
        {
            *why = "is too large to be a certificate";
            return false;
        }
    }
}
} // namespace

sipua_device_cert_t sipua_check_device_certificate(const char* path, std::string* why)
{
    std::string ignored;
    if (!why)
        why = &ignored;
    if (!path || !*path)
    {
        *why = "cannot be read";
        return sipua_device_cert_t::missing;
    }
    std::string text;
    bool missing = false;
    if (!readBounded(path, text, why, &missing))
        return missing ? sipua_device_cert_t::missing : sipua_device_cert_t::refused;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), int(text.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    // The key may stand before or after the certificate: read it from the start.
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(text.data(), int(text.size())),
                                                     BIO_free);
    // No password: a key that asks for one is refused rather than prompted for.
    static char kNoPassword[] = "";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, kNoPassword) : nullptr,
        EVP_PKEY_free);
    ERR_clear_error();
    if (!cert)
    {
        *why = "holds no readable certificate";
        return sipua_device_cert_t::refused;
    }
    if (!key)
    {
        *why = "holds no readable unencrypted private key";
        return sipua_device_cert_t::refused;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1)
    {
        ERR_clear_error();
        *why = "holds a key that does not match its certificate";
        return sipua_device_cert_t::refused;
    }
    why->clear();
    return sipua_device_cert_t::usable;
}

bool sipua_device_certificate_usable(const char* path)
{
    std::string why;
    switch (sipua_check_device_certificate(path, &why))
    {
    case sipua_device_cert_t::usable:
        return true;
    case sipua_device_cert_t::missing:
        return false;
    case sipua_device_cert_t::refused:
        break;
    }
    sip_log(SIP_LOG_SIP, SIP_LOG_WARNING, "[SIP] device certificate %s %s: TLS runs without it\n", path,
            why.c_str());
    // Told once per process however often the agent is made again (a file
    // left in place is queued once).
    zizDamagedFileNotice notice;
    notice.strPath = path;
    notice.bLeftOut = true;
    zizReportDamagedFile(notice);
    return false;
}
