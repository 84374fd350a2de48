#include "ZRSideControlBar.h"

#include "ZRBadgeIconView.h"
#include "UiText.h"
#include "ZRControlsSupport.h"

#include "ui/announcer.h"

#include <QPainter>

using namespace zrcontrols;

ZRSideBarButton::ZRSideBarButton(QWidget* parent) : ZRButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void ZRSideBarButton::setAlternateImage(const QPixmap& image)
{
    m_alternate = image;
    update();
}

QPixmap ZRSideBarButton::currentImage() const
{
    if (isDown() && !m_alternate.isNull())
        return m_alternate;   // momentary change: the alternate picture while held down
    return selected() ? selectedImage() : normalImage();
}

void ZRSideBarButton::paintEvent(QPaintEvent* event)
{
    if (!isDown() || m_alternate.isNull())
    {
        ZRButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QSizeF size = m_alternate.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_alternate);
}

SideBarGeometry sideBarGeometry(const QSize& bar, const QSize& button)
{
    SideBarGeometry g;
    const int x = (bar.width() - button.width()) / 2;
    const int gap = 76;
    g.buttons[0] = QRect(QPoint(x, gap), button);
    g.buttons[1] = QRect(QPoint(x, g.buttons[0].y() + button.height() + gap), button);
    g.buttons[2] = QRect(QPoint(x, g.buttons[1].y() + button.height() + gap), button);
    g.buttons[3] = QRect(QPoint(x, bar.height() - gap - button.height()), button);
    // 28 x 28 over the call-log button's upper right corner: its leading edge
    // 20 before the button's trailing edge, its bottom 20 below the button's top.
    const int right = g.buttons[2].x() + button.width();
    g.badge = QRect(right - 20, g.buttons[2].y() + 20 - 28, 28, 28);
    return g;
}

class ZRSideControlBar::SignalDelegate final : public SideBarDelegate
{
public:
    void sideBarItemIndexSelected(ZRSideControlBar* bar, int tag) override { emit bar->itemIndexSelected(bar, tag); }
};

ZRSideControlBar::ZRSideControlBar(QWidget* parent) : QWidget(parent)
{
    uiText::setAccessibleName(this, QStringLiteral("Navigation"));
    static const char* const stems[4] = {"btn_call", "btn_contact", "btn_call_log", "btn_settings"};
    static const char* const names[4] = {UI_TEXT_KEY("Dial"), UI_TEXT_KEY("Contacts"),
                                         UI_TEXT_KEY("Call Log"), UI_TEXT_KEY("Settings")};
    m_barButtonItems.reserve(4);
    for (int i = 0; i < 4; ++i)
    {
        auto* button = new ZRSideBarButton(this);
        button->setTag(kFirstTag + i);
        const QString stem = QString::fromLatin1(stems[i]);
        button->setNormalImage(image(stem + QStringLiteral("_nor")));
        button->setSelectedImage(image(stem + QStringLiteral("_sel")));
        button->setAlternateImage(image(stem + QStringLiteral("_stay")));
        uiText::setAccessibleName(button, QString::fromLatin1(names[i]));
        uiText::setToolTip(button, QString::fromLatin1(names[i]));
        connect(button, &QAbstractButton::clicked, this, [this, button]() { barBtnItemAction(button); });
        m_barButtonItems.append(button);
    }
    layoutItems();
}

void ZRSideControlBar::barBtnItemAction(ZRSideBarButton* button)
{
    if (isHidden() || !m_delegate)
        return;
    // The entry of the page shown stays selected when clicked again.
    const bool again = button == m_selectedBtnItem && button->selected();
    if (!again)
        setSelectedBtnItem(button);
    m_selectBtnIndex = button->tag();
    for (ZRSideBarButton* other : m_barButtonItems)
        if (other != m_selectedBtnItem)
            other->setSelected(false);
    m_delegate->sideBarItemIndexSelected(this, button->tag());
    // Nothing new shows (a page open beside the page's list closes): the
    // page that stays is named, as a new one would be by the focus.
    if (again)
        ui::announce(button, button->accessibleName());
}

void ZRSideControlBar::setSelectedBtnItem(ZRSideBarButton* button)
{
    if (!button)
        return;
    m_selectedBtnItem = button;
    m_selectBtnIndex = button->tag();
    button->setSelected(!button->selected());
}

void ZRSideControlBar::deSelecteBarBtnItem()
{
    if (m_selectedBtnItem && m_selectedBtnItem->selected())
    {
        m_selectedBtnItem->setSelected(false);
        m_selectedBtnItem = nullptr;
    }
}

void ZRSideControlBar::setBadgeValue(quint64 count)
{
    if (!m_badgeView)
    {
        m_badgeView = new ZRBadgeIconView(this);
        m_badgeView->setHideWhenZero(true);
        m_badgeView->setBadgeFont(defaultFontWithSize(12));
        m_badgeView->setFillColor(platformRedColor());
        m_badgeView->setTextColor(Qt::white);
        m_badgeView->setAlignment(2);
        m_badgeView->raise();
        layoutItems();
    }
    m_badgeView->setBadgevalue(count);
    m_badgeView->setAccessibleDescription(zrcontrols::tr(QStringLiteral("Missed calls")));
}

void ZRSideControlBar::setBadgeView(ZRBadgeIconView* badge)
{
    if (badge == m_badgeView)
        return;
    delete m_badgeView;
    m_badgeView = badge;
    if (m_badgeView)
    {
        m_badgeView->setParent(this);
        m_badgeView->raise();
        layoutItems();
    }
}

ZRSideControlBar* ZRSideControlBar::signal()
{
    if (!m_signalDelegate)
        m_signalDelegate = std::make_unique<SignalDelegate>();
    m_delegate = m_signalDelegate.get();
    return this;
}

void ZRSideControlBar::layoutItems()
{
    const SideBarGeometry g = sideBarGeometry(size(), m_barButtonItems.front()->sizeHint());
    for (int i = 0; i < 4; ++i)
        m_barButtonItems[i]->setGeometry(g.buttons[i]);
    if (m_badgeView)
        m_badgeView->setGeometry(g.badge);
}

void ZRSideControlBar::resizeEvent(QResizeEvent*)
{
    layoutItems();
}

void ZRSideControlBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), highLightGreenColor());
}
