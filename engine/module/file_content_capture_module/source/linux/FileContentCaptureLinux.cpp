#include "FileContentCaptureLinux.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <time.h>

#include "com_thread_manager.h"
#include "com_trace.h"
#include "webrtc/avcodec_library.h"
#include "webrtc/video_conversion.h"

extern "C" {
#include <jpeglib.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
#include <libswscale/swscale.h>
}

#define FILECAP_ERR(op, detail) COM_ERROR_TRACE_THIS("[FileCapImpl]: " << op << detail)

namespace
{
unsigned long long WallMs()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

webrtc::VideoType ConversionType(QXS_VIDEOCON_FRAME_TYPE type)
{
    switch (type)
    {
    case QXS_VIDEOCON_I420: return webrtc::kI420;
    case QXS_VIDEOCON_YV12: return webrtc::kYV12;
    case QXS_VIDEOCON_YUY2: return webrtc::kYUY2;
    case QXS_VIDEOCON_UYVY: return webrtc::kUYVY;
    case QXS_VIDEOCON_IYUV: return webrtc::kIYUV;
    case QXS_VIDEOCON_ABGR: return webrtc::kABGR;
    case QXS_VIDEOCON_ARGB: return webrtc::kARGB;
    case QXS_VIDEOCON_RGB24: return webrtc::kRGB24;
    case QXS_VIDEOCON_RGB565: return webrtc::kRGB565;
    case QXS_VIDEOCON_ARGB4444: return webrtc::kARGB4444;
    case QXS_VIDEOCON_ARGB1555: return webrtc::kARGB1555;
    case QXS_VIDEOCON_MJPEG: return webrtc::kMJPG;
    case QXS_VIDEOCON_NV12: return webrtc::kNV12;
    case QXS_VIDEOCON_BGRA: return webrtc::kBGRA;
    default: return webrtc::kUnknown;
    }
}

// The image decoder a still picture's first bytes name, for the formats a
// picture file usually has; none for any other file. For these FFmpeg's image
// demuxer hands the whole file to the decoder as one packet, and so does
// DecodeWholeFile.
AVCodecID StillPictureCodec(const uint8_t* p, size_t n)
{
    const auto at = [p, n](size_t offset, const char* magic, size_t length) {
        return n >= offset + length && std::memcmp(p + offset, magic, length) == 0;
    };
    if (at(0, "\x89PNG\r\n\x1a\n", 8))
        return AV_CODEC_ID_PNG;
    if (at(0, "\xff\xd8\xff", 3))
        return AV_CODEC_ID_MJPEG;
    if (at(0, "GIF87a", 6) || at(0, "GIF89a", 6))
        return AV_CODEC_ID_GIF;
    if (at(0, "RIFF", 4) && at(8, "WEBP", 4))
        return AV_CODEC_ID_WEBP;
    if (at(0, "II*\0", 4) || at(0, "MM\0*", 4))
        return AV_CODEC_ID_TIFF;
    if (at(0, "BM", 2))
        return AV_CODEC_ID_BMP;
    return AV_CODEC_ID_NONE;
}

// The largest picture side taken.
constexpr long kMaxSide = 16384;

// libjpeg's errors end the decode through longjmp, its messages go to the
// trace instead of standard error.
struct JpegError
{
    jpeg_error_mgr mgr;
    jmp_buf back;
};

void JpegFail(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    COM_TRACE(MTRACE_LEVEL_WARNING, "[FileCapImpl]: JPEG: " << text);
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->back, 1);
}

void JpegMessage(j_common_ptr) {}

// A JPEG file decoded by libjpeg into R, G, B, A pixels: a picture file (the
// stand-in pictures are JPEG) costs no codec library. False for a file it
// cannot decode (a CMYK picture, a bad file), which FFmpeg then tries.
// Nothing with a destructor lives in this frame: an error returns by longjmp.
bool DecodeJpeg(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels, long& width, long& height)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.output_message = JpegMessage;
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.back) != 0)
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const long w = static_cast<long>(cinfo.output_width), h = static_cast<long>(cinfo.output_height);
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || cinfo.output_components != 4)
    {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW row =
            pixels.data() + static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(w) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    width = w;
    height = h;
    return true;
}

