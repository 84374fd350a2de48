// The dial-type chooser on the dial board, offscreen: what is drawn closed
// and open (rows, tick, hover), choosing by click and by keyboard, the
// notifications of opening and closing, and the chosen type in the bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "ZRAccountChooseView.h"
#include "ViewHelpers.h"
#include "ZRDialBoard.h"
#include "phone_book_double.h"
#include "qt_pump.h"
#include "ui/notification_center.h"

namespace
{
// The bar lies at the board's top, 30 high; the list's rows start 4 below
// it, 30 high each.
constexpr int kWidth = 360;
constexpr int kBar = 30;
int rowCentre(int row)
{
    return kBar + 4 + 30 * row + 15;
}

int distance(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// Pixels of the rectangle within a small distance of the colour.
int pixelsNear(const QImage& image, const QRect& area, QColor colour, int tolerance = 40)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (distance(image.pixelColor(x, y), colour) <= tolerance)
                ++n;
    return n;
}

// Pixels of the rectangle tinted green (the tick, antialiased).
int greenPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (const QColor c = image.pixelColor(x, y); c.green() - c.red() > 30)
                ++n;
    return n;
}

const QColor kRowText(0x3a, 0x3a, 0x3a);
const QColor kGreen(0x42, 0xb4, 0x9a);

QRect rowTextBand(int row)
{
    return {18, rowCentre(row) - 9, 120, 18};
}
QRect rowTickBand(int row)
{
    return {kWidth - 14 - 24, rowCentre(row) - 9, 24, 18};
}

