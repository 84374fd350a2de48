// The count badge and the side bar's selection and reporting.
#include "ZRBadgeIconView.h"
#include "ZRControlsSupport.h"
#include "ZRSideControlBar.h"
#include "controls_test_support.h"

#include <QSignalSpy>
#include <QTest>

using namespace controlsTest;

namespace
{
// Number of columns in the row through the middle that show the fill colour.
int filledColumns(const QImage& img, const QColor& fill, int* first = nullptr, int* last = nullptr)
{
    int n = 0, lo = -1, hi = -1;
    for (int x = 0; x < img.width(); ++x)
        if (near(img.pixel(x, img.height() / 2), fill, 40))
        {
            ++n;
            if (lo < 0)
                lo = x;
            hi = x;
        }
    if (first)
        *first = lo;
    if (last)
        *last = hi;
    return n;
}
}  // namespace

TEST(BadgeIconView, HideWhenZeroHidesAndALaterCountShows)
{
    QWidget host;
    ZRBadgeIconView badge(&host);
    badge.setBadgevalue(0);
    EXPECT_FALSE(badge.isHidden()) << "without hideWhenZero 0 is shown";
    badge.setHideWhenZero(true);
    badge.setBadgevalue(0);
    EXPECT_TRUE(badge.isHidden());
    badge.setBadgevalue(3);
    EXPECT_FALSE(badge.isHidden());
}

TEST(BadgeIconView, PillWidensWithDigitsAndIsNeverCut)
{
    ZRBadgeIconView badge;
    badge.setBadgeFont(zrcontrols::defaultFontWithSize(12));
    badge.setBadgevalue(5);
    const QSizeF one = badge.badgeSize();
    EXPECT_EQ(one.width(), one.height()) << "a single digit is a circle";
    badge.setBadgevalue(42);
    EXPECT_GT(badge.badgeSize().width(), one.width());
    badge.setBadgevalue(1234);
    const QSizeF text = badge.textSize();
    const qreal r = std::ceil(text.height() / 2);
    EXPECT_EQ(badge.badgeSize().width(), std::ceil(2 * r + text.width() - text.height() / 2));
}

TEST(BadgeIconView, AlignmentPlacesThePillAndDrawsIt)
{
    struct Case
    {
        quint64 alignment;
        const char* where;
    } cases[] = {{0, "left"}, {1, "right"}, {2, "centre"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.where);
        ZRBadgeIconView badge;
        badge.resize(60, 28);
        badge.setBadgeFont(zrcontrols::defaultFontWithSize(12));
        badge.setAlignment(c.alignment);
        badge.setBadgevalue(7);
        const QImage img = grabImage(badge);
        int first = 0, last = 0;
        ASSERT_GT(filledColumns(img, Qt::red, &first, &last), 8);
        const QRectF pill = badge.lastPillRect();
        if (c.alignment == 0)
            EXPECT_LE(first, 1);
        else if (c.alignment == 1)
            EXPECT_GE(last, 58);
        else
            EXPECT_NEAR((first + last) / 2.0, 30, 1.5);
        EXPECT_NEAR(pill.center().y(), 14, 0.51) << "vertical placement is always centred";
    }
}

TEST(BadgeIconView, NumberIsDrawnInTheTextColourInsideThePill)
{
    ZRBadgeIconView badge;
    badge.resize(28, 28);
    badge.setBadgeFont(zrcontrols::defaultFontWithSize(12));
    badge.setBadgevalue(8);
    const QImage img = grabImage(badge);
    int white = 0;
    for (int y = 8; y < 20; ++y)
        for (int x = 8; x < 20; ++x)
            white += near(img.pixel(x, y), Qt::white, 40) ? 1 : 0;
    EXPECT_GT(white, 6) << "the digit's strokes are white over the red pill";
    savePicture(badge, QStringLiteral("badge"));
}

namespace
{
struct RecordingDelegate final : SideBarDelegate
{
    std::vector<int> tags;
    void sideBarItemIndexSelected(ZRSideControlBar*, int tag) override { tags.push_back(tag); }
};

std::vector<bool> selectedFlags(const ZRSideControlBar& bar)
{
    std::vector<bool> flags;
    for (auto* b : bar.barButtonItems())
        flags.push_back(b->selected());
    return flags;
}
}  // namespace

