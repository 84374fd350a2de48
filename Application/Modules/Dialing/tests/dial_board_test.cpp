// The dial board's edit check: append, the length limit, delete, select-all
// and type, paste, a restored number cleared in one edit, Return.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ZRButton.h"
#include "ZRDialBoard.h"
#include "ZRDialkeyPad.h"
#include "phone_book_double.h"
#include "qt_pump.h"

namespace
{
struct RecordingDelegate : DialBoardDelegate
{
    QStringList changes;
    int calls = 0;
    void dialBoardDidInputTextChange(ZRDialBoard*, const QString& text) override { changes << text; }
    void dialBoardDidClickDailKeyBtn(ZRDialBoard*, QAbstractButton*) override { ++calls; }
};

struct BoardFixture : ::testing::Test
{
    PhoneBookDouble book;
    ZRDialBoard board{false};
    RecordingDelegate delegate;
    void SetUp() override
    {
        board.setDelegate(&delegate);
        board.resize(320, 400);
        board.show();
        QApplication::setActiveWindow(&board);
        board.inputTextField()->setFocus();
    }
    QString text() const { return board.inputTextField()->text(); }
};
} // namespace

TEST_F(BoardFixture, PadKeysAppendThroughTheEditCheck)
{
    for (const char* key : {"1", "2", "#", "."})
        board.typeKey(QString::fromLatin1(key));
    EXPECT_EQ(text(), "12#.");
    EXPECT_EQ(board.inputText(), "12#.");
    EXPECT_EQ(delegate.changes.back(), "12#.");
    EXPECT_TRUE(board.inputBackBtn()->isVisibleTo(&board));
}

TEST_F(BoardFixture, ThirtyThirdCharacterAndLongPasteRefused)
{
    const QString full(ZRDialBoard::kMaxNumberLength, QLatin1Char('9'));
    QApplication::clipboard()->setText(full);
    board.inputTextField()->paste();
    EXPECT_EQ(text(), full);
    board.typeKey("1");
    EXPECT_EQ(text(), full);
    board.inputTextField()->selectAll();
    QApplication::clipboard()->setText(full + "0");
    board.inputTextField()->paste();
    EXPECT_EQ(text(), full);
    EXPECT_TRUE(board.inputBackBtn()->isVisibleTo(&board));
}

TEST_F(BoardFixture, DeleteButtonRemovesLastAndHidesWhenEmpty)
{
    board.typeKey("4");
    board.typeKey("2");
    board.inputBackBtn()->click();
    EXPECT_EQ(text(), "4");
    board.inputBackBtn()->click();
    EXPECT_EQ(text(), "");
    EXPECT_FALSE(board.inputBackBtn()->isVisibleTo(&board));
}

TEST_F(BoardFixture, SelectAllAndTypeReplaces)
{
    QTest::keyClicks(board.inputTextField(), "123");
    board.inputTextField()->selectAll();
    QTest::keyClicks(board.inputTextField(), "7");
    EXPECT_EQ(text(), "7");
}

TEST_F(BoardFixture, RestoredNumberClearedInOneEdit)
{
    board.restoreNumber("5551234");
    EXPECT_TRUE(board.inputBackBtn()->isVisibleTo(&board));
    board.inputTextField()->selectAll();
    QTest::keyClick(board.inputTextField(), Qt::Key_Backspace);
    EXPECT_EQ(text(), "");
    EXPECT_EQ(delegate.changes.back(), "");
    EXPECT_FALSE(board.inputBackBtn()->isVisibleTo(&board));
}

TEST_F(BoardFixture, ReturnSendsOnlyWithText)
{
    QTest::keyClick(board.inputTextField(), Qt::Key_Return);
    pumpPending();
    EXPECT_EQ(delegate.calls, 0);
    QTest::keyClicks(board.inputTextField(), "  ");
    QTest::keyClick(board.inputTextField(), Qt::Key_Return);
    pumpPending();
    EXPECT_EQ(delegate.calls, 1);
}

TEST_F(BoardFixture, ReturnOnAnotherControlIsThatControlsNotACall)
{
    // The board in a window beside a page button and a field of its own (as
    // the side bar's buttons and a settings field share the dial page's window).
    QWidget window;
    board.setParent(&window);
    auto* button = new QPushButton(QStringLiteral("Contacts"), &window);
    auto* other = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    QTest::keyClicks(board.inputTextField(), "bob");
    for (QWidget* focus : std::initializer_list<QWidget*>{button, other})
    {
        SCOPED_TRACE(focus->metaObject()->className());
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        pumpPending();
        EXPECT_EQ(delegate.calls, 0);
    }
    board.inputTextField()->setFocus();
    QTest::keyClick(board.inputTextField(), Qt::Key_Return);
    pumpPending();
    EXPECT_EQ(delegate.calls, 1) << "Return in the number field still calls";
    board.setParent(nullptr);
}

