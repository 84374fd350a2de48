#include "ZRAccountChooseView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "AppLanguageManager.h"
#include "AssetCatalog.h"
#include "FontCatalog.h"
#include "NotificationNames.h"
#include "UiText.h"
#include "ViewHelpers.h"
#include "ui/notification_center.h"

namespace
{
constexpr int kTextLeft = 18;
constexpr int kArrowRight = 6;
constexpr int kTickRight = 14;
constexpr int kCornerRadius = 4;
constexpr float kFadeSeconds = 0.2f;

const QColor kTitleColor(0x88, 0x88, 0x88);
const QColor kRowTextColor(0x3a, 0x3a, 0x3a);
const QColor kRowHoverColor(0x42, 0xb4, 0x9a);
const QColor kRowPressColor(0x27, 0xa2, 0x86);
const QColor kSeparatorColor(0, 0, 0, 64);

void post(const char* name)
{
    ui::NotificationCenter::defaultCenter().post(QLatin1String(name), nullptr);
}

// A picture of fixed size, centred vertically, its right edge `right` left of the box's.
QRect rightAligned(const QPixmap& picture, const QRect& box, int right)
{
    const QSize size = picture.deviceIndependentSize().toSize();
    return {box.right() + 1 - right - size.width(), box.top() + (box.height() - size.height()) / 2,
            size.width(), size.height()};
}
} // namespace

// ---- row --------------------------------------------------------------------

ZRDropDownListComponetView::ZRDropDownListComponetView(int indexTag, const QString& key, QWidget* parent)
    : QWidget(parent), m_indexTag(indexTag), m_key(key)
{
    // The list takes the pointer for its rows.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    uiText::setAccessibleName(this, key);
}

void ZRDropDownListComponetView::setTickShown(bool shown)
{
    if (m_tick == shown)
        return;
    m_tick = shown;
    update();
}

void ZRDropDownListComponetView::setLook(Look look)
{
    if (m_look == look)
        return;
    m_look = look;
    update();
}

QColor ZRDropDownListComponetView::backgroundColor() const
{
    switch (m_look)
    {
    case Look::Hovered:
        return kRowHoverColor;
    case Look::Pressed:
        return kRowPressColor;
    case Look::Plain:
        break;
    }
    return Qt::white;
}

QColor ZRDropDownListComponetView::labelColor() const
{
    return m_look == Look::Plain ? kRowTextColor : QColor(Qt::white);
}

QRect ZRDropDownListComponetView::tickRect() const
{
    return rightAligned(AssetCatalog::ac_icon_tick_dial_sel(), rect(), kTickRight);
}

void ZRDropDownListComponetView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_look != Look::Plain)
        p.fillRect(rect(), backgroundColor());
    const QRect tick = tickRect();
    if (m_tick)
        p.drawPixmap(tick, AssetCatalog::ac_icon_tick_dial_sel());
    p.setFont(FontCatalog::thinFontWithSize(16));
    p.setPen(labelColor());
    const QRect text(kTextLeft, 0, qMax(0, tick.left() - kTextLeft), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(uiText::tr(m_key), Qt::ElideRight, text.width()));
}

// ---- list -------------------------------------------------------------------

ZRDropDownListView::ZRDropDownListView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    m_dataArray = {QStringLiteral(UI_TEXT_KEY("Auto")), QStringLiteral(UI_TEXT_KEY("Cloud")),
                   QStringLiteral(UI_TEXT_KEY("SIP/H.323"))};
    for (int i = 0; i < m_dataArray.size(); ++i)
        m_rows << new ZRDropDownListComponetView(i, m_dataArray[i], this);
}

ZRDropDownListComponetView* ZRDropDownListView::rowAt(const QPoint& pos) const
{
    for (ZRDropDownListComponetView* row : m_rows)
        if (row->geometry().contains(pos))
            return row;
    return nullptr;
}

void ZRDropDownListView::hoverRow(ZRDropDownListComponetView* row)
{
    m_hovered = row;
    for (ZRDropDownListComponetView* each : m_rows)
        each->setLook(each == row ? ZRDropDownListComponetView::Look::Hovered
                                  : ZRDropDownListComponetView::Look::Plain);
}