struct ChooserFixture : ::testing::Test
{
    PhoneBookDouble book;
    ZRDialBoard board{true};
    QStringList posted;
    QObject owner;
    void SetUp() override
    {
        for (const char* name : {"DidDialDropDownListViewAppear", "DidDialDropDownListViewDisappear"})
            ui::NotificationCenter::defaultCenter().addObserver(
                QLatin1String(name), &owner, [this](const ui::Notification& n) { posted << n.name; });
        board.resize(kWidth, 430);
        board.show();
        QApplication::setActiveWindow(&board);
        pumpPending();
    }
    ZRAccountChooseView* bar() const { return board.accountChooseView(); }
    // The picture once the list has faded in.
    QImage picture()
    {
        EXPECT_TRUE(QT_PUMP_UNTIL(viewHelpers::viewAlpha(bar()->dropDownListView()) == 1.0));
        pumpPending();
        return board.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // A press and a release where a person would click, on the widget under
    // each point (the release goes to the pressed widget, as a grab does).
    void drag(QPoint from, QPoint to)
    {
        QWidget* target = board.childAt(from);
        ASSERT_NE(target, nullptr);
        const QPoint a = target->mapFrom(&board, from);
        const QPoint b = target->mapFrom(&board, to);
        QMouseEvent press(QEvent::MouseButtonPress, a, target->mapToGlobal(a), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent move(QEvent::MouseMove, b, target->mapToGlobal(b), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, b, target->mapToGlobal(b), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        pumpPending();
    }
    void click(QPoint at) { drag(at, at); }
    void openByClick() { click({kWidth / 2, kBar / 2}); }
};
} // namespace

TEST_F(ChooserFixture, ClosedBarShowsItsTitleAndSeparator)
{
    const QImage image = picture();
    // "Auto" in grey, 18 from the left, and nothing under the bar yet.
    EXPECT_GT(pixelsNear(image, QRect(18, 6, 60, 18), QColor(0x88, 0x88, 0x88), 60), 10);
    EXPECT_LT(image.pixelColor(kWidth / 2, kBar - 1).lightness(),
              image.pixelColor(kWidth / 2, kBar - 3).lightness());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(greenPixels(image, rowTickBand(row)), 0);
}

TEST_F(ChooserFixture, OpenListDrawsThreeRowsBelowTheBarWithoutTick)
{
    openByClick();
    const QImage image = picture();
    EXPECT_EQ(posted, QStringList{"DidDialDropDownListViewAppear"});
    // A white panel as wide as the bar, 98 high, its rows' texts dark.
    EXPECT_EQ(image.pixelColor(kWidth - 3, kBar + 2), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(kWidth / 2, kBar + 96), QColor(Qt::white));
    EXPECT_NE(image.pixelColor(kWidth / 2, kBar + 99), QColor(Qt::white));
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        EXPECT_GT(pixelsNear(image, rowTextBand(row), kRowText), 8);
        EXPECT_EQ(greenPixels(image, rowTickBand(row)), 0) << "no tick before a choice";
    }
}

TEST_F(ChooserFixture, ClickOnARowChoosesItAndTheTickFollowsOnReopening)
{
    const QImage before = picture().copy(0, 0, kWidth, kBar);
    openByClick();
    picture();
    click({100, rowCentre(1)});
    EXPECT_EQ(bar()->title(), "Cloud");
    EXPECT_EQ(dialTypeOfTitle(bar()->title()), 1);
    EXPECT_EQ(posted, (QStringList{"DidDialDropDownListViewAppear", "DidDialDropDownListViewDisappear"}));
    const QImage closed = picture();
    EXPECT_NE(closed.copy(0, 0, kWidth, kBar), before) << "the bar shows the new title";
    EXPECT_GT(pixelsNear(closed, QRect(18, 6, 60, 18), QColor(0x88, 0x88, 0x88), 60), 10);

    openByClick();
    const QImage reopened = picture();
    EXPECT_GT(greenPixels(reopened, rowTickBand(1)), 10);
    EXPECT_EQ(greenPixels(reopened, rowTickBand(0)), 0);
    EXPECT_EQ(greenPixels(reopened, rowTickBand(2)), 0);
}

TEST_F(ChooserFixture, PointerOverARowPaintsItGreen)
{
    openByClick();
    QWidget* list = board.childAt(100, rowCentre(2));
    ASSERT_NE(list, nullptr);
    const QPoint at = list->mapFrom(&board, QPoint(100, rowCentre(2)));
    QMouseEvent move(QEvent::MouseMove, at, list->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list, &move);
    const QImage image = picture();
    EXPECT_EQ(image.pixelColor(kWidth - 4, rowCentre(2)), kGreen);
    EXPECT_EQ(image.pixelColor(kWidth - 4, rowCentre(1)), QColor(Qt::white));
    EXPECT_EQ(bar()->title(), "Auto");
}

TEST_F(ChooserFixture, ReleaseDecidesTheRowAndTheMarginChoosesNothing)
{
    openByClick();
    click({100, kBar + 2}); // the list's top margin
    EXPECT_EQ(bar()->title(), "Auto");
    EXPECT_EQ(posted, QStringList{"DidDialDropDownListViewAppear"});
    EXPECT_EQ(picture().pixelColor(kWidth / 2, kBar + 96), QColor(Qt::white)) << "the list stays open";

    drag({100, rowCentre(0)}, {100, rowCentre(2)});
    EXPECT_EQ(bar()->title(), "SIP/H.323");
}

TEST_F(ChooserFixture, SecondClickOnTheBarClosesTheListUnchanged)
{
    openByClick();
    openByClick();
    EXPECT_EQ(posted, (QStringList{"DidDialDropDownListViewAppear", "DidDialDropDownListViewDisappear"}));
    EXPECT_EQ(bar()->title(), "Auto");
    EXPECT_NE(picture().pixelColor(kWidth / 2, kBar + 96), QColor(Qt::white));
}

TEST_F(ChooserFixture, KeyboardOpensMovesAndChooses)
{
    const struct
    {
        const char* name;
        QList<Qt::Key> keys;
        const char* title;
        int notes;
    } cases[] = {
        {"Return, Down, Return", {Qt::Key_Return, Qt::Key_Down, Qt::Key_Return}, "Cloud", 2},
        {"Space, Down, Down, Space",
         {Qt::Key_Space, Qt::Key_Down, Qt::Key_Down, Qt::Key_Space},
         "SIP/H.323",
         2},
        {"from SIP/H.323: Down, Up, Return", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}, "Cloud", 2},
        {"Return, Escape", {Qt::Key_Return, Qt::Key_Escape}, "Cloud", 2},
        {"Return only", {Qt::Key_Return}, "Cloud", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        posted.clear();
        bar()->setFocus();
        for (Qt::Key key : c.keys)
            QTest::keyClick(bar(), key);
        pumpPending();
        EXPECT_EQ(bar()->title(), c.title);
        EXPECT_EQ(posted.size(), c.notes);
        if (c.notes == 2)
        {
            EXPECT_EQ(posted.back(), "DidDialDropDownListViewDisappear");
        }
    }
    // The last case left the list open, on the chosen row.
    const QImage image = picture();
    EXPECT_EQ(image.pixelColor(kWidth - 4, rowCentre(1)), kGreen) << "the keyboard's row is highlighted";
}
