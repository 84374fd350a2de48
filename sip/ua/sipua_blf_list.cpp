// The busy-lamp-field list of a line: one resource-list subscription whose
// multipart NOTIFY bodies go upward unchanged, the last one kept per line so
// the service can ask for it again. Large bodies travel as files in a
// private folder of the user.
#include "sipua_features.h"

#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace
{
constexpr size_t kFileThreshold = 3072;
constexpr long kStaleSeconds = 60;
std::atomic<int> g_fileCounter{0};

int listPeriod(const line_cfg* cfg)
{
    return cfg->subscribe_period > 0 ? cfg->subscribe_period : 1800;
}

void dropBody(sipua_line_t* line)
{
    line->last_blf_list_notify_body.clear();
    line->last_blf_list_notify_len = 0;
}

int resubscribe(void* ua, void* core, int reason, int lid, int expires)
{
    if (reason == SIPUA_TIMER_REASON_FIRED)
        sipua_blf_list_send_subscribe(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(core), lid, expires);
    return 0;
}

// A folder only this user can reach, under the configured temporary folder
// (else the runtime folder, else /tmp), created on first use; "" when it
// cannot be made or is not ours.
std::string privateFolder()
{
    const char* base = sipua_get_phone_cfg()->tmp_directory_path;
    if (!base[0])
        base = getenv("XDG_RUNTIME_DIR");
    if (!base || !*base)
        base = "/tmp";
    const std::string dir = std::string(base) + "/confclient-blf-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
        return "";
    return dir;
}

// Deletes body files of this folder written more than a minute ago.
void removeStaleFiles(const std::string& dir, long now)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        int lid = 0;
        long written = 0;
        int n = 0;
        if (sscanf(e->d_name, "blf_list_body_%d_%ld_%d", &lid, &written, &n) != 3 || now - written <= kStaleSeconds)
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(path.c_str());
    }
    closedir(d);
}

// Writes the body into a new file of the private folder; its path, or "".
std::string writeBodyFile(int lid, const char* body, size_t length)
{
    const std::string dir = privateFolder();
    if (dir.empty())
        return "";
    const long now = long(time(nullptr));
    removeStaleFiles(dir, now);
    char name[512];
    snprintf(name, sizeof name, "%s/blf_list_body_%d_%ld_%d_XXXXXX.txt", dir.c_str(), lid, now, ++g_fileCounter);
    const int fd = mkstemps(name, 4);
    if (fd < 0)
        return "";
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, body + done, length - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        done += size_t(n);
    }
    if (close(fd) != 0 || done != length) {
        unlink(name);
        return "";
    }
    return name;
}
} // namespace

char* core_message_body_to_str(const core_message_t* message, size_t* length)
{
    if (length)
        *length = 0;
    if (!message || !message->sip || osip_list_size(&message->sip->bodies) == 0)
        return nullptr;
    char* whole = nullptr;
    size_t size = 0;
    if (osip_message_to_str(message->sip, &whole, &size) != 0 || !whole)
        return nullptr;
    const char* start = strstr(whole, "\r\n\r\n");
    char* body = nullptr;
    if (start) {
        start += 4;
        const size_t n = size - size_t(start - whole);
        body = static_cast<char*>(malloc(n + 1));
        if (body) {
            memcpy(body, start, n);
            body[n] = '\0';
            if (length)
                *length = n;
        }
    }
    osip_free(whole);
    return body;
}

int sipua_blf_list_send_msg_to_ui(sipua_t* ua, int lid, const char* body, size_t length)
{
    if (!body)
        body = "", length = 0;
    const int method = sip_stack_external_info_get()->ipc_method;
    if (method == 2 || (method == 0 && length >= kFileThreshold)) {
        const std::string path = writeBodyFile(lid, body, length);
        if (!path.empty()) {
            sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Send BLF-LIST by write file(%s)\n", lid, path.c_str());
            if (sipua_report(ua, lid, 2, SIP_SUB_UPDATE_BLFLIST, path.c_str(), int(path.size() + 1)) == 0)
                return 0;
            unlink(path.c_str());
        }
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Send BLF-LIST by msg body\n", lid);
    std::string copy(body, length);  // the report ends with a zero byte
    return sipua_report(ua, lid, 1, SIP_SUB_UPDATE_BLFLIST, copy.c_str(), int(length + 1));
}

int sipua_blf_list_send_subscribe(sipua_t* ua, eCore_t* core, int lid, int expires)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED || !line->cfg->blf_list_uri[0])
        return -1;
    const line_cfg* cfg = line->cfg;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] BLF-LIST uri[%s], server_type[%d], line_status[%d]\n", lid,
            cfg->blf_list_uri, line->server_type, line->status);
    if (sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_BLF_LIST, cfg->blf_list_uri))
        return -1;
    char to[512] = {};
    sipua_build_default_to_string(line, cfg->blf_list_uri, to, sizeof to);
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, lid, to, "dialog", 0, nullptr, &request, expires < 0 ? listPeriod(cfg) : expires) !=
        0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-LIST build sub fail\n", lid);
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-LIST send sub fail\n", lid);
        return -1;
    }
    osip_message_set_accept(request->sip, "application/dialog-info+xml");
    osip_message_set_accept(request->sip, "application/rlmi+xml");
    osip_message_set_accept(request->sip, "multipart/related");
    osip_message_set_supported(request->sip, "eventlist");
    osip_via_t* via = nullptr;
    if (sipua_get_phone_cfg()->listen_adaptive == 2 && osip_message_get_via(request->sip, 0, &via) >= 0 && via &&
        via->protocol && strcasecmp(via->protocol, "UDP") == 0) {
        osip_contact_t* contact = nullptr;
        if (osip_message_get_contact(request->sip, 0, &contact) >= 0 && contact && contact->url)
            osip_uri_uparam_add(contact->url, osip_strdup("transport"), osip_strdup("TCP"));
    }
    sipua_subscribe_bind(request, SIPUA_SUB_BLF_LIST, sipua_blf_list_subscribe_response_handle,
                         sipua_blf_list_subscribe_notify_handle, sipua_blf_list_sub_retry_handle);
    if (eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_BLF_LIST) > 0)
        return 0;
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-LIST send sub fail\n", lid);
    return -1;
}