void ZRDropDownListView::chooseRow(ZRDropDownListComponetView* row)
{
    if (!row)
        return;
    for (ZRDropDownListComponetView* each : m_rows)
        each->setTickShown(each == row);
    row->setLook(ZRDropDownListComponetView::Look::Plain);
    if (m_hovered == row)
        m_hovered = nullptr;
    if (m_delegate)
        m_delegate->dropDownListViewDidClickDropDownCell(this, row);
}

void ZRDropDownListView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Rounded bottom corners, square top ones.
    QPainterPath panel;
    panel.setFillRule(Qt::WindingFill);
    panel.addRoundedRect(box, kCornerRadius, kCornerRadius);
    panel.addRect(QRectF(box.left(), box.top(), box.width(), box.height() / 2));
    p.fillPath(panel.simplified(), Qt::white);
}

void ZRDropDownListView::resizeEvent(QResizeEvent*)
{
    int top = kTopMargin;
    for (ZRDropDownListComponetView* row : m_rows)
    {
        row->setGeometry(0, top, width(), ZRDropDownListComponetView::kHeight);
        top += ZRDropDownListComponetView::kHeight;
    }
}

void ZRDropDownListView::mousePressEvent(QMouseEvent* event)
{
    if (ZRDropDownListComponetView* row = rowAt(event->position().toPoint()))
        row->setLook(ZRDropDownListComponetView::Look::Pressed);
}

void ZRDropDownListView::mouseReleaseEvent(QMouseEvent* event)
{
    chooseRow(rowAt(event->position().toPoint()));
}

void ZRDropDownListView::mouseMoveEvent(QMouseEvent* event)
{
    ZRDropDownListComponetView* row = rowAt(event->position().toPoint());
    if (row != m_hovered)
        hoverRow(row);
}

void ZRDropDownListView::enterEvent(QEnterEvent*)
{
    post(notify::kDidMouseEnterDropDownListView);
}

void ZRDropDownListView::leaveEvent(QEvent*)
{
    hoverRow(nullptr);
    post(notify::kDidMouseExitDropDownListView);
}

// ---- bar --------------------------------------------------------------------

ZRAccountChooseView::ZRAccountChooseView(QWidget* parent)
    : QWidget(parent), m_title(QStringLiteral("Auto")), m_list(new ZRDropDownListView)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_list->setDelegate(this);
    m_list->hide();
    uiText::setAccessibleName(this, QStringLiteral("Dial Type"));
    showTitle();
    // The painted texts follow a language switch; the accessible ones are bound.
    ui::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kDidChangeLanguageNotification),
                                                        this, [this](const ui::Notification&) {
                                                            update();
                                                            if (m_list)
                                                            {
                                                                for (QWidget* row : m_list->componetViews())
                                                                    row->update();
                                                            }
                                                        });
}

ZRAccountChooseView::~ZRAccountChooseView()
{
    ui::NotificationCenter::defaultCenter().removeObservers(this);
    delete m_list.data();
}

void ZRAccountChooseView::setBackgroundColor(const QColor& color)
{
    m_background = color;
    update();
}

void ZRAccountChooseView::showTitle()
{
    uiText::bind(this, "accessibleDescription", m_title);
    update();
}

void ZRAccountChooseView::isShowDropDownView(bool show, int height)
{
    m_isShowDrop = show;
    m_listHeight = height;
    if (!m_list)
        return;
    if (!show)
    {
        m_list->hide();
        m_list->hoverRow(nullptr);
        return;
    }
    if (!m_list->parentWidget())
        m_list->setParent(parentWidget() ? parentWidget() : this);
    placeList();
    m_list->raise();
    viewHelpers::setViewAlpha(m_list, 0);
    m_list->show();
    viewHelpers::fadeInWithDuration(m_list, kFadeSeconds, {});
}

void ZRAccountChooseView::toggleDropDown()
{
    if (m_isShowDrop)
    {
        isShowDropDownView(false, 0);
        post(notify::kDidDialDropDownListViewDisappear);
        return;
    }
    isShowDropDownView(true, kOpenHeight);
    post(notify::kDidDialDropDownListViewAppear);
}

