#pragma once
// What the controls take from the rest of the application: translated texts,
// the shared colours, fonts and pictures, the notification centre and timers.
// Each goes through one seam here, so the application can hand in its
// language manager, catalogs and notification centre once they exist; until
// then the defaults below serve (Qt directly).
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
// The one translation function of the controls. Keys are the system's own
// texts; the default translator answers from the controls' own English and
// Chinese tables by the locale's language and returns the key otherwise.
using Translator = std::function<QString(const QString& key)>;
QString tr(const QString& key);
void setTranslator(Translator fn);   // empty restores the default
// Chooses the default translator's table: "en" or "zh" (the locale's language otherwise).
void setDefaultLanguage(const QString& language);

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
using ImageProvider = std::function<QPixmap(const QString& name)>;
QPixmap image(const QString& name);
void setImageProvider(ImageProvider fn);   // empty restores the default

// ---- Notifications ------------------------------------------------------
// Posts synchronously on the calling (main) thread to every connected slot.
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
