#pragma once
// A private certificate authority for TLS tests, made with the openssl
// command in a temporary folder that is removed with the object.
#include "eCore_tls.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class TestPki
{
public:
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;
    TestPki() = default;
    ~TestPki()
    {
        if (!dir_.empty())
            run("rm -rf '" + dir_ + "'");
    }

    // The folder and a CA whose certificate is ca.pem; false when the
    // openssl command failed.
    bool make_ca()
    {
        char tmpl[] = "/tmp/sipcore-pki-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        dir_ = tmpl;
        return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                   path("ca.key") + " -out " + path("ca.pem") +
                   " -days 2 -subj '/CN=Loopback test CA' -addext "
                   "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    // A server certificate signed by the CA for the names in `san` (as in
    // "DNS:localhost,IP:127.0.0.1"), with a new key made by `newkey` (an
    // argument of openssl req -newkey, e.g. "rsa:2048"): <name>.pem,
    // <name>.key, and <name>-full.pem holding both.
    bool issue(const std::string& name, const std::string& newkey, const std::string& san)
    {
        {
            std::ofstream ext(path(name + ".ext"));
            ext << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\nsubjectAltName="
                << san << "\n";
            if (!ext.good())
                return false;
        }
        return run("openssl req -newkey " + newkey + " -nodes -keyout " + path(name + ".key") + " -out " +
                   path(name + ".csr") + " -subj /CN=" + name) &&
               run("openssl x509 -req -in " + path(name + ".csr") + " -CA " + path("ca.pem") + " -CAkey " +
                   path("ca.key") + " -CAcreateserial -days 2 -extfile " + path(name + ".ext") + " -out " +
                   path(name + ".pem")) &&
               run("cat " + path(name + ".pem") + " " + path(name + ".key") + " > " +
                   path(name + "-full.pem"));
    }

    std::string path(const std::string& file) const { return dir_ + "/" + file; }

    // A CA and a server certificate `name` for localhost and 127.0.0.1.
    bool make_loopback_server(const std::string& name)
    {
        return make_ca() && issue(name, "ec -pkeyopt ec_paramgen_curve:prime256v1", "DNS:localhost,IP:127.0.0.1");
    }

    // A core's TLS settings: it serves with `name`'s certificate and key and
    // trusts the CA.
    eCore_tls_ctx_t core_server_settings(const std::string& name) const
    {
        eCore_tls_ctx_t cfg{};
        snprintf(cfg.root_ca, sizeof cfg.root_ca, "%s", path("ca.pem").c_str());
        snprintf(cfg.server_cert, sizeof cfg.server_cert, "%s", path(name + "-full.pem").c_str());
        return cfg;
    }

private:
    // The command's own output is dropped; its redirections still apply.
    static bool run(const std::string& cmd)
    {
        return std::system(("{ " + cmd + "; } >/dev/null 2>&1").c_str()) == 0;
    }

    std::string dir_;
};

// A CA and a server certificate "core" for localhost and 127.0.0.1, made on
// first use and shared by a test program's tests; null when openssl failed.
inline const TestPki* loopback_server_pki()
{
    static TestPki pki;
    static const bool made = pki.make_loopback_server("core");
    return made ? &pki : nullptr;
}
