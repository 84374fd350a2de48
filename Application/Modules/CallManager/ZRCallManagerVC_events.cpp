// The in-call controller's call events and the clearing of a call.
#include "ZRCallManagerVC_p.h"
#include "NotificationNames.h"
#include "ZROutCallRequest.h"

using namespace zrcallvc;
using namespace ZRCallState;
using ui::Attribute;

// ---- call events --------------------------------------------------------------

void ZRCallManagerVC::handleVOIPServiceStandBy(const ZRCallNote& note)
{
    if (!note.hasUserInfo || note.userInfo.isEmpty())
        return;
    const bool ready = notify::ServiceInitFinishInfo::from(note.userInfo).InitResult != 0;
    if (ready)
    {
        if (m_callStateManager->canFireEvent(InitSucessEvent))
            m_callStateManager->fireEvent(InitSucessEvent);
        mainRenderWindowLayout();
        m_smallWindowVideoType = ZRLayoutType::None;
    }
    updateCallViewVisibility();
    qCInfo(lcCall) << "ZRCallManagerVC handleVOIPServiceStandBy success:" << ready;
}

int ZRCallManagerVC::pendingIncomingRetries() const
{
    int n = 0;
    for (const auto& t : m_incomingRetries)
        n += t && t->isActive();
    return n;
}

void ZRCallManagerVC::cancelIncomingRetries()
{
    for (auto& t : m_incomingRetries)
        if (t)
            delete t.data();
    m_incomingRetries.clear();
}

void ZRCallManagerVC::handleTalkIncomingEvent(const ZRCallNote& note)
{
    qCInfo(lcCall).noquote() << QStringLiteral(
                                    "ZRCallManagerVC handleTalkIncomingEvent info:%1\uff0c state:%2")
                                    .arg(callIdOf(note))
                                    .arg(m_callStateManager->description());
    if (!ui::isMainThread())
    {
        QMetaObject::invokeMethod(
            this, [this, note] { handleTalkIncomingEvent(note); }, Qt::QueuedConnection);
        return;
    }
    if (m_callStateManager->canFireEvent(IncomingCallEvent))
    {
        m_callStateManager->fireEvent(IncomingCallEvent);
        if (m_talkBGCoverView)
            m_talkBGCoverView->clear();
        if (!dataSource().getTalkEstablishedState())
        {
            m_talkSession.emplace(note.talkData);
            showIncomingCallInterface(note.talkData);
        }
        else
        {
            transfromStateToIdle();
            cancelIncomingRetries();
            auto* retry = new QTimer(view());
            retry->setSingleShot(true);
            QObject::connect(retry, &QTimer::timeout, view(), [this, note, retry] {
                retry->deleteLater();
                handleTalkIncomingEvent(note);
            });
            retry->start(1000);
            m_incomingRetries.emplace_back(retry);
        }
        return;
    }
    // Busy (or not ready): the offered call is refused and never shown.
    if (note.talkData)
        ZRCallBridge::shared().hangup(note.talkData->m_iCallID());
}

void ZRCallManagerVC::handleOutCallEvents(const QVariantMap& userInfo)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleOutCallEvents info:" << userInfo.keys();
    const auto& reachable = ZR_REQUIRED_CALL_HOOK(hooks(), isNetworkReachable);
    if (reachable && !reachable())
    {
        qCInfo(lcCall) << "ZRCallManagerVC handleOutCallEvents: the network is unreachable, no call placed";
        ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kNetworkUnavailableAlert));
        return;
    }
    if (!m_callStateManager->canFireEvent(OutgoingCallEvent))
        return;
    m_callStateManager->fireEvent(OutgoingCallEvent);
    const ZROutCallRequest request = ZROutCallRequest::from(userInfo);
    const QString& number = request.number;
    const int callId = ZRCallBridge::shared().makeCall(!request.audioOnly, number.toUtf8().constData(),
                                                       request.dialType.value_or(0));
    if (callId < 1)
    {
        resetViews();
        // No account enabled is a refusal the user can mend: say so; any
        // other refusal is the plain "Call Failed".
        clearCallForReult(callId == kMakeCallNoUsableAccount ? kFinishNoAccount : kFinishCallFailed, -1);
    }
    else
    {
        dataSource().saveCallId(callId);
        m_isOnThePhoneID = 0;
        QMetaObject::invokeMethod(
            this, [this, request] { showOutgoingCallInterface(request); }, Qt::QueuedConnection);
    }
    ui::UserDefaults::standard().setValue(QStringLiteral("LastCallNumber"), number);
    ui::UserDefaults::standard().synchronize();
}

