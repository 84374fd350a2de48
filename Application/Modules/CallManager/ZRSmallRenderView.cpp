#include "ZRSmallRenderView.h"

#include "AssetCatalog.h"
#include "UiText.h"
#include "ZRButton.h"
#include "ZRCallBridge.h"

#include <QLabel>
#include <QMouseEvent>

ZRSmallRenderView::ZRSmallRenderView(QWidget* parent) : ZRVideoSurfaceView(parent)
{
    setObjectName(QStringLiteral("ZRSmallRenderView"));
    uiText::setAccessibleName(this, QStringLiteral("Small video"));
    resize(kWidth, kHeight);
    m_muteView = new QLabel(this);
    m_muteView->setPixmap(AssetCatalog::imageNamed(QStringLiteral("mute_video_small")).scaled(20, 20));
    m_muteView->hide();
    m_toggle = new ZRButton(this);
    m_toggle->setMouseTracking(true);
    uiText::setAccessibleName(m_toggle, QStringLiteral("Collapse or expand the small video"));
    m_toggle->setGeometry(0, 0, kCollapsed, kCollapsed);
    setToggleImages(QStringLiteral("change_video_type_nor_sel"), QStringLiteral("change_video_type_stay"));
    connect(m_toggle, &QAbstractButton::clicked, this,
            [this]
            {
                changebigOrSmall();
                if (onChangeSize)
                    onChangeSize(m_smallOrNormal);
            });
}

void ZRSmallRenderView::setToggleImages(const QString& normal, const QString& stay)
{
    const QPixmap image = AssetCatalog::imageNamed(normal);
    m_toggle->setNormalImage(image);
    m_toggle->setSelectedImage(image);
    m_toggle->setStayImage(AssetCatalog::imageNamed(stay));
    m_toggle->update();
}

void ZRSmallRenderView::setLayoutType(ZRLayoutType type)
{
    m_layoutType = type;
    // Never laid out while it has no size.
    if (width() > 0 && height() > 0)
        ZRCallBridge::shared().setLayout(this, int(type));
}

void ZRSmallRenderView::resizeKeepingCorner(int w, int h)
{
    const QRect g = geometry();
    setGeometry(g.x() + g.width() - w, g.y() + g.height() - h, w, h);
}

void ZRSmallRenderView::changeToSmall()
{
    m_muteView->hide();
    setToggleImages(QStringLiteral("change_video_type_big_nor_sel"),
                    QStringLiteral("change_video_type_big_stay"));
    resizeKeepingCorner(kCollapsed, kCollapsed);
}

void ZRSmallRenderView::changeToBig()
{
    setToggleImages(QStringLiteral("change_video_type_nor_sel"), QStringLiteral("change_video_type_stay"));
    resizeKeepingCorner(kWidth, kHeight);
}

void ZRSmallRenderView::changeBigOrSmall(bool big)
{
    if (big)
        changeToBig();
    else
        changeToSmall();
    m_smallOrNormal = !big;
}

void ZRSmallRenderView::changebigOrSmall()
{
    changeBigOrSmall(m_smallOrNormal);
}

void ZRSmallRenderView::resizeEvent(QResizeEvent* event)
{
    ZRVideoSurfaceView::resizeEvent(event);
    m_muteView->setGeometry(width() - 10 - 20, 10, 20, 20);
    m_toggle->raise();
}

void ZRSmallRenderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (onDoubleClick)
        onDoubleClick();
}
