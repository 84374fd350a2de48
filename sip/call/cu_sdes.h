#pragma once
// SDES key lines ("a=crypto" values, RFC 4568) read as this program's media
// can run them. The audio and video streams run AES_CM_128_HMAC_SHA1_80 and
// AES_CM_128_HMAC_SHA1_32 with one master key of 16 bytes and a salt of 14,
// sent and taken without an MKI and never re-keyed within a call. A line asking
// for anything else (another suite, another key method, several keys, an MKI,
// a lifetime a call can reach, unencrypted or unauthenticated SRTP) cannot be
// honoured and is refused as a whole, never half taken.
#include <cstddef>
#include <string>

struct cu_sdes_line_t
{
    std::string tag;   // as written: 1 to 9 digits
    std::string suite; // as written
};

// Whether the media run that suite (the name compared without case).
bool cu_sdes_suite_runs(const char* suite, size_t len);

// Null when `value` is a line the media can run (its tag and suite in *out);
// otherwise why not, a fixed text that names no key material (for the log).
const char* cu_sdes_refusal(const char* value, cu_sdes_line_t* out);