void ZRCallManagerVC::handleConnectionEvent(const ZRCallNote& note)
{
    // The far end of the call on screen transferred it: the screen follows
    // the new call and names its party; the old call ends unseen.
    const int transferred = notify::TalkConnectingNotifyInfo::from(note.userInfo).TransferredCallID;
    if (note.talkData && transferred != 0 && transferred == m_isOnThePhoneID)
    {
        const int callId = note.talkData->m_iCallID();
        m_isOnThePhoneID = callId;
        dataSource().saveCallId(callId);
        m_transferredTalk = m_talkSession;
        m_talkSession.emplace(note.talkData);
        showTalkParty(shownName(*m_talkSession));
        qCInfo(lcCall) << "ZRCallManagerVC transfer of CallId" << transferred << "to CallId" << callId;
        return;
    }
    if (note.talkData && note.talkData->m_iCallID() != dataSource().getCallId())
        dataSource().saveCallId(note.talkData->m_iCallID());
    qCInfo(lcCall) << "ZRCallManagerVC handleConnectionEvent CallId :" << callIdOf(note);
}

void ZRCallManagerVC::showTalkParty(const QString& name)
{
    m_mainRenderWindow->setNameAndAddress(name);
    if (m_audioBg)
        m_audioBg->setNameAndAddress(name);
    if (m_talkSessionVC)
        m_talkSessionVC->setRemoteUserName(name);
}

void ZRCallManagerVC::handleRingbackEvent(const ZRCallNote& note)
{
    m_callStateManager->fireEvent(RingbackEvent, note.userInfo);
    // The far end's own sound (early media) is heard instead of our tone. A
    // call placed while a talk is on screen (a transfer) plays no tone: no
    // screen of its own would stop it.
    if (notify::TalkRingbackNotifyInfo::from(note.userInfo).EarlyMedia == 1)
        ZRSoundPlayer::defaultPlayer().cancelRing();
    else if (!dataSource().getTalkEstablishedState())
        ZRSoundPlayer::defaultPlayer().playRingbackSound(m_coverView.data());
    if (note.talkData)
    {
        const ZRTalkSessionData talk(note.talkData);
        QMetaObject::invokeMethod(
            this,
            [this, talk] {
                if (auto* screen = dynamic_cast<ZROutGoingCallView*>(m_coverView.data()))
                    screen->setNameAndInfo(shownName(talk), talk.remoteUserName);
            },
            Qt::QueuedConnection);
    }
    openSYSVolumeIfNeed();
    qCInfo(lcCall) << "ZRCallManagerVC handleRingbackEvent CallId :" << callIdOf(note);
}

QString ZRCallManagerVC::shownName(const ZRTalkSessionData& talk) const
{
    QString name;
    if (const auto& search = ZR_REQUIRED_CALL_HOOK(hooks(), searchContactNameByNumber))
        name = search(talk.remoteUserName, talk.onCloudAccount());
    if (name.isEmpty())
        name = talk.remoteDisplayName;
    if (name.isEmpty())
        name = talk.remoteUserName;
    return name;
}

