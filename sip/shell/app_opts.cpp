// Start options of the service and its diagnostic dumps. The service runs
// inside the application: no option, good or bad, ends the process.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "sip_log.h"
#include "sip_service.h"
#include "text_out.h"

namespace
{
const char kTag[] = "sua ";
const char kVersion[] = "8.8.0.1";
const char kBuild[] = "release";
const char kBuildTime[] = CONFCLIENT_BUILD_DATE;

void usage(const char* program)
{
    printf("Usage: %s version:%s-%s build:%s.\n\n", program != nullptr ? program : kTag, kVersion, kBuild, kBuildTime);
    printf("  -m, --logmethod   syslog | stdout | file=<path>   e.g. -m syslog,stdout,file=/tmp/tmp.txt\n");
    printf("  -M, --logmode     time                            e.g. -M time\n");
    printf("  -l, --loglevel    <module>=<level>,...            e.g. -l any=3,mem=6,xxx0=3,xxx1=6\n");
    printf("                    modules: ANY MEM DNS NET FSM DLG SIP SUA CAL REG SUB APP SVC TLG GUI BFC FEC ICE \n");
    printf("  -v, --version     print the version\n");
    printf("  -h, --help        print this text\n");
    printf("  -d                run the service as a debug console\n");
}

void applyMethod(run_cmd_options* options, const char* value)
{
    if (strcasestr(value, "syslog") != nullptr)
        options->method = SIP_LOG_METHOD_TRACE;
    else if (strcasestr(value, "stdout") != nullptr)
        options->method = SIP_LOG_METHOD_STDOUT;
    else if (strcasestr(value, "file") != nullptr)
    {
        options->method = SIP_LOG_METHOD_FILE;
        if (const char* file = strstr(value, "file="))
            options->file = file + 5;
    }
}

// The option's value: attached ("-mstdout", "--logmethod=stdout") or the next argument.
const char* valueOf(const char* arg, size_t nameLength, int& i, int argc, char** argv)
{
    if (arg[nameLength] == '=' && arg[1] == '-')
        return arg + nameLength + 1;
    if (arg[1] != '-' && arg[2] != 0)
        return arg + 2;
    if (i + 1 < argc)
        return argv[++i];
    return nullptr;
}

struct LevelPair
{
    std::string name;
    int level;
};

// "any=3,mem=6": pairs of a name of up to four characters and a decimal level.
bool parseLevels(const char* text, std::vector<LevelPair>& pairs)
{
    char copy[512];
    snprintf(copy, sizeof(copy), "%s", text);
    std::vector<std::string> words;
    std::string word;
    for (const char* c = copy;; ++c)
    {
        if (*c == ',' || *c == '=' || *c == 0)
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*c == 0)
                break;
        }
        else
            word += *c;
    }
    if (words.empty() || words.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < words.size(); i += 2)
    {
        const std::string& name = words[i];
        const std::string& level = words[i + 1];
        if (name.size() > 4 || level.empty() || level.size() > 3)
            return false;
        for (char c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                return false;
        for (char c : level)
            if (!isdigit(static_cast<unsigned char>(c)))
                return false;
        pairs.push_back({name, atoi(level.c_str())});
    }
    return true;
}


const char* entryText(const sip_map_entry& e)
{
    return e.length != 0 && e.data != nullptr ? static_cast<const char*>(e.data) : "NULL";
}
} // namespace

