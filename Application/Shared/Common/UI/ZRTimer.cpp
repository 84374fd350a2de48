#include "ZRTimer.h"

#include <cmath>

ZRPlatformTimer::ZRPlatformTimer(double interval, QVariant userInfo, bool repeats,
                                 std::function<void(ZRPlatformTimer*)> action)
    : m_userInfo(std::move(userInfo)), m_action(std::move(action))
{
    setSingleShot(!repeats);
    setTimerType(Qt::PreciseTimer);
    setInterval(std::chrono::milliseconds(interval > 0 ? std::llround(interval * 1000.0) : 0));
    connect(this, &QTimer::timeout, this, &ZRPlatformTimer::onTimeout);
}

void ZRPlatformTimer::onTimeout()
{
    fireNow();
}

void ZRPlatformTimer::fireNow()
{
    if (!m_valid)
        return;
    // Keep this object's handle alive through the action, which may invalidate it.
    const std::shared_ptr<ZRTimer> keep = m_keepAlive;
    if (m_action)
        m_action(this);
    if (isSingleShot())
        invalidate();
}

void ZRPlatformTimer::invalidate()
{
    if (!m_valid)
        return;
    m_valid = false;
    stop();
    m_action = nullptr;
    m_keepAlive.reset();
    deleteLater();
}

std::shared_ptr<ZRTimer> ZRTimer::scheduledTimerWithTimeInterval(double interval, Block block,
                                                                 const QVariant& userInfo, bool repeats)
{
    auto handle = std::make_shared<ZRTimer>();
    handle->setBlock(std::move(block));
    std::weak_ptr<ZRTimer> weak = handle;
    auto* timer = new ZRPlatformTimer(interval, userInfo, repeats, [weak](ZRPlatformTimer* t) {
        if (auto h = weak.lock())
            h->_timerBlockInvoke(t);
    });
    timer->m_keepAlive = handle;
    handle->m_timer = timer;
    timer->start();
    if (interval == 0)
        timer->fireNow();
    return handle;
}

std::shared_ptr<ZRTimer> ZRTimer::scheduleTarget(double interval, QObject* target,
                                                 std::function<void(ZRPlatformTimer*)> action,
                                                 const QVariant& userInfo, bool repeats)
{
    auto handle = std::make_shared<ZRTimer>();
    auto* timer = new ZRPlatformTimer(interval, userInfo, repeats, std::move(action));
    if (target)
        QObject::connect(target, &QObject::destroyed, timer, &ZRPlatformTimer::invalidate);
    handle->m_timer = timer;
    timer->start();
    return handle;
}

ZRPlatformTimer* ZRTimer::timer() const
{
    return m_timer && m_timer->isValid() ? m_timer.data() : nullptr;
}

ZRTimer::Block ZRTimer::block() const
{
    std::lock_guard<std::mutex> lock(m_blockLock);
    return m_block;
}

void ZRTimer::setBlock(Block block)
{
    std::lock_guard<std::mutex> lock(m_blockLock);
    m_block = std::move(block);
}

void ZRTimer::fire()
{
    if (ZRPlatformTimer* t = timer())
        t->fireNow();
}

void ZRTimer::invalidate()
{
    if (ZRPlatformTimer* t = timer())
        t->invalidate();
}

void ZRTimer::_timerBlockInvoke(ZRPlatformTimer* t)
{
    const Block b = block();
    if (b)
        b(t);
}
