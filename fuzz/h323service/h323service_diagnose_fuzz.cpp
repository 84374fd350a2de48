// A peer's diagnose text, as the endpoint reads it: every type, the values
// cut to their fields, the parameter reader with small outputs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "h323_endpoint.h"
#include "h323_facade.h"
#include "h323_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (h323_log_set(0, 0), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const H323DiagnoseReport report =
        H323ParseDiagnoseInfo(text, "confclient\t1.0\t38/2", "::ffff:192.0.2.1", 1720, 1, "203.0.113.1", 0);
    if (report.event == H323EventUserCustomInfo && report.body.size() > 1023)
        __builtin_trap();
    if (strnlen(report.signal.peer_ip, sizeof(report.signal.peer_ip)) == sizeof(report.signal.peer_ip))
        __builtin_trap();
    for (size_t n : {size_t(1), size_t(2), size_t(8)})
    {
        char out[8];
        memset(out, 0x55, sizeof(out));
        out[n - 1] = 0;
        H323GetParamFromStr(text.c_str(), "TYPE", out, n);
        if (strnlen(out, n) == n)
            __builtin_trap();
    }
    return 0;
}
