#pragma once
// AudioD's conversions from a call's texts to the audio engine's records:
// codec names to engine codec indexes, and SRTP crypto texts to key bytes,
// suite and mode. Crypto texts and keys are secrets: nothing here writes
// them (or any part after the suite) to a trace.
#include "_chArray.h"
#include "_chString.h"
#include "audio_engine_interface.h"

typedef chObjArray_reference<unsigned char, false, 256, true> audioKeyBytes;

// The key bytes encryptInf points into: one buffer per direction, owned by
// the adapter; the next recognised crypto text of a direction overwrites it.
struct audioKeyBuffers
{
    audioKeyBytes send;
    audioKeyBytes receive;
};

// Engine codec index of a negotiated codec name (compared without case) and
// bit rate; AUDIO_ENGINE_CODEC_TYPES (refused by the engine) when unknown.
int mediaGetCodecType(chReferenceStringT<char> name, int bitRate);

// The method code of one crypto text, its key bytes into key and its mode
// into mode; 0 (key and mode untouched) when the text is empty or not
// recognised. Recognised: the AES-128-CBC object identifier of H.235 media
// encryption ("2.16.840.1.101.3.4.1.2:<Base64 key>", mode 1: the peer asked
// for it) and an SDP crypto attribute with an authenticated suite
// ("1 AES_CM_128_HMAC_SHA1_80 inline:<Base64 key and salt>|...", mode 2).
// A key of the wrong length for its suite is not recognised.
int toAUDIO_ENCRYPTION_TYPE(const chConstStringT<char>& text, audioKeyBytes& key, encryptMode& mode);

// Fills inf from the send and receive crypto texts, keys into keys.
void setupVideoEncryptInfo(encryptInf& inf, const chReferenceStringT<char>& sendText,
                           const chReferenceStringT<char>& receiveText, audioKeyBuffers& keys);
