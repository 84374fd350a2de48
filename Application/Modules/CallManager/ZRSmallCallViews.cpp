#include "ZRSmallCallViews.h"

#include "AppTheme.h"

#include "AssetCatalog.h"
#include "UiText.h"
#include "ZRButton.h"
#include "ZRCallManagerDataSource.h"
#include "ZRSoundPlayer.h"
#include "ui/dispatch.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QPainter>
#include <QTimer>

namespace
{
constexpr int kCloseDelayMilliseconds = 3000;

QLabel* whiteLabel(QWidget* parent, int pixelSize)
{
    auto* label = new QLabel(parent);
    // The far end's name and number: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    AppTheme::setStyles(label, {QStringLiteral("onDarkText"), QStringLiteral("clear")});
    return label;
}
} // namespace

// ---- panel ----------------------------------------------------------------------

ZRSmallCallPanel::ZRSmallCallPanel(const QString& name, const QString& info, QWidget* parent)
    : QWidget(parent), m_name(name), m_info(info)
{
    m_callBgLayerView = new QWidget(this);
    m_callBgLayerView->setObjectName(QStringLiteral("smallCallPanel"));
    m_callBgLayerView->setAttribute(Qt::WA_StyledBackground, true);
    m_callBgLayerView->setStyleSheet(QStringLiteral("#smallCallPanel { background: #00626f; }"));
    m_nameLabel = whiteLabel(m_callBgLayerView, 16);
    m_nameLabel->setText(name);
    m_nameLabel->setToolTip(name);
    m_ipInfoLabel = whiteLabel(m_callBgLayerView, 14);
    m_ipInfoLabel->setText(info);
}

void ZRSmallCallPanel::placeName(const QRect& where)
{
    placeLine(m_nameLabel, m_name, where);
}

void ZRSmallCallPanel::placeInfo(const QRect& where)
{
    placeLine(m_ipInfoLabel, m_info, where);
}

void ZRSmallCallPanel::placeLine(QLabel* label, const QString& full, const QRect& where)
{
    label->setGeometry(where);
    // Cut at the tail on whole characters when wider than the line: a
    // centred line too wide for itself would lose both its ends unmarked.
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, where.width()));
    label->setToolTip(full);
}

void ZRSmallCallPanel::resizeEvent(QResizeEvent*)
{
    m_callBgLayerView->setGeometry(rect());
    placeElements(width(), height());
}

ZRSmallEndView::ZRSmallEndView(const QString& resText, const QString& detailText, QWidget* parent)
    : ZRSmallCallPanel(resText, detailText, parent)
{
    setObjectName(QStringLiteral("ZRSmallEndView"));
}

void ZRSmallEndView::placeElements(int w, int h)
{
    const int cx = w / 2, cy = h / 2;
    placeName(QRect(cx - 125, cy - 20 - 10, 250, 20));
    placeInfo(QRect(cx - 125, cy + 14 - 9, 250, 18));
}

// ---- ringing views -----------------------------------------------------------------

ZRSmallRingingView::ZRSmallRingingView(const QString& name, const QString& info, const QString& framePrefix,
                                       int frames, QWidget* parent)
    : ZRSmallCallPanel(name, info, parent), m_framePrefix(framePrefix), m_frames(frames)
{
    m_schedule = [this](int ms, std::function<void()> fn) { ui::runAfter(ms, this, std::move(fn)); };
    m_callManImage = new QLabel(m_callBgLayerView);
    m_callManImage->setAlignment(Qt::AlignCenter);
    m_callManImage->setPixmap(
        AssetCatalog::imageNamed(QStringLiteral("call_man_small")).scaled(48, 48, Qt::KeepAspectRatio));
    m_callingAnimationImage = new QLabel(m_callBgLayerView);
    m_callingAnimationImage->setAlignment(Qt::AlignCenter);
    m_nameLabel->raise();
    m_ipInfoLabel->raise();
    // The timer belongs to the view: it never outlives it.
    m_myAnimatedTimer = new QTimer(this);
    m_myAnimatedTimer->setInterval(200);
    connect(m_myAnimatedTimer, &QTimer::timeout, this, [this] { setNextImage(); });
    m_myAnimatedTimer->start();
    setNextImage();
}

ZRSmallRingingView::~ZRSmallRingingView()
{
    ui::NotificationCenter::defaultCenter().removeObservers(this);
    m_myAnimatedTimer->stop();
}

void ZRSmallRingingView::setNextImage()
{
    m_nextImageInter %= m_frames;
    m_shownFrame = m_framePrefix + QString::number(m_nextImageInter);
    m_callingAnimationImage->setPixmap(AssetCatalog::imageNamed(m_shownFrame));
    ++m_nextImageInter;
}

