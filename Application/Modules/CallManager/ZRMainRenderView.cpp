#include "ZRMainRenderView.h"

#include "AppTheme.h"

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "ZRCallBridge.h"

#include <QMouseEvent>
#include <QPainter>

ZRMainRenderView::ZRMainRenderView(QWidget* parent) : ZRVideoSurfaceView(parent)
{
    setObjectName(QStringLiteral("ZRMainRenderView"));
    uiText::setAccessibleName(this, QStringLiteral("Call video"));
    m_nameLabel = new QLabel(this);
    m_nameLabel->setTextFormat(Qt::PlainText);
    AppTheme::setStyles(m_nameLabel,
                        {QStringLiteral("onDarkText"), QStringLiteral("clear"), QStringLiteral("size16")});
    m_nameLabel->hide();
    m_noCameraLabel = new QLabel(this);
    uiText::setText(m_noCameraLabel, QStringLiteral("No camera detected"));
    m_noCameraLabel->setTextFormat(Qt::PlainText);
    m_noCameraLabel->setAlignment(Qt::AlignCenter);
    m_noCameraLabel->setStyleSheet(QStringLiteral("color: #c0c0c0; background: transparent; font-size: 18px;"));
    m_noCameraLabel->hide();
    m_muteVideoView = new ZRVideoMuteView(this);
    m_muteView = new QLabel(this);
    m_muteView->setObjectName(QStringLiteral("microphoneMutedMarker"));
    m_muteView->setPixmap(AssetCatalog::imageNamed(QStringLiteral("mute_video_small")).scaled(20, 20));
    m_muteView->hide();
}

void ZRMainRenderView::setLayoutType(ZRLayoutType type)
{
    m_layoutType = type;
    layoutNow();
}

bool ZRMainRenderView::layoutNow()
{
    if (width() <= 0 || height() <= 0)
        return false;
    ZRCallBridge::shared().setLayout(this, int(m_layoutType));
    return true;
}

void ZRMainRenderView::setNameAndAddress(const QString& name)
{
    m_nameLabel->setText(name);
    m_nameLabel->adjustSize();
    m_nameLabel->show();
}

void ZRMainRenderView::hiddenAddressAndName()
{
    m_nameLabel->hide();
}

void ZRMainRenderView::hiddenNoCameraInfo(bool hidden)
{
    // The notice shows only while no camera is present.
    m_noCameraHidden = hidden || !ZRCallBridge::shared().getCameraList().empty();
    m_noCameraLabel->setVisible(!m_noCameraHidden);
}

void ZRMainRenderView::resizeEvent(QResizeEvent* event)
{
    ZRVideoSurfaceView::resizeEvent(event);
    m_nameLabel->move(20, 20);
    // Under the middle, where the stand-in picture leaves room below its
    // crossed camera: the notice never covers the picture.
    // As wide as its text: the pages lying over the left of this view
    // cover no empty box of it.
    const int noticeWidth = qMin(width(), m_noCameraLabel->sizeHint().width() + 20);
    m_noCameraLabel->setGeometry((width() - noticeWidth) / 2, height() * 3 / 4 - 20, noticeWidth, 40);
    m_muteVideoView->move(width() - m_muteVideoView->width() - 20, 20);
    m_muteView->setGeometry(width() - 16 - 20, 12, 20, 20);
    layoutNow();
    if (onResized)
        onResized();
}

void ZRMainRenderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (onDoubleClick)
        onDoubleClick();
}
