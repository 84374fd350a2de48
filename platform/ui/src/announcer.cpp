#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>

#include "ui/dispatch.h"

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
// How long a notice stays in the tree after it was told.
constexpr int kKeepMs = 30000;

class LiveNoticeAccessible final : public QAccessibleWidget
{
public:
    explicit LiveNoticeAccessible(LiveNotice* notice) : QAccessibleWidget(notice, QAccessible::Notification)
    {
    }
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

// The newest notice of the window of `where`, none before the first.
LiveNotice* noticeOf(const QWidget* where)
{
    if (!where || !where->window())
        return nullptr;
    LiveNotice* newest = nullptr;
    for (QObject* child : where->window()->children())
        if (auto* notice = dynamic_cast<LiveNotice*>(child))
            newest = notice; // children are in the order they were made
    return newest;
}
} // namespace

void announce(QWidget* where, const QString& text)
{
    if (!where || text.trimmed().isEmpty())
        return;
    QWidget* window = where->window();
    LiveNotice* last = noticeOf(window);
    if (last && last->text == text && last->since.elapsed() < kRepeatMs)
        return;
    static const bool installed = [] {
        QAccessible::installFactory(noticeFactory);
        return true;
    }();
    (void)installed;
    // A node of its own for each text: a listener that reads the name of an
    // earlier "showing" late (after the next announcement) still reads that
    // one's text, never the newer one twice.
    auto* notice = new LiveNotice(window);
    notice->text = text;
    notice->since.start();
    notice->raise();
    notice->show();
    if (last)
        last->hide();
    runAfter(kKeepMs, notice, [notice] { notice->deleteLater(); });
}

QString lastAnnouncement(const QWidget* where)
{
    const LiveNotice* notice = noticeOf(where);
    return notice ? notice->text : QString();
}
} // namespace ui