// A decoder of one picture, freed with its context.
class PictureDecoder
{
public:
    PictureDecoder(const webrtc::AvCodecLibrary& av, const AVCodec* codec)
        : m_av(av), m_codec(codec), m_ctx(codec != nullptr ? av.alloc_context3(codec) : nullptr)
    {
    }
    ~PictureDecoder() { m_av.free_context(&m_ctx); }
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;
    AVCodecContext* Context() { return m_ctx; }
    bool Open() { return m_ctx != nullptr && m_av.open2(m_ctx, m_codec, nullptr) == 0; }
    // The packet (null: the end of the input) in, a frame out when it gave one.
    bool Decode(const AVPacket* pkt, AVFrame* frame)
    {
        return m_av.send_packet(m_ctx, pkt) == 0 && m_av.receive_frame(m_ctx, frame) == 0;
    }

private:
    const webrtc::AvCodecLibrary& m_av;
    const AVCodec* m_codec;
    AVCodecContext* m_ctx;
};

enum class WholeFile
{
    kRead,
    kUnreadable, // no file to read: the demuxers would find none either
    kNotRead,    // empty, too large or a failed read
};

// A file read whole (at most 64 MB), with the zeroed padding FFmpeg's
// decoders read past their input.
WholeFile ReadWholeFile(const std::string& path, std::vector<uint8_t>& data)
{
    const long kMaxBytes = 64L << 20;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return WholeFile::kUnreadable;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    bool read = size > 0 && size <= kMaxBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (read)
    {
        data.assign(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        read = std::fread(data.data(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
        data.resize(read ? static_cast<size_t>(size) : 0);
    }
    std::fclose(f);
    return read ? WholeFile::kRead : WholeFile::kNotRead;
}

// A file the table above knows, decoded without the demuxers.
bool DecodeWholeFile(const webrtc::AvCodecLibrary& av, const std::vector<uint8_t>& data, AVFrame* frame)
{
    const AVCodecID id = StillPictureCodec(data.data(), data.size());
    AVPacket* pkt = id != AV_CODEC_ID_NONE ? av.packet_alloc() : nullptr;
    if (pkt == nullptr)
        return false;
    // Padded by ReadWholeFile; the decoder copies what it keeps.
    pkt->data = const_cast<uint8_t*>(data.data());
    pkt->size = static_cast<int>(data.size());
    PictureDecoder decoder(av, av.find_decoder(id));
    const bool got = decoder.Open() && (decoder.Decode(pkt, frame) || decoder.Decode(nullptr, frame));
    av.packet_free(&pkt);
    return got;
}

// The demuxers, for a file the table does not know or its decoder refused.
// libavformat and the libraries only it needs (about 6 MB of pages) are
// opened on the first such file and then kept: closing them would lose what
// their start-up allocated.
class Demuxers
{
public:
    static const Demuxers& Get()
    {
        static const Demuxers s_demuxers;
        return s_demuxers;
    }
    bool Ready() const { return open_input != nullptr; }

    decltype(&avformat_open_input) open_input = nullptr;
    decltype(&avformat_find_stream_info) find_stream_info = nullptr;
    decltype(&av_find_best_stream) find_best_stream = nullptr;
    decltype(&av_read_frame) read_frame = nullptr;
    decltype(&avformat_close_input) close_input = nullptr;

private:
    Demuxers()
    {
        void* handle =
            dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr ||
            !(Find(handle, open_input, "avformat_open_input") &&
              Find(handle, find_stream_info, "avformat_find_stream_info") &&
              Find(handle, find_best_stream, "av_find_best_stream") &&
              Find(handle, read_frame, "av_read_frame") && Find(handle, close_input, "avformat_close_input")))
        {
            const char* error = dlerror();
            COM_TRACE(MTRACE_LEVEL_ERROR, "[FileCapImpl]: no demuxers: " << (error != nullptr ? error : "?"));
            open_input = nullptr;
        }
    }
    template <class Fn> static bool Find(void* handle, Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(dlsym(handle, name));
        return fn != nullptr;
    }
};

bool DecodeDemuxed(const webrtc::AvCodecLibrary& av, const std::string& path, AVFrame* frame)
{
    const Demuxers& demux = Demuxers::Get();
    AVFormatContext* fmt = nullptr;
    if (!demux.Ready() || demux.open_input(&fmt, path.c_str(), nullptr, nullptr) != 0)
        return false;
    AVPacket* pkt = av.packet_alloc();
    const AVCodec* codec = nullptr;
    const int stream = demux.find_stream_info(fmt, nullptr) >= 0
                           ? demux.find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)
                           : -1;
    bool got = false;
    PictureDecoder decoder(av, stream >= 0 ? codec : nullptr);
    if (decoder.Context() != nullptr && pkt != nullptr &&
        av.parameters_to_context(decoder.Context(), fmt->streams[stream]->codecpar) >= 0 && decoder.Open())
    {
        while (!got && demux.read_frame(fmt, pkt) >= 0)
        {
            if (pkt->stream_index == stream)
                got = decoder.Decode(pkt, frame);
            av.packet_unref(pkt);
        }
        if (!got)
            got = decoder.Decode(nullptr, frame);
    }
    av.packet_free(&pkt);
    demux.close_input(&fmt);
    return got;
}

// A picture FFmpeg decodes (the codec library opened now, when not yet) into
// R, G, B, A pixels.
bool DecodeWithFFmpeg(const std::string& path, WholeFile whole, const std::vector<uint8_t>& data,
                      std::vector<uint8_t>& pixels, long& width, long& height)
{
    const webrtc::AvCodecLibrary* av = webrtc::AvCodec();
    if (av == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[FileCapImpl]: DecodePicture, no codec library: "
                                          << webrtc::AvCodecLibraryError().c_str());
        return false;
    }
    bool ok = false;
    AVFrame* frame = av_frame_alloc();
    const bool got = frame != nullptr && ((whole == WholeFile::kRead && DecodeWholeFile(*av, data, frame)) ||
                                          DecodeDemuxed(*av, path, frame));
    if (got && frame->width > 0 && frame->height > 0 && frame->width <= kMaxSide && frame->height <= kMaxSide)
    {
        SwsContext* sws = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (sws != nullptr)
        {
            pixels.assign(static_cast<size_t>(frame->width) * frame->height * 4, 0);
            uint8_t* dst[4] = {pixels.data(), nullptr, nullptr, nullptr};
            int dst_stride[4] = {frame->width * 4, 0, 0, 0};
            ok = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dst_stride) > 0;
            sws_freeContext(sws);
            width = frame->width;
            height = frame->height;
        }
    }
    av_frame_free(&frame);
    return ok;
}

