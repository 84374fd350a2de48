// The profile's device certificate as the agent takes it: a usable PEM file
// (certificate and its unencrypted key) is used; anything else that stands
// there is refused with the reason, and the user is told once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZIZDamagedFile.h"
#include "sipua_device_cert.h"

namespace
{
namespace fs = std::filesystem;

// A self-signed certificate and its key as PEM texts.
std::string pemOf(EVP_PKEY* key, bool withKey)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("device"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    if (withKey)
        PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    std::string text(data, size_t(n));
    BIO_free(out);
    X509_free(cert);
    return text;
}

class DeviceCertificate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/device_cert_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_key = EVP_EC_gen("P-256");
        m_other = EVP_EC_gen("P-256");
        ASSERT_TRUE(m_key && m_other);
        m_good = pemOf(m_key, true);
        zizTakeDamagedFileNotices();
    }
    void TearDown() override
    {
        EVP_PKEY_free(m_key);
        EVP_PKEY_free(m_other);
        fs::remove_all(m_dir);
    }
    std::string file(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string m_dir;
    EVP_PKEY* m_key = nullptr;
    EVP_PKEY* m_other = nullptr;
    std::string m_good;
};

TEST_F(DeviceCertificate, OnlyAWholeCertificateWithItsKeyIsUsed)
{
    const std::string good = file("good.pem", m_good);
    std::string mismatched = pemOf(m_key, false);
    {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(out, m_other, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        mismatched.append(data, size_t(BIO_get_mem_data(out, &data)));
        BIO_free(out);
    }
    const std::string huge = m_dir + "/huge.pem";
    {
        const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, m_good.data(), m_good.size()), ssize_t(m_good.size()));
        ASSERT_EQ(ftruncate(fd, 200L << 20), 0); // 200 MB, sparse
        close(fd);
    }
    const std::string link = m_dir + "/link.pem";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const std::string folder = m_dir + "/folder.pem";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string unreadable = file("unreadable.pem", m_good);
    chmod(unreadable.c_str(), 0);
    const bool root = geteuid() == 0; // root reads it all the same

    const struct
    {
        const char* what;
        std::string path;
        sipua_device_cert_t expected;
    } cases[] = {
        {"certificate and key", good, sipua_device_cert_t::usable},
        {"no file", m_dir + "/none.pem", sipua_device_cert_t::missing},
        {"cut short", file("short.pem", m_good.substr(0, m_good.size() / 2)), sipua_device_cert_t::refused},
        {"key cut off", file("nokeyend.pem", m_good.substr(0, m_good.size() - 40)),
         sipua_device_cert_t::refused},
        {"garbage", file("garbage.pem", std::string(3000, '\x9c')), sipua_device_cert_t::refused},
        {"empty", file("empty.pem", ""), sipua_device_cert_t::refused},
        {"certificate only", file("certonly.pem", pemOf(m_key, false)), sipua_device_cert_t::refused},
        {"another key", file("mismatch.pem", mismatched), sipua_device_cert_t::refused},
        {"200 MB", huge, sipua_device_cert_t::refused},
        {"a link to a good one", link, sipua_device_cert_t::refused},
        {"a folder", folder, sipua_device_cert_t::refused},
        {"unreadable", unreadable, root ? sipua_device_cert_t::usable : sipua_device_cert_t::refused},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(sipua_check_device_certificate(c.path.c_str(), &why), c.expected);
        EXPECT_EQ(why.empty(), c.expected == sipua_device_cert_t::usable) << why;
    }
}

TEST_F(DeviceCertificate, ARefusedFileIsToldOnceAndLeftAsItIs)
{
    const std::string bad = file("WebServer.pem", m_good.substr(0, 100));
    EXPECT_FALSE(sipua_device_certificate_usable(bad.c_str()));
    EXPECT_FALSE(sipua_device_certificate_usable(bad.c_str())); // the agent made again
    const std::vector<zizDamagedFileNotice> told = zizTakeDamagedFileNotices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].strPath, bad);
    EXPECT_TRUE(told[0].bLeftOut);
    EXPECT_TRUE(told[0].strKeptAs.empty());
    std::ifstream in(bad, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), m_good.substr(0, 100))
        << "the file was changed";

    // A missing file and a good one tell nothing.
    EXPECT_FALSE(sipua_device_certificate_usable((m_dir + "/none.pem").c_str()));
    EXPECT_TRUE(sipua_device_certificate_usable(file("good.pem", m_good).c_str()));
    EXPECT_TRUE(zizTakeDamagedFileNotices().empty());
}
} // namespace
