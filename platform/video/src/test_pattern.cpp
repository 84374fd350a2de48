#include "test_pattern.h"

#include <cstring>

#include "ondemand/shared_library.h"

extern "C"
{
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
}

namespace webrtc
{
namespace
{
// The functions of libavfilter the pattern calls, and the frame functions of
// libavutil, which the library loads and which are looked up through it.
struct AvFilterLibrary
{
    decltype(&::avfilter_graph_alloc) graph_alloc = nullptr;
    decltype(&::avfilter_graph_free) graph_free = nullptr;
    decltype(&::avfilter_get_by_name) get_by_name = nullptr;
    decltype(&::avfilter_graph_create_filter) create_filter = nullptr;
    decltype(&::avfilter_link) link = nullptr;
    decltype(&::avfilter_graph_config) graph_config = nullptr;
    decltype(&::av_buffersink_get_frame) sink_get_frame = nullptr;
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_frame_unref) frame_unref = nullptr;
};

const ondemand::ProcessTable<AvFilterLibrary>& TheLibrary()
{
    static const ondemand::ProcessTable<AvFilterLibrary> s_library([](AvFilterLibrary& l, std::string& e) {
        using ondemand::Resolve;
        const auto fill = [](void* h, AvFilterLibrary& t, std::string& err) {
            // Every name is looked up, so the error names the first one missing.
            bool found = true;
            found &= Resolve(h, t.graph_alloc, "avfilter_graph_alloc", err);
            found &= Resolve(h, t.graph_free, "avfilter_graph_free", err);
            found &= Resolve(h, t.get_by_name, "avfilter_get_by_name", err);
            found &= Resolve(h, t.create_filter, "avfilter_graph_create_filter", err);
            found &= Resolve(h, t.link, "avfilter_link", err);
            found &= Resolve(h, t.graph_config, "avfilter_graph_config", err);
            found &= Resolve(h, t.sink_get_frame, "av_buffersink_get_frame", err);
            found &= Resolve(h, t.frame_alloc, "av_frame_alloc", err);
            found &= Resolve(h, t.frame_free, "av_frame_free", err);
            found &= Resolve(h, t.frame_unref, "av_frame_unref", err);
            return found;
        };
        return ondemand::Open("libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR), fill, l, e);
    });
    return s_library;
}
} // namespace

struct TestPattern::Graph
{
    const AvFilterLibrary* lib = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* picture = nullptr;
    int width = 0;
    int height = 0;

    ~Graph()
    {
        if (picture != nullptr)
            lib->frame_free(&picture);
        if (graph != nullptr)
            lib->graph_free(&graph);
    }
};

std::unique_ptr<TestPattern> TestPattern::Create(int width, int height, int fps, std::string& error)
{
    const AvFilterLibrary* lib = TheLibrary().Get();
    if (lib == nullptr)
    {
        error = TheLibrary().Error();
        return nullptr;
    }
    if (width <= 0 || height <= 0 || (width | height) & 1 || fps <= 0)
    {
        error = "bad pattern size or rate";
        return nullptr;
    }
    auto g = std::make_unique<Graph>();
    g->lib = lib;
    g->width = width;
    g->height = height;
    g->graph = lib->graph_alloc();
    g->picture = lib->frame_alloc();
    if (g->graph == nullptr || g->picture == nullptr)
    {
        error = "out of memory";
        return nullptr;
    }
    // One thread: the camera's own thread draws, as the ffmpeg program did
    // on its one.
    g->graph->nb_threads = 1;
    const std::string args =
        "size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + std::to_string(fps);
    AVFilterContext* source = nullptr;
    AVFilterContext* format = nullptr;
    const AVFilter* source_filter = lib->get_by_name("testsrc2");
    const AVFilter* format_filter = lib->get_by_name("format");
    const AVFilter* sink_filter = lib->get_by_name("buffersink");
    if (source_filter == nullptr || format_filter == nullptr || sink_filter == nullptr ||
        lib->create_filter(&source, source_filter, "pattern", args.c_str(), nullptr, g->graph) < 0 ||
        lib->create_filter(&format, format_filter, "format", "pix_fmts=yuv420p", nullptr, g->graph) < 0 ||
        lib->create_filter(&g->sink, sink_filter, "out", nullptr, nullptr, g->graph) < 0 ||
        lib->link(source, 0, format, 0) < 0 || lib->link(format, 0, g->sink, 0) < 0 ||
        lib->graph_config(g->graph, nullptr) < 0)
    {
        error = "the testsrc2 pattern could not be set up";
        return nullptr;
    }
    return std::unique_ptr<TestPattern>(new TestPattern(std::move(g)));
}

TestPattern::TestPattern(std::unique_ptr<Graph> graph) : graph_(std::move(graph)) {}

TestPattern::~TestPattern() = default;

int TestPattern::Next(I420VideoFrame& frame)
{
    Graph& g = *graph_;
    if (g.lib->sink_get_frame(g.sink, g.picture) < 0)
    {
        return -1;
    }
    const AVFrame& p = *g.picture;
    int rc = -1;
    if (p.format == AV_PIX_FMT_YUV420P && p.width == g.width && p.height == g.height &&
        frame.Shape(g.width, g.height, g.width, g.width / 2, g.width / 2) == 0)
    {
        // The one copy of the picture: lavfi's rows are padded, ours are not.
        for (int plane = 0; plane < kNumOfPlanes; ++plane)
        {
            const int row = plane == 0 ? g.width : g.width / 2;
            const int rows = plane == 0 ? g.height : g.height / 2;
            uint8_t* dst = frame.buffer(static_cast<PlaneType>(plane));
            const uint8_t* src = p.data[plane];
            for (int y = 0; y < rows; ++y)
            {
                std::memcpy(dst + static_cast<size_t>(y) * row,
                            src + static_cast<ptrdiff_t>(y) * p.linesize[plane], static_cast<size_t>(row));
            }
        }
        rc = 0;
    }
    g.lib->frame_unref(g.picture);
    return rc;
}

} // namespace webrtc