ZRButton* ZRSmallRingingView::makeButton(const QString& imageBase, const QString& accessibleName)
{
    auto* button = new ZRButton(m_callBgLayerView);
    button->setMouseTracking(true);
    button->setNormalImage(AssetCatalog::imageNamed(imageBase + QStringLiteral("_nor")));
    button->setSelectedImage(AssetCatalog::imageNamed(imageBase + QStringLiteral("_sel")));
    button->setStayImage(AssetCatalog::imageNamed(imageBase + QStringLiteral("_stay")));
    uiText::setAccessibleName(button, accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void ZRSmallRingingView::initQuitBtn()
{
    m_hangupBtn = makeButton(QStringLiteral("hung_up_small"), QStringLiteral(UI_TEXT_KEY("Hang up")));
    connect(m_hangupBtn, &QAbstractButton::clicked, this, [this] { hangupAction(); });
}

void ZRSmallRingingView::addlistener()
{
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kCallFinishNC), this,
        [this](const ui::Notification& note) { talkEnd(note.userInfo); });
}

void ZRSmallRingingView::hangupAction()
{
    ZRSoundPlayer::defaultPlayer().cancelRing();
    ZRCallManagerDataSource::getInstance().huangUp();
}

void ZRSmallRingingView::hideRingingElements()
{
    m_callManImage->hide();
    m_callingAnimationImage->hide();
    m_hangupBtn->hide();
    m_nameLabel->hide();
    m_ipInfoLabel->hide();
}

std::vector<ZRSmallEndView*> ZRSmallRingingView::endViews() const
{
    std::vector<ZRSmallEndView*> views;
    for (const QPointer<ZRSmallEndView>& v : m_endViews)
        if (v)
            views.push_back(v);
    return views;
}

void ZRSmallRingingView::placeEndViews()
{
    // Pinned to the view's edges.
    for (const QPointer<ZRSmallEndView>& v : m_endViews)
        if (v)
            v->setGeometry(rect());
}

void ZRSmallRingingView::talkEnd(const QVariantMap& userInfo)
{
    hideRingingElements();
    auto* end = new ZRSmallEndView(userInfo.value(QStringLiteral("resText")).toString(),
                                   userInfo.value(QStringLiteral("detailText")).toString(), this);
    end->setGeometry(rect());
    end->show();
    end->raise();
    m_endViews.emplace_back(end);
    QPointer<ZRSmallRingingView> self(this);
    m_schedule(kCloseDelayMilliseconds, [self] {
        if (self)
            self->closeVC();
    });
}

// ---- incoming -------------------------------------------------------------------------

ZRSmallIncomingView::ZRSmallIncomingView(const QString& name, const QString& info, QWidget* parent)
    : ZRSmallRingingView(name, info, QStringLiteral("call_in_small_"), 4, parent)
{
    setObjectName(QStringLiteral("ZRSmallIncomingView"));
    m_anserBtn = makeButton(QStringLiteral("answer_call_small"), QStringLiteral(UI_TEXT_KEY("Answer")));
    connect(m_anserBtn, &QAbstractButton::clicked, this, [this] { answerAction(); });
    initQuitBtn();
    addlistener();
}

void ZRSmallIncomingView::placeElements(int w, int)
{
    const int cx = w / 2;
    m_callManImage->setGeometry(cx - 24, 20, 48, 48);
    m_callingAnimationImage->setGeometry(cx - 140, 30, 280, 30);
    placeName(QRect(cx - 125, 30 + 30 + 20, 250, 20));
    placeInfo(QRect(cx - 125, 30 + 30 + 20 + 20, 250, 18));
    m_anserBtn->setGeometry(cx - 57 - 25, height() - 14 - 50, 50, 50);
    m_hangupBtn->setGeometry(cx + 57 - 25, height() - 14 - 50, 50, 50);
    placeEndViews();
}

void ZRSmallIncomingView::hideRingingElements()
{
    ZRSmallRingingView::hideRingingElements();
    m_anserBtn->hide();
}

void ZRSmallIncomingView::answerAction()
{
    ZRSoundPlayer::defaultPlayer().cancelRing();
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    data.answerCall(data.getCallId());
}

void ZRSmallIncomingView::closeVC()
{
    if (m_delegate)
        m_delegate->smallIncomingViewClose();
}

// ---- outgoing -------------------------------------------------------------------------

ZRSmallOutGoingView::ZRSmallOutGoingView(const QString& name, const QString& info, QWidget* parent)
    : ZRSmallRingingView(name, info, QStringLiteral("call_out_small_"), 6, parent)
{
    setObjectName(QStringLiteral("ZRSmallOutGoingView"));
    initQuitBtn();
    addlistener();
}

void ZRSmallOutGoingView::placeElements(int w, int h)
{
    const int cx = w / 2;
    m_callManImage->setGeometry(cx - 24, 20, 48, 48);
    m_callingAnimationImage->setGeometry(cx - 75, 68 + 8, 150, 20);
    placeName(QRect(cx - 125, 68 + 8 + 20 + 8, 250, 20));
    placeInfo(QRect(cx - 125, 68 + 8 + 20 + 8 + 20, 250, 18));
    m_hangupBtn->setGeometry(cx - 25, h - 14 - 50, 50, 50);
    placeEndViews();
}

void ZRSmallOutGoingView::closeVC()
{
    if (m_delegate)
        m_delegate->smallOutGoingViewClose();
}
