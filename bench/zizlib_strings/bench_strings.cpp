// Paired benchmarks: each of ours runs beside the standard library doing the
// same job, so the ratio reads off one run (Ours/... against Std/...).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "_chString.h"

namespace
{
const char* const szShort = "sip:alice";
const char* const szLong = "sip:alice@conference.example.org;transport=tcp;lr;user=phone;x-extra=1234567890";

// Copy and destroy: ours shares the block (one count change each way); the
// standard string copies its text (with a heap block beyond its small buffer).
void Ours_CopyDestroy(benchmark::State& state, const char* lpszText)
{
    chReferenceStringT<char> str(lpszText);
    for (auto _ : state)
    {
        chReferenceStringT<char> copy(str);
        benchmark::DoNotOptimize(copy.c_str());
    }
}
void Std_CopyDestroy(benchmark::State& state, const char* lpszText)
{
    std::string str(lpszText);
    for (auto _ : state)
    {
        std::string copy(str);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK_CAPTURE(Ours_CopyDestroy, short, szShort);
BENCHMARK_CAPTURE(Std_CopyDestroy, short, szShort);
BENCHMARK_CAPTURE(Ours_CopyDestroy, long, szLong);
BENCHMARK_CAPTURE(Std_CopyDestroy, long, szLong);

// Formatting a trace-like line into a reused string against snprintf into a
// fixed buffer.
void Ours_Format(benchmark::State& state)
{
    chReferenceStringT<char> str;
    for (auto _ : state)
    {
        str.Format("%s:%d call %d state %s", "sip", 5060, 42, "established");
        benchmark::DoNotOptimize(str.c_str());
    }
}
void Std_Snprintf(benchmark::State& state)
{
    char buf[256];
    for (auto _ : state)
    {
        snprintf(buf, sizeof(buf), "%s:%d call %d state %s", "sip", 5060, 42, "established");
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(Ours_Format);
BENCHMARK(Std_Snprintf);

const char* const szHeaders = "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK776asdhds\r\n"
                              "Max-Forwards: 70\r\nTo: Bob <sip:bob@example.org>\r\n"
                              "From: Alice <sip:alice@example.org>;tag=1928301774\r\n"
                              "Call-ID: a84b4c76e66710@pc33.example.org\r\nCSeq: 314159 INVITE\r\n"
                              "Contact: <sip:alice@pc33.example.org>\r\nContent-Length: 0\r\n";

// Splitting a header block into lines and each line at its colon.
void Ours_SplitBy(benchmark::State& state)
{
    chConstStringT<char> headers(szHeaders);
    for (auto _ : state)
    {
        int nFields = 0;
        chSplitResultT<char> line(headers);
        while (!line.m_strRight.empty())
        {
            line = line.m_strRight.splitBy('\n');
            chSplitResultT<char> field = line.m_strLeft.splitBy(':');
            nFields += field.m_iMatched == 0;
        }
        benchmark::DoNotOptimize(nFields);
    }
}
void Std_SplitBy(benchmark::State& state)
{
    std::string_view headers(szHeaders);
    for (auto _ : state)
    {
        int nFields = 0;
        std::string_view rest = headers;
        while (!rest.empty())
        {
            size_t nEnd = rest.find('\n');
            std::string_view line = rest.substr(0, nEnd);
            rest = nEnd == std::string_view::npos ? std::string_view() : rest.substr(nEnd + 1);
            nFields += line.find(':') != std::string_view::npos;
        }
        benchmark::DoNotOptimize(nFields);
    }
}
BENCHMARK(Ours_SplitBy);
BENCHMARK(Std_SplitBy);

// Searching a sub-text near the end of the block.
void Ours_IndexOf(benchmark::State& state)
{
    chConstStringT<char> headers(szHeaders);
    chConstStringT<char> needle("Content-Length");
    for (auto _ : state)
        benchmark::DoNotOptimize(headers.indexOf(needle));
}
void Std_Find(benchmark::State& state)
{
    std::string_view headers(szHeaders);
    std::string_view needle("Content-Length");
    for (auto _ : state)
        benchmark::DoNotOptimize(headers.find(needle));
}
BENCHMARK(Ours_IndexOf);
BENCHMARK(Std_Find);
} // namespace
