// Arbitrary bodies through the readers of KPML requests and remote trace
// documents, and arbitrary numbers and texts through the 3GPP2 SMS coder.
// Nothing may read or write outside its buffers, every fixed field comes
// back terminated, and a body that is built holds its own lengths.
#include "sipua_im.h"
#include "sipua_info.h"
#include "sipua_notify.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void checkTerminated(const char* field, size_t size)
{
    if (!memchr(field, 0, size))
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string text = input.c_str();  // up to the first zero

    char tag[32];
    if (sipua_kpml_request_tag(text.c_str(), tag, sizeof tag) == 1)
        checkTerminated(tag, sizeof tag);
    sipua_pcap_info_t trace;
    if (sipua_notify_parse_trace(text.c_str(), &trace) == 1) {
        checkTerminated(trace.server, sizeof trace.server);
        checkTerminated(trace.login_username, sizeof trace.login_username);
        checkTerminated(trace.login_password, sizeof trace.login_password);
    }

    // Number before the first newline, message text after it.
    const size_t split = text.find('\n');
    const std::string number = text.substr(0, split);
    const std::string message = split == std::string::npos ? "" : text.substr(split + 1);
    std::string body;
    if (sipua_im_build_sms_body(number.c_str(), message.c_str(), 7, body)) {
        // Teleservice (4), address parameter (2 + its length), bearer data (2 + its length).
        if (body.size() < 7)
            abort();
        const size_t address = 7 + static_cast<unsigned char>(body[6]);
        if (body.size() < address + 2 || body[address] != 0x08 ||
            body.size() != address + 2 + static_cast<unsigned char>(body[address + 1]))
            abort();
    }
    const int index = size ? int(int8_t(data[0])) : 0;
    const std::string doc = sipua_kpml_response_body(200, index, text.c_str());
    if (!doc.empty() && (index < 0 || index > 12))
        abort();
    return 0;
}