void ZRCallManagerVC::handleTalkEstablishedEvent(const ZRCallNote& note)
{
    cancelIncomingRetries();
    // A call the core answered without announcing it: walked through the
    // answered path, so the established event is taken (and undone below when
    // no talk is set up, so the machine never stays stuck outside Idle).
    bool unannounced = false;
    if (m_callStateManager->canFireEvent(IncomingCallEvent))
    {
        m_callStateManager->fireEvent(IncomingCallEvent);
        m_callStateManager->fireEvent(WaitingAnswerEvent);
        m_callStateManager->fireEvent(AnswerEvent);
        unannounced = true;
    }

    const int callId = callIdOf(note);
    bool setUp = m_isOnThePhoneID == dataSource().getCallId();
    if (!setUp)
        setUp = !dataSource().getTalkEstablishedState() && !m_talkBGCoverView;
    // A report for a call the controller never announced or placed (the
    // machine was Idle and is now only IncomingCall) is taken as this talk
    // only when no other call is followed; otherwise it is refused below.
    if (setUp && dataSource().getCallId() != 0 && callId != 0 && callId != dataSource().getCallId() &&
        m_isOnThePhoneID != callId)
        setUp = false;
    if (setUp)
    {
        m_transferredTalk.reset();
        m_talkSession.emplace(note.talkData);
        const ZRTalkSessionData& talk = *m_talkSession;
        const bool video = ZRCallBridge::shared().isVideoTalking();
        const ZRCallType callType =
            video ? ZRCallType::Video : (talk.isAudioTalking ? ZRCallType::Audio : ZRCallType::None);
        dataSource().saveCallType(callType);
        if (const auto& setCallInfo = ZR_REQUIRED_CALL_HOOK(hooks(), setCallInfo))
            setCallInfo(dataSource().getCallId(), int(callType));
        callHook(ZR_REQUIRED_CALL_HOOK(hooks(), talkingUnableCloseDirect));
        callHook(ZR_REQUIRED_CALL_HOOK(hooks(), hideSideBar));
        const QString name = shownName(talk);
        m_mainRenderWindow->setNameAndAddress(name);
        m_mainRenderWindow->hiddenNoCameraInfo(true);
        m_mainRenderWindow->muteVideoView()->hide();
        removeCoverView();
        removeAudioBg();
        if (m_samllCallingWindow)
        {
            dropSmallCallWindow();
            resetKeyWindows();
        }
        // Answered from elsewhere (the small ringing view): the answer step.
        if (m_callStateManager->isEqualState(WaitingAnswerState))
            m_callStateManager->fireEvent(AnswerEvent);
        m_callStateManager->fireEvent(EstablishedEvent);
        qCInfo(lcCall) << "TalkEstablishedNotify, CallID:" << callId;
        if (video)
        {
            if (!(m_mainWindowVideoType == ZRLayoutType::Camera &&
                  m_smallWindowVideoType == ZRLayoutType::Remote))
            {
                m_mainWindowVideoType = ZRLayoutType::Remote;
                m_smallWindowVideoType = ZRLayoutType::Camera;
            }
            m_mainRenderWindow->show();
            m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
            checkIfDoubleScream();
        }
        else if (talk.isAudioTalking)
        {
            m_mainRenderWindow->hide();
            removeAudioBg();
            auto* bg = new ZRAudioTalkBGView(view());
            ui::RelationalLayout::pinEdges(bg);
            ui::RelationalLayout::of(view())->apply();
            bg->setNameAndAddress(name);
            bg->show();
            bg->lower();
            m_contentView->lower();
            m_audioBg = bg;
        }
        dataSource().saveCallId(callId);
        dataSource().saveTalkEstablishedState(true);
        m_isOnThePhoneID = callId;
        talkSessionBegin();
    }
    else if (unannounced)
    {
        m_callStateManager->fireEvent(ClearCallEvent);
        m_callStateManager->fireEvent(ToIdleEvent);
    }
    hiddenCallViewAndShowControllMenu();
    updateCallViewVisibility();
    qCInfo(lcCall) << "ZRCallManagerVC handleTalkEstablishedEvent CallId:" << dataSource().getCallId()
                   << "CallType:" << int(dataSource().getCallType());
}

