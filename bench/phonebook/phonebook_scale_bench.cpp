// The phone book as it grows: a contact file of 100, 1,000, 10,000 and 50,000
// contacts read into the real store (each size in a fresh process), with the
// load time, the contacts held, the resident memory, the search per
// keystroke (pinyin, initials, digits), the cost of adding one contact on the
// caller's path (the store's service runs, so the write is only asked for),
// and the batched write that follows on the service's thread: its whole time
// and the part of it that holds the store lock (what a search waits for at
// most); then how each figure grows per 10x contacts. Also a
// 200 MB contact file (memory after the read beside the store's own size)
// and a file of 2,000 names repeated (the time to read it).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ChineseToMandarinLatin.h"
#include "PhoneBookApi.h"
#include "PhoneBookManager.h"
#include "PhoneBookService.h"

namespace
{
struct scaleFigures
{
    int nContacts = 0;
    int nHeld = 0;
    double dLoadMs = 0;
    double dRssMb = 0;
    double dPeakMb = 0;
    double dPinyinUs = 0;
    double dInitialsUs = 0;
    double dDigitsUs = 0;
    double dFirstKeyUs = 0;
    double dAddMs = 0;
    double dSaveMs = 0;
    double dSaveLockMs = 0;
    double dStoreMb = 0;
};

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double residentMb()
{
    long nPages = 0;
    long nResident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r"))
    {
        if (fscanf(f, "%ld %ld", &nPages, &nResident) != 2)
            nResident = 0;
        fclose(f);
    }
    return (double)nResident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// The highest resident memory of the process so far.
double peakResidentMb()
{
    long nKb = 0;
    if (FILE* f = fopen("/proc/self/status", "r"))
    {
        char szLine[256];
        while (fgets(szLine, sizeof(szLine), f) != nullptr)
            if (sscanf(szLine, "VmHWM: %ld kB", &nKb) == 1)
                break;
        fclose(f);
    }
    return (double)nKb / 1024.0;
}

std::string makeRoot(const char* lpszTag)
{
    char szRoot[] = "/tmp/phonebook_scale_XXXXXX";
    const std::string strRoot = mkdtemp(szRoot) != nullptr ? szRoot : "/tmp";
    mkdir((strRoot + "/config").c_str(), 0700);
    mkdir((strRoot + "/data").c_str(), 0700);
    if (FILE* f = fopen((strRoot + "/config/system.ini").c_str(), "w"))
    {
        fputs("[PhoneBookD]\nnMaxContact = 100000\n", f);
        fclose(f);
    }
    (void)lpszTag;
    return strRoot;
}

// Contact i: a Chinese name (three of the common characters) or an ASCII one,
// made unique by its number, and two numbers.
void writeContactFile(const std::string& strRoot, long nContacts, int nDistinctNames, long nPadBytes)
{
    const char* const family[] = {"\xE5\xBC\xA0", "\xE6\x9D\x8E", "\xE7\x8E\x8B", "\xE5\x88\x98",
                                  "\xE9\x99\x88"};
    const char* const given[] = {"\xE4\xB8\x89", "\xE5\x9B\x9B", "\xE4\xBC\x9F", "\xE8\x8A\xB3",
                                 "\xE5\xA8\x9C"};
    const char* const ascii[] = {"Anna", "Bob", "Carl", "Diana", "Erik", "Zhang Wei", "Li Na"};
    FILE* f = fopen((strRoot + "/data/contact-list.xml").c_str(), "w");
    if (f == nullptr)
        return;
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contactList>\n", f);
    const std::string strPad(nPadBytes > 0 ? (size_t)nPadBytes : 0, 'x');
    for (long i = 0; i < nContacts; ++i)
    {
        const long k = nDistinctNames > 0 ? i % nDistinctNames : i;
        std::string strName = k % 2 == 0
                                  ? std::string(family[k % 5]) + given[(k / 5) % 5] + given[(k / 25) % 5]
                                  : std::string(ascii[k % 7]);
        strName += " " + std::to_string(k);
        fprintf(f,
                "<contact name=\"%s\" group=\"0\"><number type=\"1\" value=\"138%08ld\"/>"
                "<number type=\"2\" value=\"%ld%s\"/></contact>\n",
                strName.c_str(), (i * 7919) % 100000000, i, strPad.c_str());
    }
    fputs("</contactList>\n", f);
    fclose(f);
}

// The mean time of a keystroke while the keys are typed one letter after
// the other (the first from an unrelated key, so it searches the whole
// store; the others may narrow the one before), three times over.
double searchUs(const char* const* keys, int nKeys)
{
    const int kRounds = 3;
    double dMs = 0;
    for (int r = 0; r < kRounds; ++r)
    {
        benchmark::DoNotOptimize(pb_getAllContact(chConstStringT<char>("#")).size());
        const double t0 = nowMs();
        for (int i = 0; i < nKeys; ++i)
            benchmark::DoNotOptimize(pb_getAllContact(chConstStringT<char>(keys[i])).size());
        dMs += nowMs() - t0;
    }
    return dMs * 1000.0 / (kRounds * nKeys);
}

// A first keystroke alone: one letter after an unrelated key.
double firstKeyUs(const char* lpszKey)
{
    const int kRounds = 5;
    double dMs = 0;
    for (int r = 0; r < kRounds; ++r)
    {
        benchmark::DoNotOptimize(pb_getAllContact(chConstStringT<char>("#")).size());
        const double t0 = nowMs();
        benchmark::DoNotOptimize(pb_getAllContact(chConstStringT<char>(lpszKey)).size());
        dMs += nowMs() - t0;
    }
    return dMs * 1000.0 / kRounds;
}

// In a fresh process (the store is one per process): read the file, measure.
scaleFigures measureInChild(const std::string& strRoot, int nContacts, bool bSearch)
{
    int fds[2];
    scaleFigures figures;
    figures.nContacts = nContacts;
    if (pipe(fds) != 0)
        return figures;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        setenv("APP_ROOT", strRoot.c_str(), 1);
        initChineseToMandarinLatin(PINYIN_CHARS_FILE);
        scaleFigures out = figures;
        const double t0 = nowMs();
        uCPhoneBookHelper* pHelper = uCPhoneBookHelper::getInstance();
        out.dLoadMs = nowMs() - t0;
        {
            pbAutoLock lock;
            out.nHeld = pHelper->manager()->contactCount();
        }
        out.dRssMb = residentMb();
        out.dPeakMb = peakResidentMb();
        out.dStoreMb = (double)pbSizePhoneBookBlock / (1024.0 * 1024.0);
        if (bSearch)
        {
            const char* const pinyin[] = {"z", "zh", "zha", "zhan", "zhang"};
            const char* const initials[] = {"z", "zs", "zsw"};
            const char* const digits[] = {"1", "13", "138", "1380", "13800"};
            out.dPinyinUs = searchUs(pinyin, 5);
            out.dInitialsUs = searchUs(initials, 3);
            out.dDigitsUs = searchUs(digits, 5);
            out.dFirstKeyUs = firstKeyUs("z");
            startPhoneBookService(false);
            for (int i = 0; i < 5000; ++i)
            {
                {
                    pbAutoLock lock;
                    if (pHelper->manager()->m_idServiceTask != 0)
                        break;
                }
                usleep(1000);
            }
            // The mean of a few adds, each with a different name and place.
            const char* const added[] = {"Added Contact", "\xE5\xBC\xA0\xE4\xB8\x89 new", "zz last",
                                         "aa first"};
            const double tAdd = nowMs();
            for (const char* lpszName : added)
            {
                ContactData data;
                data.m_strDisplayName = lpszName;
                data.m_listNumber.push_back(1u, chReferenceStringT<char>("5551234"));
                pb_addContact(data);
            }
            out.dAddMs = (nowMs() - tAdd) / 4;
            // The write the adds asked for, as the service makes it.
            const double tSave = nowMs();
            pHelper->savePhoneBookDataToFile();
            out.dSaveMs = nowMs() - tSave;
            {
                pbAutoLock lock;
                pHelper->manager()->m_bContactChanged = true;
                const double tLock = nowMs();
                benchmark::DoNotOptimize(pHelper->manager()->takeContactSnapshot().listEntry.size());
                out.dSaveLockMs = nowMs() - tLock;
            }
            stopPhoneBookService(nullptr);
        }
        [[maybe_unused]] const ssize_t n = write(fds[1], &out, sizeof(out));
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &figures, sizeof(figures)) != (ssize_t)sizeof(figures))
        figures.nHeld = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return figures;
}

