#include "ZRHoverCardHost.h"

#include "AppTheme.h"

#include "FontCatalog.h"
#include "ZRCallListView.h"
#include "ZRHyperlinkLabel.h"
#include "ZRPopoverView.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

ZRHoverPlacement zrPlaceHoverCard(const ZRHoverPlacementInput& in)
{
    ZRHoverPlacement out;
    if (in.rowY >= in.headY)
        return out; // the row has gone up under the head strip
    out.shown = true;
    const double spill = in.cardHeight - in.rowHeight - in.rowY;
    out.cardBottom = spill > 0 ? in.rowY : in.rowY + in.rowHeight - in.cardHeight;
    if (in.rowY + in.rowHeight > in.headY)
        out.arrowY = in.rowY + (in.headY - in.rowY) / 2;
    else if (in.rowY < 0)
        out.arrowY = (in.rowY + in.rowHeight) / 2;
    else
        out.arrowY = in.rowY + in.rowHeight / 2;
    return out;
}

namespace
{
constexpr int kArrow = 8;
// The card's action buttons: the program's green outline, filled while the
// pointer is over them.
const char* const kActionStyle =
    "QPushButton { background: white; color: #42b49a; border: 1px solid #42b49a; border-radius: 4px; "
    "padding: 4px 12px; }"
    "QPushButton:hover { background: #42b49a; color: white; }"
    "QPushButton:pressed { background: #27a286; border-color: #27a286; color: white; }";


// A plain-text line cut with an ellipsis to the card's width; cut, it
// carries its whole text as tool tip.
class ElidedLine final : public QLabel
{
public:
    explicit ElidedLine(const QString& text) : m_text(text)
    {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAccessibleName(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }
    // The whole text above the line: below it would cover the card's numbers.
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip)
            return QLabel::event(event);
        if (toolTip().isEmpty())
            QToolTip::hideText();
        else
            showTipAbove(this, rect(), toolTip());
        return true;
    }

private:
    void fit()
    {
        const int room = contentsRect().width();
        const QString shown = room > 0 ? fontMetrics().elidedText(m_text, Qt::ElideRight, room) : m_text;
        setText(shown);
        setToolTip(shown == m_text ? QString() : m_text);
    }
    QString m_text;
};
} // namespace

ZRHoverCard::ZRHoverCard(const QString& title, const QStringList& numbers, const QStringList& details,
                         const QList<Action>& actions, QWidget* parent)
    : QWidget(parent), m_background(new ZRPopoverView(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_background->setObjectName(QStringLiteral("hoverCardBackground"));
    m_background->lower();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kArrow + 14, 8, 14, 8);
    column->setSpacing(0);
    QLabel* name = new ElidedLine(title);
    name->setObjectName(QStringLiteral("hoverCardName"));
    name->setFixedHeight(33);
    name->setFont(FontCatalog::defaultFontWithSize(15));
    AppTheme::setStyles(name, {QStringLiteral("text")});
    column->addWidget(name);
    for (const QString& number : numbers)
    {
        // The number is a link that places the call; a number too long for
        // the card shows whole in the floating tip.
        auto* link = new ZRHyperlinkLabel;
        link->setObjectName(QStringLiteral("hoverCardNumber"));
        link->setStringValue(number);
        link->setLinkStringValue(number, [this](const QString& text) { emit numberClicked(text); });
        link->setFixedHeight(37);
        link->setFont(FontCatalog::defaultFontWithSize(14));
        link->setAccessibleName(number);
        column->addWidget(link);
    }
    for (const QString& line : details)
    {
        QLabel* label = new ElidedLine(line);
        label->setFixedHeight(37);
        label->setFont(FontCatalog::defaultFontWithSize(14));
        AppTheme::setStyles(label, {QStringLiteral("secondaryText")});
        column->addWidget(label);
    }
    if (!actions.isEmpty())
    {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 6, 0, 0);
        row->setSpacing(10);
        for (const Action& action : actions)
        {
            auto* button = new QPushButton(action.title);
            button->setAccessibleName(action.title);
            button->setFont(FontCatalog::defaultFontWithSize(13));
            button->setCursor(Qt::PointingHandCursor);
            button->setFixedHeight(28);
            button->setStyleSheet(QString::fromLatin1(kActionStyle));
            auto run = action.run;
            connect(button, &QPushButton::clicked, this, [run] {
                if (run)
                    run();
            });
            row->addWidget(button);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    column->addStretch(1);
}

void ZRHoverCard::setArrowY(int y)
{
    m_arrowY = y;
    placeArrow();
}

void ZRHoverCard::placeArrow()
{
    // The background measures its arrow from the bottom edge, clear of the corners.
    const int y = qBound(12, m_arrowY, qMax(12, height() - 12));
    m_background->setArrowPositionY(height() - y);
}

void ZRHoverCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    placeArrow();
}

void ZRHoverCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    emit pointerLeft();
}

ZRHoverCardHost::~ZRHoverCardHost()
{
    dismiss();
}

bool ZRHoverCardHost::present(ZRHoverCard* card, QWidget* page, QWidget* row, const QRect& rowRect, QWidget* head, int width)
{
    dismiss();
    QWidget* content = page->window();
    const int contentHeight = content->height();
    // y-up rectangles in the window's content.
    const QPoint rowTop = row->mapTo(content, rowRect.topLeft());
    const QPoint headBottom = head->mapTo(content, QPoint(0, head->height()));
    ZRHoverPlacementInput in;
    in.rowHeight = rowRect.height();
    in.rowY = contentHeight - (rowTop.y() + rowRect.height());
    in.headY = contentHeight - headBottom.y();
    in.cardHeight = card->height();
    const ZRHoverPlacement placed = zrPlaceHoverCard(in);
    if (!placed.shown)
    {
        card->deleteLater();
        return false;
    }
    card->setParent(content);
    const int left = page->mapTo(content, QPoint(page->width(), 0)).x();
    const int top = contentHeight - int(placed.cardBottom) - card->height();
    card->setGeometry(left, top, width, card->height());
    card->setArrowY(contentHeight - int(placed.arrowY) - top);
    m_card = card;
    connect(card, &ZRHoverCard::pointerLeft, this, [this] { dismissUnlessPointerInside(QCursor::pos()); });
    card->show();
    card->raise();
    return true;
}

void ZRHoverCardHost::dismiss()
{
    if (!m_card)
        return;
    ZRHoverCard* card = m_card;
    m_card.clear();
    card->hide();
    card->deleteLater(); // the close may come from one of the card's own handlers
}

void ZRHoverCardHost::dismissUnlessPointerInside(const QPoint& global)
{
    if (!m_card)
        return;
    if (m_card->rect().contains(m_card->mapFromGlobal(global)))
        return;
    dismiss();
}
