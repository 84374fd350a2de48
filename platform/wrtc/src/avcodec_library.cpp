#include "webrtc/avcodec_library.h"

#include "ondemand/shared_library.h"

extern "C"
{
#include <libavutil/macros.h>
}

namespace webrtc
{
namespace
{
const ondemand::ProcessTable<AvCodecLibrary>& TheProcess()
{
    static const ondemand::ProcessTable<AvCodecLibrary> s_process(
        [](AvCodecLibrary& l, std::string& e) { return OpenAvCodecLibrary(AvCodecLibraryFile(), l, e); });
    return s_process;
}
} // namespace

const char* AvCodecLibraryFile()
{
    return "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
}

bool OpenAvCodecLibrary(const char* file, AvCodecLibrary& library, std::string& error)
{
    using ondemand::Resolve;
    const auto fill = [](void* h, AvCodecLibrary& l, std::string& e) {
        return Resolve(h, l.find_decoder, "avcodec_find_decoder", e) &
               Resolve(h, l.find_encoder, "avcodec_find_encoder", e) &
               Resolve(h, l.alloc_context3, "avcodec_alloc_context3", e) &
               Resolve(h, l.parameters_to_context, "avcodec_parameters_to_context", e) &
               Resolve(h, l.open2, "avcodec_open2", e) &
               Resolve(h, l.free_context, "avcodec_free_context", e) &
               Resolve(h, l.send_packet, "avcodec_send_packet", e) &
               Resolve(h, l.receive_frame, "avcodec_receive_frame", e) &
               Resolve(h, l.send_frame, "avcodec_send_frame", e) &
               Resolve(h, l.receive_packet, "avcodec_receive_packet", e) &
               Resolve(h, l.packet_alloc, "av_packet_alloc", e) &
               Resolve(h, l.packet_free, "av_packet_free", e) &
               Resolve(h, l.packet_unref, "av_packet_unref", e) &
               Resolve(h, l.new_packet, "av_new_packet", e);
    };
    return ondemand::Open(file, fill, library, error);
}

const AvCodecLibrary* AvCodec()
{
    return TheProcess().Get();
}

const std::string& AvCodecLibraryError()
{
    return TheProcess().Error();
}

} // namespace webrtc
