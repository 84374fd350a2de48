// What the dial field shows of a number longer than itself: the digits typed
// last, with the cursor after them at the field's right edge, whether typed
// on the pad, restored or pasted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

#include <functional>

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
} // namespace
