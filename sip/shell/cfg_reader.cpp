// The configuration reader: one entry point over the chosen source, the
// caches of records pushed by the client and the account overrides.
//
// The caches and the source flag are used from the shell thread (reads) and
// from the client's thread (pushes through the dispatcher); one mutex keeps
// every copy into or out of them whole.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "cfgInterface.h"
#include "ini_helper.h"
#include "sip_cfg_private.h"

namespace
{
struct Caches
{
    std::mutex lock;
    std::unique_ptr<phone_cfg> phone;
    std::unique_ptr<ua_cfg> ua;
    std::unique_ptr<line_cfg> lines[SIP_MAX_LINE];
    bool q9_seeded = false;
};

Caches& caches()
{
    static Caches c;
    return c;
}

std::atomic<int> g_cfgServerFlag{0};
sip_cfg_ua_hooks g_hooks{};
std::mutex g_hooksLock;

template <class T> std::unique_ptr<T> makeZeroed()
{
    std::unique_ptr<T> p(new (std::nothrow) T);
    if (p)
        memset(p.get(), 0, sizeof(T));
    return p;
}

void copyText(char* field, size_t width, const char* value)
{
    snprintf(field, width, "%s", value);
}
} // namespace

extern "C" {

void cfg_config_set_ua_hooks(const sip_cfg_ua_hooks* hooks)
{
    std::lock_guard<std::mutex> guard(g_hooksLock);
    g_hooks = hooks != nullptr ? *hooks : sip_cfg_ua_hooks{};
}

const sip_cfg_ua_hooks* cfg_config_ua_hooks(void)
{
    return &g_hooks;
}

int use_cfg_server(void)
{
    return g_cfgServerFlag.load();
}

int cfg_server_init(void)
{
    const int method = g_hooks.cfg_read_method != nullptr ? g_hooks.cfg_read_method() : 0;
    if (method != 0)
        return -1;
    g_cfgServerFlag.store(1);
    return 0;
}

void cfg_server_exit(void)
{
    if (g_cfgServerFlag.load() == 1)
        cfg_exit();
    g_cfgServerFlag.store(0);
}

int cfg_config_init(void)
{
    if (cfg_server_init() == 0)
    {
        printf("CFG <6+info  > Use Config Server Interface!\n");
        return 0;
    }
    if (ini_helper_init() != 0)
    {
        printf("CFG <3+error > cfg_config_init->fail!\n");
        return -1;
    }
    printf("CFG <6+info  > Use ZIZ Interface!\n");
    return 0;
}

int cfg_config_exit(void)
{
    {
        Caches& c = caches();
        std::lock_guard<std::mutex> guard(c.lock);
        c.phone.reset();
        c.ua.reset();
        for (auto& line : c.lines)
            line.reset();
        // The next configuration's first override seeds its line again.
        c.q9_seeded = false;
    }
    cfg_server_exit();
    return ini_helper_exit();
}

int cfg_config_rw(int mode, int index, void* out)
{
    const bool server = use_cfg_server() != 0;
    Caches& c = caches();
    switch (mode)
    {
    case 0: {
        if (out == nullptr)
            return -1;
        auto* phone = static_cast<phone_cfg*>(out);
        memset(phone, 0, sizeof(*phone));
        bool cached = false;
        {
            std::lock_guard<std::mutex> guard(c.lock);
            if (c.phone)
            {
                *phone = *c.phone;
                cached = true;
            }
        }
        if (!cached)
        {
            if (server)
                cfg_server_read_phone_cfg(phone);
            else
                normal_read_phone_cfg(phone);
        }
        cfg_set_phone_paths(phone);
        return 0;
    }
    case 1: {
        if (out == nullptr)
            return -1;
        auto* ua = static_cast<ua_cfg*>(out);
        {
            std::lock_guard<std::mutex> guard(c.lock);
            if (c.ua)
            {
                *ua = *c.ua;
                return 0;
            }
        }
        if (server)
            cfg_server_read_ua_cfg(ua);
        else
            normal_read_ua_cfg(ua);
        return 0;
    }
    case 2: {
        if (out == nullptr || index < 0 || index >= SIP_MAX_LINE)
            return -1;
        auto* line = static_cast<line_cfg*>(out);
        {
            std::lock_guard<std::mutex> guard(c.lock);
            if (c.lines[index])
            {
                *line = *c.lines[index];
                return 0;
            }
        }
        if (server)
            cfg_server_read_line_cfg(line, index);
        else
            normal_read_line_cfg(line, index);
        return 0;
    }
    case 3:
        if (out == nullptr)
            return -1;
        *static_cast<void**>(out) = __cfg_read_dsskey_from_config();
        return 0;
    case 4:
        if (server)
            cfg_server_read_static_dns(index);
        else
            normal_read_static_dns(index);
        return 0;
    case 5:
        if (out == nullptr)
            return -1;
        return server ? cfg_server_read_direct(out, index) : normal_read_direct(out, index);
    case 6:
        if (out == nullptr)
            return -1;
        return server ? cfg_server_write_direct(static_cast<const char*>(out), index)
                      : normal_write_direct(static_cast<const char*>(out), index);
    case 7:
        if (out == nullptr || index < 0 || index >= SIP_MAX_LINE)
            return -1;
        if (server)
            cfg_server_get_acc_codec(static_cast<line_cfg*>(out), index);
        else
            normal_get_acc_codec(static_cast<line_cfg*>(out), index);
        return 0;
    case 8:
        return out == nullptr ? -1 : normal_write_token(out, index);
    case 9:
        return out == nullptr ? -1 : normal_write_auth_type(static_cast<const int32_t*>(out), index);
    case 10:
        if (out != nullptr)
            normal_get_exchange_url(static_cast<char*>(out), index);
        return 0;
    case 11:
        if (out != nullptr)
            normal_read_auth_type(static_cast<int32_t*>(out), index);
        return 0;
    default:
        return -1;
    }
}

int cfg_config_load_phone(const void* data, int length)
{
    if (data == nullptr || length < 0)
        return -1;
    Caches& c = caches();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.phone && !(c.phone = makeZeroed<phone_cfg>()))
        return -1;
    memcpy(c.phone.get(), data, std::min(static_cast<size_t>(length), sizeof(phone_cfg)));
    return 0;
}