extern "C" {

int run_cmd_parse(run_cmd_options* options, int argc, char** argv)
{
    if (options == nullptr)
        return -1;
    int result = 0;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == 0)
            continue; // not an option ("nw" and the like)
        const bool isLong = arg[1] == '-';
        auto is = [&](char shortName, const char* longName) {
            if (isLong)
            {
                const size_t n = strlen(longName);
                return strncmp(arg + 2, longName, n) == 0 && (arg[2 + n] == 0 || arg[2 + n] == '=');
            }
            return arg[1] == shortName;
        };
        auto value = [&](const char* longName) {
            return valueOf(arg, isLong ? strlen(longName) + 2 : 2, i, argc, argv);
        };
        if (is('m', "logmethod"))
        {
            if (const char* v = value("logmethod"))
                applyMethod(options, v);
        }
        else if (is('M', "logmode"))
        {
            if (const char* v = value("logmode"); v != nullptr && strcasestr(v, "time") != nullptr)
                options->mode |= 1;
        }
        else if (is('l', "loglevel"))
        {
            if (const char* v = value("loglevel"))
                options->level = v;
        }
        else if (is('v', "version"))
            printf("[%s] Build:[ %s ] %s-Version:[ %s ] \n", kTag, kBuildTime, kBuild, kVersion);
        else if (is('h', "help"))
            usage(argv[0]);
        else
        {
            printf("unknown option %s\n", arg);
            usage(argv[0]);
            result = -1;
        }
    }
    return result;
}

int run_cmd_log_apply(run_cmd_options* options)
{
    if (options == nullptr)
        return -1;
    if (options->method < SIP_LOG_METHOD_TRACE || options->method > SIP_LOG_METHOD_FILE)
        options->method = SIP_LOG_METHOD_TRACE;
    sip_log_init(kTag, options->method, options->mode, options->file);
    if (options->level == nullptr)
    {
        sip_log_set(0, 5);
        return 0;
    }
    std::vector<LevelPair> pairs;
    if (!parseLevels(options->level, pairs))
    {
        printf("bad log level text %s\n", options->level);
        usage(kTag);
        options->level = nullptr;
        sip_log_set(0, 5);
        return -1;
    }
    options->level_given = 1;
    for (const LevelPair& pair : pairs)
        sip_log_set2(pair.name.c_str(), pair.level);
    return 0;
}

void app_dump_info(sip_app_t* app, int, int, char* buffer, int size)
{
    if (app == nullptr || buffer == nullptr || size <= 0)
        return;
    textOut out(buffer, size);
    out.add("\nDump App Info:\n");
    if (app->rw_cfg != nullptr)
        out.add("%-2s%-20s=%p\n", "", "app->rw_cfg", reinterpret_cast<void*>(app->rw_cfg));
    if (app->alloc_cid != nullptr)
        out.add("%-2s%-20s=%p\n", "", "app->alloc_cid", reinterpret_cast<void*>(app->alloc_cid));
    if (app->evt_cb != nullptr)
        out.add("%-2s%-20s=%p\n", "", "app->evt_cb", reinterpret_cast<void*>(app->evt_cb));
    if (sipua_handle ua = app->ua_h.load())
        out.add("%-2s%-20s=%p\n", "", "app->ua_h", ua);
    out.add("%-2s%-20s=%d\n", "", "app->log_info.default_level", app->log_info.default_level);
    out.add("%-2s%-20s=%d\n", "", "app->direct_start", app->direct_start);
    out.add("%-2s%-20s=%d\n", "", "app->ua_state", app->ua_state.load());
    for (int i = 0; i < app->ua_cfg_.max_line && i < SIP_MAX_LINE; ++i)
    {
        sip_line_info_t info;
        {
            sip_line_guard guard(app->line_lock);
            info = app->line_info[i];
        }
        out.add("%-2s\nLine(%d) Status\n", "", i);
        out.add("%-2s%-20s=%d\n", "", "line_info->enable", info.enable);
        out.add("%-2s%-20s=%d\n", "", "line_info->reg_state", info.reg_state);
        out.add("%-2s%-20s=%d\n", "", "line_info->failed_tick", static_cast<int>(info.failed_tick));
        out.add("%-2s%-20s=%d\n", "", "line_info->retry_expire", static_cast<int>(info.retry_expire));
        out.add("%-2s%-20s=%d\n", "", "line_info->unreg_tick", static_cast<int>(info.unreg_tick));
        out.add("%-2s%-20s=%d\n", "", "line_info->unreg_timeout", static_cast<int>(info.unreg_timeout));
        out.add("%-2s%-20s=%d\n", "", "line_info->cfg_dirty", info.cfg_dirty);
    }
}

