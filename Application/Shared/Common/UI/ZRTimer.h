#pragma once
// A handle on a run-loop timer of the thread that schedules it (the main
// thread for the user interface). The handle holds the timer only weakly:
// keeping a ZRTimer does not keep its timer alive. In the block form the
// scheduled timer keeps the ZRTimer and its block alive until it is
// invalidated (a one-shot timer invalidates itself after firing), and an
// interval of exactly 0 fires the block once before the factory returns.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

class ZRTimer;

// The scheduled timer the block receives: its user information, and
// invalidate() to stop it for good.
class ZRPlatformTimer : public QTimer
{
    Q_OBJECT
public:
    QVariant userInfo() const { return m_userInfo; }
    bool repeats() const { return !isSingleShot(); }
    bool isValid() const { return m_valid; }
    void fireNow();
    void invalidate();

private:
    friend class ZRTimer;
    ZRPlatformTimer(double interval, QVariant userInfo, bool repeats, std::function<void(ZRPlatformTimer*)> action);
    void onTimeout();

    QVariant m_userInfo;
    bool m_valid = true;
    std::function<void(ZRPlatformTimer*)> m_action;
    std::shared_ptr<ZRTimer> m_keepAlive; // block form: the timer keeps its handle
};

class ZRTimer : public std::enable_shared_from_this<ZRTimer>
{
public:
    using Block = std::function<void(ZRPlatformTimer* timer)>;

    // Block form.
    static std::shared_ptr<ZRTimer> scheduledTimerWithTimeInterval(double interval, Block block,
                                                                   const QVariant& userInfo, bool repeats);
    // Target form: the target's method runs at each firing. The timer stops
    // for good when the target is destroyed (the target is not kept alive).
    // An interval of 0 gets no immediate firing.
    template <class T>
    static std::shared_ptr<ZRTimer> scheduledTimerWithTimeInterval(double interval, T* target,
                                                                   void (T::*selector)(ZRPlatformTimer*),
                                                                   const QVariant& userInfo, bool repeats)
    {
        QPointer<T> guard(target);
        return scheduleTarget(interval, target, [guard, selector](ZRPlatformTimer* t) {
            if (guard)
                (guard.data()->*selector)(t);
        }, userInfo, repeats);
    }

    // The timer while it is scheduled; null once invalidated or fired (one-shot).
    ZRPlatformTimer* timer() const;
    Block block() const;
    void setBlock(Block block);

    void fire();
    void invalidate();

    // The block form's action.
    void _timerBlockInvoke(ZRPlatformTimer* timer);

private:
    static std::shared_ptr<ZRTimer> scheduleTarget(double interval, QObject* target,
                                                   std::function<void(ZRPlatformTimer*)> action,
                                                   const QVariant& userInfo, bool repeats);
    QPointer<ZRPlatformTimer> m_timer;
    mutable std::mutex m_blockLock;
    Block m_block;
};
