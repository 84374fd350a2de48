// The in-call controller's call screens and video views.
#include "ZRCallManagerVC_p.h"
#include "NotificationNames.h"
#include "ui/keyboard_access.h"

#include <QApplication>

using namespace zrcallvc;
using namespace ZRCallState;
using ui::Attribute;

// ---- screens ------------------------------------------------------------------

void ZRCallManagerVC::showIncomingCallInterface(const std::shared_ptr<TalkData>& data)
{
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kWillAppearIncomingViewNotification));
    const ZRTalkSessionData talk(data);
    const QString name = shownName(talk);
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), hideSideBar));
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), outInCallingUnableCloseDirect));
    auto* screen = new ZRIncomingCallView(name, talk.remoteUserName, 1, view());
    screen->setDelegate(this);
    installCoverView(screen);
    // Answer is where a person acts: it takes the focus, and who calls is told.
    ui::KeyboardAccess::ringWhenFocused(screen->anserBtn());
    screen->anserBtn()->setFocus(Qt::OtherFocusReason);
    ui::announce(screen, screen->spokenText());
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), wantKeyWindows));
    dataSource().saveCallId(talk.iCallID);
    m_isOnThePhoneID = 0;
    m_callStateManager->fireEvent(WaitingAnswerEvent);
    updateCallViewVisibility();
}

void ZRCallManagerVC::showOutgoingCallInterface(const ZROutCallRequest& request)
{
    const QString& number = request.number;
    if (number.isEmpty())
        return;
    // The call may be over before this queued run (placing refused or cleared).
    if (!m_callStateManager->isEqualState(OutgoingState) && !m_callStateManager->isEqualState(RingbackState))
        return;
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), hideSideBar));
    // The name the page showed for the party, else the phone book's, else the number.
    QString name = request.displayName;
    if (name.isEmpty())
        if (const auto& search = ZR_REQUIRED_CALL_HOOK(hooks(), searchContactNameByNumber))
            name = search(number, m_talkSession && m_talkSession->onCloudAccount());
    if (name.isEmpty())
        name = number;
    auto* screen = new ZROutGoingCallView(name, number, 1, view());
    screen->setDelegate(this);
    installCoverView(screen);
    // The page under it is gone: the focus goes to the screen's one action.
    screen->hangupBtn()->setFocus(Qt::OtherFocusReason);
    ui::announce(screen, screen->spokenText());
    updateCallViewVisibility();
}

// The call screen over the whole view, in place of the one shown before.
void ZRCallManagerVC::installCoverView(QWidget* screen)
{
    removeCoverView();
    m_coverView = screen;
    ui::RelationalLayout::pinEdges(screen);
    ui::RelationalLayout::of(view())->apply();
    screen->show();
    screen->raise();
}

void ZRCallManagerVC::removeCoverView()
{
    if (!m_coverView)
        return;
    QWidget* screen = m_coverView;
    m_coverView = nullptr;
    if (QWidget* focus = QApplication::focusWidget(); focus && screen->isAncestorOf(focus))
        m_coverHadFocus = true;
    ZRSoundPlayer::defaultPlayer().cancelRing(screen);
    ui::RelationalLayout::of(view())->removeConstraints(screen);
    screen->hide();
    screen->deleteLater();
}

void ZRCallManagerVC::removeAudioBg()
{
    if (m_audioBg)
    {
        m_audioBg->hide();
        m_audioBg->deleteLater();
    }
    m_audioBg = nullptr;
}

void ZRCallManagerVC::clickTalkInfoBtn()
{
    // One panel at a time: the one open goes with its refresh.
    m_tivc.reset();
    m_tivc = Assembly::getTalkInfoVCWithBlock([] {});
    if (!m_tivc)
        return;
    if (auto* panel = dynamic_cast<TalkInfoPanel*>(m_tivc.get()))
        panel->setCallInfo(dataSource().getCallId(), int(dataSource().getCallType()));
    QWidget* panelView = m_tivc->view();
    panelView->setParent(view());
    // Its bottom 56 above the view's, and never over the control bar's band.
    int bottomGap = 56;
    if (m_talkSessionVC && m_talkSessionVC->isViewLoaded() && m_talkSessionVC->controlBar())
        if (QWidget* band = m_talkSessionVC->controlBar()->parentWidget())
            bottomGap = qMax(bottomGap, view()->height() - band->mapTo(view(), QPoint(0, 0)).y());
    panelView->move(qMax(0, view()->width() - 10 - panelView->width()),
                    qMax(0, view()->height() - bottomGap - panelView->height()));
    panelView->raise();
    if (auto* info = dynamic_cast<ZRTalkInfoVC*>(m_tivc.get()))
        info->showTalkInfoView();
    else
        panelView->show();
}