void ZRCallManagerVC::handleTalkFinishedEvent(const ZRCallNote& note)
{
    const notify::TalkFinishedNotifyInfo finished = notify::TalkFinishedNotifyInfo::from(note.userInfo);
    const int callId = finished.CallID;
    if (m_transferredTalk && m_transferredTalk->iCallID == callId)
        m_transferredTalk.reset();
    else if (m_transferredTalk && dataSource().getCallId() == callId)
    {
        // The call a transfer placed failed before its answer: the
        // transferred call is still up, and the screen follows it again.
        const int back = m_transferredTalk->iCallID;
        m_isOnThePhoneID = back;
        dataSource().saveCallId(back);
        m_talkSession = m_transferredTalk;
        m_transferredTalk.reset();
        showTalkParty(shownName(*m_talkSession));
        qCInfo(lcCall) << "ZRCallManagerVC transfer to CallId" << callId << "failed, back to CallId" << back;
        return;
    }
    if (dataSource().getCallId() == callId && !m_callStateManager->isEqualState(IdleState))
    {
        if (dataSource().exitSupport)
            dataSource().exitSupport();
        int result = finished.CallResult;
        int code = finished.FinishCode;
        if (dataSource().takeAnswerFailed(callId))
            result = kFinishCallFailed, code = -1;
        if (const auto& setCallInfo = ZR_REQUIRED_CALL_HOOK(hooks(), setCallInfo))
            setCallInfo(0, 0);
        finishCallForReult(result, code);
    }
    qCInfo(lcCall) << "ZRCallManagerVC handleTalkFinishedEvent CallId:" << callId;
}

void ZRCallManagerVC::handleRemoteHoldEvent(const ZRCallNote& note)
{
    if (!note.talkData)
        return;
    const int callId = note.talkData->m_iCallID();
    qCInfo(lcCall) << "ZRCallManagerVC handleRemoteHoldEvent CallId:" << callId
                   << "held:" << note.talkData->m_bHold();
    if (dataSource().getCallId() != callId || m_callStateManager->isEqualState(IdleState))
        return;
    showRemoteHeld(note.talkData->m_bHold());
}

void ZRCallManagerVC::showRemoteHeld(bool held)
{
    if (m_remoteHoldNotice)
    {
        const bool news = held && m_remoteHoldNotice->isHidden();
        m_remoteHoldNotice->setVisible(held);
        if (news)
            ui::announce(view(), m_remoteHoldNotice->text());
    }
}

void ZRCallManagerVC::incomingCallView_answerBtnTapped(ZRIncomingCallView*, ZRButton*)
{
    hiddenCallViewAndShowControllMenu();
    const int callId = m_talkSession ? m_talkSession->iCallID : 0;
    if (callId == 0)
        return;
    m_callStateManager->fireEvent(AnswerEvent);
    if (ZRCallBridge::shared().answer(callId))
    {
        dataSource().saveCallId(callId);
    }
    else
    {
        // The core did not take the answer: the call is hung up, and the
        // finish that brings (a local end, to the core) reads as the failure
        // it is, the plain "Call Failed".
        m_callStateManager->fireEvent(EstablishedFailedEvent);
        dataSource().markAnswerFailed(callId);
        clearCallForReult(kFinishCallFailed, -1);
    }
}

void ZRCallManagerVC::incomingCallView_hangupBtnTapped(ZRIncomingCallView*, ZRButton*)
{
    if (!m_talkSession)
        return;
    m_callStateManager->fireEvent(RejectEvent);
    dataSource().huangUpCallID(m_talkSession->iCallID);
    m_talkSession.reset();
    changeSysVolumeToOriginal();
}

void ZRCallManagerVC::outgoingCallView_hangupBtnTapped(ZROutGoingCallView*, ZRButton*)
{
    const int callId = dataSource().getCallId();
    if (callId != 0 && callId != -1)
        dataSource().huangUpCallID(callId);
    hiddenCallViewAndShowControllMenu();
    changeSysVolumeToOriginal();
}

// ---- clearing -----------------------------------------------------------------

void ZRCallManagerVC::clearCallForReult(int result, int reasonCode)
{
    if (!m_callStateManager->canFireEvent(ClearCallEvent))
        return;
    m_callStateManager->fireEvent(ClearCallEvent);
    if (dataSource().getCallId() != 0)
    {
        dataSource().huangUpCallID(dataSource().getCallId());
        return;
    }
    ZRTalkFinishBGView* overlay = showFinishResult(result, reasonCode, [this] { transfromStateToIdle(); });
    placeOverContent(overlay);
    if (m_coverView)
        removeCoverView();
}

