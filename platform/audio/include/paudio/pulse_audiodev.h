#pragma once
// The PulseAudio driver of the media framework's audio-device subsystem:
// register it with pjmedia_aud_register_factory(&pjmedia_coreaudio_factory).
// It connects to the server PULSE_SERVER names (else the user's default);
// its devices' platform identifiers are the sound-device layer's devIds.
#include <pjmedia/audiodev.h>

pjmedia_aud_dev_factory* pjmedia_coreaudio_factory(pj_pool_factory* pf);