int sipua_blf_list_start_subscribe(sipua_t* ua, eCore_t* core, int lid, int expires)
{
    return sipua_blf_list_send_subscribe(ua, core, lid, expires);
}

int sipua_blf_list_stop_subscribe(sipua_t* ua, eCore_t* core, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg || line->status != SIPUA_LINE_STATUS_REGISTERED)
        return -1;
    dropBody(line);
    eCore_subscribe_t* sub = line->cfg->blf_list_uri[0] ? sipua_subscribe_find_by_remote_uri(
                                                               ua, core, lid, SIPUA_SUB_BLF_LIST, line->cfg->blf_list_uri)
                                                         : nullptr;
    if (!sub)
        return -1;
    core_message_t* request = nullptr;
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    char* target = nullptr;
    if (sub->to_uri)
        osip_uri_to_str(sub->to_uri, &target);
    if (did <= 0 ||
        sipua_build_subscribe(core, lid, target, "dialog", did, nullptr, &request, 0) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-LIST build sub fail\n", lid);
        eCore_subscribe_remove(core, sub->s_id);
    } else {
        osip_message_set_accept(request->sip, "application/dialog-info+xml");
        eCore_subscribe_send_refresh_request(core, did, request);
    }
    osip_free(target);
    return 0;
}

void sipua_blf_list_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    if (!event->response) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-List sub response is NULL\n", lid);
    } else {
        const int code = core_msg_status(event->response);
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] BLF-List sub response status_code: %d\n", lid, code);
        if (sipua_subscribe_request_is_unsub(event->request) || code < 400)
            return;
    }
    if (eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event))
        eCore_subscribe_remove(core, sub->s_id);
    if (sipua_line_t* line = sipua_line_get(ua, lid))
        dropBody(line);
    if (sipua_subscribe_retry_handle(ua, core, event, nullptr) != 0)
        sipua_subscribe_arm_fail_retry(ua, core, lid, sipua_blf_list_sub_retry_cb, nullptr);
}

void sipua_blf_list_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    if (!event->request) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-LIST NOTIFY request is NULL\n", lid);
        return;
    }
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    const int terminated = event->ss_status == 3 || sipua_notify_is_terminated(event->request);
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] BLF-LIST event->ss_status: %d\n", lid, terminated ? 3 : event->ss_status);
    if (terminated) {
        sipua_report(ua, lid, 0, SIP_SUB_UPDATE_BLFLIST, nullptr, 0);
        dropBody(line);
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] BLF-LIST retry: %d, retry_after: %d\n", lid, retry, retryAfter);
        if (retry)
            sipua_timer_create(&line->timers[1], ua, core, SIPUA_TIMER_ONESHOT,
                               sipua_sub_seconds_to_ms(retryAfter < 0 ? 0 : retryAfter), lid, -1, nullptr,
                               sipua_blf_list_retry_after_cb);
        return;
    }
    const osip_content_type_t* type = event->request->sip->content_type;
    if (!type || !type->type || !type->subtype) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF-LIST bad content_type\n", lid);
        return;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] content_type->type: %s\n", lid, type->type);
    if (strcasecmp(type->type, "multipart") != 0 || line->status != SIPUA_LINE_STATUS_REGISTERED)
        return;
    size_t length = 0;
    char* body = core_message_body_to_str(event->request, &length);
    if (body && length > 0) {
        sipua_blf_list_send_msg_to_ui(ua, lid, body, length);
        line->last_blf_list_notify_body.assign(body, length);
        line->last_blf_list_notify_len = int(length);
    }
    free(body);
}

int sipua_blf_list_out_dialog_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const sipua_line_t* line = sipua_line_get(ua, event->linedata.lid);
    if (line && line->cfg && line->cfg->enable_out_dialog_blf)
        sipua_blf_list_subscribe_notify_handle(ua, core, event);
    return 0;
}

void sipua_a2s_list_get_last_body(sipua_t* ua, eCore_t*, sipua_api_event_t* request)
{
    const sipua_line_t* line = request ? sipua_line_get(ua, request->lid) : nullptr;
    if (!line)
        return;
    sipua_blf_list_send_msg_to_ui(ua, line->lid, line->last_blf_list_notify_body.data(),
                                  size_t(line->last_blf_list_notify_len));
}

int sipua_blf_list_sub_retry_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return resubscribe(ua, core, reason, wparam, -1);
}

int sipua_blf_list_sub_retry_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return resubscribe(ua, core, reason, wparam, -1);
}

int sipua_blf_list_retry_after_cb(void* ua, void* core, int, int reason, int, int wparam, int lparam, void*)
{
    return resubscribe(ua, core, reason, wparam, lparam);
}