void ZRCallManagerVC::finishCallForReult(int result, int reasonCode)
{
    if (!m_callStateManager->canFireEvent(FinishEvent))
        return;
    m_callStateManager->fireEvent(FinishEvent);
    showRemoteHeld(false);
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), talkingEnableCloseDirect));
    dataSource().saveCallType(ZRCallType::None);
    if (m_talkSession && dataSource().getTalkEstablishedState())
        talkSessionEnd();
    else
        transfromStateToIdle();
    if (m_isClickCloseWindowBtn)
    {
        m_isClickCloseWindowBtn = false;
        m_talkStart.reset();
        m_talkEnd.reset();
        callHook(ZR_REQUIRED_CALL_HOOK(hooks(), talkingEndAndCloseWindows));
        return;
    }
    if (dataSource().getFullScreamState())
        callHook(ZR_REQUIRED_CALL_HOOK(hooks(), wantFullScreem));
    ZRTalkFinishBGView* overlay = showFinishResult(result, reasonCode, [this] {
        if (m_talkSession && dataSource().getTalkEstablishedState())
            talkSessionEnd();
        else
            transfromStateToIdle();
        ui::NotificationCenter::defaultCenter().post(
            QLatin1String(notify::kDidTalkFinishedViewDismissNotification));
    });
    placeOverContent(overlay);
    if (m_coverView)
        removeCoverView();
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kNeedRefreshDataNotification));
}

void ZRCallManagerVC::placeOverContent(QWidget* overlay)
{
    // Over the whole window content: the call view's parent when it has one.
    QWidget* host = view()->parentWidget() ? view()->parentWidget() : view();
    overlay->setParent(host);
    ui::RelationalLayout::pinEdges(overlay, host);
    ui::RelationalLayout::of(host)->apply();
    overlay->show();
    overlay->raise();
}

ZRTalkFinishBGView* ZRCallManagerVC::showFinishResult(int result, int reasonCode,
                                                      std::function<void()> afterDisappear)
{
    if (m_timeLabel)
        m_timeLabel->hide();
    if (m_talkInfoBtn)
        m_talkInfoBtn->hide();
    QString message, detail;
    reportResult(result, reasonCode, &message, &detail);
    // The length belongs to this call only.
    m_talkStart.reset();
    m_talkEnd.reset();
    qCInfo(lcCall) << "ZRCallManagerVC showFinishResult result:" << result << "code:" << reasonCode
                   << "text:" << message << "detail:" << detail;
    ui::NotificationCenter::defaultCenter().post(
        QLatin1String(notify::kCallFinishNC), nullptr,
        {{QStringLiteral("resText"), message.isNull() ? QString(QLatin1String("")) : message},
         {QStringLiteral("detailText"), detail.isNull() ? QString(QLatin1String("")) : detail}});
    ZRTalkFinishBGView* overlay = ZRTalkFinishBGView::showText(message, detail, std::move(afterDisappear));
    m_talkBGCoverView = overlay;
    ui::announce(view(),
                 detail.trimmed().isEmpty() ? message : QStringLiteral("%1. %2").arg(message, detail));
    return overlay;
}

