// One H.323 terminal for the end-to-end tests: the whole service in a process
// of its own (the service is one per process), configured from its arguments
// and driven by lines on standard input, with every event it raises printed
// on standard output.
//
//   core_peer IP key=value...     IP: the address the core hands over as its network
//   commands: start | invite CID CALLEE | invite2 CID CALLEE | ringing CID | accept CID
//             | reject CID | hangup CID [REASON] | hold CID | resume CID | camera CID ACTION
//             | camstop CID | store CID PRESET | preset CID PRESET | content CID | uncontent CID
//             | mute CID | dtmf CID KEYS | transfer CID PARTY | stop | exit
//   events:   "ev MESSAGE(hex) WPARAM LPARAM [DATA]"; texts as they are, ints in decimal,
//             channel reports as "type N", with the codec, address and RTP port of
//             each half and, for H.263, each half's picture sizes
//             ("local-h263 SQCIF,QCIF,CIF,4CIF")
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "ZIZRegistryHandle.h"
#include "cfgInterface.h"
#include "h323_endpoint.h"
#include "h323_service.h"
#include "test_folder.h"

namespace
{
class nullDaemon : public regWriteScheduler
{
public:
    bool IsTaskAlive(int) override { return true; }
    void PostWriteRequest(int, int) override {}
    void PostChangeNotices(const void* const*, int) override {}
};

std::mutex g_out;

void emit(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_out);
    fputs(("@@ " + line + "\n").c_str(), stdout);
    fflush(stdout);
}

