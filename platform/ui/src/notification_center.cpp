#include "ui/notification_center.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <vector>

namespace ui
{
struct NotificationCenter::Observer
{
    QString name;
    const void* object = nullptr;
    bool hasOwner = false;
    QPointer<QObject> owner;
    Handler handler;
    QMetaObject::Connection ownerGone;
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter s_center;
    return s_center;
}

NotificationCenter::NotificationCenter() : m_context(std::make_unique<QObject>())
{
    if (QCoreApplication* app = QCoreApplication::instance())
        m_context->moveToThread(app->thread());
}

NotificationCenter::~NotificationCenter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [token, observer] : m_observers)
        QObject::disconnect(observer->ownerGone);
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* owner, Handler handler,
                                                          const void* object)
{
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->object = object;
    observer->hasOwner = owner != nullptr;
    observer->owner = owner;
    observer->handler = std::move(handler);
    Token token;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        token = m_nextToken++;
        m_observers.emplace(token, observer);
    }
    if (owner)
        observer->ownerGone = QObject::connect(owner, &QObject::destroyed, [this, token] { removeObserver(token); });
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::shared_ptr<Observer> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_observers.find(token);
        if (it == m_observers.end())
            return;
        gone = std::move(it->second);
        m_observers.erase(it);
    }
    QObject::disconnect(gone->ownerGone);
}

void NotificationCenter::removeObservers(QObject* owner)
{
    std::vector<Token> tokens;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [token, observer] : m_observers)
            if (observer->hasOwner && observer->owner == owner)
                tokens.push_back(token);
    }
    for (Token token : tokens)
        removeObserver(token);
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    Notification note{name, object, userInfo};
    QMetaObject::invokeMethod(
        m_context.get(), [this, note] { deliver(note); }, Qt::QueuedConnection);
}

int NotificationCenter::observerCount(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const auto& [token, observer] : m_observers)
        count += observer->name == name ? 1 : 0;
    return count;
}

void NotificationCenter::deliver(const Notification& note)
{
    // The round's tokens first; each is looked up again before its call, so a
    // handler removed by an earlier one in this round is skipped.
    std::vector<Token> round;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [token, observer] : m_observers)
            if (observer->name == note.name && (!observer->object || observer->object == note.object))
                round.push_back(token);
    }
    for (Token token : round)
    {
        std::shared_ptr<Observer> observer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_observers.find(token);
            if (it == m_observers.end())
                continue;
            observer = it->second;
        }
        if (observer->hasOwner && !observer->owner)
            continue;
        observer->handler(note);
    }
}
} // namespace ui
