// The dotted-key source: fills the stack's records from the core's settings.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cfg_keys.h"
#include "cfgInterface.h"
#include "sip_cfg_private.h"

namespace
{
void* handle()
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(use_cfg_server()));
}

void readInt(const char* key, int def, int32_t* field)
{
    int value = 0;
    if (cfg_get_int(handle(), key, &value, def) == 0)
        *field = value;
}

void readText(const char* key, const char* def, char* field, int width)
{
    cfg_get_string(handle(), key, field, width, def);
}

// Reads every key of a table into the record at `base`; the key templates
// take up to two numbers.
void readTable(const cfg_key_table& table, void* base, int first, int second)
{
    auto* bytes = static_cast<uint8_t*>(base);
    char key[160];
    for (size_t i = 0; i < table.count; ++i)
    {
        const cfg_key_entry& e = table.entries[i];
        snprintf(key, sizeof(key), e.key, first, second);
        if (e.text)
            readText(key, e.text_default, reinterpret_cast<char*>(bytes + e.offset), static_cast<int>(e.width));
        else
        {
            int32_t value;
            memcpy(&value, bytes + e.offset, sizeof(value));
            readInt(key, e.int_default, &value);
            memcpy(bytes + e.offset, &value, sizeof(value));
        }
    }
}

int readTimer(const char* key, const char* def)
{
    char text[10] = {};
    readText(key, def, text, sizeof(text));
    return cfg_seconds_text_to_ms(text);
}

} // namespace

void cfg_codec_list_store(line_codec* list, std::vector<cfg_codec_work>& work)
{
    std::stable_sort(work.begin(), work.end(), [](const cfg_codec_work& a, const cfg_codec_work& b) {
        return codec_pri_cmp(&a.priority, &b.priority) < 0;
    });
    for (size_t i = 0; i < work.size(); ++i)
        list[i] = work[i].codec;
}

void cfg_codec_add_private(line_codec* list, int slots, const char* capset)
{
    if (capset == nullptr || capset[0] == 0)
        return;
    for (int i = 0; i < slots; ++i)
        if (list[i].payload_type[0] == 0)
        {
            line_codec& own = list[i];
            memset(&own, 0, sizeof(own));
            snprintf(own.payload_type, sizeof(own.payload_type), "%s", "DA-ZOR");
            own.rtpmap = 117;
            own.channel = 1;
            own.samplerate = 90000;
            snprintf(own.para, sizeof(own.para), "%s", capset);
            return;
        }
}