// Decodes the first picture of an image file into R, G, B, A pixels.
bool DecodePicture(const std::string& path, std::vector<uint8_t>& pixels, long& width, long& height)
{
    std::vector<uint8_t> data;
    const WholeFile whole = ReadWholeFile(path, data);
    const bool jpeg =
        whole == WholeFile::kRead && StillPictureCodec(data.data(), data.size()) == AV_CODEC_ID_MJPEG;
    const bool ok =
        whole != WholeFile::kUnreadable && ((jpeg && DecodeJpeg(data, pixels, width, height)) ||
                                            DecodeWithFFmpeg(path, whole, data, pixels, width, height));
    if (!ok)
    {
        pixels.clear();
        width = height = 0;
    }
    return ok;
}
} // namespace

int FileContentCaptureImpl::RegisterCaptureDataCallback(FileContentDataCallback* callback)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_pCallback = callback;
    return 0;
}

int FileContentCaptureImpl::DeRegisterCaptureDataCallback()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_pCallback = nullptr;
    return 0;
}

namespace
{
// Packed or planar pixels of the given type into an I420 frame; false (with
// the error logged by the caller) for a bad size or a failed conversion.
const char* ToI420(unsigned char* frame, long length, QXS_VIDEOCON_FRAME_TYPE type, long width, long height,
                   webrtc::I420VideoFrame* out)
{
    const webrtc::VideoType vt = ConversionType(type);
    const long abs_height = height < 0 ? -height : height;
    if (frame == nullptr || width <= 0 || abs_height == 0 || width > 16384 || abs_height > 16384 ||
        static_cast<size_t>(length) != webrtc::CalcBufferSize(vt, static_cast<int>(width), static_cast<int>(abs_height)))
        return " Wrong incoming frame length.";
    const int w = static_cast<int>(width);
    if (out->CreateEmptyFrame(w, static_cast<int>(abs_height), w, (w + 1) / 2, (w + 1) / 2) != 0)
        return " Failed to allocate frame buffer.";
    if (webrtc::ConvertToI420(vt, frame, 0, 0, w, static_cast<int>(height), static_cast<size_t>(length),
                              webrtc::kRotateNone, out) != 0)
        return " Failed to convert capture frame to I420";
    return nullptr;
}
} // namespace

