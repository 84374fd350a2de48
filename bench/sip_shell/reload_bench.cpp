// A full reload of the SIP stack's configuration: the phone record and the
// seventeen line records from the core's dotted keys, about 4,000 look-ups.
// Beside it: QSettings loading the same INI files and reading the same keys.
#include <benchmark/benchmark.h>

#include <QSettings>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cfgInterface.h"
#include "cfg_keys.h"
#include "sip_cfg.h"

namespace
{
struct Key
{
    std::string file, section, name, value;
};

std::string format(const char* templ, int a, int b)
{
    char key[160];
    snprintf(key, sizeof(key), templ, a, b);
    return key;
}

void addTable(std::vector<std::string>& out, const cfg_key_table& table, int a, int b)
{
    for (size_t i = 0; i < table.count; ++i)
        out.push_back(format(table.entries[i].key, a, b));
}

// Every key one reload reads, with a value, written as the core's INI files.
struct Fixture
{
    std::string root;
    std::vector<Key> keys;

    Fixture()
    {
        char templ[] = "/tmp/sip_reload_bench_XXXXXX";
        root = mkdtemp(templ);
        setenv("APP_ROOT", root.c_str(), 1);
        mkdir((root + "/config").c_str(), 0700);
        std::vector<std::string> dotted;
        addTable(dotted, cfg_phone_keys, 0, 0);
        for (int n = 1; n <= SIP_MAX_LINE; ++n)
        {
            addTable(dotted, cfg_line_keys, n, 0);
            for (int m = 1; m <= 3; ++m)
                addTable(dotted, cfg_server_keys, n, m);
        }
        for (int n = 1; n <= SIP_MAX_LINE; ++n)
            for (const char* word : {"codec", "video"})
                for (int i = 1; i <= (word[0] == 'c' ? 16 : 8); ++i)
                    for (const char* f : {"enable", "priority", "rtpmap", "samplerate", "channel", "maxplaybackrate",
                                          "para", "payload_type"})
                        dotted.push_back("account." + std::to_string(n) + "." + word + "." + std::to_string(i) + "." + f);
        std::map<std::string, std::map<std::string, std::vector<std::pair<std::string, std::string>>>> files;
        for (const std::string& d : dotted)
        {
            const cfgRegistryWords w = fetchRegistryWords(chConstStringT<char>(d.c_str()));
            const std::string value = d.find(".enable") != std::string::npos ? "1" : "17";
            keys.push_back({w.strFile.c_str(), w.strSection.c_str(), w.strKey.c_str(), value});
            files[keys.back().file][keys.back().section].push_back({keys.back().name, value});
        }
        for (const auto& [file, sections] : files)
        {
            std::ofstream out(root + "/config/" + file);
            for (const auto& [section, entries] : sections)
            {
                out << "[" << section << "]\n";
                for (const auto& [name, value] : entries)
                    out << name << "=" << value << "\n";
            }
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_SipConfigReload(benchmark::State& state)
{
    fixture();
    cfg_server_init();
    auto phone = std::make_unique<phone_cfg>();
    auto line = std::make_unique<line_cfg>();
    for (auto _ : state)
    {
        memset(phone.get(), 0, sizeof(phone_cfg));
        cfg_server_read_phone_cfg(phone.get());
        for (int i = 0; i < SIP_MAX_LINE; ++i)
        {
            memset(line.get(), 0, sizeof(line_cfg));
            cfg_server_read_line_cfg(line.get(), i);
        }
        benchmark::DoNotOptimize(line->audio_codecs[0].rtpmap);
    }
    cfg_server_exit();
    state.counters["keys"] = static_cast<double>(fixture().keys.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture().keys.size()));
}
BENCHMARK(BM_SipConfigReload)->Unit(benchmark::kMicrosecond);

// QSettings loads each INI file and reads the same keys, every round.
void BM_QSettingsReload(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        std::map<std::string, std::unique_ptr<QSettings>> open;
        size_t found = 0;
        for (const Key& k : f.keys)
        {
            auto& settings = open[k.file];
            if (!settings)
                settings = std::make_unique<QSettings>(QString::fromStdString(f.root + "/config/" + k.file),
                                                       QSettings::IniFormat);
            found += settings->value(QString::fromStdString(k.section + "/" + k.name)).isValid();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.keys.size()));
}
BENCHMARK(BM_QSettingsReload)->Unit(benchmark::kMicrosecond);

// QSettings with its files already loaded: the look-ups alone.
void BM_QSettingsLookups(benchmark::State& state)
{
    Fixture& f = fixture();
    std::map<std::string, std::unique_ptr<QSettings>> open;
    for (const Key& k : f.keys)
        if (!open[k.file])
            open[k.file] = std::make_unique<QSettings>(QString::fromStdString(f.root + "/config/" + k.file),
                                                       QSettings::IniFormat);
    for (auto _ : state)
    {
        size_t found = 0;
        for (const Key& k : f.keys)
            found += open[k.file]->value(QString::fromStdString(k.section + "/" + k.name)).isValid();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.keys.size()));
}
BENCHMARK(BM_QSettingsLookups)->Unit(benchmark::kMicrosecond);
} // namespace
