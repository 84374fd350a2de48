#include "ZRControlsSupport.h"

#include "AssetCatalog.h"
#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "UiText.h"
#include "ui/notification_center.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

namespace zrcontrols
{
namespace
{
class QtScheduler final : public Scheduler
{
public:
    int schedule(int ms, bool repeating, std::function<void()> fn) override
    {
        const int id = ++m_idLast;
        auto* timer = new QTimer(qApp);
        timer->setSingleShot(!repeating);
        timer->setInterval(ms);
        m_timers[id] = timer;
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeating, fn = std::move(fn)]() {
            if (!repeating)
                cancel(id);   // the id is free before the callback runs
            fn();
        });
        timer->start();
        return id;
    }
    void cancel(int id) override
    {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        if (it->second)
        {
            it->second->stop();
            it->second->deleteLater();
        }
        m_timers.erase(it);
    }

private:
    int m_idLast = 0;
    std::map<int, QPointer<QTimer>> m_timers;
};

Scheduler*& installedScheduler()
{
    static Scheduler* p = nullptr;
    return p;
}

Animator& installedAnimator()
{
    static Animator fn;
    return fn;
}
}  // namespace

QString tr(const QString& key)
{
    return uiText::tr(key);
}

QColor highLightGreenColor() { return ColorCatalog::highLightGreenColor(); }
QColor blackTextColorZR() { return ColorCatalog::blackTextColorZR(); }
QColor blackColorZR() { return ColorCatalog::blackColorZR(); }
QColor defaultBorderColor() { return ColorCatalog::defaultBorderColor(); }
QColor linkColor()
{
    return ColorCatalog::blueTitleColorZR();
}
QColor platformRedColor() { return QColor(255, 0, 0); }
QFont defaultFontWithSize(qreal points) { return FontCatalog::defaultFontWithSize(points); }
QFont boldFontWithSize(qreal points) { return FontCatalog::boldFontWithSize(points); }
QFont thinFontWithSize(qreal points) { return FontCatalog::thinFontWithSize(points); }

QPixmap image(const QString& name)
{
    return AssetCatalog::imageNamed(name);
}

Notifier& Notifier::instance()
{
    static Notifier notifier;
    return notifier;
}

void Notifier::post(const QString& name, const QVariant& object, const QVariantMap& info)
{
    emit posted(name, object, info);
    // The rest of the application listens on the process's notification
    // centre: a widget is the sender; any other object (a flag) travels in
    // the user info under "object".
    QObject* sender = object.value<QObject*>();
    QVariantMap forwarded = info;
    if (!sender && object.isValid())
        forwarded.insert(QStringLiteral("object"), object);
    ui::NotificationCenter::defaultCenter().post(name, sender, forwarded);
}

Scheduler& scheduler()
{
    static QtScheduler qtScheduler;
    return installedScheduler() ? *installedScheduler() : qtScheduler;
}

void setScheduler(Scheduler* pScheduler)
{
    installedScheduler() = pScheduler;
}

void animate(QObject* owner, int ms, std::function<void(qreal)> step, std::function<void()> done)
{
    if (installedAnimator())
    {
        installedAnimator()(owner, ms, std::move(step), std::move(done));
        return;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                     [step](const QVariant& value) { step(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, animation, [done]() { done(); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void setAnimator(Animator fn)
{
    installedAnimator() = std::move(fn);
}
}  // namespace zrcontrols