int FileContentCaptureImpl::IncomingFrame(unsigned char* frame, long length, QXS_VIDEOCON_FRAME_TYPE type,
                                          long width, long height, long long capture_time)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (const char* error = ToI420(frame, length, type, width, height, &m_Frame))
    {
        FILECAP_ERR("IncomingFrame", error);
        return -1;
    }
    m_Frame.set_render_time_ms(capture_time != 0 ? capture_time : static_cast<long long>(WallMs()));
    if (m_pCallback != nullptr)
        m_pCallback->OnIncomingCapturedFrame(m_Frame);
    return 0;
}

FileContentCaptureLinux::~FileContentCaptureLinux()
{
    StopCapture();
}

int FileContentCaptureLinux::Init(const std::string& path)
{
    return InitFile(path);
}

namespace
{
// A JPEG file's picture by libjpeg, converted to I420; false for a file that is
// not a JPEG or that libjpeg cannot decode.
bool JpegToI420(const std::vector<uint8_t>& file, webrtc::I420VideoFrame& picture, long& width, long& height)
{
    std::vector<uint8_t> pixels;
    if (StillPictureCodec(file.data(), file.size()) != AV_CODEC_ID_MJPEG ||
        !DecodeJpeg(file, pixels, width, height))
        return false;
    if (const char* error = ToI420(pixels.data(), static_cast<long>(pixels.size()), QXS_VIDEOCON_ABGR, width,
                                   height, &picture))
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[FileCapImpl]: JpegToI420" << error);
        picture = webrtc::I420VideoFrame();
        return false;
    }
    return true;
}
} // namespace

int FileContentCaptureLinux::InitFile(const std::string& path)
{
    m_Path = path;
    m_Jpeg.clear();
    m_Picture = webrtc::I420VideoFrame();
    std::vector<uint8_t> file;
    if (ReadWholeFile(path, file) == WholeFile::kRead && JpegToI420(file, m_Picture, m_Width, m_Height))
        m_Jpeg = std::move(file);
    else
    {
        // Converted once: the packed pixels go, the I420 picture stays for
        // every delivery.
        std::vector<uint8_t> pixels;
        if (DecodePicture(path, pixels, m_Width, m_Height))
        {
            if (const char* error = ToI420(pixels.data(), static_cast<long>(pixels.size()), QXS_VIDEOCON_ABGR,
                                           m_Width, m_Height, &m_Picture))
            {
                FILECAP_ERR("InitFile", error);
                m_Picture = webrtc::I420VideoFrame();
            }
        }
    }
    if (!m_Picture.HasPicture())
        m_Width = m_Height = 0;
    m_BitsPerPixel = m_Picture.HasPicture() ? 32 : 0;
    return 0;
}

bool FileContentCaptureLinux::HasPicture()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (!m_Picture.HasPicture() && !m_Jpeg.empty())
    {
        long width = 0, height = 0;
        if (!JpegToI420(m_Jpeg, m_Picture, width, height))
            m_Jpeg.clear();
    }
    return m_Picture.HasPicture();
}

int FileContentCaptureLinux::Deinit()
{
    return DeinitFile();
}

int FileContentCaptureLinux::DeinitFile()
{
    m_Picture = webrtc::I420VideoFrame();
    m_Jpeg.clear();
    m_BitsPerPixel = 0;
    return 0;
}

int FileContentCaptureLinux::StartCapture()
{
    ComThreadManger* threadManger = ComThreadManger::GetInstance();
    COM_ASSERTE_RETURN(threadManger != NULL, -1);
    if (m_pThread != nullptr)
        return 0; // one thread per source
    {
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bQuit = false;
        m_bAsked = true;
    }
    if (threadManger->CreateUserThread(&FileContentCaptureLinux::ThreadFunProcess, this, m_pThread) != 0 ||
        m_pThread == nullptr)
    {
        m_pThread = nullptr;
        FILECAP_ERR("StartCapture", ", create thread failed!");
        return -1;
    }
    return 0;
}

