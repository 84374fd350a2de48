#include "webrtc/avcodec_library.h"

#include <dlfcn.h>

extern "C"
{
#include <libavutil/macros.h>
}

namespace webrtc
{
namespace
{
template <class Fn> bool Resolve(void* handle, Fn& fn, const char* name, std::string& error)
{
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (fn == nullptr && error.empty())
        error = std::string("no function ") + name;
    return fn != nullptr;
}

struct Process
{
    AvCodecLibrary library;
    std::string error;
    bool ready = false;
    Process() { ready = OpenAvCodecLibrary(AvCodecLibraryFile(), library, error); }
};

const Process& TheProcess()
{
    static const Process s_process;
    return s_process;
}
} // namespace

const char* AvCodecLibraryFile()
{
    return "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
}

bool OpenAvCodecLibrary(const char* file, AvCodecLibrary& library, std::string& error)
{
    library = AvCodecLibrary();
    error.clear();
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* why = dlerror();
        error = why != nullptr ? why : std::string("cannot open ") + file;
        return false;
    }
    AvCodecLibrary l;
    const bool all = Resolve(handle, l.find_decoder, "avcodec_find_decoder", error) &
                     Resolve(handle, l.find_encoder, "avcodec_find_encoder", error) &
                     Resolve(handle, l.alloc_context3, "avcodec_alloc_context3", error) &
                     Resolve(handle, l.parameters_to_context, "avcodec_parameters_to_context", error) &
                     Resolve(handle, l.open2, "avcodec_open2", error) &
                     Resolve(handle, l.free_context, "avcodec_free_context", error) &
                     Resolve(handle, l.send_packet, "avcodec_send_packet", error) &
                     Resolve(handle, l.receive_frame, "avcodec_receive_frame", error) &
                     Resolve(handle, l.send_frame, "avcodec_send_frame", error) &
                     Resolve(handle, l.receive_packet, "avcodec_receive_packet", error) &
                     Resolve(handle, l.packet_alloc, "av_packet_alloc", error) &
                     Resolve(handle, l.packet_free, "av_packet_free", error) &
                     Resolve(handle, l.packet_unref, "av_packet_unref", error) &
                     Resolve(handle, l.new_packet, "av_new_packet", error);
    if (!all)
    {
        error = std::string(file) + ": " + error;
        return false;
    }
    library = l;
    return true;
}

const AvCodecLibrary* AvCodec()
{
    const Process& p = TheProcess();
    return p.ready ? &p.library : nullptr;
}

const std::string& AvCodecLibraryError()
{
    return TheProcess().error;
}

} // namespace webrtc
