// The device check, the translated notice and the bar's links.
#include "UiText.h"
#include "ZRDeviceNotice.h"
#include "ZRSideControlBar.h"
#include "controls_test_support.h"

#include <QApplication>
#include <QTest>

using namespace controlsTest;

namespace
{
struct FakeDevices final : ZRDeviceStateSource
{
    bool ready = true;
    int camera = 0;
    std::optional<std::vector<QString>> inputs = std::vector<QString>{QStringLiteral("mic")};
    std::optional<std::vector<QString>> outputs = std::vector<QString>{QStringLiteral("spk")};
    bool isCoreReady() override { return ready; }
    int cameraState() override { return camera; }
    std::optional<std::vector<QString>> audioInputDevices() override { return inputs; }
    std::optional<std::vector<QString>> audioOutputDevices() override { return outputs; }
};

struct FakeHost final : ZRNotificationBarHost
{
    ZRSideControlBar bar;
    bool secondary = false;
    QList<int> pages, settingsPages, rows;
    QWidget list;
    ZRSideControlBar* sideBar() override { return &bar; }
    void presentPage(int tag) override { pages.append(tag); }
    bool hasSecondaryView() override { return secondary; }
    void selectSettingsRow(int row) override { rows.append(row); }
    void presentSettingsPage(int tag) override
    {
        settingsPages.append(tag);
        secondary = true;
    }
    QWidget* pageListView() override { return &list; }
};

void clickWord(ZRNotificationBar& bar, const QString& word)
{
    for (const auto& record : bar.tilteLabel()->hyperlinkInfos())
        if (record.info == word)
        {
            QTest::mouseClick(bar.tilteLabel(), Qt::LeftButton, {}, record.rect.center().toPoint());
            return;
        }
    ADD_FAILURE() << "no link " << word.toStdString();
}
}  // namespace

