// Arbitrary datagrams through the DNS answer reader, with and without the
// additional section: every read stays inside the buffer, and what comes out
// is sound (addresses that parse, names within the DNS limit).
#include "dns_answer.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (bool additional : {false, true})
    {
        dnsutils_answer_t out;
        if (dnsutils_parse_answer(data, size, additional, &out) != DNSUTILS_PARSE_OK)
        {
            if (!out.answers.empty() || !out.additional.empty())
                abort();
            continue;
        }
        for (const auto* section : {&out.answers, &out.additional})
        {
            for (const auto& rr : *section)
            {
                if (rr.owner.size() > 255 || rr.text.size() > 255)
                    abort();
                unsigned char addr[16];
                if (rr.type == 1 && inet_pton(AF_INET, rr.text.c_str(), addr) != 1)
                    abort();
                if (rr.type == 28 && inet_pton(AF_INET6, rr.text.c_str(), addr) != 1)
                    abort();
            }
        }
    }
    return 0;
}