TEST_F(BoardFixture, TypedKeyLightsItsPadKeyWhileDown)
{
    auto* five = board.dialkeyPad()->dialKeyArray()[4];
    QTest::keyPress(board.inputTextField(), Qt::Key_5, Qt::NoModifier);
    EXPECT_TRUE(five->highlighted());
    QTest::keyRelease(board.inputTextField(), Qt::Key_5, Qt::NoModifier);
    EXPECT_FALSE(five->highlighted());
}

TEST_F(BoardFixture, PadClickEmitsItsTag)
{
    QList<int> tags;
    QObject::connect(&board, &ZRDialBoard::dialSignal, [&](int tag) { tags << tag; });
    board.dialkeyPad()->dialKeyArray()[9]->click();
    board.dialkeyPad()->dialKeyArray()[11]->click();
    EXPECT_EQ(tags, (QList<int>{9, 11}));
}

namespace
{
// The ink of a drawn key: the bounding box of its dark pixels.
QRect inkOf(ZRDialKey& key)
{
    key.resize(key.sizeHint());
    QImage image(key.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    key.render(&image);
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                ink |= QRect(x, y, 1, 1);
    return ink;
}
} // namespace

// The bottom-left key types "." and is drawn as a dot, not as a star: its
// ink is a small mark low in the key, unlike the "#" beside it.
TEST(DialKeyPad, EveryKeyShowsWhatItTypes)
{
    ZRDialkeyPad pad;
    ASSERT_EQ(pad.findChildren<ZRDialKey*>().size(), 12);
    ZRDialKey* dot = nullptr;
    ZRDialKey* hash = nullptr;
    for (ZRDialKey* key : pad.findChildren<ZRDialKey*>())
    {
        EXPECT_EQ(key->text(), dialKeyTexts()[key->tag()]);
        EXPECT_EQ(key->accessibleName(), key->text());
        if (key->tag() == 9)
            dot = key;
        else if (key->tag() == 11)
            hash = key;
    }
    ASSERT_TRUE(dot && hash);
    EXPECT_EQ(dot->text(), ".");
    const QRect dotInk = inkOf(*dot), hashInk = inkOf(*hash);
    ASSERT_FALSE(dotInk.isEmpty());
    EXPECT_LE(dotInk.width(), 6) << "a dot, not a star";
    EXPECT_LE(dotInk.height(), 6);
    EXPECT_GT(dotInk.center().y(), hashInk.center().y()) << "on the baseline, below the middle of a digit";
    EXPECT_EQ(dialKeyLetters().size(), 12);
    EXPECT_EQ(dialKeyLetters()[1], "ABC");
}

// The pad as drawn, read the way a user reads it: top to bottom, then left
// to right, the keys spell 1 2 3 / 4 5 6 / 7 8 9 / . 0 #, in four rows of
// three keys that do not overlap.
TEST(DialKeyPad, KeysSitInTheGridAUserReads)
{
    ZRDialkeyPad pad;
    pad.resize(pad.sizeHint().expandedTo({204, 220}));
    pad.show();
    QCoreApplication::processEvents();
    QList<ZRDialKey*> keys = pad.findChildren<ZRDialKey*>();
    ASSERT_EQ(keys.size(), 12);
    std::sort(keys.begin(), keys.end(), [](const ZRDialKey* a, const ZRDialKey* b) {
        const QRect ga = a->geometry(), gb = b->geometry();
        // Keys of one row share their top within half a key's height.
        if (std::abs(ga.top() - gb.top()) > ga.height() / 2)
            return ga.top() < gb.top();
        return ga.left() < gb.left();
    });
    QStringList rows;
    QString row;
    int rowTop = keys.front()->geometry().top();
    for (const ZRDialKey* key : keys)
    {
        EXPECT_FALSE(key->geometry().isEmpty()) << key->text().toStdString();
        if (std::abs(key->geometry().top() - rowTop) > key->geometry().height() / 2)
        {
            rows << row;
            row.clear();
            rowTop = key->geometry().top();
        }
        row += key->text();
    }
    rows << row;
    EXPECT_EQ(rows.join(" / ").toStdString(), "123 / 456 / 789 / .0#");
    for (int i = 0; i < keys.size(); ++i)
        for (int j = i + 1; j < keys.size(); ++j)
            EXPECT_FALSE(keys[i]->geometry().intersects(keys[j]->geometry()))
                << keys[i]->text().toStdString() << " overlaps " << keys[j]->text().toStdString();
}
