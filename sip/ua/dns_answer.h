#pragma once
// Reading of DNS answers (RFC 1035 wire form) into the records the resolver
// caches: A/AAAA, SRV, NAPTR and NS. Every read is bounded by the buffer;
// a record that runs past it, or an address of the wrong length, makes the
// whole answer malformed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// NAPTR services as transports: 0 UDP, 1 TCP, 2 TLS, 3 anything else.
int dnsutils_naptr_service_transport(const std::string& service);

struct dnsutils_rr_t
{
    int type = 0;       // 1 A, 28 AAAA, 33 SRV, 35 NAPTR, 2 NS
    std::string owner;  // owner name, without the final dot
    int rclass = 0;
    uint32_t ttl = 0;
    std::string text;   // A/AAAA address, SRV target, NAPTR replacement, NS name
    uint16_t priority = 0, weight = 0, port = 0;  // SRV
    uint16_t order = 0, preference = 0;           // NAPTR
    int transport = 0;                            // NAPTR service as a transport
};

struct dnsutils_answer_t
{
    std::vector<dnsutils_rr_t> answers;
    std::vector<dnsutils_rr_t> additional;
};

enum dnsutils_parse_result
{
    DNSUTILS_PARSE_OK = 0,
    DNSUTILS_PARSE_MALFORMED = -1,
};

// Reads the answer section, and the additional section when asked; unknown
// types are passed over. On DNSUTILS_PARSE_MALFORMED `out` is left empty.
int dnsutils_parse_answer(const uint8_t* buf, size_t len, bool with_additional,
                          dnsutils_answer_t* out);
