// FFmpeg's codec library opened by hand: every function the media libraries
// call is there and works (the failure paths: ondemand's tests).
#include "webrtc/avcodec_library.h"

#include <gtest/gtest.h>

#include <string>

namespace webrtc
{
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
