// Opening FFmpeg's codec library by hand: a library or function that is not
// there is an error that names it, never a crash or a half-filled table.
#include "webrtc/avcodec_library.h"

#include <gtest/gtest.h>

#include <string>

extern "C"
{
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

namespace webrtc
{
namespace
{
bool AllNull(const AvCodecLibrary& l)
{
    return l.find_decoder == nullptr && l.find_encoder == nullptr && l.alloc_context3 == nullptr &&
           l.open2 == nullptr && l.send_packet == nullptr && l.receive_frame == nullptr &&
           l.packet_alloc == nullptr && l.new_packet == nullptr;
}
} // namespace

TEST(AvCodecLibraryTest, AMissingLibraryOrFunctionIsAnErrorThatNamesIt)
{
    const struct
    {
        const char* file;
        const char* named; // what the error has to name
    } cases[] = {
        {"libconfclient-no-such-codec.so.0", "libconfclient-no-such-codec.so.0"},
        // There, but not the codec library: its first function is missing.
        {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "avcodec_find_decoder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Filled by a sound open first: no stale entry may survive a failed one.
        AvCodecLibrary library;
        std::string error;
        ASSERT_TRUE(OpenAvCodecLibrary(AvCodecLibraryFile(), library, error)) << error;
        EXPECT_FALSE(OpenAvCodecLibrary(c.file, library, error));
        EXPECT_NE(std::string::npos, error.find(c.named)) << error;
        EXPECT_TRUE(AllNull(library));
    }
}

TEST(AvCodecLibraryTest, TheProcessLibraryHasEveryFunctionAndItsCodecs)
{
    AvCodecLibrary library;
    std::string error = "stale";
    ASSERT_TRUE(OpenAvCodecLibrary(AvCodecLibraryFile(), library, error)) << error;
    EXPECT_TRUE(error.empty());
    const AvCodecLibrary* process = AvCodec();
    ASSERT_NE(nullptr, process) << AvCodecLibraryError();
    EXPECT_TRUE(AvCodecLibraryError().empty());
    EXPECT_NE(nullptr, process->find_decoder(AV_CODEC_ID_MJPEG));
    EXPECT_NE(nullptr, process->find_encoder(AV_CODEC_ID_H263P));
    AVPacket* packet = process->packet_alloc();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(0, process->new_packet(packet, 16));
    process->packet_unref(packet);
    process->packet_free(&packet);
    EXPECT_EQ(nullptr, packet);
}
} // namespace webrtc
