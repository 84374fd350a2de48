#pragma once
// Runs a page's search on a thread of its own, so that no keystroke waits
// for the phone book: search(key) returns at once; the newest key wins, an
// older search still running is told to stop (its cancelled() turns true)
// and its rows are never delivered; finished() comes on the owner's thread
// with the rows of the newest key only. The thread runs only while there is
// work: it ends when none is left and is started again by the next key, so
// a program at rest holds no thread for it.
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ZRCallDataEntity.h"

class ZRSearchRunner : public QObject
{
    Q_OBJECT
public:
    // Runs on the search thread; polls cancelled() now and then and may
    // return anything once it is true.
    using SearchFn =
        std::function<QList<ZRCallDataEntity>(const QString& key, const std::function<bool()>& cancelled)>;
    explicit ZRSearchRunner(SearchFn search, QObject* parent = nullptr);
    ~ZRSearchRunner() override;

    void search(const QString& key);
    // Frees rows on the search thread (a list of many thousand rows takes
    // the main thread long to free).
    void discard(QList<ZRCallDataEntity> rows);
    // Called by a search on the runner's thread: what it made only to find
    // or order its rows (a copy of each hit's contact) is freed after the rows
    // have gone out, so that freeing it does not hold them back. Elsewhere
    // the leftover is freed as the caller lets it go.
    static void releaseLater(std::shared_ptr<const void> leftover);
    // A search was asked for and its rows have not come yet.
    bool pending() const { return m_delivered != m_asked.load(std::memory_order_relaxed); }

signals:
    void finished(const QString& key, const QList<ZRCallDataEntity>& rows);

private:
    void run();
    // Starts the thread unless it runs (and so takes the new work).
    void wake();

    SearchFn m_search;
    std::mutex m_lock;
    std::optional<QString> m_next;              // under m_lock
    QList<QList<ZRCallDataEntity>> m_discarded; // under m_lock
    bool m_stop = false;                        // under m_lock
    bool m_running = false;                     // under m_lock: a thread takes work
    std::atomic<quint64> m_asked{0};
    quint64 m_delivered = 0; // the owner's thread only
    std::thread m_thread;
};
