// FFmpeg's codec library, opened when a codec is first needed rather than at
// load: libavcodec and the libraries only it needs hold about 13 MB of pages,
// which a program at rest (no call, no picture to decode) never touches.
// Opened once and then kept for the life of the process: closing it would
// lose what its dependencies allocate when they load. A shared object of its
// own (libwrtc_avcodec.so): every media library that decodes or encodes uses
// the one table of the process.
#pragma once

#include <string>

extern "C"
{
#include <libavcodec/avcodec.h>
}

#if defined(WRTC_AVCODEC_BUILDING)
#define WRTC_AVCODEC_API __attribute__((visibility("default")))
#else
#define WRTC_AVCODEC_API
#endif

namespace webrtc
{

// The functions of libavcodec the media libraries call, by their own names.
struct AvCodecLibrary
{
    decltype(&::avcodec_find_decoder) find_decoder = nullptr;
    decltype(&::avcodec_find_encoder) find_encoder = nullptr;
    decltype(&::avcodec_alloc_context3) alloc_context3 = nullptr;
    decltype(&::avcodec_parameters_to_context) parameters_to_context = nullptr;
    decltype(&::avcodec_open2) open2 = nullptr;
    decltype(&::avcodec_free_context) free_context = nullptr;
    decltype(&::avcodec_send_packet) send_packet = nullptr;
    decltype(&::avcodec_receive_frame) receive_frame = nullptr;
    decltype(&::avcodec_send_frame) send_frame = nullptr;
    decltype(&::avcodec_receive_packet) receive_packet = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_packet_unref) packet_unref = nullptr;
    decltype(&::av_new_packet) new_packet = nullptr;
};

// The library file of the major version the tree is built against.
WRTC_AVCODEC_API const char* AvCodecLibraryFile();

// Opens `file` and resolves every function of AvCodecLibrary in it. True when
// all were found; else false, `error` says which file or function was missing
// and `library` is left empty. A library it opened stays open.
WRTC_AVCODEC_API bool OpenAvCodecLibrary(const char* file, AvCodecLibrary& library, std::string& error);

// The process's libavcodec, opened on the first call (thread-safe); null when
// it cannot be opened, with the reason in AvCodecLibraryError(). A failed open
// is not retried.
WRTC_AVCODEC_API const AvCodecLibrary* AvCodec();
WRTC_AVCODEC_API const std::string& AvCodecLibraryError();

} // namespace webrtc
