// Links inside a label: finding, colouring, clicking, removing, hovering.
#include "ZRMultiHyperLinkLabel.h"
#include "controls_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

using namespace controlsTest;

namespace
{
struct Clicks
{
    QStringList links;
    ZRMultiHyperLinkLabel::LinkAction action()
    {
        return [this](const QString& link) { links.append(link); };
    }
};

QPoint centreOf(const ZRMultiHyperLinkLabel& label, const QString& link)
{
    for (const auto& record : label.hyperlinkInfos())
        if (record.info == link)
            return record.rect.center().toPoint();
    ADD_FAILURE() << "no record for " << link.toStdString();
    return {};
}
}  // namespace

TEST(MultiHyperLinkLabel, AddingLinks)
{
    ZRMultiHyperLinkLabel label;
    label.resize(400, 30);
    label.setStringValue(QStringLiteral("open the door, open the window"));
    Clicks first, second;
    label.addLinkStringValue(QStringLiteral("absent"), first.action());
    EXPECT_TRUE(label.hyperlinkInfos().isEmpty()) << "text not in the label: no link";
    label.addLinkStringValue(QString(), first.action());
    EXPECT_TRUE(label.hyperlinkInfos().isEmpty());

    label.addLinkStringValue(QStringLiteral("open"), first.action());
    ASSERT_EQ(label.hyperlinkInfos().size(), 1);
    EXPECT_EQ(label.hyperlinkInfos()[0].location, 0) << "only the first occurrence";
    EXPECT_EQ(label.hyperlinkInfos()[0].length, 4);
    EXPECT_FALSE(label.hyperlinkInfos()[0].rect.isEmpty());

    label.addLinkStringValue(QStringLiteral("open"), second.action());
    ASSERT_EQ(label.hyperlinkInfos().size(), 1) << "the first record and its action stay";
    QTest::mouseClick(&label, Qt::LeftButton, {}, centreOf(label, QStringLiteral("open")));
    EXPECT_EQ(first.links, QStringList{QStringLiteral("open")});
    EXPECT_TRUE(second.links.isEmpty());
}

TEST(MultiHyperLinkLabel, ClicksCallTheLinkUnderThePointerOnce)
{
    ZRMultiHyperLinkLabel label;
    label.resize(400, 30);
    label.setStringValue(QStringLiteral("plain camera plain microphone"));
    Clicks clicks;
    label.addLinkStringValue(QStringLiteral("camera"), clicks.action());
    label.addLinkStringValue(QStringLiteral("microphone"), clicks.action());
    label.addLinkStringValue(QStringLiteral("plain"));   // a link without an action
    QTest::mouseClick(&label, Qt::LeftButton, {}, centreOf(label, QStringLiteral("camera")));
    QTest::mouseClick(&label, Qt::LeftButton, {}, centreOf(label, QStringLiteral("plain")));
    // Beyond the last character: the nearest character, the end of "microphone".
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(395, 15));
    EXPECT_EQ(clicks.links, (QStringList{QStringLiteral("camera"), QStringLiteral("microphone")}));
}

