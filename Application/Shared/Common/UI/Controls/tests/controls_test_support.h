#pragma once
// Shared pieces of the controls' tests: the offscreen application, a manual
// scheduler that fires timers on request, an animator that jumps to the end,
// a recorder of posted notifications and pixel probes.
#include "ZRControlsSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

namespace controlsTest
{
class ManualScheduler final : public zrcontrols::Scheduler
{
public:
    struct Timer
    {
        int ms;
        bool repeating;
        std::function<void()> fn;
    };
    int schedule(int ms, bool repeating, std::function<void()> fn) override;
    void cancel(int id) override;
    // Fires the pending timer with that delay (the earliest one scheduled);
    // false when there is none.
    bool fire(int ms);
    // Fires the earliest scheduled pending timer; false when none.
    bool fireNext();
    bool pending(int ms) const;
    size_t count() const { return m_timers.size(); }

private:
    int m_idLast = 0;
    std::map<int, Timer> m_timers;
};

// Installs a manual scheduler and an instant animator for one test.
class ControlsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    ManualScheduler timers;
    // Animations run to their end at once (queued when deferAnimations).
    bool deferAnimations = false;
    std::vector<std::function<void()>> heldAnimations;
    void finishAnimations();
};

struct Posted
{
    QString name;
    QVariant object;   // a QObject* or a value
    QVariantMap info;
};
// Records what the controls post while it lives.
class NotificationRecorder
{
public:
    NotificationRecorder();
    ~NotificationRecorder();
    std::vector<Posted> posted;
    std::vector<Posted> named(const QString& name) const;

private:
    QMetaObject::Connection m_connection;
};

// The widget's picture, at one device pixel per point.
QImage grabImage(QWidget& widget);
// True when the pixel is within tolerance of the colour on every channel.
bool near(QRgb pixel, const QColor& colour, int tolerance = 24);
// Saves the picture for a person to look at (CONTROLS_PNG_DIR or the temp folder).
void savePicture(QWidget& widget, const QString& name);
}  // namespace controlsTest
