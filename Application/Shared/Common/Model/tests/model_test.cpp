#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "ApplicationModule.h"
#include "Assembly.h"
#include "DeviceData.h"
#include "InitManager.h"
#include "qt_pump.h"
#include "test_table.h"

namespace
{
TEST(Assembly, FinishedCallTexts)
{
    const struct
    {
        int code;
        const char* result; // null: no record
        const char* detail; // null: no detail key
    } cases[] = {
        {0, "Call Finished", nullptr},
        {1, "Remote endpoint application cleared call", nullptr},
        {3, "Local ends up the session", nullptr},
        {5, nullptr, nullptr},
        {6, "Call Failed", "Unknown protocol"},
        {7, "Call Failed", "Usable account"},
        {8, nullptr, nullptr},
        {9, "Call Failed", "Network unavailable"},
        {10, "Call Failed", nullptr},
        {11, nullptr, nullptr},
        {-1, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const auto record = Assembly::getCallFinishText(c.code);
        ASSERT_EQ(record.has_value(), c.result != nullptr);
        if (!record)
            continue;
        EXPECT_EQ(record->value("ReultText").toString(), c.result);
        EXPECT_EQ(record->contains("DetailText"), c.detail != nullptr);
        if (c.detail)
        {
            EXPECT_EQ(record->value("DetailText").toString(), c.detail);
        }
    }
}

// A call that failed before it was set up says why, by its final answer: a
// server on the way that cannot serve the call (503) is not the other party
// being out of reach.
TEST(Assembly, FailedCallDetailFollowsTheFinalAnswer)
{
    const struct
    {
        int finishCode;
        const char* detail;
    } cases[] = {
        {408, "The other party cannot be reached"},
        {480, "The other party cannot be reached"},
        {504, "The other party cannot be reached"},
        {503, "The server is unavailable (503 Service Unavailable)"},
        {502, "The call was refused: 502 Bad Gateway"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const auto record = Assembly::getCallFinishText(1, c.finishCode);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->value("ReultText").toString(), "Call Failed");
        EXPECT_EQ(record->value("DetailText").toString().toStdString(), c.detail);
    }
}

TEST(Assembly, InputChecks)
{
    const struct
    {
        QVariant value;
        bool valid;
        bool validName;
    } cases[] = {
        {QString("a.b"), true, false},
        {QString("x/y"), false, false},
        {QString("what?"), false, false},
        {QString("say \"hi\""), false, false},
        {QString(""), true, true},
        {QString("Alice 42"), true, true},
        {QVariant(42), false, false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(Assembly::checkIfValidString(c.value), c.valid);
        EXPECT_EQ(Assembly::checkIfValidNameString(c.value), c.validName);
    }
    EXPECT_EQ(inVaildString.size(), 25);
    EXPECT_EQ(inVaildNameString.size(), 26);
}

TEST(Assembly, FormattersAreFreshWithFixedPatterns)
{
    auto a = Assembly::dateFormatter(), b = Assembly::dateFormatter();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->dateFormat(), b->dateFormat());
    const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5));
    EXPECT_EQ(a->stringFromDate(t), "2026/01/02");
    EXPECT_EQ(Assembly::dateTimeFormatter()->stringFromDate(t), "2026/01/02 03:04:05");
    EXPECT_EQ(Assembly::rootWindowController(), nullptr) << "before the main window is wired";
    EXPECT_EQ(Assembly::getTalkInfoVCWithBlock([] {}), nullptr) << "no panel registered";
}

TEST(ApplicationModule, WidgetFactories)
{
    ApplicationModule module;
    auto injector = ui::Injector().withModule(module);
    std::unique_ptr<QWidget> line(injector->create<QWidget>("HorizontalLine"));
    ASSERT_TRUE(line);
    line->resize(50, 300);
    EXPECT_EQ(line->width(), 1);
    std::unique_ptr<QLabel> label(injector->create<QLabel>("Label"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(injector->get<AppDependencies>(), injector->get<AppDependencies>());
}

TEST(DeviceData, HardwareIdIsStableDerivedAndEmptyWithoutMachineId)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("machine-id");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("0123456789abcdef0123456789abcdef\n");
    f.close();
    DeviceData::setMachineIdPaths({dir.filePath("missing"), path});
    const QString id = DeviceData::getHardwareUUID();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(id).hasMatch())
        << id.toStdString();
    EXPECT_EQ(DeviceData::getHardwareUUID(), id);
    EXPECT_FALSE(QString(id).remove('-').contains("0123456789ABCDEF")) << "the machine id itself is not shown";
    DeviceData::setMachineIdPaths({dir.filePath("missing")});
    const QString none = DeviceData::getHardwareUUID();
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.isNull());
    DeviceData::setMachineIdPaths({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

struct CountingWindow : ui::WindowController
{
    static int made;
    CountingWindow() { ++made; }
};
int CountingWindow::made = 0;

TEST(InitManager, OneMainWindowThatFadesIn)
{
    CountingWindow::made = 0; // the windows of an earlier run in this process
    EXPECT_EQ(ZRGetKeyWindow(), nullptr);
    ui::ControllerRegistry::shared().registerController("RootWindowController",
                                                        [] { return std::make_unique<CountingWindow>(); });
    InitManager& m = InitManager::getInstance();
    EXPECT_EQ(&m, &InitManager::getInstance());
    m.initApp();
    QWidget* window = ZRGetKeyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_LT(window->windowOpacity(), 0.5) << "shown transparent first";
    m.initModule();
    EXPECT_EQ(CountingWindow::made, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(window->windowOpacity() == 1.0));
    m.releaseKeyWindowController();
    EXPECT_EQ(ZRGetKeyWindow(), nullptr);
}
} // namespace
