// The account settings read with their ranges, and the check that refuses an
// account whose stored value for one of them lies outside it.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_keys.h"
#include "cfgInterface.h"

// Transport 0 UDP, 1 TCP, 2 TLS; the registrar's port (empty: 5060, or 5061
// with TLS); SRTP 0 off, 1 offered, 2 required.
const cfg_ranged_key cfg_account_ranged_keys[] = {
    {"sip_server.1.transport_type", 0, 2},
    {"sip_server.1.port", 1, 65535},
    {"srtp_encryption", 0, 2},
};
const size_t cfg_account_ranged_key_count =
    sizeof(cfg_account_ranged_keys) / sizeof(cfg_account_ranged_keys[0]);

bool cfg_value_in_range(const char* text, int min, int max)
{
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == 0)
        return true;
    const char* digits = *text == '-' || *text == '+' ? text + 1 : text;
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return false; // strtoll would skip more spaces and signs
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    while (isspace(static_cast<unsigned char>(*end)))
        ++end;
    return errno != ERANGE && *end == 0 && value >= min && value <= max;
}

bool cfg_account_refused_setting(int line_no, char* setting, size_t size)
{
    if (setting == nullptr || size == 0)
        return false;
    for (size_t i = 0; i < cfg_account_ranged_key_count; ++i)
    {
        const cfg_ranged_key& k = cfg_account_ranged_keys[i];
        char key[96];
        snprintf(key, sizeof key, "account.%d.%s", line_no + 1, k.key);
        char value[256] = {};
        if (cfg_get_string(nullptr, key, value, sizeof value, "") != 0 ||
            cfg_value_in_range(value, k.min, k.max))
            continue;
        // A long value is cut before a UTF-8 continuation byte, never inside a character.
        size_t n = strlen(value);
        if (n > 40)
        {
            n = 40;
            while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xc0) == 0x80)
                --n;
            value[n] = 0;
        }
        snprintf(setting, size, "%s = %s", k.key, value);
        return true;
    }
    return false;
}