long onEvent(void*, unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length)
{
    std::ostringstream line;
    line << "ev " << std::hex << message << std::dec << " " << wParam << " " << static_cast<int>(lParam);
    switch (message)
    {
    case H323_MSG_CALL_RINGBACK:
    case H323_MSG_CALL_ACCEPTED:
    case H323_MSG_USER_AGENT:
    case H323_MSG_USER_CUSTOM_INFO:
    case H323_MSG_USER_INPUT:
        if (data != nullptr && length > 0)
            line << " " << std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), length));
        break;
    case H323_MSG_CALL_RELEASED:
    case H323_MSG_CALL_RELEASED_EARLY:
    case H323_MSG_CONTENT_STATE:
    case H323_MSG_CAMERA_ACTION_START:
    case H323_MSG_PRESET_STORE:
    case H323_MSG_PRESET_ACTIVATE:
        if (data != nullptr && length >= 4)
        {
            int v;
            memcpy(&v, data, 4);
            line << " " << v;
        }
        break;
    case H323_MSG_CALL_INCOMING:
        if (data != nullptr && length >= static_cast<int>(sizeof(h323_incoming_call_info_t)))
        {
            const auto* info = static_cast<const h323_incoming_call_info_t*>(data);
            line << " user=" << info->user_name << " digits=" << info->dialed_digits;
        }
        break;
    case H323_MSG_CHANNEL_OPENED:
        if (data != nullptr && length >= static_cast<int>(sizeof(h323_channel_t)))
        {
            const auto* channel = static_cast<const h323_channel_t*>(data);
            line << " type " << static_cast<int>(channel->channel_type);
            if (channel->channel_type == 1 || channel->channel_type == 2 || channel->channel_type == 5)
            {
                char local[INET_ADDRSTRLEN] = {}, remote[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, channel->local.rtp_addr.ipv4, local, sizeof(local));
                inet_ntop(AF_INET, channel->remote.rtp_addr.ipv4, remote, sizeof(remote));
                line << " " << channel->local.codec.codec_name << "/" << int(channel->local.codec.payload_type)
                     << " " << local << ":" << ntohs(channel->local.rtp_addr.port) << " "
                     << channel->remote.codec.codec_name << "/" << int(channel->remote.codec.payload_type) << " "
                     << remote << ":" << ntohs(channel->remote.rtp_addr.port);
                // H.263's picture sizes of each half that carries them.
                for (const h323_media_t* half : {&channel->local, &channel->remote})
                {
                    const h323_video_param_t& v = half->codec.ext_param.video_param;
                    if (channel->channel_type != 1 && v.video_codec_type == H323_VIDEO_CODEC_TYPE_H263)
                        line << (half == &channel->local ? " local-h263 " : " remote-h263 ") << int(v.h263.sqcif_mpi)
                             << "," << int(v.h263.qcif_mpi) << "," << int(v.h263.cif_mpi) << ","
                             << int(v.h263.cif4_mpi);
                }
            }
        }
        break;
    default:
        break;
    }
    emit(line.str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string& root = testRoot();
    if (root.empty() || argc < 2)
        return 2;
    setenv("XDG_CONFIG_HOME", (root + "/xdg-config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/xdg-run").c_str(), 1);
    mkdir((root + "/xdg-config").c_str(), 0700);
    mkdir((root + "/xdg-run").c_str(), 0700);
    nullDaemon daemon;
    registrySetScheduler(&daemon);
    uCRegistryHelper::getInstance()->SetDaemonTask(3);
    for (int i = 2; i < argc; ++i)
    {
        const char* eq = strchr(argv[i], '=');
        if (eq == nullptr)
            return 2;
        cfg_set_string(nullptr, std::string(argv[i], static_cast<size_t>(eq - argv[i])).c_str(), eq + 1);
    }
    h323_network_t network{};
    network.status = 1;
    if (inet_pton(AF_INET, argv[1], network.ip4) != 1)
        return 2;
    h323_service_set_option(nullptr, 2, &network, sizeof(network));

    static char name[] = "h323", l[] = "-l", any[] = "any=7", m[] = "-m", out[] = "stdout";
    static char* args[] = {name, l, any, m, out, nullptr};
    if (h323_service_init2(nullptr, 5, args, &onEvent, nullptr) != 0)
        return 3;
    std::string command;
    bool exited = false;
    while (!exited && std::getline(std::cin, command))
    {
        std::istringstream in(command);
        std::string verb;
        int cid = 0;
        in >> verb >> cid;
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (verb == "start")
            h323_service_start(nullptr);
        else if (verb == "invite")
            h323_call_invite(nullptr, cid, 1, 0, rest.c_str(), nullptr);
        else if (verb == "invite2")
        {
            h323_ext_params_t* list = nullptr;
            h323_ext_params_init(&list);
            const int video = 1, bandwidth = 1024000;
            h323_ext_params_add(&list, H323_EXT_PARAM_BANDWIDTH, &bandwidth, 4);
            h323_ext_params_add(&list, H323_EXT_PARAM_VIDEO, &video, 4);
            h323_ext_params_add(&list, H323_EXT_PARAM_CALLEE, rest.c_str(), static_cast<int>(rest.size() + 1));
            h323_call_invite2(nullptr, cid, list);
            h323_ext_params_free(&list);
        }
        else if (verb == "ringing")
            h323_call_ringing(nullptr, cid);
        else if (verb == "accept")
            h323_call_accept(nullptr, cid);
        else if (verb == "reject")
            h323_call_reject(nullptr, cid);
        else if (verb == "hangup")
            h323_call_hangup2(nullptr, cid, rest.empty() ? 0 : atoi(rest.c_str()));
        else if (verb == "hold" || verb == "resume")
            emit("result " + std::to_string(verb == "hold" ? h323_endpoint().HoldCallByCid(cid)
                                                           : h323_endpoint().ResumeCall(cid)));
        else if (verb == "transfer")
            emit("result " + std::to_string(h323_endpoint().TransCall(cid, rest)));
        else if (verb == "camera")
            emit("result " + std::to_string(h323_call_camera_action_start(nullptr, cid, atoi(rest.c_str()))));
        else if (verb == "camstop")
            emit("result " + std::to_string(h323_call_camera_action_stop(nullptr, cid)));
        else if (verb == "store")
            emit("result " + std::to_string(h323_call_camere_preset_store(nullptr, cid, atoi(rest.c_str()))));
        else if (verb == "preset")
            emit("result " + std::to_string(h323_call_camera_preset_activate(nullptr, cid, atoi(rest.c_str()))));
        else if (verb == "content")
            emit("result " + std::to_string(h323_call_open_ext_video(nullptr, cid)));
        else if (verb == "uncontent")
            emit("result " + std::to_string(h323_call_close_ext_video(nullptr, cid)));
        else if (verb == "dtmf")
            emit("result " + std::to_string(h323_call_send_dtmf(nullptr, cid, rest.c_str())));
        else if (verb == "mute")
            emit("result " + std::to_string(h323_call_local_mute(nullptr, cid)));
        else if (verb == "stop")
            h323_service_stop(nullptr);
        else if (verb == "exit")
        {
            emit("exit " + std::to_string(h323_service_exit(nullptr)));
            exited = true;
            continue;
        }
        emit("done " + verb);
    }
    // The input closed early: the service thread still ends before the process.
    if (!exited)
        h323_service_exit(nullptr);
    registrySetScheduler(nullptr);
    return 0;
}
