#include "ZRCallScreenView.h"

#include "AppTheme.h"

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "ZRButton.h"
#include "ZRCallManagerDataSource.h"
#include "ZRSoundPlayer.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QPainter>
#include <QTimer>

namespace
{
QLabel* plainLabel(QWidget* parent, int pointSize)
{
    auto* label = new QLabel(parent);
    // Names and numbers come from the far end: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pointSize);
    label->setFont(font);
    AppTheme::setStyles(label, {QStringLiteral("onDarkText"), QStringLiteral("clear")});
    return label;
}
} // namespace

ZRCallScreenView::ZRCallScreenView(const QString& name, const QString& info, const QString& captionKey,
                                   const QString& framePrefix, int frames, QWidget* parent)
    : QWidget(parent), m_name(name), m_info(info), m_framePrefix(framePrefix), m_frames(frames)
{
    setAttribute(Qt::WA_StyledBackground, false);
    m_callBgLayerView = new QWidget(this);
    m_callManImage = new QLabel(m_callBgLayerView);
    m_callManImage->setPixmap(AssetCatalog::imageNamed(QStringLiteral("icon_call_man")));
    m_callManImage->setAlignment(Qt::AlignCenter);
    m_callingAnimationImage = new QLabel(m_callBgLayerView);
    m_callingAnimationImage->setAlignment(Qt::AlignCenter);
    m_nameLabel = plainLabel(m_callBgLayerView, 36);
    m_ipInfoLabel = plainLabel(m_callBgLayerView, 24);
    m_captionLabel = plainLabel(m_callBgLayerView, 20);
    m_captionLabel->setObjectName(QStringLiteral("callScreenCaption"));
    uiText::setText(m_captionLabel, captionKey);
    updateLabels();

    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(200);
    connect(m_animationTimer, &QTimer::timeout, this, [this] { setNextImage(); });
    m_animationTimer->start();
    setNextImage();
    changeBgImage();
    for (const char* note :
         {notify::kDidEnterStableConnectNotification, notify::kDidEnterStableDisConnectNotification})
        ui::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(note), this, [this](const ui::Notification&) { changeBgImage(); });
}

void ZRCallScreenView::changeBgImage()
{
    // The list starts with the system-default entry; cameras follow.
    const std::optional<QStringList> cameras = ZRCallManagerDataSource::getCameraList();
    m_cameraThrough = cameras && cameras->size() >= 2;
    update();
}

ZRCallScreenView::~ZRCallScreenView() = default;

void ZRCallScreenView::setNameAndInfo(const QString& name, const QString& info)
{
    m_name = name;
    m_info = info;
    updateLabels();
}

void ZRCallScreenView::updateLabels()
{
    // Cut at the tail on whole characters (grapheme clusters), never inside one.
    const int width = qMax(0, m_callBgLayerView->width() - 40);
    const QString name = width > 0 ? m_nameLabel->fontMetrics().elidedText(m_name, Qt::ElideRight, width) : m_name;
    m_nameLabel->setText(name);
    m_nameLabel->setToolTip(m_name);
    // A party no contact names is shown by its number alone: the same number
    // on both lines says nothing more. A long address is cut as the name is.
    const QString info =
        width > 0 ? m_ipInfoLabel->fontMetrics().elidedText(m_info, Qt::ElideRight, width) : m_info;
    m_ipInfoLabel->setText(m_info == m_name ? QString() : info);
    m_ipInfoLabel->setToolTip(m_info == m_name ? QString() : m_info);
}

void ZRCallScreenView::setNextImage()
{
    const QString frame = m_framePrefix + QString::number(m_nextImageInter % m_frames);
    m_callingAnimationImage->setPixmap(AssetCatalog::imageNamed(frame));
    m_nextImageInter = (m_nextImageInter + 1) % m_frames;
}

ZRButton* ZRCallScreenView::makeButton(const QString& imageBase, const QString& textKey)
{
    auto* button = new ZRButton(m_callBgLayerView);
    button->setMouseTracking(true);
    button->setNormalImage(AssetCatalog::imageNamed(imageBase + QStringLiteral("_nor")));
    button->setSelectedImage(AssetCatalog::imageNamed(imageBase + QStringLiteral("_sel")));
    button->setStayImage(AssetCatalog::imageNamed(imageBase + QStringLiteral("_stay")));
    uiText::setAccessibleName(button, textKey);
    button->setCursor(Qt::PointingHandCursor);
    QLabel* title = plainLabel(m_callBgLayerView, 15);
    uiText::setText(title, textKey);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_buttonTitles.emplace_back(button, title);
    return button;
}

QLabel* ZRCallScreenView::buttonTitle(const ZRButton* button) const
{
    for (const auto& [b, title] : m_buttonTitles)
        if (b == button)
            return title;
    return nullptr;
}

void ZRCallScreenView::placeButton(ZRButton* button, const QRect& frame)
{
    button->setGeometry(frame);
    if (QLabel* title = buttonTitle(button))
        title->setGeometry(frame.center().x() - 60, frame.bottom() + 8, 120, 24);
}

void ZRCallScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_cameraThrough)
    {
        // The camera picture shows through, dimmed under the white texts.
        painter.fillRect(rect(), QColor(0, 0, 0, 90));
        return;
    }
    // The window's dark ground under the white name and number.
    QLinearGradient ground(0, 0, 0, height());
    ground.setColorAt(0, QColor(0x22, 0x33, 0x47));
    ground.setColorAt(1, QColor(0x12, 0x1b, 0x26));
    painter.fillRect(rect(), ground);
}

void ZRCallScreenView::resizeEvent(QResizeEvent*)
{
    m_callBgLayerView->setGeometry(rect());
    const int cx = width() / 2;
    const QSize icon = m_callManImage->sizeHint().expandedTo(QSize(120, 120));
    const int iconTop = qMax(60, height() / 2 - 190);
    // Clear of the animation's rings around the icon.
    m_captionLabel->setGeometry(20, qMax(8, iconTop - 40 - 36), width() - 40, 28);
    m_callManImage->setGeometry(cx - icon.width() / 2, iconTop, icon.width(), icon.height());
    m_callingAnimationImage->setGeometry(m_callManImage->geometry().adjusted(-40, -40, 40, 40));
    const int nameTop = m_callManImage->geometry().bottom() + 30;
    m_nameLabel->setGeometry(20, nameTop, width() - 40, 44);
    m_ipInfoLabel->setGeometry(20, nameTop + 50, width() - 40, 30);
    updateLabels();
    placeButtons();
}

QString ZRCallScreenView::spokenText() const
{
    QStringList parts{m_captionLabel->text()};
    if (!m_name.trimmed().isEmpty())
        parts << m_name;
    if (!m_info.trimmed().isEmpty() && m_info != m_name)
        parts << m_info;
    return parts.join(QStringLiteral(", "));
}

ZRIncomingCallView::ZRIncomingCallView(const QString& name, const QString& info, int, QWidget* parent)
    : ZRCallScreenView(name, info, QStringLiteral(UI_TEXT_KEY("Incoming Call")),
                       QStringLiteral("comming_call_"), 4, parent)
{
    setObjectName(QStringLiteral("ZRIncomingCallView"));
    m_anserBtn = makeButton(QStringLiteral("btn_comming_call"), QStringLiteral(UI_TEXT_KEY("Answer")));
    m_hangupBtn = makeButton(QStringLiteral("btn_quite_call"), QStringLiteral(UI_TEXT_KEY("Reject")));
    connect(m_anserBtn, &QAbstractButton::clicked, this, [this] { answerAction(); });
    connect(m_hangupBtn, &QAbstractButton::clicked, this, [this] { hangupAction(); });
    ZRSoundPlayer::defaultPlayer().playRing(this);
}

ZRIncomingCallView::~ZRIncomingCallView()
{
    ZRSoundPlayer::defaultPlayer().cancelRing(this);
}

void ZRIncomingCallView::placeButtons()
{
    const QSize size = m_anserBtn->sizeHint().expandedTo(QSize(64, 64));
    const int top = ipInfoLabel()->geometry().bottom() + 60;
    placeButton(m_anserBtn, QRect(width() / 2 - 90 - size.width() / 2, top, size.width(), size.height()));
    placeButton(m_hangupBtn, QRect(width() / 2 + 90 - size.width() / 2, top, size.width(), size.height()));
}

void ZRIncomingCallView::answerAction()
{
    ZRSoundPlayer::defaultPlayer().cancelRing(this);
    if (m_delegate)
        m_delegate->incomingCallView_answerBtnTapped(this, m_anserBtn);
}

void ZRIncomingCallView::hangupAction()
{
    ZRSoundPlayer::defaultPlayer().cancelRing(this);
    if (m_delegate)
        m_delegate->incomingCallView_hangupBtnTapped(this, m_hangupBtn);
}

ZROutGoingCallView::ZROutGoingCallView(const QString& name, const QString& info, int, QWidget* parent)
    : ZRCallScreenView(name, info, QStringLiteral(UI_TEXT_KEY("Calling…")), QStringLiteral("out_going_call_"),
                       6, parent)
{
    setObjectName(QStringLiteral("ZROutGoingCallView"));
    m_hangupBtn = makeButton(QStringLiteral("btn_quite_call"), QStringLiteral(UI_TEXT_KEY("Hang Up")));
    connect(m_hangupBtn, &QAbstractButton::clicked, this, [this] { hangupAction(); });
}

ZROutGoingCallView::~ZROutGoingCallView()
{
    ZRSoundPlayer::defaultPlayer().cancelRing(this);
}

void ZROutGoingCallView::placeButtons()
{
    const QSize size = m_hangupBtn->sizeHint().expandedTo(QSize(64, 64));
    const int top = ipInfoLabel()->geometry().bottom() + 60;
    placeButton(m_hangupBtn, QRect(width() / 2 - size.width() / 2, top, size.width(), size.height()));
}

void ZROutGoingCallView::hangupAction()
{
    ZRSoundPlayer::defaultPlayer().cancelRing(this);
    if (m_delegate)
        m_delegate->outgoingCallView_hangupBtnTapped(this, m_hangupBtn);
}
