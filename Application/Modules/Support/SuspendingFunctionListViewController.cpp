#include "SuspendingFunctionListViewController.h"

#include "AppTheme.h"

#include "AssetCatalog.h"
#include "UiText.h"
#include "AssistantToolBarController.h"
#include "FontCatalog.h"
#include "SupportExpendManager.h"
#include "ZRCallManagerDataSource.h"
#include "ZRTalkInfoWindow.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <algorithm>

QString supportSignalImageName(int lostPercent)
{
    const int index = std::clamp(5 - lostPercent, 0, 5);
    return QStringLiteral("call_statistics_%1").arg(index);
}

SuspendingFunctionlistView::SuspendingFunctionlistView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
}

void SuspendingFunctionlistView::enterEvent(QEnterEvent* event)
{
    SupportExpendManager::getInstance().changeDelayState(false);
    QWidget::enterEvent(event);
}

void SuspendingFunctionlistView::leaveEvent(QEvent* event)
{
    SupportExpendManager::getInstance().changeDelayState(true);
    QWidget::leaveEvent(event);
}

SuspendingFunctionListViewController::SuspendingFunctionListViewController() = default;

SuspendingFunctionListViewController::~SuspendingFunctionListViewController()
{
    ui::NotificationCenter::defaultCenter().removeObservers(this);
    if (SupportExpendManager::getInstance().changeSharedButton() == button(kChangeShared))
        SupportExpendManager::getInstance().setChangeSharedButton(nullptr);
    m_toolBarWC.reset();
    m_talkInfoVC.reset();
}

QWidget* SuspendingFunctionListViewController::loadView()
{
    auto* view = new SuspendingFunctionlistView;
    view->setObjectName(QStringLiteral("SuspendingFunctionListViewController"));
    return view;
}

void SuspendingFunctionListViewController::viewDidLoad()
{
    for (int i = 0; i <= 5; ++i)
        m_statisticsArr << QStringLiteral("call_statistics_%1").arg(i);
    QWidget* row = view();
    auto* background = new QWidget(row);
    background->setObjectName(QStringLiteral("functionListBackground"));
    background->setAttribute(Qt::WA_StyledBackground);
    background->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 200);"));
    background->setGeometry(0, 0, 420, kHeight);
    background->lower();

    auto images = [](const QString& stem)
    {
        return QStringList{stem + "_nor",       stem + "_sel",       stem + "_stay",
                           stem + "_focus_nor", stem + "_focus_sel", stem + "_focus_stay"};
    };
    setupButtonWithName(QStringLiteral(UI_TEXT_KEY("Change Share")),
                        images(QStringLiteral("Support_changeShared")), kChangeShared);
    setupButtonWithName(QStringLiteral(UI_TEXT_KEY("Mute")), images(QStringLiteral("Support_mute")), kMute);
    setupButtonWithName(QStringLiteral(UI_TEXT_KEY("Disable Video")),
                        images(QStringLiteral("Support_unmuteVideo")), kVideo);
    setupButtonWithName(QStringLiteral(UI_TEXT_KEY("Call Statistics")),
                        {supportSignalImageName(ZRCallManagerDataSource::getInstance().getLostPercentInt())},
                        kStatistics);
    SupportExpendManager::getInstance().setChangeSharedButton(button(kChangeShared));
    showCallState();
    addListenNotification();
}

ZRSwitchButton* SuspendingFunctionListViewController::setupButtonWithName(const QString& name,
                                                                          const QStringList& images, int tag)
{
    auto* b = new ZRSwitchButton(view());
    b->setObjectName(QStringLiteral("shareBarButton%1").arg(tag));
    uiText::setAccessibleName(b, name);
    auto image = [&](int slot)
    {
        return AssetCatalog::imageNamed(images.size() < 2 ? images.value(0)
                                                          : images.value(slot, images.value(0)));
    };
    b->setNormalImage(image(0));
    b->setSelectImage(image(1));
    b->setStayImage(image(2));
    b->setFocusNormalImage(image(3));
    b->setFocusSelectImage(image(4));
    b->setFocusStayImage(image(5));
    b->setImageOffsetPoint(QPointF(0, 7));
    b->setGeometry(30 + 90 * static_cast<int>(m_buttons.size()), 0, 90, kHeight);
    QObject::connect(b, &ZRSwitchButton::action, this,
                     [this](ZRSwitchButton* sender) { moduleMethod(sender); });
    auto* title = new QLabel(b);
    title->setTextFormat(Qt::PlainText);
    uiText::setText(title, name);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(FontCatalog::defaultFontWithSize(12));
    AppTheme::setStyles(title, {QStringLiteral("onDarkText"), QStringLiteral("clear")});
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    title->setGeometry(0, kHeight - 20, 90, 20);
    b->setProperty("shareTag", tag);
    m_buttons.emplace_back(b);
    return b;
}

ZRSwitchButton* SuspendingFunctionListViewController::button(int tag) const
{
    return tag >= 0 && static_cast<size_t>(tag) < m_buttons.size()
               ? m_buttons[static_cast<size_t>(tag)].data()
               : nullptr;
}

