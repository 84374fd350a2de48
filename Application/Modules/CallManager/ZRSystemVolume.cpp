#include "ZRSystemVolume.h"

#include <paudio/system_audio.h>

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSystemVolume, "confclient.systemvolume")

std::string SystemVolume::obtainDefaultOutputDevice()
{
    paudio::outputControl session;
    const auto sink = session.defaultOutput();
    return sink && sink->found ? sink->name : std::string();
}

std::optional<float> SystemVolume::readSystemVolume()
{
    paudio::outputControl session;
    const auto sink = session.defaultOutput();
    if (!sink || !sink->found)
    {
        if (sink && !sink->name.empty())
            qCInfo(lcSystemVolume) << "No volume control for the default output device";
        return std::nullopt;
    }
    return sink->volume;
}

float SystemVolume::systemVolume()
{
    return readSystemVolume().value_or(0.0f);
}

bool SystemVolume::setSystemVolume(float volume)
{
    const float n = std::clamp(std::isnan(volume) ? 0.0f : volume, 0.0f, 1.0f);
    if (n != volume)
        qCInfo(lcSystemVolume, "Tentative volume (%5.2f) was out of range; reset to %5.2f", double(volume),
               double(n));
    paudio::outputControl session;
    const auto sink = session.defaultOutput();
    if (!sink || !sink->found)
    {
        qCInfo(lcSystemVolume) << "The default output device does not have a volume to set";
        return false;
    }
    if (n < 0.005f)
    {
        // Silent: muted, its level kept for the next unmute.
        const bool ok = session.setMute(sink->name, true);
        if (!ok)
            qCInfo(lcSystemVolume) << "The default output device was not muted";
        return ok;
    }
    const unsigned channels = sink->channels > 0 ? sink->channels : 2;
    bool ok = session.setVolume(sink->name, channels, n);
    if (!ok)
        qCInfo(lcSystemVolume) << "The default output device was unable to set volume";
    // A raised volume always clears the mute.
    ok = session.setMute(sink->name, false) && ok;
    if (!ok)
        qCInfo(lcSystemVolume) << "Unable to set volume for the default output device";
    return ok;
}

bool SystemVolume::increaseSystemVolumeBy(float step)
{
    return setSystemVolume(systemVolume() + step);
}

bool SystemVolume::decreaseSystemVolumeBy(float step)
{
    return setSystemVolume(systemVolume() - step);
}

bool SystemVolume::applyMute(bool mute)
{
    paudio::outputControl session;
    const auto sink = session.defaultOutput();
    if (!sink || !sink->found)
        return false;
    const bool ok = session.setMute(sink->name, mute);
    if (!ok)
        qCInfo(lcSystemVolume) << "Cannot change mute status of the default output device";
    return ok;
}

std::optional<bool> SystemVolume::isMuted()
{
    paudio::outputControl session;
    const auto sink = session.defaultOutput();
    if (!sink || !sink->found)
        return std::nullopt;
    return sink->muted;
}
