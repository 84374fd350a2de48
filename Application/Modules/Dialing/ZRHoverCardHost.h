#pragma once
// The hover card of the list pages: one host places a card beside the row
// under the pointer, level with the row's top, or with its bottom where the
// card would not fit below, and closes it when the pointer leaves for
// anywhere but the card. A card that closes from its own handler is deleted
// later, never inside that handler.
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

// Placement, in the window content's y-up coordinates (origin bottom left).
struct ZRHoverPlacementInput
{
    double rowY = 0, rowHeight = 0; // the row's frame
    double headY = 0;               // the lower edge of the strip above the list
    double cardHeight = 0;
};
struct ZRHoverPlacement
{
    bool shown = false;
    double cardBottom = 0; // the card's lower edge above the content's lower edge
    double arrowY = 0;     // the middle of the row's visible part
};
ZRHoverPlacement zrPlaceHoverCard(const ZRHoverPlacementInput& in);

// The card's height for a number of lines: 37 a line and 49 for its frame.
inline int zrHoverCardHeight(int lines)
{
    return 37 * lines + 49;
}

class ZRPopoverView;

class ZRHoverCard : public QWidget
{
    Q_OBJECT
public:
    struct Action
    {
        QString title;
        std::function<void()> run;
    };
    // title: the peer's name (plain text); numbers: links that call; actions:
    // buttons under the numbers; details: plain lines (no link).
    ZRHoverCard(const QString& title, const QStringList& numbers, const QStringList& details,
                const QList<Action>& actions, QWidget* parent = nullptr);
    void setArrowY(int y);
    int arrowY() const { return m_arrowY; }
    // The card's white background with its arrow.
    ZRPopoverView* background() const { return m_background; }

signals:
    void numberClicked(const QString& number);
    void pointerLeft();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void placeArrow();
    ZRPopoverView* m_background = nullptr;
    int m_arrowY = 20;
};

class ZRHoverCardHost : public QObject
{
    Q_OBJECT
public:
    explicit ZRHoverCardHost(QObject* parent = nullptr) : QObject(parent) {}
    ~ZRHoverCardHost() override;
    // Shows the card beside the row: row and head strip are widgets of the
    // page's window; the card goes to the window's right of the page.
    // Returns false (and drops the card) when the row is hidden under the head.
    bool present(ZRHoverCard* card, QWidget* page, QWidget* row, const QRect& rowRectInRow, QWidget* head, int width);
    // Closes the card; with a pointer position (global), only when it lies outside the card.
    void dismiss();
    void dismissUnlessPointerInside(const QPoint& global);
    ZRHoverCard* card() const { return m_card; }

private:
    QPointer<ZRHoverCard> m_card;
};