void ZRCallManagerVC::resetViews()
{
    // The statistics panel and its refresh end with the call.
    m_tivc.reset();
    if (m_talkBGCoverView && m_talkBGCoverView->isCleared())
        m_talkBGCoverView = nullptr;
    if (m_mainRenderWindow)
    {
        m_mainRenderWindow->show();
        m_mainRenderWindow->muteVideoView()->show();
        m_mainRenderWindow->muteVideoView()->updateCamearState();
        m_mainRenderWindow->hiddenAddressAndName();
        m_mainRenderWindow->hiddenNoCameraInfo(false);
    }
    removeAudioBg();
    if (m_talkSessionVC)
    {
        m_talkSessionVC->hidenTalkControlBar();
        m_talkSessionVC.reset();
    }
    if (m_timeLabel)
        m_timeLabel->hide();
    if (m_talkInfoBtn)
        m_talkInfoBtn->hide();
    showLocalVideo();
    if (m_coverView)
        m_coverView->hide();
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), showSideBar));
    updateCallViewVisibility();
}

void ZRCallManagerVC::showLocalVideo()
{
    m_mainWindowVideoType = ZRLayoutType::Camera;
    m_smallWindowVideoType = ZRLayoutType::None;
    if (m_mainRenderWindow)
        m_mainRenderWindow->setLayoutType(ZRLayoutType::Camera);
    if (m_smallRenderWindow)
    {
        m_smallRenderWindow->setLayoutType(ZRLayoutType::None);
        m_smallRenderWindow->clearFrame();
        m_smallRenderWindow->hide();
    }
}

void ZRCallManagerVC::followIdlePreviewSight(bool enteringIdle)
{
    if (!m_mainRenderWindow || !m_callStateManager->isEqualState(IdleState))
        return;
    const bool seen = m_mainRenderWindow->isSeen();
    if (!seen && (!m_idleCameraStopped || enteringIdle))
    {
        qCInfo(lcCall) << "ZRCallManagerVC followIdlePreviewSight: the preview is not seen, the camera stops";
        m_idleCameraStopped = true;
        ZRCallBridge::shared().videoEngineStatus(false);
    }
    else if (seen && m_idleCameraStopped)
    {
        qCInfo(lcCall) << "ZRCallManagerVC followIdlePreviewSight: the preview shows, the camera starts";
        m_idleCameraStopped = false;
        ZRCallBridge::shared().videoEngineStatus(true);
        // Stopping took the preview from the view: it is placed again.
        m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
    }
}

void ZRCallManagerVC::placeSmallView()
{
    // Flush right, 56 points above the bottom of the large video.
    const QRect main = m_mainRenderWindow->rect();
    m_smallRenderWindow->setGeometry(main.width() - ZRSmallRenderView::kWidth,
                                     main.height() - 56 - ZRSmallRenderView::kHeight,
                                     ZRSmallRenderView::kWidth, ZRSmallRenderView::kHeight);
}

void ZRCallManagerVC::keepSmallViewInCorner()
{
    if (!m_smallRenderWindow || !m_mainRenderWindow ||
        m_smallRenderWindow->parentWidget() != m_mainRenderWindow)
        return;
    const QSize small = m_smallRenderWindow->size();
    const QRect main = m_mainRenderWindow->rect();
    m_smallRenderWindow->move(main.width() - small.width(), main.height() - 56 - small.height());
}

void ZRCallManagerVC::swapVideoViews()
{
    if (!m_callStateManager->isEqualState(OnTalkingState) || dataSource().getCallType() != ZRCallType::Video)
        return;
    std::swap(m_mainWindowVideoType, m_smallWindowVideoType);
    // The microphone marker follows the local camera.
    QLabel* mainMute = m_mainRenderWindow->muteView();
    QLabel* smallMute = m_smallRenderWindow->muteView();
    if (!mainMute->isHidden())
    {
        smallMute->show();
        mainMute->hide();
    }
    else if (!smallMute->isHidden())
    {
        smallMute->hide();
        mainMute->show();
    }
    m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
    m_smallRenderWindow->setLayoutType(m_smallWindowVideoType);
}

void ZRCallManagerVC::updateCallViewVisibility()
{
    // Over the pages while a call is followed. Otherwise under them: beside
    // the page column the large view shows the local camera and its on/off
    // badge, and the pages keep their clicks.
    const bool busy =
        !m_callStateManager->isEqualState(IdleState) && !m_callStateManager->isEqualState(InitialState);
    const bool over = busy || (m_coverView && m_coverView->isVisible());
    QWidget* v = view();
    // Not yet placed in the window (while the view loads): shown would make
    // it a window of its own. It is shown with the window it joins.
    if (v->isWindow())
        return;
    v->setVisible(true);
    if (over)
        v->raise();
    else
        v->lower();
}
