// ffmpeg's testsrc2 pattern drawn in the program by libavfilter, which is
// opened when the first pattern is made (dlopen), so a program that never
// starts the synthetic camera never loads it. Pictures come out as I420 at
// the size asked for, picture n of the pattern on the n-th call, the same
// pixels the ffmpeg program's testsrc2 gives as yuv420p.
#pragma once

#include <memory>
#include <string>

#include "webrtc/i420_video_frame.h"

namespace webrtc
{

class TestPattern
{
public:
    // A pattern of `width` x `height` (even) at `fps` pictures a second; null
    // when libavfilter cannot be opened or the pattern cannot be set up, with
    // the reason in `error`.
    static std::unique_ptr<TestPattern> Create(int width, int height, int fps, std::string& error);
    ~TestPattern();
    TestPattern(const TestPattern&) = delete;
    TestPattern& operator=(const TestPattern&) = delete;

    // Draws the next picture and copies it once into `frame`, shaped to the
    // pattern's size with rows of its width. 0, or -1 when no picture came.
    int Next(I420VideoFrame& frame);

private:
    struct Graph;
    explicit TestPattern(std::unique_ptr<Graph> graph);
    std::unique_ptr<Graph> graph_;
};

} // namespace webrtc
