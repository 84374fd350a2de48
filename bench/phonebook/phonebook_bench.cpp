// Per-keystroke search over 100 contacts, 100 call logs and a 5,000-entry
// cloud directory: our pinyin and keypad matcher (which also finds "zs" in a
// Chinese name) beside a case-insensitive substring search, a precompiled
// std::regex and a precompiled PCRE2 pattern (which find letters only).
// And the contact list's save and load (1,000 contacts) beside pugixml
// writing and reading the same document.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <pugixml.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ChineseToMandarinLatin.h"
#include "PhoneBookApi.h"
#include "PhoneBookManager.h"

namespace
{
const std::string& benchRoot()
{
    static const std::string s_strRoot = [] {
        // A private application root for the run (left in the temporary folder).
        char szRoot[] = "/tmp/phonebook_bench_XXXXXX";
        const std::string strRoot = mkdtemp(szRoot) != nullptr ? szRoot : "/tmp";
        setenv("APP_ROOT", strRoot.c_str(), 1);
        mkdir((strRoot + "/config").c_str(), 0700);
        mkdir((strRoot + "/data").c_str(), 0700);
        if (FILE* f = fopen((strRoot + "/config/system.ini").c_str(), "w"))
        {
            fputs("[PhoneBookD]\nnMaxContact = 2000\n", f);
            fclose(f);
        }
        initChineseToMandarinLatin(PINYIN_CHARS_FILE);
        return strRoot;
    }();
    return s_strRoot;
}

// 5,200 texts: Chinese names from the common characters, ASCII names and numbers.
const std::vector<std::string>& texts()
{
    static const std::vector<std::string> s_list = [] {
        std::vector<std::string> list;
        std::mt19937 rng(7);
        const char* const family[] = {"\xE5\xBC\xA0", "\xE6\x9D\x8E", "\xE7\x8E\x8B", "\xE5\x88\x98", "\xE9\x99\x88"};
        const char* const given[] = {"\xE4\xB8\x89", "\xE5\x9B\x9B", "\xE4\xBC\x9F", "\xE8\x8A\xB3", "\xE5\xA8\x9C"};
        const char* const ascii[] = {"Anna", "Bob", "Carl", "Diana", "Erik", "Zhang Wei", "Li Na"};
        for (int i = 0; i < 5200; ++i)
        {
            if (i % 3 == 0)
                list.push_back(std::string(family[rng() % 5]) + given[rng() % 5] + given[rng() % 5]);
            else if (i % 3 == 1)
                list.push_back(std::string(ascii[rng() % 7]) + " " + std::to_string(rng() % 1000));
            else
                list.push_back(std::to_string(10000000 + rng() % 90000000));
        }
        return list;
    }();
    return s_list;
}

const char* const kKeystrokes[] = {"z", "zh", "zha", "zhan", "zhang", "zhangw", "zhangwe", "zhangwei"};

void BM_containSubKey(benchmark::State& state)
{
    benchRoot();
    for (auto _ : state)
        for (const char* lpszKey : kKeystrokes)
            for (const std::string& s : texts())
                benchmark::DoNotOptimize(containSubKey(s.c_str(), lpszKey, true));
    state.SetItemsProcessed(state.iterations() * 8 * (int64_t)texts().size());
}
BENCHMARK(BM_containSubKey);

void BM_substringIgnoringCase(benchmark::State& state)
{
    for (auto _ : state)
        for (const char* lpszKey : kKeystrokes)
            for (const std::string& s : texts())
                benchmark::DoNotOptimize(strcasestr(s.c_str(), lpszKey));
    state.SetItemsProcessed(state.iterations() * 8 * (int64_t)texts().size());
}
BENCHMARK(BM_substringIgnoringCase);

void BM_stdRegex(benchmark::State& state)
{
    std::vector<std::regex> patterns;
    for (const char* lpszKey : kKeystrokes)
        patterns.emplace_back(lpszKey, std::regex::icase | std::regex::optimize);
    for (auto _ : state)
        for (const std::regex& re : patterns)
            for (const std::string& s : texts())
                benchmark::DoNotOptimize(std::regex_search(s, re));
    state.SetItemsProcessed(state.iterations() * 8 * (int64_t)texts().size());
}
BENCHMARK(BM_stdRegex);

void BM_pcre2(benchmark::State& state)
{
    std::vector<pcre2_code*> patterns;
    int nError = 0;
    PCRE2_SIZE nOffset = 0;
    for (const char* lpszKey : kKeystrokes)
    {
        pcre2_code* p = pcre2_compile((PCRE2_SPTR)lpszKey, PCRE2_ZERO_TERMINATED, PCRE2_CASELESS | PCRE2_UTF, &nError,
                                      &nOffset, nullptr);
        pcre2_jit_compile(p, PCRE2_JIT_COMPLETE);
        patterns.push_back(p);
    }
    pcre2_match_data* pData = pcre2_match_data_create(4, nullptr);
    for (auto _ : state)
        for (pcre2_code* p : patterns)
            for (const std::string& s : texts())
                benchmark::DoNotOptimize(pcre2_match(p, (PCRE2_SPTR)s.data(), s.size(), 0, 0, pData, nullptr));
    state.SetItemsProcessed(state.iterations() * 8 * (int64_t)texts().size());
    pcre2_match_data_free(pData);
    for (pcre2_code* p : patterns)
        pcre2_code_free(p);
}
BENCHMARK(BM_pcre2);

void fillStore()
{
    static bool s_bFilled = false;
    if (s_bFilled)
        return;
    s_bFilled = true;
    benchRoot();
    for (int i = 0; i < 1000; ++i)
    {
        ContactData data;
        data.m_strDisplayName = (texts()[i * 3] + " " + std::to_string(i)).c_str();
        data.m_listNumber.push_back(1u, chReferenceStringT<char>(texts()[i * 3 + 2].c_str()));
        data.m_listNumber.push_back(2u, chReferenceStringT<char>(std::to_string(i).c_str()));
        pb_addContact(data);
    }
}

void BM_contactListSaveLoad(benchmark::State& state)
{
    fillStore();
    for (auto _ : state)
    {
        {
            pbAutoLock lock;
            uCPhoneBookHelper::getInstance()->manager()->m_bContactChanged = true;
        }
        uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
        chXmlFile file{chConstStringT<char>(pbFileContact())};
        int n = 0;
        for (chXmlElement e = file.FindChildElement(phraseConstStringA("contactList")).getChildElement(); e.hasData(); ++e)
            ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_contactListSaveLoad)->Unit(benchmark::kMillisecond);

void BM_pugixmlSaveLoad(benchmark::State& state)
{
    fillStore();
    const std::string strPath = benchRoot() + "/data/pugixml-contacts.xml";
    for (auto _ : state)
    {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("contactList");
        for (int i = 0; i < 1000; ++i)
        {
            pugi::xml_node c = root.append_child("contact");
            c.append_attribute("name") = (texts()[i * 3] + " " + std::to_string(i)).c_str();
            c.append_attribute("group") = 0;
            pugi::xml_node n = c.append_child("number");
            n.append_attribute("type") = 1;
            n.append_attribute("value") = texts()[i * 3 + 2].c_str();
        }
        doc.save_file(strPath.c_str());
        pugi::xml_document back;
        back.load_file(strPath.c_str());
        int n = 0;
        for (pugi::xml_node c : back.child("contactList").children())
            n += c ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_pugixmlSaveLoad)->Unit(benchmark::kMillisecond);
} // namespace
