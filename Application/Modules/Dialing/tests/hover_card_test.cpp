// Hover-card placement as one pure function, and the card host's closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QPushButton>

#include "ZRCallListView.h"
#include "ZRHoverCardHost.h"
#include "qt_pump.h"

TEST(HoverCardPlacement, Table)
{
    // y-up: row y and height, head strip's lower edge, card height.
    const struct
    {
        const char* what;
        ZRHoverPlacementInput in;
        bool shown;
        double bottom, arrow;
    } cases[] = {
        {"row high up: card top level with row top", {400, 54, 600, 160}, true, 294, 427},
        {"row near the bottom: card bottom level with row bottom", {20, 54, 600, 234}, true, 20, 47},
        {"row partly under the head strip", {580, 54, 600, 160}, true, 474, 590},
        {"row cut off at the window bottom", {-20, 54, 600, 86}, true, -20, 17},
        {"row scrolled under the head strip", {600, 54, 600, 160}, false, 0, 0},
        {"exact fit uses the top", {106, 54, 600, 160}, true, 0, 133},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ZRHoverPlacement out = zrPlaceHoverCard(c.in);
        EXPECT_EQ(out.shown, c.shown);
        if (!c.shown)
            continue;
        EXPECT_DOUBLE_EQ(out.cardBottom, c.bottom);
        EXPECT_DOUBLE_EQ(out.arrowY, c.arrow);
    }
}

TEST(HoverCardPlacement, HeightPerLine)
{
    EXPECT_EQ(zrHoverCardHeight(5), 234);
    EXPECT_EQ(zrHoverCardHeight(3), 160);
}

TEST(HoverCardHost, CardClosingFromItsOwnButtonIsDeletedLater)
{
    QWidget window;
    window.resize(700, 600);
    auto* page = new QWidget(&window);
    page->setGeometry(0, 0, 360, 600);
    auto* head = new QWidget(page);
    head->setGeometry(0, 0, 360, 40);
    auto* rows = new QWidget(page);
    rows->setGeometry(0, 40, 360, 560);
    window.show();
    ZRHoverCardHost host;
    bool ran = false;
    auto* card = new ZRHoverCard("Amy", {"1001"}, {}, {{"Delete", [&] {
                                                            host.dismiss();
                                                            ran = true;
                                                        }}});
    card->resize(285, zrHoverCardHeight(1));
    ASSERT_TRUE(host.present(card, page, rows, QRect(0, 100, 360, 54), head, 285));
    EXPECT_EQ(card->x(), 360);
    EXPECT_EQ(card->y(), 140); // level with the row's top
    QPointer<ZRHoverCard> watch(card);
    for (QPushButton* b : card->findChildren<QPushButton*>())
        if (b->text() == "Delete")
            b->click();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(watch) << "still alive right after its own handler closed it";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(host.card(), nullptr);
}

// The card's action buttons wear the program's green outline, not the
// platform's grey button.
TEST(HoverCard, ActionButtonsAreDrawnInTheProgramsGreen)
{
    ZRHoverCard card("Amy", {"1001"}, {}, {{"Delete", [] {}}});
    card.resize(285, zrHoverCardHeight(1));
    card.show();
    QPushButton* action = nullptr;
    for (QPushButton* b : card.findChildren<QPushButton*>())
        if (b->text() == "Delete")
            action = b;
    ASSERT_NE(action, nullptr);
    const QImage image = action->grab().toImage();
    int green = 0, grey = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < 200)
                continue;
            green += qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 10;
            grey += qAbs(qRed(p) - qBlue(p)) < 6 && qGray(p) > 150 && qGray(p) < 235;
        }
    EXPECT_GT(green, 20) << "the outline and the title in green";
    EXPECT_LT(grey, image.width() * image.height() / 4) << "no grey button face";
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        EXPECT_TRUE(card.grab().save(qEnvironmentVariable("GRAB_DIR") + "/hover-card.png"));
    }
}