extern "C" {

int codec_pri_cmp(const void* a, const void* b)
{
    const int pa = *static_cast<const int*>(a);
    const int pb = *static_cast<const int*>(b);
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

int cfg_seconds_text_to_ms(const char* text)
{
    if (text == nullptr)
        return 0;
    while (isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    long long ms = 0;
    for (; isdigit(static_cast<unsigned char>(*text)) && ms < INT32_MAX; ++text)
        ms = ms * 10 + (*text - '0');
    ms *= 1000;
    if (*text == '.')
    {
        ++text;
        for (int scale = 100; scale > 0 && isdigit(static_cast<unsigned char>(*text)); scale /= 10, ++text)
            ms += (*text - '0') * scale;
    }
    ms = std::min<long long>(ms, INT32_MAX);
    return static_cast<int>(negative ? -ms : ms);
}

void cfg_server_read_phone_cfg(phone_cfg* phone)
{
    if (phone == nullptr)
        return;
    readTable(cfg_phone_keys, phone, 0, 0);

    readInt("sip.min_udp_port", 0, &phone->min_udp_port);
    readInt("sip.max_udp_port", 0, &phone->max_udp_port);
    if (phone->min_udp_port == 0 || phone->max_udp_port == 0)
    {
        readInt("network.port.min_rtpport", 11880, &phone->min_udp_port);
        readInt("network.port.max_rtpport", 12780, &phone->max_udp_port);
    }

    phone->default_T1 = readTimer("sip.timer_t1", "0.5");
    phone->default_T2 = readTimer("sip.timer_t2", "4");
    phone->default_T4 = readTimer("sip.timer_t4", "5");

    char key[96];
    for (int n = 1; n <= 3; ++n)
    {
        emergency_server_cfg& server = phone->emergency_server[n - 1];
        snprintf(key, sizeof(key), "dialplan.emergency.server.%d.address", n);
        readText(key, "", server.address, sizeof(server.address));
        snprintf(key, sizeof(key), "dialplan.emergency.server.%d.port", n);
        readInt(key, 5060, &server.port);
        snprintf(key, sizeof(key), "dialplan.emergency.server.%d.transport_type", n);
        readInt(key, 0, &server.transport_type);
    }

    phone->ip_line_id = 16;
    for (int n = 1; n <= SIP_MAX_LINE; ++n)
    {
        int32_t enable = 0, direct = 0;
        snprintf(key, sizeof(key), "account.%d.enable", n);
        readInt(key, 0, &enable);
        snprintf(key, sizeof(key), "account.%d.direct_ip.enable", n);
        readInt(key, 0, &direct);
        if (enable != 0 && direct != 0)
        {
            phone->ip_line_id = n - 1;
            break;
        }
    }
}

void cfg_server_read_ua_cfg(ua_cfg* ua)
{
    if (ua == nullptr)
        return;
    int32_t sip = ua->sip_port, sips = ua->sips_port, bfcp = ua->bfcp_port;
    readInt("sip.listen_port", 5060, &sip);
    readInt("sip.tls_listen_port", 5061, &sips);
    readInt("sip.bfcp.port", 30323, &bfcp);
    ua->sip_port = static_cast<uint16_t>(sip);
    ua->sips_port = static_cast<uint16_t>(sips);
    ua->bfcp_port = static_cast<uint16_t>(bfcp);
    ua->max_line = SIP_MAX_LINE;
}

void cfg_server_read_line_cfg(line_cfg* line, int line_no)
{
    if (line == nullptr || line_no < 0 || line_no >= SIP_MAX_LINE)
        return;
    const int account = line_no + 1;
    readTable(cfg_line_keys, line, account, 0);
    for (int m = 1; m <= 3; ++m)
        readTable(cfg_server_keys, &line->server[m - 1], account, m);
    char key[96];
    for (int m = 1; m <= 2; ++m)
    {
        snprintf(key, sizeof(key), "account.%d.outbound_proxy.%d.address", account, m);
        readText(key, "", line->outbound[m - 1].server, sizeof(line->outbound[m - 1].server));
        snprintf(key, sizeof(key), "account.%d.outbound_proxy.%d.port", account, m);
        readInt(key, 0, &line->outbound[m - 1].port);
    }
    cfg_server_get_acc_codec(line, line_no);
}

void cfg_server_get_acc_codec(line_cfg* line, int line_no)
{
    if (line == nullptr || line_no < 0 || line_no >= SIP_MAX_LINE)
        return;
    cfg_server_get_codec(line_no + 1, line->audio_codecs, 0);
    cfg_server_get_codec(line_no + 1, line->video_codecs, 1);
}

void cfg_server_get_codec(int account, line_codec* list, int kind)
{
    if (list == nullptr)
        return;
    const char* word = kind == 0 ? "codec" : "video";
    const int slots = kind == 0 ? SIP_LINE_AUDIO_CODECS : SIP_LINE_VIDEO_CODECS;
    std::vector<cfg_codec_work> work;
    char key[96];
    for (int i = 1; i <= slots; ++i)
    {
        int32_t enable = 0;
        snprintf(key, sizeof(key), "account.%d.%s.%d.enable", account, word, i);
        readInt(key, 0, &enable);
        if (enable == 0)
            continue;
        cfg_codec_work entry{};
        auto field = [&](const char* name) {
            snprintf(key, sizeof(key), "account.%d.%s.%d.%s", account, word, i, name);
            return key;
        };
        int32_t priority = 0;
        readInt(field("priority"), 0, &priority);
        entry.priority = priority;
        readInt(field("rtpmap"), 0, &entry.codec.rtpmap);
        readInt(field("samplerate"), 8000, &entry.codec.samplerate);
        readInt(field("channel"), 1, &entry.codec.channel);
        readInt(field("maxplaybackrate"), 0, &entry.codec.maxplaybackrate);
        readText(field("para"), "", entry.codec.para, sizeof(entry.codec.para));
        readText(field("payload_type"), "", entry.codec.payload_type, sizeof(entry.codec.payload_type));
        work.push_back(entry);
    }
    cfg_codec_list_store(list, work);
    if (kind != 1)
        return;
    char capset[64] = {};
    snprintf(key, sizeof(key), "account.%d.media.capset", account);
    readText(key, "", capset, sizeof(capset));
    cfg_codec_add_private(list, slots, capset);
}

void cfg_server_read_static_dns(int flag)
{
    const sip_cfg_ua_hooks* hooks = cfg_config_ua_hooks();
    if (flag != 0 && hooks->dns_empty_cache != nullptr)
        hooks->dns_empty_cache();
    char key[64];
    for (int i = 0; i < 12; ++i)
    {
        char name[64] = {}, ip[48] = {};
        int32_t ttl = 300;
        snprintf(key, sizeof(key), "dns_cache_a.%d.name", i);
        readText(key, "", name, sizeof(name));
        if (name[0] == 0)
            continue;
        snprintf(key, sizeof(key), "dns_cache_a.%d.ip", i);
        readText(key, "", ip, sizeof(ip));
        if (ip[0] == 0)
            continue;
        snprintf(key, sizeof(key), "dns_cache_a.%d.ttl", i);
        readInt(key, 300, &ttl);
        if (hooks->dns_a != nullptr)
            hooks->dns_a(name, ip, ttl);
    }
    for (int i = 0; i < 12; ++i)
    {
        char name[64] = {}, target[64] = {};
        snprintf(key, sizeof(key), "dns_cache_srv.%d.name", i);
        readText(key, "", name, sizeof(name));
        snprintf(key, sizeof(key), "dns_cache_srv.%d.target", i);
        readText(key, "", target, sizeof(target));
        if (name[0] == 0 || target[0] == 0)
            continue;
        int32_t port = 0, priority = 0, weight = 0, ttl = 300;
        snprintf(key, sizeof(key), "dns_cache_srv.%d.port", i);
        readInt(key, 0, &port);
        snprintf(key, sizeof(key), "dns_cache_srv.%d.priority", i);
        readInt(key, 0, &priority);
        snprintf(key, sizeof(key), "dns_cache_srv.%d.weight", i);
        readInt(key, 0, &weight);
        snprintf(key, sizeof(key), "dns_cache_srv.%d.ttl", i);
        readInt(key, 300, &ttl);
        if (hooks->dns_srv != nullptr)
            hooks->dns_srv(name, target, port, priority, weight, ttl);
    }
    for (int i = 0; i < 12; ++i)
    {
        char name[64] = {}, replace[64] = {}, service[16] = {};
        snprintf(key, sizeof(key), "dns_cache_naptr.%d.name", i);
        readText(key, "", name, sizeof(name));
        snprintf(key, sizeof(key), "dns_cache_naptr.%d.replace", i);
        readText(key, "", replace, sizeof(replace));
        if (name[0] == 0 || replace[0] == 0)
            continue;
        int32_t order = 0, preference = 0, ttl = 300;
        snprintf(key, sizeof(key), "dns_cache_naptr.%d.service", i);
        readText(key, "", service, sizeof(service));
        snprintf(key, sizeof(key), "dns_cache_naptr.%d.order", i);
        readInt(key, 0, &order);
        snprintf(key, sizeof(key), "dns_cache_naptr.%d.preference", i);
        readInt(key, 0, &preference);
        snprintf(key, sizeof(key), "dns_cache_naptr.%d.ttl", i);
        readInt(key, 300, &ttl);
        if (hooks->dns_naptr != nullptr)
            hooks->dns_naptr(name, replace, service, order, preference, ttl);
    }
    if (hooks->dns_sort_cache != nullptr)
        hooks->dns_sort_cache();
}

int cfg_server_read_direct(void* value, int item)
{
    if (value == nullptr)
        return -1;
    if (item == 0)
        readInt("syslog.log_level", 3, static_cast<int32_t*>(value));
    else if (item == 1)
    {
        char url[512] = {};
        readText("tmp.web_server.url", "", url, sizeof(url));
        if (url[0] != 0)
            memcpy(value, url, sizeof(url));
    }
    return 0;
}

int cfg_server_write_direct(const char* text, int item)
{
    if (text == nullptr)
        return -1;
    static const char* const kKeys[] = {"tmp.web_server.url", "tmp.internal_rom_update.url",
                                        "tmp.external_rom_update.url", "tmp.ext_user"};
    if (item >= 3 && item <= 6)
        cfg_set_string(handle(), kKeys[item - 3], text);
    return 0;
}

void cfg_server_read_btoe_cfg(phone_cfg* phone)
{
    if (phone == nullptr)
        return;
    readInt("sip.btoe.enable", 0, &phone->btoe_service);
    readInt("sip.btoe.pairing_mode", 0, &phone->btoe_pair_mode);
}

int cfg_server_get_win32_exp_cnt(void)
{
    int32_t count = 0;
    readInt("exp.count", 0, &count);
    return count;
}

} // extern "C"
