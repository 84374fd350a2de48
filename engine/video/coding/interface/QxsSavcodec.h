// The library's one gate to libavcodec's codec contexts: every encoder and
// decoder opens and closes its context through these, one at a time.
#pragma once

#include "vcodec_export.h"

struct AVCodecContext;
struct AVCodec;

// Marks the codecs registered once per process (FFmpeg 5.1 registers its
// codecs itself; the call stays so that every user starts the same way).
VCODEC_API void savcodec_init_register();
// avcodec_open2 without options under the process-wide lock; negative on failure.
VCODEC_API int savcodec_open(AVCodecContext* context, const AVCodec* codec);
// Closes and frees the context under the same lock and nulls the pointer.
VCODEC_API int savcodec_close(AVCodecContext*& context);