// Long names end in an ellipsis where they are cut, and say themselves in
// full as a tool tip: on a card and on a row; short ones carry no tip.
TEST(LongNames, CardsAndRowsCutWithAnEllipsisAndTipTheWholeText)
{
    const QString longName = QStringLiteral("Bartholomew Maximilian Featherstonehaugh-Cholmondeley of Upper Wallop");
    ZRHoverCard card(longName, {"1001"}, {}, {});
    card.resize(285, zrHoverCardHeight(1));
    card.show();
    auto* name = card.findChild<QLabel*>(QStringLiteral("hoverCardName"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(QT_PUMP_UNTIL(name->text() != longName));
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width());
    EXPECT_EQ(name->toolTip(), longName);
    ZRHoverCard shortCard(QStringLiteral("Amy"), {"1001"}, {}, {});
    shortCard.resize(285, zrHoverCardHeight(1));
    shortCard.show();
    auto* shortName = shortCard.findChild<QLabel*>(QStringLiteral("hoverCardName"));
    ASSERT_TRUE(QT_PUMP_UNTIL(shortName->width() > 100));
    EXPECT_EQ(shortName->text(), QStringLiteral("Amy"));
    EXPECT_TRUE(shortName->toolTip().isEmpty());

    ZRCallListView rows;
    ZRCallDataEntity amy, bart;
    amy.name.text = QStringLiteral("Amy");
    amy.number.text = QStringLiteral("1001");
    bart.name.text = longName;
    bart.number.text = QStringLiteral("1002");
    rows.reloadData({amy, bart});
    EXPECT_TRUE(rows.fullTextTip(0, 240).isEmpty());
    EXPECT_EQ(rows.fullTextTip(1, 240), longName + QStringLiteral("\n1002"));
    EXPECT_TRUE(rows.fullTextTip(1, 4000).isEmpty()) << "room enough: nothing is cut";
    EXPECT_TRUE(rows.fullTextTip(5, 240).isEmpty());
}

namespace
{
// The tool tip on the screen now, null when none shows.
QWidget* shownTip()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    return nullptr;
}
} // namespace

// A cut name's whole text shows above the name, never over the numbers
// under it: on a card when the pointer rests on the name, on a row of the
// list (whose card opens beside it) likewise.
TEST(LongNames, TheWholeNameShowsAboveTheLineItCompletes)
{
    const QString longName =
        QStringLiteral("Bartholomew Maximilian Featherstonehaugh-Cholmondeley of Upper Wallop");
    ZRHoverCard card(longName, {"1001", "1002"}, {}, {});
    card.resize(285, zrHoverCardHeight(2));
    card.move(300, 300);
    card.show();
    auto* name = card.findChild<QLabel*>(QStringLiteral("hoverCardName"));
    ASSERT_TRUE(QT_PUMP_UNTIL(name->text() != longName));
    QHelpEvent help(QEvent::ToolTip, name->rect().center(), name->mapToGlobal(name->rect().center()));
    QApplication::sendEvent(name, &help);
    QWidget* tip = nullptr;
    ASSERT_TRUE(QT_PUMP_UNTIL((tip = shownTip()) != nullptr));
    EXPECT_LE(tip->geometry().bottom(), name->mapToGlobal(QPoint(0, 0)).y())
        << "the tip at " << tip->geometry().y() << "+" << tip->height() << ", the name at "
        << name->mapToGlobal(QPoint(0, 0)).y();
    QToolTip::hideText();

    ZRCallListView rows;
    ZRCallDataEntity bart;
    bart.name.text = longName;
    bart.number.text = QStringLiteral("1002");
    rows.reloadData({bart});
    rows.setGeometry(40, 400, 240, 300);
    rows.show();
    ASSERT_TRUE(QT_PUMP_UNTIL(rows.visualRect(rows.model()->index(0, 0)).height() > 0));
    const QRect row = rows.visualRect(rows.model()->index(0, 0));
    QHelpEvent onRow(QEvent::ToolTip, row.center(), rows.viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(rows.viewport(), &onRow);
    ASSERT_TRUE(QT_PUMP_UNTIL((tip = shownTip()) != nullptr));
    EXPECT_LE(tip->geometry().bottom(), rows.viewport()->mapToGlobal(row.topLeft()).y());
    QToolTip::hideText();
}