void app_dump_cfg(sip_app_t* app, int kind, int line, char* buffer, int size)
{
    if (app == nullptr)
        return;
    cfg_dump_record(app->ua_h, &app->ua_cfg_, kind, line, buffer, size);
}

void app_map_info_dump(const void* packed, int kind)
{
    if (packed == nullptr || (kind != 0 && kind != 1))
        return;
    const auto* head = static_cast<const sip_map_info*>(packed);
    alignas(8) uint8_t record[1200];
    if (sip_map_info_recover(record, head, static_cast<unsigned>(kind), head->size) != 0)
        return;
    const sip_map_entry* table = sip_map_info_entries(record, static_cast<unsigned>(kind));
    const auto* r = record;
    if (kind == 0)
    {
        int32_t answerAfter;
        memcpy(&answerAfter, r + 4, sizeof(answerAfter));
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] call identify info\n");
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%d\n", "version", head->version);
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%d\n", "size", head->size);
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%d\n", "answer_after", answerAfter);
        const struct
        {
            const char* name;
            int offset;
            bool signedByte;
        } flags[] = {{"is_emergency", 8, false},     {"force_auto_answer", 9, false}, {"force_no_forward", 10, false},
                     {"auto_answer_dev", 11, false}, {"p_auto_answer", 12, false},    {"enable_mic", 13, true},
                     {"enable_speaker", 14, true},   {"incoming_is_video", 17, false}, {"appearance_index", 18, false}};
        for (const auto& f : flags)
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%d\n", f.name,
                    f.signedByte ? static_cast<int>(static_cast<int8_t>(r[f.offset])) : r[f.offset]);
        for (int i = 0; i < 5; ++i)
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     reserved_pad[%d]  :%d\n", i, r[19 + i]);
        const char* names[] = {"display_name", "user_name",  "server_name",    "div_diaplay",   "div_user",
                               "div_server",   "to_diaplay", "to_user",        "to_server",     "alert_local",
                               "alert_web",    "alert_url",  "pict_info",      "from_user_name", "diversion_line",
                               nullptr,        "doorline_uri", "doorline_dtmf"};
        for (int i = 0; i < 18; ++i)
            if (names[i] != nullptr)
                sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%s\n", names[i], entryText(table[i]));
        if (table[15].length != 0 && table[15].data != nullptr)
        {
            const char* behalf = static_cast<const char*>(table[15].data);
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%.*s\n", "on_behalf_display", 127, behalf);
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%.*s\n", "on_behalf_username", 127, behalf + 128);
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%.*s\n", "on_behalf_server", 127, behalf + 256);
        }
        for (int i = 18; i < 21; ++i)
            if (table[i].length != 0)
                sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     reserved[%d] type:%d size:%d\n", i - 18, table[i].key,
                        table[i].length);
        return;
    }
    int32_t hold, flag;
    memcpy(&hold, r + 4, sizeof(hold));
    memcpy(&flag, r + 8, sizeof(flag));
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] call channels info\n");
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%d\n", "version", head->version);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     %-17s:%d\n", "size", head->size);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     hold_state       :%d\n", hold);
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP]     call_flag        :%d(0x%x)\n", flag, static_cast<unsigned>(flag));
    for (int i = 0; i < 3; ++i)
        if (table[i].length != 0)
            sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] channel info\n[SIP]   type:%d size:%d\n", table[i].key,
                    table[i].length);
    for (int i = 3; i < 6; ++i)
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] reserved[%d]\n[SIP]   type:%d size:%d\n", i - 3, table[i].key,
                table[i].length);
}

} // extern "C"
