#include "ZRSearchRunner.h"

#include <QMetaObject>

#include <malloc.h>

#include <vector>

namespace
{
// What the search running on this thread hands over to be freed after its
// rows went out (ZRSearchRunner::releaseLater); empty on other threads.
thread_local std::vector<std::shared_ptr<const void>>* t_releaseLater = nullptr;

// Rows a list shows at once with some to spare (a row is 54 high).
constexpr qsizetype kRowsReadAhead = 48;
} // namespace

void ZRSearchRunner::releaseLater(std::shared_ptr<const void> leftover)
{
    if (t_releaseLater != nullptr)
        t_releaseLater->push_back(std::move(leftover));
}

ZRSearchRunner::ZRSearchRunner(SearchFn search, QObject* parent)
    : QObject(parent), m_search(std::move(search))
{
    // A search of a large book makes and frees blocks of many MB. Left to
    // itself the allocator raises its thresholds after the first such block
    // is freed, and the next ones then stay in the search thread's heap,
    // where giving back the heap (malloc_trim) cannot reach them: with the
    // thresholds fixed, a block of 1 MB or more is mapped and unmapped on
    // its own, and a heap's free end goes back as it frees.
    static const bool fixedThresholds = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
    (void)fixedThresholds;
}

ZRSearchRunner::~ZRSearchRunner()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_asked.fetch_add(1, std::memory_order_relaxed); // a search running stops
    }
    if (m_thread.joinable())
        m_thread.join();
}

void ZRSearchRunner::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_running)
            return; // the running thread takes the new work before it ends
        m_running = true;
    }
    // The thread before has ended its round (or is leaving it now): one
    // thread at a time, and none at rest.
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this] { run(); });
}

void ZRSearchRunner::search(const QString& key)
{
    {
        // The key and its generation change together (run reads both).
        std::lock_guard<std::mutex> guard(m_lock);
        m_asked.fetch_add(1, std::memory_order_relaxed);
        m_next = key;
    }
    wake();
}

void ZRSearchRunner::discard(ZRRowList rows)
{
    if (rows.size() < 256)
        return; // freed here at once
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_discarded.append(std::move(rows));
    }
    wake();
}

void ZRSearchRunner::run()
{
    // Something was made and freed on this thread since it last gave back
    // the heap's free pages.
    bool freed = false;
    for (;;)
    {
        QString key;
        quint64 generation = 0;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (!m_stop && freed && !m_next.has_value() && m_discarded.isEmpty())
            {
                // A search and the rows it replaced leave many small blocks
                // freed all over the heap, which the allocator keeps for
                // itself: the pages they free go back to the system before
                // the thread ends, so a search cleared costs nothing after.
                guard.unlock();
                malloc_trim(0);
                freed = false;
                continue;
            }
            if (m_stop || (!m_next.has_value() && m_discarded.isEmpty()))
            {
                // Nothing left: the thread ends, so a program at rest (and a
                // call that refreshed the list) keeps no thread for it.
                m_running = false;
                return;
            }
            if (!m_discarded.isEmpty())
            {
                QList<ZRRowList> discarded = std::move(m_discarded);
                m_discarded.clear();
                guard.unlock();
                discarded.clear(); // outside the lock
                freed = true;
                continue;
            }
            key = *m_next;
            m_next.reset();
            generation = m_asked.load(std::memory_order_relaxed);
        }
        const auto cancelled = [this, generation] {
            return m_asked.load(std::memory_order_relaxed) != generation;
        };
        std::vector<std::shared_ptr<const void>> leftovers;
        t_releaseLater = &leftovers;
        ZRRowList rows = m_search(key, cancelled);
        t_releaseLater = nullptr;
        freed = true;
        if (cancelled())
            continue;
        // The first screenful is read here, so that showing it does not
        // wait for the store (which the next key's search may hold).
        rows.readAhead(kRowsReadAhead);
        QMetaObject::invokeMethod(
            this,
            [this, generation, key, rows = std::move(rows)]() mutable {
                if (generation != m_asked.load(std::memory_order_relaxed))
                {
                    discard(std::move(rows)); // a newer key was typed meanwhile
                    return;
                }
                m_delivered = generation;
                emit finished(key, rows);
                // What the page shows is its own copy: this one is freed
                // off the window's thread, before the heap is given back.
                discard(std::move(rows));
            },
            Qt::QueuedConnection);
        // Freed while the owner shows the rows, not before they go out.
        leftovers.clear();
    }
}
