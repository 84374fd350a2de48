#include "ZRVideoMuteView.h"

#include "AssetCatalog.h"
#include "UiText.h"
#include "ZRCallManagerDataSource.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

ZRVideoMuteView::ZRVideoMuteView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRVideoMuteView"));
    uiText::setAccessibleName(this, QStringLiteral("Camera"));
    setCursor(Qt::PointingHandCursor);
    m_keyBtnView = new QLabel(this);
    m_keyBtnView->setScaledContents(true);
    m_keyBtnView->setGeometry(12, 0, 30, 30);
    m_keyBtnTxt = new QLabel(this);
    m_keyBtnTxt->setTextFormat(Qt::PlainText);
    m_keyBtnTxt->setGeometry(50, 3, 36, 30);
    setFixedSize(90, 30);
    updateCamearState();
}

void ZRVideoMuteView::updateCamearState()
{
    m_isMuteVideo = ZRCallManagerDataSource::getInstance().getCamearState() != 0;
    updateViewInfo();
}

void ZRVideoMuteView::setIsMuteVideo(bool mute)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    if (mute != m_isMuteVideo)
    {
        if (mute)
            data.videoMute();
        else
            data.videoUnmute();
    }
    // The state the core reports.
    m_isMuteVideo = data.getVideoMuteState();
    updateViewInfo();
}

void ZRVideoMuteView::updateViewInfo()
{
    m_keyBtnView->setPixmap(
        AssetCatalog::imageNamed(m_isMuteVideo ? QStringLiteral("camear_off_txt") : QStringLiteral("camear_on_txt")));
    m_keyBtnTxt->setStyleSheet(m_isMuteVideo ? QStringLiteral("color: red; font-size: 18px;")
                                             : QStringLiteral("color: #ffffff; font-size: 18px;"));
    uiText::setText(m_keyBtnTxt,
                    m_isMuteVideo ? QStringLiteral(UI_TEXT_KEY("Off")) : QStringLiteral(UI_TEXT_KEY("On")));
}

void ZRVideoMuteView::mousePressEvent(QMouseEvent* event)
{
    // Kept here: a press on the badge is not a click on the video.
    event->accept();
    setIsMuteVideo(!m_isMuteVideo);
}

void ZRVideoMuteView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, QColor(0, 0, 0, 128));
}