void ZRCallManagerVC::reportResult(int result, int reasonCode, QString* message, QString* detail) const
{
    if (reasonCode == kTalkFinishNoEncryption)
    {
        // The core ended the call: its media could not be protected as agreed.
        *message = _getLocalizeSting(QStringLiteral("Call Failed"));
        *detail = _getLocalizeSting(QStringLiteral("The call's media encryption could not be started"));
        return;
    }
    if (result == kFinishEstablished && reasonCode == kTalkFinishNoMedia)
    {
        // The core ended the call: nothing came from the far end any more.
        *message = _getLocalizeSting(QStringLiteral("Call Finished"));
        *detail = _getLocalizeSting(QStringLiteral("No media from the far end"));
        return;
    }
    if (reasonCode == kTalkFinishPeerNeedsSrtp)
    {
        // Refused after our offer without secured media: the way on is the
        // account's SRTP setting (the window has no field for it).
        *message = _getLocalizeSting(QStringLiteral("Call Failed"));
        *detail = _getLocalizeSting(
            QStringLiteral(UI_TEXT_KEY("The other party requires encrypted media (SRTP), or has no audio or "
                                       "video format in common: to offer "
                                       "SRTP, set srtp_encryption = 2 in account.ini")));
        return;
    }
    if (reasonCode == kTalkFinishNoAck)
    {
        // The core gave the call up: the far end never confirmed our answer.
        *message = _getLocalizeSting(QStringLiteral("Call Failed"));
        *detail = _getLocalizeSting(
            QStringLiteral(UI_TEXT_KEY("The other party never confirmed the answer: the call timed out")));
        return;
    }
    if (result == 0)
    {
        *message = _getLocalizeSting(QStringLiteral("Call Finished"));
        // From the talk's start to its end (stopTimer froze it), or to now while the clock runs.
        const qint64 elapsed = !m_talkStart ? 0 : (m_talkEnd ? *m_talkEnd : m_clock()) - *m_talkStart;
        *detail = _getLocalizeSting(QStringLiteral("%1: %2"))
                      .arg(_getLocalizeSting(QStringLiteral("Call Duration")), getTalkTimeLength(elapsed));
        return;
    }
    const std::optional<QVariantMap> texts = Assembly::getCallFinishText(result, reasonCode);
    if (!texts)
        return;
    *message = texts->value(QStringLiteral("ReultText")).toString();
    // Every reason the table gives is shown: why a call failed is the line a
    // person needs.
    *detail = texts->value(QStringLiteral("DetailText")).toString();
}

void ZRCallManagerVC::transfromStateToIdle()
{
    if (!m_callStateManager->canFireEvent(ToIdleEvent))
        return;
    dataSource().cleanCallInDataBase();
    dataSource().speakerUnmute();
    m_talkSession.reset();
    resetViews();
    m_callStateManager->fireEvent(ToIdleEvent);
    changeSysVolumeToOriginal();
    updateCallViewVisibility();
    followIdlePreviewSight(true);
}

void ZRCallManagerVC::openSYSVolumeIfNeed()
{
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), outInCallingUnableCloseDirect));
    if (!hooks().systemVolume || !hooks().setSystemVolume)
        return;
    const std::optional<float> volume = hooks().systemVolume();
    if (!volume)
        return;
    // Saved once per call: a second ring-back never takes the raised volume as the original.
    if (!m_sysOriginalVolume)
        m_sysOriginalVolume = volume;
    if (*volume <= 0.3f)
        hooks().setSystemVolume(0.5f);
}

void ZRCallManagerVC::changeSysVolumeToOriginal()
{
    // Only a volume this call saved is put back.
    if (!m_sysOriginalVolume || !hooks().systemVolume || !hooks().setSystemVolume)
        return;
    const float original = std::max(*m_sysOriginalVolume, 0.006f);
    m_sysOriginalVolume.reset();
    const std::optional<float> now = hooks().systemVolume();
    if (now && *now == original)
        return;
    hooks().setSystemVolume(original);
}

void ZRCallManagerVC::handleAddRemoveDevices(const QString& name, const QVariantMap& devices)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleAddRemoveDevices" << name << devices.size();
    const bool connected = name == QLatin1String(notify::kDidEnterStableConnectNotification);
    const QString defaultEntry = QStringLiteral("Use system default device");
    for (auto it = devices.begin(); it != devices.end(); ++it)
    {
        switch (captureDeviceKind(it.key()))
        {
        case ZRCaptureDeviceKind::Audio:
            dataSource().setSaveHeaderPhone(defaultEntry);
            break;
        case ZRCaptureDeviceKind::Camera:
            ZRCallManagerDataSource::resetCamera();
            if (dataSource().getCamearState() == 4)
                ZRSoundPlayer::defaultPlayer().playNoticeString(
                    _getLocalizeSting(QStringLiteral("Fail to open camera")));
            dataSource().setSaveCamear(defaultEntry);
            break;
        case ZRCaptureDeviceKind::Other:
            break;
        }
    }
    if (m_listenerForCaptureDevice)
        m_listenerForCaptureDevice->removeAllKeys(connected);
    if (m_callStateManager->isEqualState(IdleState) && m_mainRenderWindow)
        m_mainRenderWindow->hiddenNoCameraInfo(false);
    // A camera plugged in or out while nobody sees the preview was opened
    // again by the reset: it stops once more.
    followIdlePreviewSight(true);
}