void SuspendingFunctionListViewController::addListenNotification()
{
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    center.addObserver(QLatin1String(notify::kDidLostPercentDataChange), this,
                       [this](const ui::Notification&) { changeSignalIcon(); });
    // The in-call bar's microphone button changes the same state.
    for (const char* name : {notify::kDidLocalMuteVoiceNotification, notify::kDidLocalUMuteVoiceNotification})
        center.addObserver(QString::fromLatin1(name), this,
                           [this](const ui::Notification&) { showCallState(); });
}

void SuspendingFunctionListViewController::changeSignalIcon()
{
    ZRSwitchButton* b = button(kStatistics);
    if (!b)
        return;
    const QPixmap image = AssetCatalog::imageNamed(
        supportSignalImageName(ZRCallManagerDataSource::getInstance().getLostPercentInt()));
    b->setNormalImage(image);
    b->setSelectImage(image);
    b->setStayImage(image);
    b->setFocusNormalImage(image);
    b->setFocusSelectImage(image);
    b->setFocusStayImage(image);
    b->setStateType(b->stateType());
}

void SuspendingFunctionListViewController::showCallState()
{
    const ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    if (ZRSwitchButton* b = button(kMute))
        b->setStateType(data.getSpeakermuteState() ? 1 : 0);
    if (ZRSwitchButton* b = button(kVideo))
        b->setStateType(data.getVideoMuteState() ? 1 : 0);
}

void SuspendingFunctionListViewController::moduleMethod(ZRSwitchButton* sender)
{
    switch (sender->property("shareTag").toInt())
    {
    case kChangeShared:
        changeSharedView();
        break;
    case kMute:
        changeVoiceState(sender);
        break;
    case kVideo:
        changeVideoState(sender);
        break;
    case kStatistics:
        talkInfo();
        break;
    default:
        break;
    }
}

void SuspendingFunctionListViewController::changeVoiceState(ZRSwitchButton* sender)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    if (sender->stateType() == 1)
        data.speakerMute();
    else
        data.speakerUnmute();
    // The button shows what the core did, not what was asked.
    const bool muted = data.getSpeakermuteState();
    sender->setStateType(muted ? 1 : 0);
    ui::NotificationCenter::defaultCenter().post(
        muted ? QLatin1String(notify::kDidLocalMuteVoiceNotification)
              : QLatin1String(notify::kDidLocalUMuteVoiceNotification));
}

void SuspendingFunctionListViewController::changeVideoState(ZRSwitchButton* sender)
{
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    if (sender->stateType() == 1)
        data.videoMute();
    else
        data.videoUnmute();
    sender->setStateType(data.getVideoMuteState() ? 1 : 0);
}

namespace
{
// x from the bar's left less 230, just below the bar, kept on its screen.
QRect besideBar(QWidget* bar, int width, int height)
{
    QRect r(0, 0, width, height);
    if (bar)
        r.moveTopLeft(QPoint(bar->x() - 230, bar->y() + bar->height()));
    if (QScreen* s = bar ? bar->screen() : QGuiApplication::primaryScreen())
    {
        const QRect area = s->geometry();
        r.moveLeft(std::clamp(r.x(), area.left(), std::max(area.left(), area.right() + 1 - width)));
    }
    return r;
}
} // namespace

void SuspendingFunctionListViewController::changeSharedView()
{
    if (m_toolBarWC)
    {
        m_toolBarWC.reset();
        if (ZRSwitchButton* b = button(kChangeShared))
            b->setStateType(0);
        return;
    }
    QPointer<SuspendingFunctionListViewController> weak(this);
    m_toolBarWC = std::make_unique<AssistantToolBarWindowController>(
        QStringLiteral("AssistantToolBarWindowController"),
        [weak]
        {
            if (!weak)
                return;
            // Runs inside the picker: the window goes once the picker has returned.
            QTimer::singleShot(0, weak,
                               [weak]
                               {
                                   if (!weak)
                                       return;
                                   weak->m_toolBarWC.reset();
                                   if (ZRSwitchButton* b = weak->button(kChangeShared))
                                       b->setStateType(0);
                               });
        });
    m_toolBarWC->window()->setGeometry(besideBar(m_bar, 610, 440));
    m_toolBarWC->window()->show();
    m_toolBarWC->window()->raise();
}

void SuspendingFunctionListViewController::talkInfo()
{
    if (m_talkInfoVC)
    {
        m_talkInfoVC.reset();
        return;
    }
    QPointer<SuspendingFunctionListViewController> weak(this);
    m_talkInfoVC = ZRTalkInfoWindow::getTalkInfoWindowWithBlock(
        [weak]
        {
            if (!weak)
                return;
            QTimer::singleShot(0, weak,
                               [weak]
                               {
                                   if (weak)
                                       weak->m_talkInfoVC.reset();
                               });
        });
    m_talkInfoVC->window()->setGeometry(
        besideBar(m_bar, ZRTalkInfoWindow::kWidth, ZRTalkInfoWindow::kHeight));
    m_talkInfoVC->window()->show();
    m_talkInfoVC->window()->raise();
}

void SuspendingFunctionListViewController::setIsEnable(bool enabled)
{
    for (int tag : {kChangeShared, kMute, kVideo})
        if (ZRSwitchButton* b = button(tag))
            b->setEnabled(enabled);
}
