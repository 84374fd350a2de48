// Parse and export of a 5,000-contact phone book: our XML text form beside
// pugixml on the same text.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "ZIZXmlObject.h"

namespace
{
const std::string& contactBook()
{
    static std::string s_strText = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<book version=\"2\">\n";
        for (int i = 0; i < 5000; ++i)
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
        return s + "</book>\n";
    }();
    return s_strText;
}

void BM_ZizXmlParse(benchmark::State& state)
{
    const std::string& text = contactBook();
    for (auto _ : state)
    {
        chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(text.c_str(), (int)text.size()));
        benchmark::DoNotOptimize(doc.hasChildren());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ZizXmlParse)->Unit(benchmark::kMillisecond);

void BM_PugiXmlParse(benchmark::State& state)
{
    const std::string& text = contactBook();
    for (auto _ : state)
    {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_PugiXmlParse)->Unit(benchmark::kMillisecond);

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
