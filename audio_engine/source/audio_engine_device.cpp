// The bridge's sound device runs only while something needs it. A call, the
// capture level meter and the device test need the microphone and the
// speaker; a ring or other file, and a key sound for its length, need the
// speaker. The device opens (or gains its microphone) at once when a need
// comes, the microphone closes at once when the last need of it goes, and the
// speaker closes kLinger after the last need of it went, so that key sounds
// typed in a row do not open the device each time. With nothing to play the
// process holds no sound-server stream and wakes for none.
//
// The closing runs on a thread of its own that sleeps until the planned time
// (or for good while none is planned). Every change holds the demand's lock;
// the device's callbacks never take it.
#include "audio_engine_impl.h"

#include "audio_debug.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using clock_type = std::chrono::steady_clock;
const char* const kSender = "audio_engine_device";
constexpr auto kLinger = std::chrono::milliseconds(1500);

struct soundDemand
{
    std::mutex mutex;
    std::condition_variable wake;
    unsigned needs = 0;                     // soundNeed bits
    clock_type::time_point soundingUntil{}; // the last short sound's end
    clock_type::time_point idleSince{};     // when the last need went
    clock_type::time_point closeAt = clock_type::time_point::max();
    bool quit = false;
    std::thread closer;
};

// Never destroyed: a process that ends without the engine's deinit must not
// destroy a running thread's object.
soundDemand& demand()
{
    static soundDemand* d = new soundDemand;
    return *d;
}

constexpr unsigned kCaptureNeeds = AUDIO_SOUND_STREAM | AUDIO_SOUND_METER | AUDIO_SOUND_TEST;

pjmedia_dir wanted(const soundDemand& d, clock_type::time_point now)
{
    if (d.needs & kCaptureNeeds)
        return PJMEDIA_DIR_CAPTURE_PLAYBACK;
    if (d.needs != 0 || now < d.soundingUntil)
        return PJMEDIA_DIR_PLAYBACK;
    return PJMEDIA_DIR_NONE;
}

// Opens, narrows or closes the device to what is needed now and plans the
// speaker's closing (demand lock held).
void apply(soundDemand& d)
{
    pjmedia_conf* conf = gMediaInst.conf;
    if (conf == nullptr)
        return;
    const clock_type::time_point now = clock_type::now();
    const pjmedia_dir want = wanted(d, now);
    const pjmedia_dir have = pjmedia_conf_aud_dir(conf);
    pj_status_t status = PJ_SUCCESS;
    if (want == PJMEDIA_DIR_CAPTURE_PLAYBACK && have != PJMEDIA_DIR_CAPTURE_PLAYBACK)
        status = pjmedia_conf_set_aud_play_record(gMediaInst.mediaPool, conf);
    else if (want == PJMEDIA_DIR_PLAYBACK && have != PJMEDIA_DIR_PLAYBACK)
        status = pjmedia_conf_set_aud_playback(gMediaInst.mediaPool, conf);
    else if (want == PJMEDIA_DIR_NONE && have == PJMEDIA_DIR_CAPTURE_PLAYBACK)
        pjmedia_conf_close_aud(conf);
    else if (want == PJMEDIA_DIR_NONE && have != PJMEDIA_DIR_NONE && now >= d.closeAt)
        pjmedia_conf_close_aud(conf);
    if (status != PJ_SUCCESS)
        audioDebugError(kSender, "Unable to open the sound device: %d\r\n", status);

    clock_type::time_point closeAt = clock_type::time_point::max();
    if (d.needs == 0 && pjmedia_conf_aud_dir(conf) != PJMEDIA_DIR_NONE)
        closeAt = std::max(d.soundingUntil, d.idleSince) + kLinger;
    if (closeAt != d.closeAt)
    {
        d.closeAt = closeAt;
        d.wake.notify_one();
    }
}

void runCloser()
{
    audioSysImplRegisterThread();
    soundDemand& d = demand();
    std::unique_lock<std::mutex> lock(d.mutex);
    while (!d.quit)
    {
        if (d.closeAt == clock_type::time_point::max())
            d.wake.wait(lock);
        else
            d.wake.wait_until(lock, d.closeAt);
        if (!d.quit && clock_type::now() >= d.closeAt)
            apply(d);
    }
}
} // namespace

void audioSysImplSoundStart()
{
    soundDemand& d = demand();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.needs = 0;
    d.soundingUntil = d.idleSince = clock_type::time_point{};
    d.closeAt = clock_type::time_point::max();
    d.quit = false;
    if (!d.closer.joinable())
        d.closer = std::thread(&runCloser);
}

void audioSysImplSoundStop()
{
    soundDemand& d = demand();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.quit = true;
        d.wake.notify_one();
    }
    if (d.closer.joinable())
        d.closer.join();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.needs = 0;
    if (gMediaInst.conf != nullptr)
        pjmedia_conf_close_aud(gMediaInst.conf);
}

void audioSysImplNeedSound(unsigned need, bool on)
{
    soundDemand& d = demand();
    std::lock_guard<std::mutex> lock(d.mutex);
    const unsigned before = d.needs;
    d.needs = on ? (d.needs | need) : (d.needs & ~need);
    if (before != 0 && d.needs == 0)
        d.idleSince = clock_type::now();
    apply(d);
}

void audioSysImplSoundFor(unsigned ms)
{
    soundDemand& d = demand();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.soundingUntil = std::max(d.soundingUntil, clock_type::now() + std::chrono::milliseconds(ms));
    apply(d);
}
