// Parse and export of a 5,000-contact phone book: our XML text form beside
// pugixml on the same text. Parsing also runs at 20,000 contacts, so that the
// growth from n to 4n shows beside pugixml's.
//
// Both parse from the same text in memory, and both parse into warm memory:
// glibc would otherwise map pugixml's copy of the text (a megabyte and more)
// afresh for every parse and give it back after, so that its times were
// mostly page faults. The heap here keeps what it has (no mapping per block,
// no trimming), for both sides alike; each run reports its page faults per
// parse beside its time.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "ZIZXmlObject.h"

namespace
{
// Before any benchmark allocates: blocks come from the heap, which is not
// trimmed, so memory freed by one parse is reused warm by the next.
[[maybe_unused]] const bool s_bWarmHeap = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    return true;
}();

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults per iteration of the timed loop, as a counter.
struct faultCounter
{
    long nStart = minorFaults();
    void report(benchmark::State& state) const
    {
        state.counters["faults_per_parse"] =
            benchmark::Counter(double(minorFaults() - nStart), benchmark::Counter::kAvgIterations);
    }
};

const std::string& contactBook(int nContacts = 5000)
{
    static std::map<int, std::string> s_mapText;
    std::string& text = s_mapText[nContacts];
    if (text.empty())
    {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<book version=\"2\">\n";
        for (int i = 0; i < nContacts; ++i)
        {
            const std::string n = std::to_string(i);
            s += "  <contact id=\"" + n + "\" group=\"g" + std::to_string(i % 20) + "\">\n"
                 "    <name>Contact &amp; Co " + n + "</name>\n"
                 "    <office>+49 30 " + n + "</office>\n"
                 "    <mobile>+49 170 " + n + "</mobile>\n"
                 "    <sip>user" + n + "@example.org</sip>\n"
                 "    <ring>default</ring>\n"
                 "  </contact>\n";
        }
        text = s + "</book>\n";
    }
    return text;
}

void BM_ZizXmlParse(benchmark::State& state)
{
    const std::string& text = contactBook(static_cast<int>(state.range(0)));
    // One parse before the count, so that both sides start from a warm heap.
    chXmlDocument::ParseDocument(chConstStringT<char>(text.c_str(), (int)text.size()));
    const faultCounter faults;
    for (auto _ : state)
    {
        chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(text.c_str(), (int)text.size()));
        benchmark::DoNotOptimize(doc.hasChildren());
    }
    faults.report(state);
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ZizXmlParse)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_PugiXmlParse(benchmark::State& state)
{
    const std::string& text = contactBook(static_cast<int>(state.range(0)));
    {
        pugi::xml_document warm;
        warm.load_buffer(text.data(), text.size());
    }
    const faultCounter faults;
    for (auto _ : state)
    {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    faults.report(state);
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_PugiXmlParse)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ZizXmlExport(benchmark::State& state)
{
    const std::string& text = contactBook();
    chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(text.c_str(), (int)text.size()));
    for (auto _ : state)
    {
        chReferenceStringT<char> out = doc.ExportToText(false);
        benchmark::DoNotOptimize(out.length());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ZizXmlExport)->Unit(benchmark::kMillisecond);

void BM_PugiXmlExport(benchmark::State& state)
{
    const std::string& text = contactBook();
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    for (auto _ : state)
    {
        std::ostringstream out;
        doc.save(out, "  ");
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_PugiXmlExport)->Unit(benchmark::kMillisecond);
} // namespace
