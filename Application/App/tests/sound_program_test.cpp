// The real program with no sound server to reach (the session names one that
// is not there), read over AT-SPI as a screen reader reads it: the device
// notice beside the settings entry says that calls are silent and why, and
// the Device page's speaker and microphone rows say the same instead of
// offering the system's default device as if there were one.
#include <gtest/gtest.h>

#include <optional>

#include "atspi_program.h"
#include "headless_session.h"
#include "qt_pump.h"

TEST(ProgramSound, WithoutASoundServerTheNoticeAndTheDevicePageSaySo)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.startAccessibility());
    Program app(session);
    const QString silent = QStringLiteral("No sound server: calls are silent");
    // The notice comes once the core is ready.
    std::optional<Node> notice;
    ASSERT_TRUE(QT_PUMP_UNTIL((notice = app.findContaining(silent)).has_value() ||
                              app.process().state() != QProcess::Running))
        << app.dump();
    ASSERT_EQ(app.process().state(), QProcess::Running);
    app.shot(QStringLiteral("no-sound-notice"));
    // This machine has no camera at all: the notice names it missing, not faulty.
    EXPECT_TRUE(notice->name.contains(QStringLiteral("No camera detected")) &&
                !notice->name.contains("faulty"))
        << notice->name.toStdString();

    std::optional<Node> entry;
    ASSERT_TRUE(QT_PUMP_UNTIL((entry = app.find("push button", QStringLiteral("Settings"))).has_value()));
    app.click(entry->extents);
    std::optional<Node> row;
    ASSERT_TRUE(QT_PUMP_UNTIL((row = app.find("list item", QStringLiteral("Device"))).has_value()));
    app.click(row->extents);
    for (const char* label : {"Speaker", "Microphone"})
    {
        SCOPED_TRACE(label);
        std::optional<Node> combo;
        ASSERT_TRUE(QT_PUMP_UNTIL((combo = app.beside("combo box", QLatin1String(label))).has_value()))
            << app.dump();
        // A combo box is named by its choice.
        EXPECT_EQ(combo->name, silent) << app.dump();
    }
    app.shot(QStringLiteral("no-sound-device-page"));
}
