#pragma once
// The process's notification centre: observers by name, called on the GUI
// thread. A post from any thread is queued to the GUI thread and never runs
// an observer inside the post call itself. An observer removed before its
// turn in a delivery round is not called; an observer with an owner goes
// away with that owner.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ui
{
struct Notification
{
    QString name;
    // Identifies the sender; observers may filter on it. Never dereferenced here.
    const void* object = nullptr;
    QVariantMap userInfo;
};

class NotificationCenter
{
public:
    using Token = quint64;
    using Handler = std::function<void(const Notification&)>;

    // The process-wide centre; needs a QCoreApplication.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // object: when not null, only posts with that object reach the handler.
    // owner: when not null, the observer is removed when the owner is destroyed.
    Token addObserver(const QString& name, QObject* owner, Handler handler, const void* object = nullptr);
    void removeObserver(Token token);
    void removeObservers(QObject* owner);

    // Any thread. Delivered later on the GUI thread.
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

    // Number of observers of that name (for tests and diagnostics).
    int observerCount(const QString& name) const;

private:
    struct Observer;
    void deliver(const Notification& note);

    mutable std::mutex m_mutex;
    std::map<Token, std::shared_ptr<Observer>> m_observers;
    Token m_nextToken = 1;
    std::unique_ptr<QObject> m_context; // lives on the GUI thread; receives the queued deliveries
};
} // namespace ui