TEST(MultiHyperLinkLabel, LinkThatWrapsAnswersOnEveryLineOncePerClick)
{
    ZRMultiHyperLinkLabel label;
    label.setStringValue(QStringLiteral("aaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
    label.resize(150, 80);
    Clicks clicks;
    const QString link = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    label.addLinkStringValue(link, clicks.action());
    const QRectF first = label.hyperlinkInfos()[0].rect;
    // A point on the second line, below the first line's rectangle.
    const QPoint secondLine(20, int(first.bottom() + first.height() / 2));
    ASSERT_GE(label.characterIndexAt(secondLine), int(first.width() > 0 ? 5 : 0));
    QTest::mouseClick(&label, Qt::LeftButton, {}, first.center().toPoint());
    QTest::mouseClick(&label, Qt::LeftButton, {}, secondLine);
    EXPECT_EQ(clicks.links.size(), 2) << "one call per click, on either line";
}

TEST(MultiHyperLinkLabel, RemovingALinkDeletesItsTextAndMovesTheOthers)
{
    ZRMultiHyperLinkLabel label;
    label.resize(400, 30);
    label.setStringValue(QStringLiteral("first second"));
    Clicks clicks;
    label.addLinkStringValue(QStringLiteral("first"), clicks.action());
    label.addLinkStringValue(QStringLiteral("second"), clicks.action());
    label.removeLinkStringValue(QStringLiteral("first"));
    EXPECT_EQ(label.stringValue(), QStringLiteral(" second"));
    ASSERT_EQ(label.hyperlinkInfos().size(), 1);
    EXPECT_EQ(label.hyperlinkInfos()[0].location, 1);
    // The shown text was laid out again: a click on "second" where it is now
    // shown reaches it.
    QTest::mouseClick(&label, Qt::LeftButton, {}, centreOf(label, QStringLiteral("second")));
    EXPECT_EQ(clicks.links, QStringList{QStringLiteral("second")});
}

TEST(MultiHyperLinkLabel, NewPlainTextKeepsRecordsAndNoRecordsMeansNoClicks)
{
    ZRMultiHyperLinkLabel label;
    label.resize(400, 30);
    Clicks clicks;
    label.setStringValue(QStringLiteral("no links here"));
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(10, 15));
    EXPECT_TRUE(clicks.links.isEmpty());
    label.addLinkStringValue(QStringLiteral("no"), clicks.action());
    label.setStringValue(QStringLiteral("yes links here"));
    ASSERT_EQ(label.hyperlinkInfos().size(), 1) << "records survive a new text";
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(3, 15));
    EXPECT_EQ(clicks.links, QStringList{QStringLiteral("no")}) << "its range now covers the new text's first characters";
}

TEST(MultiHyperLinkLabel, HoverMonitorUnderlinesOnlyTheLinkUnderThePointer)
{
    QWidget window;
    window.resize(420, 60);
    auto* label = new ZRMultiHyperLinkLabel(&window);
    label->setGeometry(10, 10, 400, 30);
    label->setStringValue(QStringLiteral("camera speaker"));
    label->addLinkStringValue(QStringLiteral("camera"));
    label->addLinkStringValue(QStringLiteral("speaker"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // A pointer move delivered to the window, as the platform would.
    quint64 stamp = 1000;
    auto moveTo = [&window, label, &stamp](const QPoint& local) {
        const QPointF inWindow = label->mapTo(&window, QPointF(local));
        QMouseEvent move(QEvent::MouseMove, inWindow, window.mapToGlobal(inWindow), Qt::NoButton, {}, {});
        move.setTimestamp(++stamp);   // each a new event, as the platform's are
        QApplication::sendEvent(&window, &move);
    };
    const QPoint camera = centreOf(*label, QStringLiteral("camera"));
    const QPoint speaker = centreOf(*label, QStringLiteral("speaker"));
    moveTo(camera);
    EXPECT_TRUE(label->underlinedLink().isEmpty()) << "no hover underlining before the monitor starts";
    label->monitorMouseEvent();
    moveTo(camera);
    EXPECT_EQ(label->underlinedLink(), QStringLiteral("camera"));
    moveTo(speaker);
    EXPECT_EQ(label->underlinedLink(), QStringLiteral("speaker"));
    label->removeMouseMonitor();
    moveTo(camera);
    EXPECT_EQ(label->underlinedLink(), QStringLiteral("speaker"));
}

TEST(MultiHyperLinkLabel, LinksAreDrawnInTheLinkColourAndMarkupIsText)
{
    QWidget host;
    host.resize(300, 30);
    host.setStyleSheet(QStringLiteral("background: #333"));
    auto* label = new ZRMultiHyperLinkLabel(&host);
    label->resize(300, 30);
    label->setStringValue(QStringLiteral("<b>plain</b> camera"));
    label->addLinkStringValue(QStringLiteral("camera"));
    ASSERT_EQ(label->hyperlinkInfos().size(), 1);
    EXPECT_EQ(label->hyperlinkInfos()[0].location, 13) << "markup is not interpreted";
    const QImage img = grabImage(host);
    const QRect link = label->hyperlinkInfos()[0].rect.toRect();
    int blue = 0;
    for (int y = link.top(); y <= link.bottom(); ++y)
        for (int x = link.left(); x <= link.right(); ++x)
            blue += near(img.pixel(x, y), zrcontrols::linkColor(), 40) ? 1 : 0;
    EXPECT_GT(blue, 10);
    savePicture(host, QStringLiteral("hyperlink_label"));
}
