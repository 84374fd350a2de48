#pragma once
// The stack commands of TalkD: H.264 limits, the command senders that carry a
// service call onto the TalkD thread, and the dispatcher that runs them there.

#include <stdint.h>

#include "_chByteCollecter.h"
#include "_chString.h"

struct QxsH264Limits
{
    uint8_t level;
    uint8_t pad[3];
    uint32_t max_mbps;
    uint32_t max_fs;
};
static_assert(sizeof(QxsH264Limits) == 12, "the H.264 limits record is 12 bytes");

// The limits for a picture of that size and rate (level table of H.264 A-1).
QxsH264Limits set_h264_param(int nWidth, int nHeight, int nFps);

// The SIP key code of a DTMF digit: 0-9, 10 '*', 11 '#', -1 otherwise.
int sipDtmfKeyCode(char cKey);

// The camera action of a direction code (2, 4, 6, 8).
int getSipMoveCommand(int nDirection);
int getH323MoveCommand(int nDirection);

int my_sip_call_accept(unsigned long, int line, int call, int video);
int my_sip_call_reject(unsigned long, int line, int call, int code);
int my_sip_call_release(unsigned long, int line, int call, const char* text);
int my_sip_call_response(unsigned long, int line, int call, int code);
int my_sip_call_set_video_bandwidth(unsigned long, int line, int call, int bandwidth);
int my_sip_call_extern_video_start(unsigned long, int line, int call);
int my_sip_call_extern_video_stop(unsigned long, int line, int call);
int my_sip_call_camera_action_start(unsigned long, int line, int call, int action);
int my_sip_call_camera_action_stop(unsigned long, int line, int call);
int my_sip_call_camera_preset_active(unsigned long, int line, int call, int preset);
int my_sip_call_send_dtmf(unsigned long, int line, int call, int key);
int my_sip_call_send_info_frame_sync(unsigned long, int line, int call, int msgid, const char* body);
int my_h323_call_invite(unsigned long, int call, int a, int b, const char* callee);
int my_h323_call_accept(unsigned long, int call);
int my_h323_call_reject(unsigned long, int call);
int my_h323_call_hangup(unsigned long, int call);
int my_h323_call_local_mute(unsigned long, int call);
int my_h323_call_local_un_mute(unsigned long, int call);
int my_h323_call_response(unsigned long, int call, int code);
int my_h323_call_set_bandwidth(unsigned long, int call, int bandwidth);
int my_h323_call_open_ext_video(unsigned long, int call);
int my_h323_call_close_ext_video(unsigned long, int call);
int my_h323_call_camera_action_start(unsigned long, int call, int action);
int my_h323_call_camera_action_stop(unsigned long, int call);
int my_h323_call_camera_preset_activate(unsigned long, int call, int preset);
int my_h323_call_send_dtmf(unsigned long, int call, const char* digits);
int my_h323_call_video_frame_sync(unsigned long, int call, int stream);
int my_h323_call_flow_ctrl_rate(unsigned long, int call, const void* record);
