#pragma once
// The device certificate of the profile (certs/server/WebServer.pem: the
// certificate and its unencrypted private key in one PEM file), checked before
// the TLS transport is given it: a file that is missing is simply not used; one
// that is not a regular file, too large to be a certificate, unreadable, or
// without a matching certificate and key is not used either, and the person is
// told once which file it is and what to do.
#include <string>

// Largest file taken as a device certificate (a chain and its key take a few
// kilobytes).
constexpr long kSipuaDeviceCertMaxBytes = 1L << 20;

enum class sipua_device_cert_t
{
    usable,
    missing,
    refused, // present but not usable: `why` says what is wrong with it
};

// Reads and checks the file at path without following a link.
sipua_device_cert_t sipua_check_device_certificate(const char* path, std::string* why);

// The check, and for a refused file a notice to the user (once per process
// per file); true when the file is to be used.
bool sipua_device_certificate_usable(const char* path);
