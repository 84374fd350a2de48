// One log line: CMyTextFormat + the trace writer's file route beside snprintf
// + fwrite. Both flush every line, as the writer does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "com_trace.h"

namespace
{

std::string TempDir()
{
    char tmpl[] = "/tmp/sysbase_trace_bench_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir != nullptr ? dir : "/tmp";
}

void BM_CMyTrace_Write(benchmark::State& state)
{
    const std::string dir = TempDir();
    CMyTraceImpl_ writer(MTRACE_LEVEL_INFO, "qxstrace", CMyTraceImpl_::kLineLimit, 1, 2,
                         CMyTraceImpl_::kMaxFileBytes, dir);
    unsigned long value = 0;
    for (auto _ : state)
    {
        CMyTextFormat text;
        text << "[VCH]:"
             << "SetParam"
             << ", type=" << 10001 << ", value=" << ++value << ", this=" << static_cast<const void*>(&writer);
        unsigned int length = 0;
        const char* content = text.GetContent(length);
        writer.Write(MTRACE_OUTPUT_FILE, MTRACE_LEVEL_INFO, content, length);
    }
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_CMyTrace_Write);

void BM_Snprintf_Fwrite(benchmark::State& state)
{
    const std::string dir = TempDir();
    FILE* file = fopen((dir + "/plain.log").c_str(), "w");
    unsigned long value = 0;
    const unsigned int pid = static_cast<unsigned int>(getpid());
    for (auto _ : state)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[1096];
        const int n =
            snprintf(line, sizeof(line), "[%s:ENG+%u:%u] %ld.%06ld %s%s, type=%d, value=%lu, this=%p\n", "I",
                     pid, static_cast<unsigned int>(gettid()), static_cast<long>(now.tv_sec),
                     static_cast<long>(now.tv_nsec / 1000), "[VCH]:", "SetParam", 10001, ++value,
                     static_cast<void*>(file));
        fwrite(line, 1, static_cast<size_t>(n), file);
        fflush(file);
    }
    fclose(file);
    std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_Snprintf_Fwrite);

} // namespace
