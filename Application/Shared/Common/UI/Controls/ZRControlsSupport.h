#pragma once
// What the controls take from the rest of the application, each through one
// door: translated texts (the shared text layer the language manager fills),
// the colour, font and image catalogs, the notification centre and timers.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

namespace zrcontrols
{
// ---- Texts ---------------------------------------------------------------
// The translation of an English text, through the user interface's one text
// layer (uiText, which the language manager fills).
QString tr(const QString& key);

// ---- Colours and fonts ---------------------------------------------------
QColor highLightGreenColor();   // red 0.302, green 0.722, blue 0.678
QColor blackTextColorZR();      // #3a3a3a
QColor blackColorZR();          // grey 34/255
QColor defaultBorderColor();    // black at 25 %
QColor linkColor();             // #00a9f0
QColor platformRedColor();      // the platform's plain red
QFont defaultFontWithSize(qreal points);   // "HelveticaNeue"
QFont boldFontWithSize(qreal points);      // "HelveticaNeue-Bold"
QFont thinFontWithSize(qreal points);      // "HelveticaNeue-Thin"

// ---- Pictures ------------------------------------------------------------
// A picture of the asset catalog by its name; a null pixmap when unknown.
QPixmap image(const QString& name);

// ---- Notifications ------------------------------------------------------
// Posts synchronously on the calling (main) thread to every connected slot
// (the controls among themselves), and to the process's notification centre,
// which delivers it to the rest of the application on the GUI thread.
class Notifier : public QObject
{
    Q_OBJECT
public:
    static Notifier& instance();
    void post(const QString& name, const QVariant& object, const QVariantMap& info = {});

signals:
    void posted(const QString& name, const QVariant& object, const QVariantMap& info);
};
inline void postNotification(const QString& name, const QVariant& object, const QVariantMap& info = {})
{
    Notifier::instance().post(name, object, info);
}

// A copy of the pointer event that triggered a notification.
struct MouseEventInfo
{
    int type = 0;          // QEvent::Type
    QPointF position;      // in the posting widget
    QPointF globalPosition;
};

// ---- Timers --------------------------------------------------------------
// One-shot and repeating timers on the main thread. Tests install a manual
// scheduler and fire timers by hand instead of waiting.
class Scheduler
{
public:
    virtual ~Scheduler() = default;
    // Runs fn after ms milliseconds (again every ms when repeating); the
    // result names the timer for cancel. 0 is never a valid id.
    virtual int schedule(int ms, bool repeating, std::function<void()> fn) = 0;
    virtual void cancel(int id) = 0;
};
Scheduler& scheduler();
void setScheduler(Scheduler* pScheduler);   // nullptr restores the Qt timers

// Animates a value from 0 to 1 over ms milliseconds (step gets the eased
// progress), then calls done. Tests install one that jumps to the end.
using Animator = std::function<void(QObject* owner, int ms, std::function<void(qreal)> step,
                                    std::function<void()> done)>;
void animate(QObject* owner, int ms, std::function<void(qreal)> step, std::function<void()> done);
void setAnimator(Animator fn);   // empty restores QVariantAnimation
}  // namespace zrcontrols

Q_DECLARE_METATYPE(zrcontrols::MouseEventInfo)