TEST(DeviceNotice, CheckNamesFaultyDevicesOnlyOnceTheCoreIsReady)
{
    using Inputs = std::optional<std::vector<QString>>;
    struct Case
    {
        const char* what;
        bool ready;
        int camera;
        Inputs inputs, outputs;
        QString text;
    } cases[] = {
        {"core not ready", false, 9, std::nullopt, std::nullopt, ""},
        {"all fine", true, 2, std::vector<QString>{"a"}, std::vector<QString>{"b"}, ""},
        {"camera state 3", true, 3, std::vector<QString>{"a"}, std::vector<QString>{"b"}, "Your camera may be faulty"},
        {"no sound devices", true, 1, std::vector<QString>{}, std::nullopt, "Your microphone speaker may be faulty"},
        {"everything", true, -1, std::nullopt, std::vector<QString>{}, "Your camera microphone speaker may be faulty"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeDevices devices;
        devices.ready = c.ready;
        devices.camera = c.camera;
        devices.inputs = c.inputs;
        devices.outputs = c.outputs;
        ZRDeviceNoticePresenter presenter(devices);
        EXPECT_EQ(presenter.checkIfDeviceAbnormal(), c.text);
    }
}

TEST(DeviceNotice, TextFollowsTheLanguage)
{
    EXPECT_EQ(deviceNoticeText({ZRDevice::Speaker}), QStringLiteral("Your speaker may be faulty"));
    // The language manager's Chinese table for these keys, as the text layer gives it.
    const QMap<QString, QString> zh = {{"Your %1 may be faulty", "您的 %1 可能有异常"},
                                       {"camera", "摄像头"},
                                       {"microphone", "麦克风"},
                                       {"speaker", "扬声器"}};
    uiText::setTranslator([&zh](const QString& key) { return zh.value(key, key); });
    const QString text = deviceNoticeText({ZRDevice::Speaker, ZRDevice::Camera, ZRDevice::Microphone});
    const QString word = deviceWord(ZRDevice::Microphone);
    uiText::setTranslator({});
    EXPECT_EQ(text, QStringLiteral("您的 摄像头 麦克风 扬声器 可能有异常"));
    EXPECT_EQ(word, QStringLiteral("麦克风"));
}

TEST(DeviceNotice, ClickedAwayDeviceReturnsOnlyForANewFault)
{
    FakeDevices devices;
    devices.camera = 7;
    devices.inputs = std::vector<QString>{};
    ZRDeviceNoticePresenter presenter(devices);
    EXPECT_EQ(presenter.checkIfDeviceAbnormal(), QStringLiteral("Your camera microphone may be faulty"));
    presenter.acknowledge(ZRDevice::Camera);
    presenter.acknowledge(ZRDevice::Microphone);
    EXPECT_EQ(presenter.checkIfDeviceAbnormal(), QString()) << "the same faults stay dismissed";
    devices.camera = 0;   // the camera works again ...
    EXPECT_EQ(presenter.checkIfDeviceAbnormal(), QString());
    devices.camera = 7;   // ... and fails again: a new fault
    EXPECT_EQ(presenter.checkIfDeviceAbnormal(), QStringLiteral("Your camera may be faulty"));
    devices.outputs = std::vector<QString>{};   // a device that never failed before
    EXPECT_EQ(presenter.checkIfDeviceAbnormal(), QStringLiteral("Your camera speaker may be faulty"));
}

TEST(DeviceNoticeBar, ClickingEveryWordOpensDeviceSettingsAndRemovesTheBar)
{
    FakeHost host;
    QWidget window;
    window.resize(500, 80);
    auto* bar = new ZRNotificationBar(deviceNoticeText({ZRDevice::Camera, ZRDevice::Microphone, ZRDevice::Speaker}), &host, &window);
    bar->setGeometry(70, 20, 300, 30);
    window.show();
    QList<ZRDevice> acknowledged;
    int dismissed = 0;
    QObject::connect(bar, &ZRNotificationBar::deviceAcknowledged, [&](ZRDevice d) { acknowledged.append(d); });
    QObject::connect(bar, &ZRNotificationBar::dismissed, [&]() { ++dismissed; });
    ASSERT_EQ(bar->tilteLabel()->hyperlinkInfos().size(), 3);

    clickWord(*bar, QStringLiteral("camera"));
    EXPECT_EQ(bar->tilteLabel()->stringValue(), QStringLiteral("Your microphone speaker may be faulty"));
    EXPECT_EQ(host.pages, QList<int>{10003});
    EXPECT_EQ(host.rows, QList<int>{6});
    EXPECT_EQ(host.settingsPages, QList<int>{10006});
    EXPECT_TRUE(host.bar.barButtonItems()[3]->selected());
    EXPECT_EQ(bar->parentWidget(), &window);

    clickWord(*bar, QStringLiteral("microphone"));
    EXPECT_EQ(host.settingsPages, QList<int>{10006}) << "a detail page shown already stays";
    clickWord(*bar, QStringLiteral("speaker"));
    EXPECT_EQ(acknowledged, (QList<ZRDevice>{ZRDevice::Camera, ZRDevice::Microphone, ZRDevice::Speaker}));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(bar->parentWidget(), nullptr);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(bar->tilteLabel()->stringValue().isEmpty());
    delete bar;
}

TEST(DeviceNoticeBar, LastWordWithoutBlankIsNotDeleted)
{
    FakeHost host;
    QWidget window;
    auto* bar = new ZRNotificationBar(QStringLiteral("check the camera"), &host, &window);
    bar->setGeometry(0, 0, 300, 30);
    clickWord(*bar, QStringLiteral("camera"));
    EXPECT_EQ(bar->tilteLabel()->stringValue(), QStringLiteral("check the camera"));
    EXPECT_EQ(bar->parentWidget(), &window);
}

TEST(DeviceNoticeBar, PointerOverTheBarPausesThePageList)
{
    NotificationRecorder recorder;
    FakeHost host;
    QWidget window;
    window.resize(400, 60);
    auto* bar = new ZRNotificationBar(deviceNoticeText({ZRDevice::Camera}), &host, &window);
    bar->setGeometry(10, 10, 300, 30);
    window.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(bar, &enter);
    EXPECT_FALSE(host.list.isEnabled());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    EXPECT_TRUE(host.list.isEnabled());
    auto posted = recorder.named(QStringLiteral("DidEnterDeviceBarNotification"));
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_TRUE(posted[0].object.toBool());
    EXPECT_FALSE(posted[1].object.toBool());
    EXPECT_TRUE(posted[0].info.contains(QStringLiteral("mouseEvent")));

    // With its text emptied the bar posts nothing, but leaving re-enables the list.
    clickWord(*bar, QStringLiteral("camera"));
    recorder.posted.clear();
    QApplication::sendEvent(bar, &enter);
    EXPECT_TRUE(host.list.isEnabled());
    host.list.setEnabled(false);
    QApplication::sendEvent(bar, &leave);
    EXPECT_TRUE(host.list.isEnabled());
    EXPECT_TRUE(recorder.named(QStringLiteral("DidEnterDeviceBarNotification")).empty());
    delete bar;
}

TEST(DeviceNoticeBar, DrawsADarkBubbleWithItsArrowOnTheLeft)
{
    QWidget window;
    window.resize(320, 40);
    window.setStyleSheet(QStringLiteral("background: white"));
    auto* bar = new ZRNotificationBar(deviceNoticeText({ZRDevice::Camera, ZRDevice::Speaker}), nullptr, &window);
    bar->setGeometry(10, 5, 300, 30);
    const QImage img = grabImage(window);
    // The nearly opaque dark fill over white: dark enough for white text
    // and the light link colour.
    const QColor f = ZRNotificationBar::fillColor();
    const auto over = [&f](int c) { return (c * f.alpha() + 255 * (255 - f.alpha())) / 255; };
    const QColor dark(over(f.red()), over(f.green()), over(f.blue()));
    EXPECT_LT(qGray(dark.rgb()), 80);
    EXPECT_TRUE(near(img.pixel(10 + 1, 5 + 15), dark, 40)) << "arrow tip area";
    EXPECT_TRUE(near(img.pixel(10 + 2, 5 + 3), Qt::white, 10)) << "outside the arrow";
    EXPECT_TRUE(near(img.pixel(10 + 150, 5 + 27), dark, 40)) << "inside the body";
    savePicture(window, QStringLiteral("device_notice_bar"));
}
