// A reload of the SIP stack reads about 4,000 dotted keys; several threads
// do so at once. Beside it: the same keys in a std::map under one mutex.
#include <benchmark/benchmark.h>

#include <map>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZIZIniFile.h"
#include "cfgInterface.h"

namespace
{
const int kKeys = 4000;

const std::vector<std::string>& keys()
{
    static std::vector<std::string> s_listKey = [] {
        char szTemplate[] = "/tmp/cfg_bench_XXXXXX";
        const std::string strRoot = mkdtemp(szTemplate);
        setenv("APP_ROOT", strRoot.c_str(), 1);
        mkdir((strRoot + "/config").c_str(), 0700);
        // The keys are written as one file, which the first read loads:
        // setting them one by one would write the file 4,000 times.
        std::vector<std::string> list;
        iniFile ini;
        for (int i = 0; i < kKeys; ++i)
        {
            const std::string strSection = "line" + std::to_string(i % 16);
            const std::string strKey = "key_" + std::to_string(i);
            list.push_back("account." + strSection + "." + strKey);
            ini.SetTextValue(strSection.c_str(), strKey.c_str(), ("value of " + list.back()).c_str());
        }
        ini.SaveToFile((strRoot + "/config/account.ini").c_str());
        char szCheck[128];
        cfg_get_string(nullptr, list.back().c_str(), szCheck, sizeof(szCheck), "");
        if (("value of " + list.back()) != szCheck)
            abort();
        return list;
    }();
    return s_listKey;
}

void BM_CfgReload(benchmark::State& state)
{
    const std::vector<std::string>& list = keys();
    char szBuffer[128];
    for (auto _ : state)
    {
        for (const std::string& key : list)
            cfg_get_string(nullptr, key.c_str(), szBuffer, sizeof(szBuffer), "");
        benchmark::DoNotOptimize(szBuffer);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_CfgReload)->ThreadRange(1, 4)->UseRealTime();

std::mutex g_mapLock;
std::map<std::string, std::string> g_map;

void BM_LockedMapReload(benchmark::State& state)
{
    const std::vector<std::string>& list = keys();
    if (state.thread_index() == 0)
    {
        std::lock_guard<std::mutex> lock(g_mapLock);
        for (const std::string& key : list)
            g_map[key] = "value of " + key;
    }
    char szBuffer[128];
    for (auto _ : state)
    {
        for (const std::string& key : list)
        {
            std::lock_guard<std::mutex> lock(g_mapLock);
            auto it = g_map.find(key);
            snprintf(szBuffer, sizeof(szBuffer), "%s", it != g_map.end() ? it->second.c_str() : "");
        }
        benchmark::DoNotOptimize(szBuffer);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_LockedMapReload)->ThreadRange(1, 4)->UseRealTime();
} // namespace
