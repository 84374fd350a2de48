// Parsing time against the number of items: n and 4n response headers, XML
// attributes of one element, and INI keys of one section and sections of one
// file. Each of ours runs beside a library doing the same job on the same
// text; the counter "per_item_ns" stays flat when parsing grows linearly.
#include <benchmark/benchmark.h>

#include <http_parser.h>
#include <ini.h>
#include <pugixml.hpp>

#include <cstdint>
#include <string>

#include "ZIZIniFile.h"
#include "ZIZXmlObject.h"
#include "httpRespond.h"

namespace
{
std::string headerText(int n)
{
    std::string strText = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < n; ++i)
        strText += "X-Header-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
    return strText + "Content-Length: 0\r\n\r\n";
}

std::string attributeText(int n)
{
    std::string strText = "<e";
    for (int i = 0; i < n; ++i)
        strText += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
    return strText + "/>";
}

std::string keyText(int n)
{
    std::string strText = "[section]\n";
    for (int i = 0; i < n; ++i)
        strText += "key" + std::to_string(i) + " = value\n";
    return strText;
}

std::string sectionText(int n)
{
    std::string strText;
    for (int i = 0; i < n; ++i)
        strText += "[section" + std::to_string(i) + "]\nkey = value\n";
    return strText;
}

void perItem(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["per_item_ns"] =
        benchmark::Counter((double)(state.iterations() * state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Headers_ours(benchmark::State& state)
{
    const std::string strText = headerText((int)state.range(0));
    httpLimits limits;
    limits.m_nMaxHeaderCount = 1 << 20;
    limits.m_nMaxHeaderBytes = 1 << 30;
    for (auto _ : state)
    {
        HttpRespond respond;
        respond.setLimits(limits);
        chConstStringT<char> view(strText.data(), strText.data() + strText.size());
        benchmark::DoNotOptimize(respond.pushRespondText(view));
    }
    perItem(state);
}

int onHeaderField(http_parser*, const char*, size_t)
{
    return 0;
}

void BM_Headers_httpParser(benchmark::State& state)
{
    const std::string strText = headerText((int)state.range(0));
    // The library refuses a head beyond 80 KiB unless told otherwise.
    http_parser_set_max_header_size(UINT32_MAX);
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_header_field = onHeaderField;
    for (auto _ : state)
    {
        http_parser parser;
        http_parser_init(&parser, HTTP_RESPONSE);
        benchmark::DoNotOptimize(http_parser_execute(&parser, &settings, strText.data(), strText.size()));
    }
    perItem(state);
}

void BM_XmlAttributes_ours(benchmark::State& state)
{
    const std::string strText = attributeText((int)state.range(0));
    for (auto _ : state)
    {
        bool bFault = true;
        chXmlDocument doc =
            chXmlDocument::ParseDocument(chConstStringT<char>(strText.data(), strText.data() + strText.size()), &bFault);
        benchmark::DoNotOptimize(bFault);
    }
    perItem(state);
}

void BM_XmlAttributes_pugixml(benchmark::State& state)
{
    const std::string strText = attributeText((int)state.range(0));
    for (auto _ : state)
    {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(strText.data(), strText.size()));
    }
    perItem(state);
}

void BM_IniKeys_ours(benchmark::State& state)
{
    const std::string strText = keyText((int)state.range(0));
    for (auto _ : state)
    {
        iniFile ini;
        ini.LoadFromText(chConstStringT<char>(strText.data(), strText.data() + strText.size()));
    }
    perItem(state);
}

void BM_IniSections_ours(benchmark::State& state)
{
    const std::string strText = sectionText((int)state.range(0));
    for (auto _ : state)
    {
        iniFile ini;
        ini.LoadFromText(chConstStringT<char>(strText.data(), strText.data() + strText.size()));
    }
    perItem(state);
}

int onIniPair(void* pUser, const char*, const char*, const char*)
{
    ++*static_cast<int*>(pUser);
    return 1;
}

void iniReference(benchmark::State& state, const std::string& strText)
{
    for (auto _ : state)
    {
        int nPairs = 0;
        benchmark::DoNotOptimize(ini_parse_string(strText.c_str(), onIniPair, &nPairs));
        benchmark::DoNotOptimize(nPairs);
    }
    perItem(state);
}

void BM_IniKeys_inih(benchmark::State& state)
{
    iniReference(state, keyText((int)state.range(0)));
}

void BM_IniSections_inih(benchmark::State& state)
{
    iniReference(state, sectionText((int)state.range(0)));
}
} // namespace

// n and 4n, twice: 2,500 / 10,000 / 40,000 items.
BENCHMARK(BM_Headers_ours)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Headers_httpParser)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlAttributes_ours)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlAttributes_pugixml)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniKeys_ours)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniKeys_inih)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSections_ours)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSections_inih)->Arg(2500)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);
