// The dial and contacts pages as a person types into them with a large phone
// book, and the call log page as it opens: the real store read from a
// contact file of 1,000, 10,000, 50,000 and 100,000 contacts (Chinese and
// Latin names) and a full call log, the real page on the platform Qt is
// given (offscreen, or xcb under Xvfb), and key events posted to its text
// field one after the other. Per key (or for the call log's opening) it
// prints the longest time the main thread did not come back to its event
// loop (a zero-time timer is the probe: the longest gap between two of its
// ticks) and the time from the key to the key's rows shown; per size, the
// resident memory with the store read, with the page shown and after the
// keys (the search cleared), so what the page holds above the store shows
// beside the store's own. Each size runs
// in a process of its own (one store a process), stopped when a size takes
// longer than DIAL_KEYS_LIMIT seconds (120 by default).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "ChineseToMandarinLatin.h"
#include "PhoneBookManager.h"
#include "ZRCallLogController.h"
#include "ZRContactController.h"
#include "ZRDialController.h"
#include "ZRPhoneBookEntries.h"
#include "phone_book_file.h"
#include "ui/user_defaults.h"

namespace
{
// The call log the store keeps at most by default (nMaxCallLog), full: each
// entry the number of a contact, so that the store links the two.
constexpr long kCallLogEntries = 100;

std::string fillRoot(long contacts)
{
    char pattern[] = "/tmp/dial_keys_XXXXXX";
    const std::string root = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    mkdir((root + "/config").c_str(), 0700);
    mkdir((root + "/data").c_str(), 0700);
    if (FILE* f = fopen((root + "/config/system.ini").c_str(), "w"))
    {
        fputs("[PhoneBookD]\nnMaxContact = 100000\n", f);
        fclose(f);
    }
    if (FILE* f = fopen((root + "/data/contact-list.xml").c_str(), "w"))
    {
        const std::string file = phoneBookFile::contactFile(contacts);
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
    }
    if (FILE* f = fopen((root + "/data/calllog-list.xml").c_str(), "w"))
    {
        fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calllogList>\n", f);
        for (long n = 0; n < kCallLogEntries; ++n)
        {
            const long i = n * (contacts / kCallLogEntries);
            fprintf(f,
                    "<calllog type=\"%ld\" streamType=\"1\" time=\"2026-12-%02ld %ld:%ld:0\" number=\"%s\" "
                    "duration=\"%ld\" protocol=\"1\"/>\n",
                    3 + n % 3, 1 + n % 28, n % 24, n % 60, phoneBookFile::firstNumber(i).c_str(),
                    n % 3 == 2 ? 0 : 60 + n);
        }
        fputs("</calllogList>\n", f);
        fclose(f);
    }
    return root;
}

// This process's resident memory in MB (VmRSS), or its peak (VmHWM).
double residentMb(const char* field = "VmRSS:")
{
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    double kb = 0;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, field, strlen(field)) == 0)
            kb = atof(line + strlen(field));
    fclose(f);
    return kb / 1024;
}

// The page has the key and its rows are shown (a page that searches on the
// main thread is done once the key event is).
template <class Page> bool settled(const Page& page)
{
    if constexpr (requires { page.searchPending(); })
        return !page.searchPending();
    return true;
}

// What the measurement needs of a page: its rows shown, whether they are
// the last key's, and the text field typed into (none for the call log).
struct PageUnderTest
{
    std::function<qsizetype()> rows;
    std::function<bool()> settled;
    QLineEdit* field = nullptr;
};

// Runs act (posted, so that it happens inside the probe's loop) and prints
// the longest gap of the probe and the time until the page settled.
void measure(const PageUnderTest& page, const std::function<void()>& act, const char* label)
{
    qint64 lastTick = 0, longestGap = 0;
    QElapsedTimer clock;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    bool delivered = false;
    QObject watcher;
    clock.start();
    probe.start();
    act();
    QTimer::singleShot(0, &watcher, [&] { delivered = true; }); // after what act posted, in order
    qint64 shownAt = -1;
    while (shownAt < 0)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (delivered && page.settled())
            shownAt = clock.nsecsElapsed();
    }
    // A little more, for a repaint the rows asked for.
    const qint64 until = clock.nsecsElapsed() + 30'000'000;
    while (clock.nsecsElapsed() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    probe.stop();
    printf("  %-10s %-10s %8lld %14.1f %14.1f\n", label, page.field ? qPrintable(page.field->text()) : "",
           (long long)page.rows(), longestGap / 1e6, shownAt / 1e6);
    fflush(stdout);
}

void typeAndMeasure(const PageUnderTest& page, int key, const QString& text, const char* label)
{
    measure(
        page,
        [&] {
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(page.field, new QKeyEvent(type, key, Qt::NoModifier, text));
        },
        label);
}

void printHeading()
{
    printf("  %-10s %-10s %8s %14s %14s\n", "key", "field", "rows", "longest ms", "shown ms");
    fflush(stdout);
}