int cfg_config_load_ua(const void* data, int length)
{
    if (data == nullptr || length < 0)
        return -1;
    Caches& c = caches();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.ua && !(c.ua = makeZeroed<ua_cfg>()))
        return -1;
    memcpy(c.ua.get(), data, std::min(static_cast<size_t>(length), sizeof(ua_cfg)));
    return 0;
}

int cfg_config_load_line(int line, const void* data, int length, int offset)
{
    if (line < 0 || line >= SIP_MAX_LINE || data == nullptr || length < 0 || offset < 0 ||
        static_cast<size_t>(offset) + static_cast<size_t>(length) > sizeof(line_cfg))
        return -1;
    Caches& c = caches();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.lines[line] && !(c.lines[line] = makeZeroed<line_cfg>()))
        return -1;
    memcpy(reinterpret_cast<uint8_t*>(c.lines[line].get()) + offset, data, static_cast<size_t>(length));
    return 0;
}

void cfg_set_q9_config(void* ua, const void* override_record, int size)
{
    if (override_record == nullptr || size < static_cast<int>(sizeof(sip_q9_override)))
        return;
    sip_q9_override o;
    memcpy(&o, override_record, sizeof(o));
    o.key[sizeof(o.key) - 1] = 0;
    o.value[sizeof(o.value) - 1] = 0;
    if (o.line < 0 || o.line >= SIP_MAX_LINE)
        return;
    Caches& c = caches();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.lines[o.line] && !c.q9_seeded)
    {
        auto seed = makeZeroed<line_cfg>();
        if (!seed || g_hooks.line_get_cfg == nullptr || g_hooks.line_get_cfg(ua, 0, seed.get()) != 0)
            return;
        c.lines[o.line] = std::move(seed);
        c.q9_seeded = true;
    }
    line_cfg* line = c.lines[o.line].get();
    if (line == nullptr)
        return;
    const int number = atoi(o.value);
    const struct
    {
        const char* key;
        int32_t* integer;
        char* text;
        size_t width;
    } table[] = {
        {"account.%d.enable", &line->enable, nullptr, 0},
        {"account.%d.enabled_account_send_reg.enable", &line->enable_reg, nullptr, 0},
        {"account.%d.display_name", nullptr, line->display_name, sizeof(line->display_name)},
        {"account.%d.user_name", nullptr, line->user_name, sizeof(line->user_name)},
        {"account.%d.auth_name", nullptr, line->auth_name, sizeof(line->auth_name)},
        {"account.%d.password", nullptr, line->password, sizeof(line->password)},
        {"account.%d.sip_server.%d.address", nullptr, line->server[0].server, sizeof(line->server[0].server)},
        {"account.%d.sip_server.%d.port", &line->server[0].port, nullptr, 0},
        {"account.%d.sip_server.%d.transport_type", &line->server[0].transport, nullptr, 0},
        {"account.%d.sip_server.%d.expires", &line->server[0].expire, nullptr, 0},
        {"account.%d.outbound_proxy_enable", &line->use_outbound, nullptr, 0},
        {"account.%d.outbound_proxy.%d.address", nullptr, line->outbound[0].server,
         sizeof(line->outbound[0].server)},
        {"account.%d.outbound_proxy.%d.port", &line->outbound[0].port, nullptr, 0},
        {"account.%d.blf.subscribe_period", &line->subscribe_period, nullptr, 0},
        {"account.%d.bfcp.enable", &line->bfcp_enable, nullptr, 0},
        {"account.%d.fecc.enable", &line->fecc_enable, nullptr, 0},
    };
    for (const auto& row : table)
        if (strcmp(row.key, o.key) == 0)
        {
            if (row.integer != nullptr)
                *row.integer = number;
            else
                copyText(row.text, row.width, o.value);
            return;
        }
}

} // extern "C"