int FileContentCaptureLinux::StopCapture()
{
    if (m_pThread == nullptr)
        return 0;
    ComThreadManger* threadManger = ComThreadManger::GetInstance();
    if (threadManger == nullptr)
    {
        FILECAP_ERR("StopCapture", ", threadManger=null");
        return 0;
    }
    {
        // Wakes a thread that sleeps until asked.
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bQuit = true;
    }
    m_Wake.notify_all();
    threadManger->DestroyThread(m_pThread);
    m_pThread = nullptr;
    return 0;
}

void FileContentCaptureLinux::SetRepeatDelivery(bool repeat)
{
    {
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bRepeat = repeat;
    }
    m_Wake.notify_all();
}

void FileContentCaptureLinux::RequestDelivery()
{
    {
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bAsked = true;
    }
    m_Wake.notify_all();
}

bool FileContentCaptureLinux::WaitForDelivery()
{
    std::unique_lock<std::mutex> lock(m_WakeLock);
    for (;;)
    {
        if (m_bQuit)
            return false;
        if (m_bAsked)
            break;
        if (!m_bRepeat)
            m_Wake.wait(lock);
        else if (m_Wake.wait_until(lock, m_LastDelivery + m_Interval) == std::cv_status::timeout)
            break;
    }
    m_bAsked = false;
    m_LastDelivery = std::chrono::steady_clock::now();
    return true;
}

bool FileContentCaptureLinux::ThreadFunProcess(void* data)
{
    return static_cast<FileContentCaptureLinux*>(data)->ProcessLoop();
}

bool FileContentCaptureLinux::ProcessLoop()
{
    // A stop ends the thread here; its owner joins it.
    if (!WaitForDelivery())
        return false;
    m_LastCycleMs = WallMs();
    if (!HasPicture())
    {
        FILECAP_ERR("ProcessLoop", "_pixelData is NULL");
        return false;
    }
    BuildFrameAndCallBack();
    return true;
}

void FileContentCaptureLinux::BuildFrameAndCallBack()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    const webrtc::I420VideoFrame& p = m_Picture;
    if (m_Frame.CreateFrame(p.allocated_size(webrtc::kYPlane), p.buffer(webrtc::kYPlane),
                            p.allocated_size(webrtc::kUPlane), p.buffer(webrtc::kUPlane),
                            p.allocated_size(webrtc::kVPlane), p.buffer(webrtc::kVPlane), p.width(),
                            p.height(), p.stride(webrtc::kYPlane), p.stride(webrtc::kUPlane),
                            p.stride(webrtc::kVPlane)) != 0)
    {
        FILECAP_ERR("BuildFrameAndCallBack", " Failed to allocate frame buffer.");
        return;
    }
    m_Frame.set_render_time_ms(static_cast<long long>(m_LastCycleMs));
    if (m_pCallback != nullptr)
        m_pCallback->OnIncomingCapturedFrame(m_Frame);
    bool repeat;
    {
        std::lock_guard<std::mutex> wake(m_WakeLock);
        repeat = m_bRepeat;
    }
    // A JPEG picture delivered only when asked for (a preview at rest) is
    // decoded again for the next delivery: its file is a small part of the
    // picture's 1.4 MB at 1280x720. Its planes are cut from a thread's heap,
    // which keeps freed pages until trimmed.
    if (!repeat && !m_Jpeg.empty())
    {
        m_Picture = webrtc::I420VideoFrame();
        malloc_trim(0);
    }
}

FileContentCaptureModule* FileContentCaptureModule::CreateDataCaptureModule(const char* path, unsigned long length)
{
    auto* source = new FileContentCaptureLinux();
    source->Init(path != nullptr ? std::string(path, length) : std::string());
    return source;
}

void FileContentCaptureModule::DestroyDataCaptureModule(FileContentCaptureModule*& module)
{
    auto* source = dynamic_cast<FileContentCaptureLinux*>(module);
    if (source == nullptr)
        return;
    source->Deinit();
    delete source;
    module = nullptr;
}