void BM_phoneBookScale(benchmark::State& state)
{
    std::vector<scaleFigures> rows;
    for (auto _ : state)
    {
        rows.clear();
        for (int n : {100, 1000, 10000, 50000})
        {
            const std::string strRoot = makeRoot("scale");
            writeContactFile(strRoot, n, 0, 0);
            rows.push_back(measureInChild(strRoot, n, true));
            std::filesystem::remove_all(strRoot);
        }
    }
    // Search columns: the mean keystroke while typing "zhang", "zsw" and
    // "13800", and one first keystroke "z" (the whole store searched).
    printf("\n%9s %9s %10s %8s %11s %11s %11s %11s %9s %9s %12s\n", "contacts", "held", "load ms", "RSS MB",
           "pinyin us", "initials us", "digits us", "1st key us", "add ms", "save ms", "save lock ms");
    for (const scaleFigures& r : rows)
        printf("%9d %9d %10.2f %8.1f %11.1f %11.1f %11.1f %11.1f %9.3f %9.2f %12.2f\n", r.nContacts, r.nHeld,
               r.dLoadMs, r.dRssMb, r.dPinyinUs, r.dInitialsUs, r.dDigitsUs, r.dFirstKeyUs, r.dAddMs,
               r.dSaveMs, r.dSaveLockMs);
    printf("growth per 10x contacts (load, pinyin, initials, digits, add, save):\n");
    for (size_t i = 1; i < rows.size(); ++i)
    {
        const scaleFigures& a = rows[i - 1];
        const scaleFigures& b = rows[i];
        const double dStep = (double)b.nContacts / a.nContacts;
        const auto per10 = [dStep](double x, double y) {
            return x > 0 ? std::pow(y / x, 1.0 / std::log10(dStep)) : 0;
        };
        printf("  %6d -> %6d: %6.1fx %6.1fx %6.1fx %6.1fx %6.1fx %6.1fx\n", a.nContacts, b.nContacts,
               per10(a.dLoadMs, b.dLoadMs), per10(a.dPinyinUs, b.dPinyinUs),
               per10(a.dInitialsUs, b.dInitialsUs), per10(a.dDigitsUs, b.dDigitsUs),
               per10(a.dAddMs, b.dAddMs), per10(a.dSaveMs, b.dSaveMs));
    }
    if (!rows.empty())
        state.counters["load_ms_50k"] = rows.back().dLoadMs;
}
BENCHMARK(BM_phoneBookScale)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_phoneBookHugeFile(benchmark::State& state)
{
    scaleFigures huge;
    scaleFigures repeated;
    double dRepeatedMs = 0;
    for (auto _ : state)
    {
        // About 200 MB: 400,000 contacts with a long second number.
        const std::string strHuge = makeRoot("huge");
        writeContactFile(strHuge, 400000, 0, 400);
        huge = measureInChild(strHuge, 400000, false);
        std::filesystem::remove_all(strHuge);
        // 2,000 names, each 50 times.
        const std::string strRepeated = makeRoot("repeated");
        writeContactFile(strRepeated, 100000, 2000, 0);
        const double t0 = nowMs();
        repeated = measureInChild(strRepeated, 100000, false);
        dRepeatedMs = nowMs() - t0;
        std::filesystem::remove_all(strRepeated);
    }
    printf(
        "\n200 MB file: %d contacts held, RSS after the read %.1f MB, peak RSS %.1f MB, store block %.1f MB, "
        "load %.0f ms\n",
        huge.nHeld, huge.dRssMb, huge.dPeakMb, huge.dStoreMb, huge.dLoadMs);
    printf("2,000 names x 50: %d contacts held, load %.0f ms (process %.0f ms)\n", repeated.nHeld,
           repeated.dLoadMs, dRepeatedMs);
    state.counters["rss_after_200MB"] = huge.dRssMb;
}
BENCHMARK(BM_phoneBookHugeFile)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
