#pragma once
// The process-wide audio levels and mute states: the three volumes are
// settings of system.ini [Volume]; the mute flags and the output mode live in
// memory. Every change is announced on the message group "volumeGroup".

enum
{
    VOLUME_MSG_INPUT_VOLUME = 0xd0100,
    VOLUME_MSG_INPUT_MUTE = 0xd0101,
    VOLUME_MSG_OUTPUT_MUTE = 0xd0102,
    VOLUME_MSG_TALK_VOLUME = 0xd0103,
    VOLUME_MSG_RING_VOLUME = 0xd0104,
    VOLUME_MSG_OUTPUT_MODE = 0xd0105,
    VOLUME_MODE_RING = 1,
    VOLUME_MODE_TALKING = 2,
};

struct VolumeData
{
    // Reads the volumes from the settings (default 50 each).
    VolumeData();
    // The shared record "MediaData", made on first use.
    static VolumeData* getInstance();

    bool setInputVolume(int nVolume);
    bool setRingVolume(int nVolume);
    bool setTalkVolume(int nVolume);
    bool setInputMute(bool bMute);
    bool setOutputMute(bool bMute);
    void setupOutputMode(int nMode);

    int nOutputMode;
    bool bInputMute;
    bool bOutputMute;
    int nInputVolume;
    int nRingVolume;
    int nTalkVolume;
};

// The device's volume scale; the desktop has none and answers 0.
int virtualVolume2MapedVolume(int nVolume);

int devGetInputVolume();
int devGetRingVolume();
int devGetTalkVolume();
bool devGetInputMute();
bool devGetOutputMute();
bool devGetOutputTalkingMode();
bool devSetInputVolume(int nVolume);
bool devSetRingVolume(int nVolume);
bool devSetTalkVolume(int nVolume);
bool devSetInputMute(bool bMute);
bool devSetOutputMute(bool bMute);
void devSetOutputTalkingMode(bool bTalking);
