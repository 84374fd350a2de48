// A picture of the widgets together, for a person to look at: the main
// window with an alert, a linked number, check buttons and image buttons.
// Saved under GRAB_DIR when that is set; the probes hold either way.
#include "AssetCatalog.h"
#include "ZRAlertView.h"
#include "ZRButton.h"
#include "ZRCheckButtonView.h"
#include "ZRCustomWindow.h"
#include "ZRHyperlinkLabel.h"
#include "ViewHelpers.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QTest>

namespace
{
TEST(Gallery, MainWindowWithWidgetsAndAlert)
{
    guiTest::app();
    ZRCustomWindow window;
    window.setWindowTitle(QStringLiteral("confclient"));
    window.resize(1200, 700);
    window.setTitleBarHeight(36, false);
    window.setVerticallyCenterTitle(true);
    window.setShowsTitle(true);
    QWidget* content = window.contentView();
    content->setAutoFillBackground(true);
    QPalette pal = content->palette();
    pal.setColor(QPalette::Window, QColor(0xf8, 0xfb, 0xfb));
    content->setPalette(pal);

    auto* link = new ZRHyperlinkLabel(content);
    link->setGeometry(40, 40, 300, 30);
    link->setStringValue(QStringLiteral("13800138000"));
    link->setLinkStringValue(QStringLiteral("13800138000"), [](const QString&) {});
    auto* check = new ZRCheckButtonView(content);
    check->setTitle(QStringLiteral("Remember Password"));
    check->setGeometry(40, 90, 200, 20);
    check->setState(1);
    auto* check2 = new ZRCheckButtonView(content);
    check2->setTitle(QStringLiteral("Cloud Switch"));
    check2->setGeometry(40, 120, 200, 20);
    auto* call = new ZRButton(content);
    call->setNormalImage(AssetCatalog::ac_btn_dialPad_call_nor());
    call->setGeometry(40, 160, 56, 56);
    auto* bg = new ZRBGView(content);
    bg->setGeometry(120, 160, 200, 80);
    bg->drawBorder = true;
    bg->setBorderColor(QColor(0xcd, 0xcd, 0xcd));

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto* alert = new ZRAlertView(QStringLiteral("Do you want to end the current call?"));
    alert->setConfirmButton(QStringLiteral("End"), [](int) {});
    alert->setCancelButton(QStringLiteral("Cancel"), [](int) {});
    alert->show();
    ASSERT_TRUE(testSupport::waitUntil(
        "grown",
        [&] { return alert->size() == alert->boxSize() && viewHelpers::viewAlpha(alert->maskView()) == 1.0; },
        [] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ::testSupport::pollPause();
        }));
    const QImage shot = window.grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // The layer darkens the content; the box is white; the confirm button green.
    const QRgb content0 = shot.pixel(int(1100 * dpr), int(600 * dpr));
    EXPECT_LT(qGray(content0), 140);
    const QPoint boxCentre = alert->geometry().center();
    EXPECT_GT(qGray(shot.pixel(int(boxCentre.x() * dpr), int((alert->y() + 20) * dpr))), 240);
    const QPoint confirm = alert->confirmBtn()->mapTo(&window, QPoint(5, 15));
    const QColor green(shot.pixel(int(confirm.x() * dpr), int(confirm.y() * dpr)));
    EXPECT_NEAR(green.red(), 0x42, 6);
    EXPECT_NEAR(green.green(), 0xb4, 6);
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        EXPECT_TRUE(shot.save(qEnvironmentVariable("GRAB_DIR") + QStringLiteral("/widgets-gallery.png")));
    }
}
} // namespace
