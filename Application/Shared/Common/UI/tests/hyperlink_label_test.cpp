// The hyperlink label: link records, colours, hover, clicks and the tip.
#include "ZRHyperlinkLabel.h"
#include "gui_test_app.h"
#include "wait_until.h"

#include <ui/notification_center.h>

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>

namespace
{
struct TipRecorder
{
    std::vector<std::string> calls;
    TipRecorder()
    {
        auto& h = ZRFloatingTipHooks::shared();
        h.show = [this](QWidget*, const QString& t, const QFont&, bool a) {
            calls.push_back("show " + t.toStdString() + (a ? " animated" : ""));
        };
        h.close = [this](QWidget*, bool a) { calls.push_back(a ? "close animated" : "close"); };
        h.update = [this](QWidget*, const QString& t, const QFont&) { calls.push_back("update " + t.toStdString()); };
    }
    ~TipRecorder() { ZRFloatingTipHooks::shared() = {}; }
};

void enter(QWidget* w, QPointF at)
{
    QEnterEvent e(at, w->mapTo(w->window(), at), w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

TEST(ZRHyperlinkLabel, NumberLinkColoursHoversAndCallsOnce)
{
    guiTest::app();
    TipRecorder tip;
    ZRHyperlinkLabel label;
    label.resize(300, 30);
    label.setStringValue(QStringLiteral("13800138000"));
    std::vector<QString> calls;
    label.setLinkStringValue(QStringLiteral("13800138000"), [&](const QString& n) { calls.push_back(n); });
    ASSERT_EQ(label.hyperlinkInfos().size(), 1u);
    EXPECT_EQ(label.colorAt(0), QColor(0x00, 0xa9, 0xf0));
    EXPECT_EQ(label.colorAt(10), QColor(0x00, 0xa9, 0xf0));
    const QPointF onLink = label.hyperlinkInfos()[0].rect.center();
    enter(&label, onLink);
    EXPECT_TRUE(label.underlined());
    leave(&label);
    EXPECT_FALSE(label.underlined());
    QTest::mouseClick(&label, Qt::LeftButton, {}, onLink.toPoint());
    EXPECT_EQ(calls, std::vector<QString>{QStringLiteral("13800138000")});
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(290, 15)); // past the text: no character
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(tip.calls, (std::vector<std::string>{"update 13800138000", "show 13800138000 animated",
                                                   "close animated", "close", "close"}));
}

// The link's hit area is its characters: its first and its last character
// run the action, show the pointing hand and underline it; the character
// right after it, the space past the text and a button let go left of the
// text do none of that. The label is a shown window, so the pointer goes
// through Qt's own delivery (a press keeps the release for the label).
TEST(ZRHyperlinkLabel, TheFirstAndLastCharacterAreTheLinksEdges)
{
    guiTest::app();
    ZRHyperlinkLabel label;
    label.resize(300, 30);
    label.setStringValue(QStringLiteral("8001234"));
    std::vector<QString> calls;
    label.setLinkStringValue(QStringLiteral("800"), [&](const QString& n) { calls.push_back(n); });
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    ASSERT_EQ(label.hyperlinkInfos().size(), 1u);
    // The edges from the font, not from the label's own records.
    const QFontMetricsF fm(label.font());
    ASSERT_GT(fm.horizontalAdvance(QStringLiteral("0")), 4.0) << "characters wide enough to hit their edges";
    const qreal linkEnd = fm.horizontalAdvance(QStringLiteral("800"));
    const int y = int(fm.height() / 2);
    const int firstPixel = 1;
    const int lastPixel = int(std::floor(linkEnd)) - 1;
    const int nextCharacter = int(std::ceil(linkEnd)) + 1;
    const int pastText = int(std::ceil(fm.horizontalAdvance(label.stringValue()))) + 3;
    ASSERT_EQ(label.characterIndexAt(QPointF(firstPixel, y)), 0);
    ASSERT_EQ(label.characterIndexAt(QPointF(lastPixel, y)), 2);
    ASSERT_EQ(label.characterIndexAt(QPointF(nextCharacter, y)), 3);
    const struct
    {
        const char* name;
        QPoint press, release; // the pointer rests at the release point
        bool runs, hand;
    } cases[] = {
        {"first character", {firstPixel, y}, {firstPixel, y}, true, true},
        {"last character", {lastPixel, y}, {lastPixel, y}, true, true},
        {"the character after the link", {nextCharacter, y}, {nextCharacter, y}, false, false},
        {"past the text", {pastText, y}, {pastText, y}, false, false},
        {"pressed on the first character, let go left of the text", {firstPixel, y}, {-2, y}, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        calls.clear();
        QTest::mousePress(&label, Qt::LeftButton, {}, c.press);
        QTest::mouseRelease(&label, Qt::LeftButton, {}, c.release);
        EXPECT_EQ(calls, c.runs ? std::vector<QString>{QStringLiteral("800")} : std::vector<QString>{});
        if (label.rect().contains(c.release))
        {
            QTest::mouseMove(&label, c.release);
            EXPECT_EQ(label.cursor().shape(), c.hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        leave(&label);
        enter(&label, c.release);
        EXPECT_EQ(label.underlined(), c.hand);
        leave(&label);
    }
}

TEST(ZRHyperlinkLabel, WrappedLinkRunsItsActionOncePerClick)
{
    guiTest::app();
    ZRHyperlinkLabel label;
    label.setWordWrap(true);
    const QString text = QStringLiteral("0086 010 5555 0123 4567 8901 2345");
    label.setStringValue(text);
    label.resize(QFontMetrics(label.font()).horizontalAdvance(text) / 2, 120);
    int runs = 0;
    label.setLinkStringValue(text, [&](const QString&) { ++runs; });
    ASSERT_GE(label.hyperlinkInfos().size(), 2u); // one record per line
    QTest::mouseClick(&label, Qt::LeftButton, {}, label.hyperlinkInfos()[0].rect.center().toPoint());
    EXPECT_EQ(runs, 1);
    QTest::mouseClick(&label, Qt::LeftButton, {}, label.hyperlinkInfos()[1].rect.center().toPoint());
    EXPECT_EQ(runs, 2);
}

TEST(ZRHyperlinkLabel, LinkRulesTable)
{
    guiTest::app();
    ZRHyperlinkLabel label;
    label.resize(400, 30);
    label.setStringValue(QStringLiteral("Call 0123456"));
    // Not part of the text: nothing.
    label.setLinkStringValue(QStringLiteral("999"), [](const QString&) {});
    EXPECT_TRUE(label.hyperlinkInfos().empty());
    EXPECT_EQ(label.colorAt(0), QColor(0x3a, 0x3a, 0x3a));
    // In the middle: the first characters, as many as the link has, take it.
    label.setLinkStringValue(QStringLiteral("0123456"), [](const QString&) {});
    EXPECT_EQ(label.colorAt(6), QColor(0x00, 0xa9, 0xf0));
    EXPECT_EQ(label.colorAt(7), QColor(0x3a, 0x3a, 0x3a));
    // Same link again: the new action replaces the old.
    std::string which;
    label.setLinkStringValue(QStringLiteral("0123456"), [&](const QString&) { which += "new"; });
    ASSERT_EQ(label.hyperlinkInfos().size(), 1u);
    QTest::mouseClick(&label, Qt::LeftButton, {}, label.hyperlinkInfos()[0].rect.center().toPoint());
    EXPECT_EQ(which, "new");
    // A shorter link: the rest keeps its colour without an action.
    label.setLinkStringValue(QStringLiteral("012"), [&](const QString&) { which += "short"; });
    ASSERT_EQ(label.hyperlinkInfos().size(), 2u);
    EXPECT_TRUE(label.hyperlinkInfos()[0].action);
    EXPECT_FALSE(label.hyperlinkInfos()[1].action);
    EXPECT_EQ(label.colorAt(5), QColor(0x00, 0xa9, 0xf0));
    // New text: no records, no colour, no click.
    label.setStringValue(QStringLiteral("<b>Peer</b>"));
    EXPECT_TRUE(label.hyperlinkInfos().empty());
    EXPECT_EQ(label.colorAt(0), QColor(0x3a, 0x3a, 0x3a));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("<b>Peer</b>")); // plain text, never markup
}

TEST(ZRHyperlinkLabel, TipClosesOnIncomingCallAndHide)
{
    guiTest::app();
    TipRecorder tip;
    auto label = std::make_unique<ZRHyperlinkLabel>();
    label->setStringValue(QStringLiteral("no link"));
    enter(label.get(), QPointF(2, 2));
    leave(label.get()); // no link: the tip is left to close itself
    tip.calls.clear();
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("WillAppearIncomingViewNotification"));
    ASSERT_TRUE(testSupport::waitUntil("closed", [&] { return !tip.calls.empty(); },
                                       [] { QCoreApplication::processEvents(); }));
    EXPECT_EQ(tip.calls, std::vector<std::string>{"close"});
    label.reset();
    EXPECT_EQ(tip.calls.back(), "close");
}
} // namespace