// Types the keys into the page's field, each measured.
void typeKeys(const PageUnderTest& page)
{
    page.field->setFocus();
    printHeading();
    const struct
    {
        int key;
        const char* text;
        const char* label;
    } keys[] = {{Qt::Key_Z, "z", "z"},
                {Qt::Key_H, "h", "h"},
                {Qt::Key_A, "a", "a"},
                {Qt::Key_Backspace, "", "Backspace"},
                {Qt::Key_Backspace, "", "Backspace"},
                {Qt::Key_Backspace, "", "Backspace"},
                {Qt::Key_1, "1", "1"},
                {Qt::Key_3, "3", "3"},
                {Qt::Key_8, "8", "8"},
                {Qt::Key_Backspace, "", "Backspace"},
                {Qt::Key_Backspace, "", "Backspace"},
                {Qt::Key_Backspace, "", "Backspace"}};
    for (const auto& k : keys)
        typeAndMeasure(page, k.key, QString::fromUtf8(k.text), k.label);
}

template <class Page> void showPage(Page& page)
{
    page.view()->resize(360, 720);
    page.view()->show();
    page.viewWillAppear();
    while (!settled(page))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

enum class Screen
{
    dial,
    contacts,
    callLog
};

void runSize(long contacts, Screen screen)
{
    const std::string root = fillRoot(contacts);
    setenv("APP_ROOT", root.c_str(), 1);
    initChineseToMandarinLatin(PINYIN_CHARS_FILE);
    QElapsedTimer load;
    load.start();
    uCPhoneBookHelper::getInstance();
    const qint64 loadMs = load.elapsed();
    static int argc = 1;
    static char name[] = "dial_keys_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installPhoneBookEntries(ZRPhoneBookSource::shared());
    // The call log page resets a stored default: kept beside the store.
    ui::UserDefaults::setStandardPath(QString::fromStdString(root + "/defaults.ini"));
    const double storeMb = residentMb();
    printf("\n%ld contacts (store read in %lld ms, platform %s)\n", contacts, (long long)loadMs,
           qPrintable(QGuiApplication::platformName()));
    // Resident memory: with the store read, with the page shown, and after
    // the keys (the field empty again: the search cleared), with the peak.
    const auto printMemory = [storeMb](double shownMb) {
        printf("  resident MB: store read %.1f, page shown %.1f, keys typed and cleared %.1f (peak %.1f); "
               "above the store %.1f\n",
               storeMb, shownMb, residentMb(), residentMb("VmHWM:"), residentMb() - storeMb);
        fflush(stdout);
    };
    if (screen == Screen::dial)
    {
        ZRDialController::dialPadText().clear();
        ZRDialController page;
        showPage(page);
        const double shownMb = residentMb();
        typeKeys({[&] { return page.dataArray().size(); }, [&] { return settled(page); },
                  page.dialBoard()->inputTextField()});
        printMemory(shownMb);
    }
    else if (screen == Screen::contacts)
    {
        ZRContactController page;
        showPage(page);
        const double shownMb = residentMb();
        typeKeys({[&] { return page.listView()->listModel()->rowCount(); }, [&] { return settled(page); },
                  page.contactTopView()->searchBar()->searchTextField()});
        printMemory(shownMb);
    }
    else
    {
        // The page opening (and opening again, as a switch back to it does).
        ZRCallLogController page;
        page.view()->resize(360, 720);
        page.view()->show();
        const PageUnderTest shown{[&] { return page.dataArray().size(); }, [&] { return settled(page); },
                                  nullptr};
        printHeading();
        for (const char* label : {"open", "open again"})
            measure(
                shown, [&] { QTimer::singleShot(0, page.view(), [&] { page.viewWillAppear(); }); }, label);
    }
    std::filesystem::remove_all(root);
}

// Runs one size in a child and waits for it at most limit seconds.
void runSizeInChild(long contacts, Screen screen, int limit)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        runSize(contacts, screen);
        fflush(stdout);
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            printf("  (stopped after %d s: the last key had not ended)\n", limit);
            return;
        }
        poll(nullptr, 0, 50);
    }
}

void runAllSizes(benchmark::State& state, Screen screen)
{
    const int limit =
        qEnvironmentVariableIsSet("DIAL_KEYS_LIMIT") ? qEnvironmentVariableIntValue("DIAL_KEYS_LIMIT") : 120;
    for (auto _ : state)
        for (long contacts : {1000L, 10000L, 50000L, 100000L})
            runSizeInChild(contacts, screen, limit);
}

void BM_dialPageKeys(benchmark::State& state)
{
    runAllSizes(state, Screen::dial);
}
BENCHMARK(BM_dialPageKeys)->Iterations(1)->Unit(benchmark::kSecond);

void BM_contactsPageKeys(benchmark::State& state)
{
    runAllSizes(state, Screen::contacts);
}
BENCHMARK(BM_contactsPageKeys)->Iterations(1)->Unit(benchmark::kSecond);

void BM_callLogPageOpens(benchmark::State& state)
{
    runAllSizes(state, Screen::callLog);
}
BENCHMARK(BM_callLogPageOpens)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

// The core's readiness as the start-up reports it: the store is read above.
bool isInitSucess()
{
    return true;
}
