#include "h323_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfgInterface.h"

namespace
{
std::mutex g_lock; // the source handle and the external blocks
void* g_source = nullptr;
std::unique_ptr<_H323LineCfg> g_extLine;
std::unique_ptr<_H323PhoneCfg> g_extPhone;
int g_commonPhoneCfg = 1;

int getInt(const char* key, int def)
{
    int value = def;
    cfg_get_int(nullptr, key, &value, def);
    return value;
}

void getText(const char* key, char* out, size_t size)
{
    // cfg_get_string terminates within size; a rejected key leaves the
    // zeroed field as it was.
    cfg_get_string(nullptr, key, out, static_cast<int>(size), "");
    out[size - 1] = 0;
}

template <size_t N> void getText(const char* key, char (&out)[N])
{
    getText(key, out, N);
}

void readLine(_H323LineCfg& line)
{
    line.enable = getInt("account_h323.enable", 0);
    getText("account_h323.name", line.display_name);
    if (line.display_name[0] == 0)
        getText("setting.site_name", line.display_name);
    getText("account_h323.extension", line.extension);
    getText("account_h323.gk_username", line.gk_username);
    // The store deciphers stored passwords itself (keys ending in "password").
    getText("account_h323.gk_password", line.gk_password);
    line.gk_mode = getInt("account_h323.gk_mode", 0);
    getText("account_h323.gk_server.1.address", line.gk_server);
    line.gk_port = static_cast<uint16_t>(getInt("account_h323.gk_server.1.port", 1719));
    getText("account_h323.gk_server.2.address", line.gk_backup_server);
    line.gk_backup_port = static_cast<uint16_t>(getInt("account_h323.gk_server.2.port", 1719));
    line.gk_auth = getInt("account_h323.gk_auth.enable", 0);
    getText("account_h323.gk_id", line.gk_id);
    line.h460 = getInt("account_h323.h460.enable", 0);
    line.tunneling = getInt("account_h323.tunneling.enable", 0);
    line.h235_type = getInt("account_h323.h235_type", 0);
    line.h323_port = getInt("account_h323.h323_port", 1720);
    line.nack_neg = getInt("account_h323.nack_neg.enable", 1);
    line.gk_identifier = getInt("account_h323.gkIndetifier.enable", 0);
    line.ext_video_cap_close_type = getInt("account_h323.extVideoCapClose.type", 0);
    cfg_get_codec_special(line.audio, 0);
    cfg_get_codec_special(line.video, 1);
}

void readPhone(_H323PhoneCfg& phone)
{
    getText("firmware.version", phone.firmware_version);
    getText("hardware.version", phone.hardware_version);
    getText("h323.user_agent_prefix", phone.user_agent);
    getText("setting.site_name", phone.site_name);
    phone.log_level = getInt("syslog.log_level", 6);
    phone.static_nat_mode = getInt("network.static_nat.mode", 0);
    phone.static_nat_effect_type = getInt("network.static_nat.effect_type", 0);
    getText("network.static_nat.addr", phone.static_nat_addr);
    getText("network.static_nat.rtp_addr", phone.static_nat_rtp_addr);
    phone.min_udp_port = getInt("h323.min_udp_port", 50250);
    phone.max_udp_port = getInt("h323.max_udp_port", 50499);
    phone.min_tcp_port = getInt("h323.min_tcp_port", 50250);
    phone.max_tcp_port = getInt("h323.max_tcp_port", 50499);
    phone.fecc_enable = getInt("h323.fecc.enable", 1);
    phone.h239_enable = getInt("h323.h239.enable", 1);
    phone.user_cap_enable = getInt("h323.user_cap.enable", 1);
    phone.max_callout_bitrate = getInt("voip.max_callout_bitrate", 2048000);
    phone.max_callin_bitrate = getInt("voip.max_callin_bitrate", 4096000);
    phone.qos_data = getInt("network.qos.data", 63);
    phone.secure_call = getInt("h323.secure_call.enable", 0);
    phone.auth_use_h323id = getInt("h323.auth_use_h323ID.enable", 1);
    phone.h225_keepalive_mode = getInt("h323.h225_keeplive_mode", 0);
    phone.h245_keepalive_mode = getInt("h323.h245_keeplive_mode", 0);
    phone.h224_keepalive_mode = getInt("h323.h224_keeplive_mode", 0);
    phone.keepalive_interval = getInt("h323.keeplive_interval", 19);
    phone.video_sync = getInt("h323.video_sync.enable", 1);
    phone.video_bitcontrol = getInt("h323.video_bitcontrol.enable", 1);
    phone.video_sdp_report_twice = getInt("h323.video_sdp_report_twice.enable", 0);
    phone.diagnose_enable = getInt("h323.diagnose.enable", 0);
    phone.diagnose_port = getInt("h323.diagnose.port", 1800);
    phone.h239_on_release_type = getInt("h323.h239.on_release_type", 1);
    phone.recv_tcs_optimize = getInt("h323.recv_tcs_optimize.enable", 0);

    config_str_replace(phone.user_agent, sizeof(phone.user_agent), "$FW_VER", phone.firmware_version);
    config_str_replace(phone.user_agent, sizeof(phone.user_agent), "$HW_VER", phone.hardware_version);
    config_str_replace(phone.user_agent, sizeof(phone.user_agent), "$MAC_NO_COLON", phone.mac_no_colon);
    config_str_replace(phone.user_agent, sizeof(phone.user_agent), "$MAC", phone.mac);

    if (phone.firmware_version[0] != 0)
    {
        int v[4] = {0, 0, 0, 0};
        sscanf(phone.firmware_version, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
        memcpy(phone.version, v, sizeof(v));
        if (v[2] >= 1 && v[2] <= 254)
            phone.device_kind = v[2];
    }
}

struct CodecEntry
{
    int priority;
    _H323CodecCfg cfg;
};
} // namespace

int codec_pri_cmp(int a, int b)
{
    return a - b;
}

void cfg_get_codec_special(_H323CodecCfg* list, int kind)
{
    if (list == nullptr)
        return;
    const int count = kind == 0 ? 16 : 8;
    const char* media = kind == 0 ? "Audio" : "Video";
    std::vector<CodecEntry> entries;
    for (int n = 0; n < count; ++n)
    {
        char prefix[64], key[96];
        snprintf(prefix, sizeof(prefix), "account_h323.%s.%d", media, n);
        snprintf(key, sizeof(key), "%s.enable", prefix);
        if (getInt(key, 0) == 0)
            continue;
        CodecEntry e{};
        snprintf(key, sizeof(key), "%s.priority", prefix);
        e.priority = getInt(key, 0);
        snprintf(key, sizeof(key), "%s.payload_type", prefix);
        getText(key, e.cfg.name);
        snprintf(key, sizeof(key), "%s.rtpmap", prefix);
        e.cfg.payload_type = getInt(key, 0);
        snprintf(key, sizeof(key), "%s.channel", prefix);
        e.cfg.channels = getInt(key, 1);
        snprintf(key, sizeof(key), "%s.samplerate", prefix);
        e.cfg.sample_rate = getInt(key, 8000);
        snprintf(key, sizeof(key), "%s.para", prefix);
        getText(key, e.cfg.para);
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(),
              [](const CodecEntry& a, const CodecEntry& b) { return codec_pri_cmp(a.priority, b.priority) < 0; });
    memset(list, 0, sizeof(_H323CodecCfg) * static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size(); ++i)
        list[i] = entries[i].cfg;
    if (kind == 1)
    {
        char capset[64] = {};
        getText("account_h323.media.capset", capset);
        if (capset[0] != 0 && entries.size() < static_cast<size_t>(count))
        {
            _H323CodecCfg& e = list[entries.size()];
            snprintf(e.name, sizeof(e.name), "%s", "DA-ZOR");
            e.payload_type = 117;
            e.channels = 1;
            e.sample_rate = 90000;
            snprintf(e.para, sizeof(e.para), "%s", capset);
        }
    }
}

void config_str_replace(char* text, size_t size, const char* placeholder, const char* value)
{
    if (text == nullptr || placeholder == nullptr || placeholder[0] == 0 || size == 0)
        return;
    std::string in(text, strnlen(text, size));
    if (in.find(placeholder) == std::string::npos)
        return;
    std::string out;
    const size_t n = strlen(placeholder);
    size_t at = 0;
    for (size_t hit; (hit = in.find(placeholder, at)) != std::string::npos; at = hit + n)
        out.append(in, at, hit - at).append(value != nullptr ? value : "");
    out.append(in, at, std::string::npos);
    snprintf(text, size, "%s", out.c_str());
}

int h323_cfg_config_init()
{
    static int marker;
    std::lock_guard<std::mutex> guard(g_lock);
    g_source = &marker;
    return 1;
}

void h323_set_cfg_config_handle(void* handle)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_source = handle;
}