void ZRAccountChooseView::dropDownListViewDidClickDropDownCell(ZRDropDownListView*,
                                                               ZRDropDownListComponetView* cell)
{
    isShowDropDownView(false, 0);
    post(notify::kDidDialDropDownListViewDisappear);
    m_title = cell->nameKey();
    showTitle();
}

void ZRAccountChooseView::placeList()
{
    if (!m_list || !m_list->parentWidget())
        return;
    const QPoint below = mapTo(m_list->parentWidget(), QPoint(0, height()));
    m_list->setGeometry(below.x(), below.y(), width(), m_listHeight);
}

QRect ZRAccountChooseView::arrowRect() const
{
    return rightAligned(AssetCatalog::ac_btn_drop_dial_nor(), rect(), kArrowRight);
}

void ZRAccountChooseView::setArrowHovered(bool hovered)
{
    if (m_arrowHovered == hovered)
        return;
    m_arrowHovered = hovered;
    update(arrowRect());
}

void ZRAccountChooseView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_background.alpha() > 0)
        p.fillRect(rect(), m_background);
    const QRect arrow = arrowRect();
    p.drawPixmap(arrow, m_arrowHovered ? AssetCatalog::ac_btn_drop_dial_sel()
                                       : AssetCatalog::ac_btn_drop_dial_nor());
    p.setFont(FontCatalog::thinFontWithSize(16));
    p.setPen(kTitleColor);
    const QRect text(kTextLeft, 0, qMax(0, arrow.left() - kTextLeft), height() - 1);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(uiText::tr(m_title), Qt::ElideRight, text.width()));
    p.fillRect(QRect(0, height() - 1, width(), 1), kSeparatorColor);
}

void ZRAccountChooseView::resizeEvent(QResizeEvent*)
{
    if (m_isShowDrop)
        placeList();
}

void ZRAccountChooseView::moveEvent(QMoveEvent*)
{
    if (m_isShowDrop)
        placeList();
}

void ZRAccountChooseView::mousePressEvent(QMouseEvent* event)
{
    // The whole bar, the arrow included, opens and closes the list.
    if (event->button() == Qt::LeftButton)
        toggleDropDown();
}

void ZRAccountChooseView::mouseMoveEvent(QMouseEvent* event)
{
    setArrowHovered(arrowRect().contains(event->position().toPoint()));
}

void ZRAccountChooseView::leaveEvent(QEvent*)
{
    setArrowHovered(false);
}

void ZRAccountChooseView::moveHighlight(int step)
{
    const QList<ZRDropDownListComponetView*>& rows = m_list->componetViews();
    const int at = int(rows.indexOf(m_list->hoveredRow()));
    const int next =
        at < 0 ? (step > 0 ? 0 : int(rows.size()) - 1) : qBound(0, at + step, int(rows.size()) - 1);
    m_list->hoverRow(rows[next]);
}

void ZRAccountChooseView::keyPressEvent(QKeyEvent* event)
{
    if (!m_list || (event->modifiers() & ~Qt::KeypadModifier))
    {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const bool activate = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down;
    if (!m_isShowDrop)
    {
        if (!activate && !arrow)
        {
            QWidget::keyPressEvent(event);
            return;
        }
        toggleDropDown();
        // The keyboard starts on the chosen row.
        for (ZRDropDownListComponetView* row : m_list->componetViews())
            if (row->nameKey() == m_title)
                m_list->hoverRow(row);
        return;
    }
    if (arrow)
        moveHighlight(key == Qt::Key_Down ? 1 : -1);
    else if (activate)
        m_list->chooseRow(m_list->hoveredRow());
    else if (key == Qt::Key_Escape)
        toggleDropDown();
    else
        QWidget::keyPressEvent(event);
}

int dialTypeOfTitle(const QString& title)
{
    if (title == QLatin1String("Cloud"))
        return 1;
    if (title == QLatin1String("SIP/H.323"))
        return 2;
    return 0;
}
