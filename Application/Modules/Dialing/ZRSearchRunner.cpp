#include "ZRSearchRunner.h"

#include <QMetaObject>

#include <vector>

namespace
{
// What the search running on this thread hands over to be freed after its
// rows went out (ZRSearchRunner::releaseLater); empty on other threads.
thread_local std::vector<std::shared_ptr<const void>>* t_releaseLater = nullptr;
} // namespace

void ZRSearchRunner::releaseLater(std::shared_ptr<const void> leftover)
{
    if (t_releaseLater != nullptr)
        t_releaseLater->push_back(std::move(leftover));
}

ZRSearchRunner::ZRSearchRunner(SearchFn search, QObject* parent)
    : QObject(parent), m_search(std::move(search))
{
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

void ZRSearchRunner::discard(QList<ZRCallDataEntity> rows)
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
    for (;;)
    {
        QString key;
        quint64 generation = 0;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (m_stop || (!m_next.has_value() && m_discarded.isEmpty()))
            {
                // Nothing left: the thread ends, so a program at rest (and a
                // call that refreshed the list) keeps no thread for it.
                m_running = false;
                return;
            }
            if (!m_discarded.isEmpty())
            {
                QList<QList<ZRCallDataEntity>> discarded = std::move(m_discarded);
                m_discarded.clear();
                guard.unlock();
                discarded.clear(); // outside the lock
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
        QList<ZRCallDataEntity> rows = m_search(key, cancelled);
        t_releaseLater = nullptr;
        if (cancelled())
            continue;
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
            },
            Qt::QueuedConnection);
        // Freed while the owner shows the rows, not before they go out.
        leftovers.clear();
    }
}