TEST(SideControlBar, ClickSequenceReportsTagsAndKeepsOneSelection)
{
    // Each click: button index -> reported tag and the selected flags after it.
    struct Step
    {
        int click;
        int tag;
        std::vector<bool> selected;
    } steps[] = {
        {1, 10001, {false, true, false, false}},
        {3, 10003, {false, false, false, true}},
        {3,
         10003,
         {false, false, false,
          true}}, // the selected one again: stays selected (its page stays), reported again
        {0, 10000, {true, false, false, false}},
    };
    ZRSideControlBar bar;
    bar.resize(64, 605);
    bar.show();
    RecordingDelegate delegate;
    bar.setDelegate(&delegate);
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i);
        QTest::mouseClick(bar.barButtonItems()[steps[i].click], Qt::LeftButton);
        ASSERT_EQ(delegate.tags.size(), i + 1);
        EXPECT_EQ(delegate.tags.back(), steps[i].tag);
        EXPECT_EQ(selectedFlags(bar), steps[i].selected);
        EXPECT_EQ(bar.selectBtnIndex(), steps[i].tag);
    }
}

TEST(SideControlBar, HiddenOrWithoutDelegateChangesNothing)
{
    ZRSideControlBar bar;
    bar.resize(64, 605);
    bar.barBtnItemAction(bar.barButtonItems()[2]);
    EXPECT_EQ(selectedFlags(bar), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(bar.selectBtnIndex(), 0);

    RecordingDelegate delegate;
    bar.setDelegate(&delegate);
    bar.hide();
    bar.barBtnItemAction(bar.barButtonItems()[2]);
    EXPECT_TRUE(delegate.tags.empty());
    EXPECT_EQ(selectedFlags(bar), (std::vector<bool>{false, false, false, false}));
}

TEST(SideControlBar, SetSelectedOnlyFlipsItsButtonAndDeselectForgets)
{
    ZRSideControlBar bar;
    bar.deSelecteBarBtnItem();   // nothing selected: nothing happens
    EXPECT_EQ(bar.selectedBtnItem(), nullptr);
    bar.setSelectedBtnItem(bar.barButtonItems()[0]);
    bar.setSelectedBtnItem(bar.barButtonItems()[3]);
    EXPECT_EQ(selectedFlags(bar), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(bar.selectBtnIndex(), 10003);
    bar.deSelecteBarBtnItem();
    EXPECT_EQ(selectedFlags(bar), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(bar.selectedBtnItem(), nullptr);
}

TEST(SideControlBar, SignalReportsUntilAnotherDelegateIsSet)
{
    ZRSideControlBar bar;
    bar.show();
    QSignalSpy spy(bar.signal(), &ZRSideControlBar::itemIndexSelected);
    EXPECT_EQ(bar.signal(), &bar);
    QTest::mouseClick(bar.barButtonItems()[2], Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 10002);
    RecordingDelegate delegate;
    bar.setDelegate(&delegate);
    QTest::mouseClick(bar.barButtonItems()[1], Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(delegate.tags, std::vector<int>{10001});
}

TEST(SideControlBar, BadgeIsCreatedHiddenAtZeroAndShowsACount)
{
    ZRSideControlBar bar;
    bar.resize(64, 605);
    bar.show();
    EXPECT_EQ(bar.badgeView(), nullptr);
    bar.setBadgeValue(0);
    ASSERT_NE(bar.badgeView(), nullptr);
    EXPECT_TRUE(bar.badgeView()->isHidden());
    bar.setBadgeValue(5);
    EXPECT_TRUE(bar.badgeView()->isVisible());
    EXPECT_EQ(bar.badgeView()->badgevalue(), 5u);
    EXPECT_EQ(bar.badgeView()->geometry(), sideBarGeometry(bar.size(), bar.barButtonItems()[0]->sizeHint()).badge);
    // The badge is drawn over the call-log button: red beside its digit.
    const QImage img = grabImage(bar);
    EXPECT_TRUE(near(img.pixel(bar.badgeView()->geometry().center() - QPoint(6, 0)), Qt::red, 40));
    EXPECT_TRUE(near(img.pixel(2, 2), zrcontrols::highLightGreenColor()));
    for (auto* button : bar.barButtonItems())
        EXPECT_FALSE(button->accessibleName().isEmpty());
    savePicture(bar, QStringLiteral("sidebar"));
}
