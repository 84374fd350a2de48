#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>

namespace ui
{
namespace
{
constexpr const char* kNoticeName = "liveNotice";

class LiveNotice final : public QWidget
{
public:
    explicit LiveNotice(QWidget* window) : QWidget(window)
    {
        setObjectName(QLatin1String(kNoticeName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        hide();
    }
    QString text;
    QElapsedTimer since; // since the text was told
};

// The same news twice in a row within this time is told once (two views
// reporting one change).
constexpr qint64 kRepeatMs = 2000;

class LiveNoticeAccessible final : public QAccessibleWidget
{
public:
    explicit LiveNoticeAccessible(LiveNotice* notice) : QAccessibleWidget(notice, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const LiveNotice*>(widget())->text;
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* noticeFactory(const QString&, QObject* object)
{
    if (auto* notice = dynamic_cast<LiveNotice*>(object))
        return new LiveNoticeAccessible(notice);
    return nullptr;
}

LiveNotice* noticeOf(const QWidget* where)
{
    if (!where || !where->window())
        return nullptr;
    for (QObject* child : where->window()->children())
        if (auto* notice = dynamic_cast<LiveNotice*>(child))
            return notice;
    return nullptr;
}
} // namespace

void announce(QWidget* where, const QString& text)
{
    if (!where || text.trimmed().isEmpty())
        return;
    QWidget* window = where->window();
    LiveNotice* notice = noticeOf(window);
    if (!notice)
    {
        static const bool installed = [] {
            QAccessible::installFactory(noticeFactory);
            return true;
        }();
        (void)installed;
        notice = new LiveNotice(window);
    }
    if (notice->text == text && notice->since.isValid() && notice->since.elapsed() < kRepeatMs)
        return;
    // Hidden, renamed (the name change reaches the listeners' caches first),
    // shown again: the new "showing" carries the new name.
    notice->hide();
    notice->text = text;
    notice->since.start();
    if (QAccessible::isActive())
    {
        QAccessibleEvent renamed(notice, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    notice->raise();
    notice->show();
}

QString lastAnnouncement(const QWidget* where)
{
    const LiveNotice* notice = noticeOf(where);
    return notice ? notice->text : QString();
}
} // namespace ui
