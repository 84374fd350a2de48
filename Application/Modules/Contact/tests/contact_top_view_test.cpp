// The contacts page's top bar: its shape with and without a cloud account,
// the switch's reports and look, and which search texts it reports.
#include <gtest/gtest.h>

#include <QTest>

#include "ZRContactTopView.h"
#include "phone_book_double.h"
#include "qt_pump.h"

namespace
{
struct Recorder : ContactTopViewDelegate
{
    std::vector<QString> texts;
    std::vector<int> indexes;
    int adds = 0;
    void contactTopViewDidClickAddContactBtn(ZRContactTopView*, ZRButton*) override { ++adds; }
    void contactTopViewDidChangeText(ZRContactTopView*, const QString& text) override { texts.push_back(text); }
    void contactTopViewDidClickedSegmentIndex(ZRContactTopView*, int index) override { indexes.push_back(index); }
};
} // namespace

TEST(ContactTopView, ShapeFollowsTheCloudLoginAtBuildTime)
{
    for (bool cloud : {false, true})
    {
        PhoneBookDouble book;
        book.cloudRegistered = cloud;
        ZRContactTopView bar;
        bar.resize(300, bar.contentHeight());
        bar.show();
        EXPECT_EQ(bar.height(), cloud ? 120 : 85) << cloud;
        EXPECT_EQ(bar.cloudSegment()->isHidden(), !cloud);
        EXPECT_EQ(bar.addContactBtn()->isHidden(), cloud);
        EXPECT_EQ(bar.cloudSegment()->selectSegIndex, 0);
        // The search bar 16 in and down, the strip's label 10 under the switch (or the bar).
        EXPECT_EQ(bar.searchBar()->geometry(), QRect(16, 16, 268, 30));
        EXPECT_EQ(bar.resultLabel()->parentWidget()->y(), cloud ? 91 : 56);
    }
}

TEST(ContactTopView, SwitchReportsEachClickAndRecoloursItsSides)
{
    PhoneBookDouble book;
    book.cloudRegistered = true;
    ZRContactTopView bar;
    Recorder recorder;
    bar.delegate = &recorder;
    bar.resize(300, bar.contentHeight());
    bar.show();
    ZRContactCloudSegment* segment = bar.cloudSegment();
    EXPECT_EQ(segment->cloudBtn()->attributedTitleColor(), QColor(0x03, 0x9e, 0x79));
    EXPECT_EQ(segment->localBtn()->attributedTitleColor(), QColor(0x77, 0x77, 0x77));
    QTest::mouseClick(segment->localBtn(), Qt::LeftButton);
    QTest::mouseClick(segment->localBtn(), Qt::LeftButton);
    QTest::mouseClick(segment->cloudBtn(), Qt::LeftButton);
    EXPECT_EQ(recorder.indexes, (std::vector<int>{1, 1, 0}));
    QTest::mouseClick(segment->localBtn(), Qt::LeftButton);
    EXPECT_EQ(segment->selectSegIndex, 1);
    EXPECT_EQ(segment->localBtn()->attributedTitleColor(), QColor(0x03, 0x9e, 0x79));
    EXPECT_EQ(segment->cloudBtn()->attributedTitleColor(), QColor(0x77, 0x77, 0x77));
    EXPECT_EQ(segment->localSeparateLine()->backgroundColor(), QColor(0x42, 0xb4, 0x9a));
    EXPECT_EQ(segment->cloudSeparateLine()->backgroundColor()->alpha(), 0);
}

TEST(ContactTopView, ReportsUserEditsOnlyAndTheAddButton)
{
    PhoneBookDouble book;
    ZRContactTopView bar;
    Recorder recorder;
    bar.delegate = &recorder;
    bar.resize(300, bar.contentHeight());
    bar.show();
    ZRTextField* field = bar.searchBar()->searchTextField();
    field->setText("by program");
    field->clear();
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(recorder.texts, (std::vector<QString>{"a", "ab", "a", ""}));
    QTest::mouseClick(bar.addContactBtn(), Qt::LeftButton);
    EXPECT_EQ(recorder.adds, 1);
    // The magnifier does nothing.
    QTest::mouseClick(bar.searchBar()->searchBtn(), Qt::LeftButton);
    EXPECT_EQ(recorder.adds, 1);
    EXPECT_EQ(recorder.texts.size(), 4u);
}
