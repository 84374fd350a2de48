// What the dial page shows of texts longer than their lines: the dial field
// the digits typed last, with the cursor after them at its right edge; the
// list a name's start, cut at its end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>

#include <functional>

#include "ZRCallListView.h"
#include "ZRDialBoard.h"
#include "ZRTextField.h"
#include "phone_book_double.h"
#include "test_table.h"

namespace
{
TEST(DialFieldShownText, ALongNumberShowsItsLatestDigitsAtTheRightEdge)
{
    const QString number =
        QStringLiteral("00861069123456789012345678901234").left(ZRDialBoard::kMaxNumberLength);
    const struct
    {
        const char* how;
        std::function<void(ZRDialBoard&)> enter;
    } ways[] = {
        {"typed on the pad",
         [&](ZRDialBoard& b) {
             for (QChar c : number)
                 b.typeKey(QString(c));
         }},
        {"restored", [&](ZRDialBoard& b) { b.restoreNumber(number); }},
        {"pasted",
         [&](ZRDialBoard& b) {
             QApplication::clipboard()->setText(number);
             b.inputTextField()->paste();
         }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.how);
        PhoneBookDouble book;
        ZRDialBoard board(false);
        board.resize(320, 400);
        board.show();
        QApplication::setActiveWindow(&board);
        QLineEdit* field = board.inputTextField();
        field->setFocus();
        way.enter(board);
        ASSERT_EQ(field->text(), number);
        ASSERT_GT(field->fontMetrics().horizontalAdvance(number), field->contentsRect().width())
            << "the number must be longer than the field for this check";
        // The line scrolls as it is drawn: draw it as the screen would, then
        // the cursor stands after the last digit, inside the field, so that
        // the latest digits are the ones shown.
        field->grab();
        EXPECT_EQ(field->cursorPosition(), number.size());
        const QRect cursor = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        EXPECT_TRUE(field->contentsRect().contains(cursor.center()))
            << "cursor at " << cursor.center().x() << " of " << field->contentsRect().width();
        EXPECT_GT(cursor.center().x(), field->contentsRect().width() / 2)
            << "the tail sits at the right edge";
    }
}

// The list paints its rows: a long name must be drawn exactly as its own
// start with an ellipsis is, for some length of that start (longer starts
// are cut to the same); a name cut at its start, or drawn past the row
// without an ellipsis, matches none of them.
TEST(DialListShownText, ALongNameIsDrawnAsItsStartAndAnEllipsis)
{
    const QString name =
        QStringLiteral("Conference Room Aurora, Building West, Third Floor, Seat Forty-Two and Beyond");
    PhoneBookDouble book;
    ZRCallListView list;
    list.resize(320, 200);
    list.show();
    auto drawn = [&](const QString& shown, const QString& number) {
        ZRCallDataEntity row;
        row.name.text = shown;
        row.number.text = number;
        list.reloadData(ZRRowList{row});
        list.doItemsLayout(); // as the next event loop turn would, before the row is drawn
        return list.viewport()->grab().toImage();
    };
    const QString number = QStringLiteral("sip:meeting-room-aurora-building-west-third-floor@example.org");
    const QImage whole = drawn(name, number);
    ASSERT_NE(whole, drawn(QString(), QString())) << "the row is drawn";
    int matches = 0;
    for (int kept = 1; kept < name.size(); ++kept)
        matches += drawn(name.left(kept) + QChar(0x2026), number) == whole;
    EXPECT_GT(matches, 0) << "the row shows the name's start and an ellipsis";
    matches = 0;
    for (int kept = 1; kept < number.size(); ++kept)
        matches += drawn(name, number.left(kept) + QChar(0x2026)) == whole;
    EXPECT_GT(matches, 0) << "the second line too";
}
} // namespace
