#pragma once
// The messages the core's services post to their message groups, by group.
// The services post them and the hub (logicService/logicService/hub) turns
// them into the user interface's notifications; both name them from here.

// "talkGroup" (TalkD): wParam is the call id unless said otherwise.
enum
{
    MSG_TALK_CALL_NEW = 0x301001,
    MSG_TALK_CONNECTING = 0x301002, // lParam: the call a transfer replaces, or 0
    MSG_TALK_RINGBACK = 0x301003,   // lParam 1: the far end's early media plays
    MSG_TALK_ESTABLISHED = 0x301004,
    MSG_TALK_FINISHED = 0x301005,
    MSG_TALK_INCOMING = 0x301006,
    MSG_TALK_REMOTE_HOLD_CHANGED = 0x301007,
    MSG_TALK_FAR_MUTE_CHANGED = 0x301008,
    MSG_TALK_CALL_DELETED = 0x30100a,
    MSG_TALK_AUTO_ANSWER = 0x30100c,
    MSG_TALK_CALL_STREAM_UPDATE = 0x30100d,
    MSG_TALK_MULTI_CALL = 0x301101,
    MSG_TALK_INCOMING_REFUSED = 0x301103,
    MSG_TALK_DND_CHANGED = 0x301104,
    MSG_TALK_DISPLAY_NAME_CHANGED = 0x301105,
    MSG_TALK_DATA_STREAM_STARTED = 0x301201,
    MSG_TALK_DATA_STREAM_RESTARTED = 0x301202,
    MSG_TALK_DATA_STREAM_STOPPED = 0x301203,
    MSG_TALK_DATA_STREAM_DIRECTION_CHANGE = 0x301204,
    MSG_TALK_DATA_STREAM_ESTABLISH = 0x301205,
    MSG_TALK_DATA_STREAM_UPDATE = 0x301206,
    MSG_TALK_DATA_SOURCE_UPDATE = 0x301207,
    MSG_TALK_SHARE_AS_SOURCE_START = 0x301208,
    MSG_TALK_SHARE_AS_SOURCE_STOP = 0x301209,
    MSG_TALK_MEDIA_KEY_FRAME_SEND = 0x301301,
    MSG_TALK_MEDIA_BITRATE_CONTROL = 0x301302,
    MSG_TALK_CAMERA_MOVE_START = 0x301401,
    MSG_TALK_CAMERA_MOVE_STOP = 0x301402,
    MSG_TALK_CAMERA_ZOOM_START = 0x301403,
    MSG_TALK_CAMERA_ZOOM_STOP = 0x301404,
    MSG_TALK_CAMERA_PRESET_ACTIVATE = 0x301405,
    MSG_TALK_CAMERA_PRESET_STORE = 0x301406,
    MSG_TALK_CODEC_LIST_UPDATE = 0x301501,
};

// "accountGroup" (TalkD's accounts).
enum
{
    // wParam the account id; lParam the protocol (low 16 bits) and the
    // state (high 16 bits, signed).
    MSG_ACCOUNT_STATE_CHANGED = 0x300001,
    MSG_ACCOUNT_REGISTERED = 0x300002,
    MSG_ACCOUNT_UNREGISTERED = 0x300003,
    // wParam 1: the SIP service runs; otherwise lParam is the SIP port found
    // taken by another program, or 0.
    MSG_ACCOUNT_SIP_SERVICE = 0x300004,
};

// "networkGroup" (the network service).
enum
{
    NETWORK_MSG_ADDRESS_CHANGED = 0xb0002,
    NETWORK_MSG_CONNECTED = 0xb0003,
    NETWORK_MSG_DISCONNECTED = 0xb0004,
    NETWORK_MSG_CONFLICT = 0xb0005,
    NETWORK_MSG_PUBLIC_ADDRESS = 0xb0007, // wParam 1: found; the address as extra data
    // The program's interface watcher saw the network come (wParam 1) or go (0).
    NETWORK_MSG_REACHABILITY = 0xb0008,
    TIME_MSG_TIME_CHANGED = 0xb0001,
    TIME_MSG_TIME_SET = 0xb0002,
};

// "PhoneBookGroup" (the phone book and the cloud directory).
enum
{
    PHONEBOOK_MSG_SAVE_DATA = 0xa0000,
    PHONEBOOK_MSG_CALL_LOG_DATA_CHANGED = 0xa0001,
    PHONEBOOK_MSG_CONTACT_DATA_CHANGED = 0xa0020,
    // The contact file was read only in part: the phone book is full.
    PHONEBOOK_MSG_CONTACT_FILE_PARTLY_READ = 0xa0021,
    PHONEBOOK_MSG_CLOUD_ENABLE = 0xa0030, // wParam 1: the directory is available
    PHONEBOOK_MSG_CLOUD_UPDATE = 0xa0031,
    PHONEBOOK_MSG_CLOUD_UPDATE_OK = 0xa0032,
    PHONEBOOK_MSG_CLOUD_UPDATE_FAILED = 0xa0033,
};

// "cloud_account_msg_group" (the cloud account): lParam says what changed.
enum
{
    CLOUD_ACCOUNT_MSG = 0x8000,
    CLOUD_ACCOUNT_STATUS = 1,
    CLOUD_ACCOUNT_LOGIN_FAIL = 2,
    CLOUD_ACCOUNT_DELETE = 3,
    CLOUD_ACCOUNT_ADD = 4,
};

// "mediaGroup" (AudioD and VideoD): wParam is the call id; lParam 0 names the
// main stream, otherwise the content stream.
enum : unsigned int
{
    MEDIA_MSG_AUDIO_DEAD = 0xd0001,
    MEDIA_MSG_VIDEO_DEAD = 0xd0003,
    MEDIA_MSG_VIDEO_ALIVE = 0xd0004,
    MEDIA_MSG_KEYFRAME_REQUEST = 0xd0005,
    MEDIA_MSG_FLOW_CONTROL = 0xd0006, // the bitrate as extra data
    MEDIA_MSG_RECV_ASPECT = 0xd0007,  // two ratios as extra data
    MEDIA_MSG_CAPTURE_ASPECT = 0xd0008,
    MEDIA_MSG_CAMERA_SOURCE = 0xd0009,  // the camera opened
    MEDIA_MSG_PICTURE_SOURCE = 0xd000a, // a picture stands in for the camera
    MEDIA_MSG_CAMERA_LOST = 0xd1002,
    MEDIA_MSG_CAMERA_BACK = 0xd1003,
    // A receiver report of the call's sound (MediaVoiceReportMsg as extra
    // data), for the call's video send rate.
    MEDIA_MSG_VOICE_REPORT = 0xd000b,
};

// MEDIA_MSG_VOICE_REPORT's extra data.
struct MediaVoiceReportMsg
{
    uint32_t rttMs; // from its LSR and DLSR, 0: none
    uint32_t jitterMs;
    uint32_t fractionLost; // of 256
    uint32_t highestSeq;   // the extended highest sequence number received
    uint32_t cumulativeLost;
    uint32_t sendRate; // what the sound sends, bit/s; 0: not known
    uint32_t rxJitterMs; // our own jitter of the far end's sound, 0 before any
};
