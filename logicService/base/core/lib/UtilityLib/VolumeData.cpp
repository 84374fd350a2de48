#include "VolumeData.h"

#include <atomic>
#include <mutex>

#include "ZIZRegistryHandle.h"
#include "_chMsgGroup.h"
#include "_chNamedObject.h"
#include "zizTrace.h"

namespace
{
// The one section handle on system.ini [Volume]; handles belong to one
// thread at a time, so every use holds the mutex.
struct volumeSection
{
    std::mutex mutex;
    chRegSection section;
};

volumeSection& getVolumeSection()
{
    static volumeSection* s_pSection = [] {
        static volumeSection s_section;
        s_section.section.OpenSection("system.ini", "Volume");
        return &s_section;
    }();
    return *s_pSection;
}

int readVolume(const char* lpszKey)
{
    volumeSection& volume = getVolumeSection();
    std::lock_guard<std::mutex> lock(volume.mutex);
    return volume.section.GetIntValue(lpszKey, 50);
}

// Stores the setting and asks for the write-back; whether it changed.
bool writeVolume(const char* lpszKey, int nVolume)
{
    volumeSection& volume = getVolumeSection();
    std::lock_guard<std::mutex> lock(volume.mutex);
    if (!volume.section.SetIntValue(lpszKey, nVolume))
        return false;
    volume.section.FlushSection();
    return true;
}

struct volumeGroupHandle
{
    std::mutex mutex;
    chThreadGroupSnap snap;
};

void postVolume(unsigned int uMessage, unsigned long wParam)
{
    static volumeGroupHandle s_group;
    std::lock_guard<std::mutex> lock(s_group.mutex);
    if (!s_group.snap.IsThreadGroupAlive())
        s_group.snap.OpenThreadGroup("volumeGroup");
    s_group.snap.PostGroupMessage(uMessage, wParam, 0);
}

bool setVolume(int& nField, const char* lpszKey, unsigned int uMessage, int nVolume)
{
    if (!writeVolume(lpszKey, nVolume))
        return false;
    nField = nVolume;
    postVolume(uMessage, static_cast<unsigned long>(virtualVolume2MapedVolume(nVolume)));
    return true;
}

bool setMute(bool& bField, const char* lpszName, unsigned int uMessage, bool bMute)
{
    zizTrace(7, "%s(%d)", lpszName, bMute ? 1 : 0);
    if (bField == bMute)
        return false;
    bField = bMute;
    postVolume(uMessage, bMute ? 1 : 0);
    return true;
}
} // namespace

int virtualVolume2MapedVolume(int)
{
    return 0;
}

VolumeData::VolumeData()
    : nOutputMode(VOLUME_MODE_RING), bInputMute(false), bOutputMute(false), nInputVolume(readVolume("Input")),
      nRingVolume(readVolume("Ring")), nTalkVolume(readVolume("Talk"))
{
    zizModuleTrace(6, "I:VolumeData", "nInputVolume = %d, nRingVolume = %d, nTalkVolume = %d", nInputVolume,
                   nRingVolume, nTalkVolume);
}

VolumeData* VolumeData::getInstance()
{
    static std::atomic<VolumeData*> s_pData(nullptr);
    if (VolumeData* p = s_pData.load(std::memory_order_acquire))
        return p;
    // The settings are read outside the named-object lock.
    getVolumeSection();
    VolumeData* p = uCSystemNamedObjectHelper::GetNamedObject<VolumeData>("MediaData");
    s_pData.store(p, std::memory_order_release);
    return p;
}

bool VolumeData::setInputVolume(int nVolume)
{
    return setVolume(nInputVolume, "Input", VOLUME_MSG_INPUT_VOLUME, nVolume);
}

bool VolumeData::setRingVolume(int nVolume)
{
    return setVolume(nRingVolume, "Ring", VOLUME_MSG_RING_VOLUME, nVolume);
}

bool VolumeData::setTalkVolume(int nVolume)
{
    return setVolume(nTalkVolume, "Talk", VOLUME_MSG_TALK_VOLUME, nVolume);
}

bool VolumeData::setInputMute(bool bMute)
{
    return setMute(bInputMute, "setInputMute", VOLUME_MSG_INPUT_MUTE, bMute);
}

bool VolumeData::setOutputMute(bool bMute)
{
    return setMute(bOutputMute, "setOutputMute", VOLUME_MSG_OUTPUT_MUTE, bMute);
}

void VolumeData::setupOutputMode(int nMode)
{
    if (nOutputMode == nMode)
        return;
    nOutputMode = nMode;
    zizModuleTrace(6, "I:VolumeData", "Set Output to %s Mode", nMode == VOLUME_MODE_TALKING ? "Talking" : "Ring");
    postVolume(VOLUME_MSG_OUTPUT_MODE, static_cast<unsigned long>(nMode));
}

int devGetInputVolume()
{
    return VolumeData::getInstance()->nInputVolume;
}

int devGetRingVolume()
{
    return VolumeData::getInstance()->nRingVolume;
}

int devGetTalkVolume()
{
    return VolumeData::getInstance()->nTalkVolume;
}

bool devGetInputMute()
{
    return VolumeData::getInstance()->bInputMute;
}

bool devGetOutputMute()
{
    return VolumeData::getInstance()->bOutputMute;
}

bool devGetOutputTalkingMode()
{
    return VolumeData::getInstance()->nOutputMode == VOLUME_MODE_TALKING;
}

bool devSetInputVolume(int nVolume)
{
    return VolumeData::getInstance()->setInputVolume(nVolume);
}

bool devSetRingVolume(int nVolume)
{
    return VolumeData::getInstance()->setRingVolume(nVolume);
}

bool devSetTalkVolume(int nVolume)
{
    return VolumeData::getInstance()->setTalkVolume(nVolume);
}

bool devSetInputMute(bool bMute)
{
    return VolumeData::getInstance()->setInputMute(bMute);
}

bool devSetOutputMute(bool bMute)
{
    return VolumeData::getInstance()->setOutputMute(bMute);
}

void devSetOutputTalkingMode(bool bTalking)
{
    VolumeData::getInstance()->setupOutputMode(bTalking ? VOLUME_MODE_TALKING : VOLUME_MODE_RING);
}
