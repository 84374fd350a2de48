// FFmpeg's codec library is opened when a codec is first needed, never at
// start: a JPEG picture source (the stand-in pictures) is decoded without it,
// and the first picture only it decodes opens it. A program of its own, so
// that nothing before it in the process has opened the library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <link.h>
#include <string>
#include <vector>

#include "file_content_capture_module.h"
#include "test_folder.h"
#include "wait_until.h"
#include "webrtc/avcodec_library.h"
#include "webrtc/video_conversion.h"

namespace
{
bool CodecLibraryMapped()
{
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   return std::strstr(info->dlpi_name, webrtc::AvCodecLibraryFile()) != nullptr ? 1 : 0;
               },
               nullptr) != 0;
}

struct Sink : FileContentDataCallback
{
    void OnIncomingCapturedFrame(webrtc::I420VideoFrame& frame) override
    {
        width = frame.width();
        height = frame.height();
        ++frames;
    }
    std::atomic<int> frames{0}, width{0}, height{0};
};

// The size a picture file's source delivers; 0 x 0 when it delivered nothing.
void Deliver(const std::string& file, int& width, int& height)
{
    FileContentCaptureModule* source =
        FileContentCaptureModule::CreateDataCaptureModule(file.data(), file.size());
    ASSERT_NE(nullptr, source);
    Sink sink;
    source->RegisterCaptureDataCallback(&sink);
    ASSERT_EQ(0, source->StartCapture());
    ASSERT_TRUE(WAIT_UNTIL(sink.frames.load() >= 1));
    source->DeRegisterCaptureDataCallback();
    source->StopCapture();
    FileContentCaptureModule::DestroyDataCaptureModule(source);
    width = sink.width;
    height = sink.height;
}
} // namespace

TEST(CodecLibraryOnDemandTest, JpegPicturesNeedNoCodecLibraryAndTheFirstCodecOpensIt)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string jpeg = dir / "standin.jpg", png = dir / "slide.png";
    for (const std::string& file : {jpeg, png})
        ASSERT_EQ(0,
                  std::system(
                      ("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=96x64 -frames:v 1 " + file)
                          .c_str()));
    ASSERT_FALSE(CodecLibraryMapped()) << "opened before any picture was decoded";

    int width = 0, height = 0;
    Deliver(jpeg, width, height);
    EXPECT_EQ(96, width);
    EXPECT_EQ(64, height);
    EXPECT_FALSE(CodecLibraryMapped()) << "a JPEG file opened the codec library";

    // A camera's MJPEG picture is the codec library's: the first opens it.
    std::ifstream in(jpeg, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    webrtc::I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(96, 64, 96, 48, 48));
    EXPECT_EQ(0, webrtc::ConvertToI420(webrtc::kMJPG, bytes.data(), 0, 0, 96, 64, bytes.size(),
                                       webrtc::kRotateNone, &frame));
    EXPECT_TRUE(CodecLibraryMapped());

    // Once open it stays, and serves every other format.
    Deliver(png, width, height);
    EXPECT_EQ(96, width);
    EXPECT_EQ(64, height);
    EXPECT_TRUE(CodecLibraryMapped());
}