void h323_cfg_config_exit()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_extLine.reset();
    g_extPhone.reset();
    g_source = nullptr;
}

int h323_cfg_config_load(int kind, const void* data)
{
    if (data == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    if (kind == H323_CFG_LINE)
    {
        if (!g_extLine)
            g_extLine = std::make_unique<_H323LineCfg>();
        memcpy(g_extLine.get(), data, sizeof(_H323LineCfg));
    }
    else if (kind == H323_CFG_PHONE)
    {
        if (!g_extPhone)
            g_extPhone = std::make_unique<_H323PhoneCfg>();
        memcpy(g_extPhone.get(), data, sizeof(_H323PhoneCfg));
    }
    return 0;
}

int* GetCommonPhoneCfgHander()
{
    return &g_commonPhoneCfg;
}

int h323_cfg_config_rw(int mode, void* block)
{
    if (mode != H323_CFG_LINE && mode != H323_CFG_PHONE)
        return 0;
    if (block == nullptr)
        return -1;
    if (mode == H323_CFG_LINE)
    {
        auto* line = static_cast<_H323LineCfg*>(block);
        memset(line, 0, sizeof(*line));
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_extLine)
            {
                memcpy(line, g_extLine.get(), sizeof(*line));
                return 0;
            }
        }
        // The blocks always come from the store: the INI-file source of other
        // terminals is not carried.
        readLine(*line);
        return 0;
    }
    auto* phone = static_cast<_H323PhoneCfg*>(block);
    memset(phone, 0, sizeof(*phone));
    bool external = false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_extPhone)
        {
            memcpy(phone, g_extPhone.get(), sizeof(*phone));
            external = true;
        }
    }
    if (!external)
        readPhone(*phone);
    g_commonPhoneCfg = phone->auth_use_h323id;
    return 0;
}
