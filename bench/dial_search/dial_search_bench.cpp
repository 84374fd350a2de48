// Per-keystroke dial search: a key typed into the number field runs the edit
// check, the search over the phone book table, the ordering and marking of
// the hits and the list's reload and repaint. The phone book here is the
// pages' in-memory double (case-blind substring matching), so the figure is
// the page's own cost on top of matching; the plain filter beside it matches
// the same rows the same way and does nothing else.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include "ZRDialController.h"
#include "phone_book_double.h"

namespace
{
QApplication& app()
{
    static int argc = 1;
    static char name[] = "dial_search_bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process (the page's statics outlive the benchmarks).
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

void fill(PhoneBookDouble& book)
{
    for (int i = 0; i < 100; ++i)
        book.contacts.push_back({"Person " + std::to_string(i), "", {std::to_string(61000 + i)}});
    for (int i = 0; i < 5000; ++i)
        book.contacts.push_back({"Cloud member " + std::to_string(i), "", {std::to_string(810000 + i)}, true});
    for (int i = 0; i < 100; ++i)
        book.logs.push_back({"", std::to_string(72000 + i), 1 + (i % 2), false, 1000 + i});
}

// Types "8", "1", "0" and deletes them again: six keystrokes an iteration.
void BM_dialPageKeystroke(benchmark::State& state)
{
    app();
    PhoneBookDouble book;
    fill(book);
    ZRDialController::dialPadText().clear();
    ZRDialController page;
    page.view()->resize(360, 720);
    page.view()->show();
    page.viewWillAppear();
    QWidget* field = page.dialBoard()->inputTextField();
    for (auto _ : state)
    {
        for (Qt::Key key : {Qt::Key_8, Qt::Key_1, Qt::Key_0, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace})
        {
            QTest::keyClick(field, key);
            page.listView()->viewport()->repaint();
        }
        benchmark::DoNotOptimize(page.dataArray().size());
    }
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_dialPageKeystroke)->Unit(benchmark::kMillisecond);

// The same six keys as a plain case-insensitive substring filter over the
// same names and numbers.
void BM_plainSubstringFilter(benchmark::State& state)
{
    app();
    PhoneBookDouble book;
    fill(book);
    QStringList names, numbers;
    for (const auto& c : book.contacts)
    {
        names << QString::fromStdString(c.name);
        numbers << QString::fromStdString(c.numbers.front());
    }
    for (const auto& l : book.logs)
    {
        names << QString();
        numbers << QString::fromStdString(l.number);
    }
    for (auto _ : state)
    {
        for (const char* key : {"8", "81", "810", "81", "8", ""})
        {
            const QString k = QString::fromLatin1(key);
            int hits = 0;
            for (qsizetype i = 0; i < names.size(); ++i)
                if (k.isEmpty() || names[i].contains(k, Qt::CaseInsensitive) || numbers[i].contains(k, Qt::CaseInsensitive))
                    ++hits;
            benchmark::DoNotOptimize(hits);
        }
    }
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_plainSubstringFilter)->Unit(benchmark::kMillisecond);
} // namespace
