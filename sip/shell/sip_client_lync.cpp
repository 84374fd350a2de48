// Client functions of the Lync features and conference creation. Their commands carry the argument
// checks and payloads of the interface; the service does not act on them.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

#include "sip_client.h"
#include "sip_msg_ids.h"

namespace
{
int send(const void* h, unsigned message, int line, long lparam, const void* data, unsigned size)
{
    return sip_msg_post(h, message, line, static_cast<int>(lparam), data, size);
}

int sendText(const void* h, unsigned message, int line, long lparam, const char* text)
{
    return send(h, message, line, lparam, text, text != nullptr ? static_cast<unsigned>(strlen(text) + 1) : 0);
}

template <size_t N> void copy(char (&field)[N], const char* text)
{
    snprintf(field, N, "%s", text != nullptr ? text : "");
}

// A 516-byte record: an int and a text of 512 characters.
int sendValueText(const void* h, unsigned message, int line, int call, int value, const char* text)
{
    struct
    {
        int32_t value;
        char text[512];
    } record{};
    record.value = value;
    copy(record.text, text);
    return send(h, message, line, call, &record, sizeof(record));
}

int sendBody(const void* h, unsigned message, int line, int call, const char* body)
{
    sip_ext_params_t* block = nullptr;
    if (sip_ext_params_init(&block) != 0)
        return -1;
    if (body != nullptr && sip_ext_params_add(&block, 7, body, static_cast<int>(strlen(body) + 1)) != 0)
    {
        sip_ext_params_free(&block);
        return -1;
    }
    const int result = send(h, message, line, call, block, static_cast<unsigned>(block->size));
    sip_ext_params_free(&block);
    return result;
}

struct ContactRecord
{
    int32_t value;
    char uri[512];
    int32_t in_file;
    char text[3072];
};
static_assert(sizeof(ContactRecord) == 3592);

std::atomic<int> g_contactFiles{1};

// Writes the list to a new private file in the runtime folder; its path, or
// empty when it could not be written whole (the file is then removed).
std::string writeContactFile(int line, const char* list)
{
    std::random_device random;
    const std::string path = std::string(sip_cfg_runtime_dir()) + "/sip_lync_contacts_" + std::to_string(line) + "-" +
                             std::to_string(g_contactFiles.fetch_add(1)) + "-" +
                             std::to_string(random() % 1000000) + ".xml";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const size_t length = strlen(list);
    size_t written = 0;
    while (written < length)
    {
        const ssize_t n = write(fd, list + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool whole = close(fd) == 0 && written == length;
    if (!whole)
    {
        unlink(path.c_str());
        return {};
    }
    return path;
}

int subscribeContacts(const void* h, int line, int form, int value, const char* uri, const char* list)
{
    ContactRecord record{};
    record.value = value;
    copy(record.uri, uri);
    if (list == nullptr)
        return send(h, SIP_C2S_LYNC_SUB_CONTACTS_PRESENCE, line, form, &record, 0);
    const size_t length = strlen(list);
    if (g_service_big_data_ipc_method == 1 || (g_service_big_data_ipc_method == 0 && length < sizeof(record.text) - 1))
        copy(record.text, list);
    else
    {
        record.in_file = 1;
        copy(record.text, writeContactFile(line, list).c_str());
    }
    return send(h, SIP_C2S_LYNC_SUB_CONTACTS_PRESENCE, line, form, &record,
                static_cast<unsigned>(521 + strlen(record.text)));
}
} // namespace

extern "C" {

int sip_get_lync_status(const void* h, int line, void* buffer, unsigned size)
{
    if (line < 0 || line >= SIP_MAX_LINE || buffer == nullptr)
        return -1;
    const int result = send(h, SIP_C2S_LYNC_GET_LYNC_STATUS, line, 0, buffer, size);
    return result < 0 ? 0 : result;
}

int sip_lync_create_conference(const void* h, int line, int call, int value, const char* text)
{
    return sendValueText(h, SIP_C2S_CALL_LYNC_CREATE_CONF, line, call, value, text);
}

int sip_selvar_create_conference(const void* h, int line, int call, int value, const char* text)
{
    return sendValueText(h, SIP_C2S_CALL_SELVAR_CREATE_CONF, line, call, value, text);
}

int sip_lync_join_conference(const void* h, int line, int call, const char* first, const char* second)
{
    if (second == nullptr || second[0] == 0)
        return -1;
    struct
    {
        char first[128];
        char second[512];
    } record{};
    copy(record.first, first);
    copy(record.second, second);
    return send(h, SIP_C2S_CALL_LYNC_JOIN_CONF, line, call, &record, sizeof(record));
}

int sip_lync_conference_add_user(const void* h, int line, int call, const char* user)
{
    return sendText(h, SIP_C2S_CALL_LYNC_CONF_ADD_USER, line, call, user);
}

int sip_lync_conference_delete_user(const void* h, int line, int call, const char* user)
{
    return sendText(h, SIP_C2S_CALL_LYNC_CONF_DELETE_USER, line, call, user);
}

int sip_lync_conference_mute_user(const void* h, int line, int call, const char* a, const char* b, const char* c,
                                  int value)
{
    if (a == nullptr || a[0] == 0 || b == nullptr || b[0] == 0 || c == nullptr || c[0] == 0)
        return -1;
    struct
    {
        int32_t value;
        char a[512], b[512], c[128];
    } record{};
    record.value = value;
    copy(record.a, a);
    copy(record.b, b);
    copy(record.c, c);
    return send(h, SIP_C2S_CALL_LYNC_CONF_MUTE_USER, line, call, &record, sizeof(record));
}

int sip_lync_conference_mute_audience(const void* h, int line, int call, int value)
{
    return send(h, SIP_C2S_CALL_LYNC_CONF_MUTE_AUDIENCE, line, call, &value, sizeof(value));
}

int sip_lync_conference_announcements(const void* h, int line, int call, int value)
{
    return send(h, SIP_C2S_CALL_LYNC_CONF_ANNOUNCEMENTS, line, call, &value, sizeof(value));
}

int sip_lync_conference_lock(const void* h, int line, int call, int value)
{
    return send(h, SIP_C2S_CALL_LYNC_CONF_LOCK, line, call, &value, sizeof(value));
}

int sip_lync_conference_setlobby_access(const void* h, int line, int call, const char* body)
{
    return sendBody(h, SIP_C2S_CALL_LYNC_SETLOBBY_ACCESS, line, call, body);
}

int sip_lync_conference_modify_user_role(const void* h, int line, int call, int role, const char* user)
{
    if (user == nullptr || user[0] == 0)
        return -1;
    struct
    {
        int32_t role;
        char user[512];
    } record{};
    record.role = role;
    copy(record.user, user);
    return send(h, SIP_C2S_CALL_LYNC_MODIFY_USER_ROLE, line, call, &record, sizeof(record));
}

int sip_lync_conference_merge_user(const void* h, int line, int call, int second, int first, const char* text)
{
    struct
    {
        int32_t first, second;
        char text[512];
    } record{};
    record.first = first;
    record.second = second;
    copy(record.text, text);
    return send(h, SIP_C2S_CALL_LYNC_CONF_MERGE_USER, line, call, &record, sizeof(record));
}

int sip_lync_call_send_qoe_report(const void* h, int line, int call, const char* body)
{
    return sendBody(h, SIP_C2S_LYNC_QOE_REPORT_SEND, line, call, body);
}

int sip_lync_update_e911_location_info(const void* h, int line, const char* text)
{
    if (text == nullptr || text[0] == 0)
        return -1;
    return sendText(h, SIP_C2S_LYNC_E911_LOCATION_INFO, line, 0, text);
}

int sip_lync_publish_presence_state(const void* h, int line, int state)
{
    if (state < 1 || state > 17)
        return -1;
    return send(h, SIP_C2S_LYNC_PUBLISH_PRESENCE_STATE, line, state, nullptr, 0);
}

int sip_lync_publish_presence_note(const void* h, int line, const char* note)
{
    if (note == nullptr)
        return -1;
    return sendText(h, SIP_C2S_LYNC_PUBLISH_PRESENCE_NOTE, line, 0, note);
}

int sip_lync_publish_routing(const void* h, int line, int mode, const char* text)
{
    if (mode < 0 || mode > 14)
        return -1;
    return sendText(h, SIP_C2S_LYNC_PUBLISH_ROUTING, line, mode, text);
}

int sip_lync_publish_user_infomation(const void* h, int line, int kind, const char* text)
{
    if (kind < 0 || kind > 5 || text == nullptr || text[0] == 0)
        return -1;
    return sendText(h, SIP_C2S_LYNC_PUBLISH_USER_INFOMATION, line, kind, text);
}

int sip_lync_publish_privacy_mode(const void* h, int line, int mode)
{
    if (mode != 1 && mode != 2)
        return -1;
    return send(h, SIP_C2S_LYNC_PUBLISH_PRIVACY_MODE, line, mode, nullptr, 0);
}

int sip_lync_subscribe_contacts_presence_presistent(const void* h, int line, int value, const char* uri,
                                                    const char* list)
{
    return subscribeContacts(h, line, 0, value, uri, list);
}

int sip_lync_subscribe_contacts_presence_polling(const void* h, int line, int value, const char* uri,
                                                 const char* list)
{
    return subscribeContacts(h, line, 1, value, uri, list);
}

int sip_lync_subscribe_contacts_presence_list_presistent(const void* h, int line, int value, const char* list)
{
    return subscribeContacts(h, line, 2, value, nullptr, list);
}

int sip_lync_subscribe_contacts_presence_list_polling(const void* h, int line, int value, const char* list)
{
    return subscribeContacts(h, line, 3, value, nullptr, list);
}

int sip_lync_ui_report_automation_operate_result(const void* h, int line, int call, int result, const char* text)
{
    sip_reason_info reason;
    sip_reason_info_fill(&reason, 0, result, text);
    return send(h, SIP_C2S_LYNC_UI_AUTOMATION_OPERATE_RESULT, line, call, &reason, sizeof(reason));
}

int sip_lync_btoe_help_login(const void* h, int line)
{
    return send(h, SIP_C2S_LYNC_BTOE_HELP_LOGIN, line, 0, nullptr, 0);
}

} // extern "C"
