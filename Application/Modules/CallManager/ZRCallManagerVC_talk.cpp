// The in-call controller's talk session, clock, microphone marker and missed calls.
#include "ZRCallManagerVC_p.h"
#include "NotificationNames.h"

#include <QApplication>

using namespace zrcallvc;
using namespace ZRCallState;
using ui::Attribute;

// ---- talk session -------------------------------------------------------------

void ZRCallManagerVC::talkSessionBegin()
{
    if (!m_talkSession)
        return;
    m_checkNetWorkTimer->start();
    QString name = m_talkSession->remoteDisplayName.isNull() ? m_talkSession->remoteUserName
                                                             : m_talkSession->remoteDisplayName;
    if (!m_talkSession->remoteUserName.isEmpty())
    {
        QString contact;
        if (const auto& search = ZR_REQUIRED_CALL_HOOK(hooks(), searchContactNameByNumber))
            contact = search(m_talkSession->remoteUserName, m_talkSession->onCloudAccount());
        if (!contact.isEmpty())
        {
            m_talkSession->localDisplayName = contact;
            name = contact;
        }
        ui::NotificationCenter::defaultCenter().post(
            QLatin1String(notify::kTalkSessionBeginNotification), nullptr,
            {{QStringLiteral("TalkSessionData"), m_talkSession->iCallID}});
    }
    if (!m_talkSessionVC)
    {
        m_talkSessionVC = std::make_unique<ZRTalkSessionVC>();
        m_talkSessionVC->setRemoteUserName(name);
        m_talkSessionVC->setIsEncrypt(true);
    }
    QWidget* bar = m_talkSessionVC->view();
    bar->setParent(view());
    ui::RelationalLayout::pinEdges(bar);
    ui::RelationalLayout::of(view())->apply();
    bar->show();
    bar->raise();
    m_timeLabel->setText(QString());
    m_callStateManager->fireEvent(OnTalkingEvent);
    ui::announce(view(), QStringLiteral("%1, %2. %3")
                             .arg(_getLocalizeSting(QStringLiteral("OnTalking")), name,
                                  _getLocalizeSting(QStringLiteral("Press F6 for the call controls"))));
}

void ZRCallManagerVC::hiddenCallViewAndShowControllMenu()
{
    // The focus on the call screen going away moves to the bar, where the
    // person acts next, not to whatever control follows in the window.
    QWidget* focus = QApplication::focusWidget();
    const bool focusOnScreen = m_coverHadFocus || (m_coverView && focus && m_coverView->isAncestorOf(focus));
    m_coverHadFocus = false;
    if (m_coverView)
        m_coverView->hide();
    if (m_talkSessionVC)
        m_talkSessionVC->showTalkControlBar();
    if (m_talkSessionVC && focusOnScreen)
        m_talkSessionVC->focusControlBar();
    m_timeLabel->raise();
    m_talkInfoBtn->raise();
    if (m_talkSessionVC)
    {
        m_timeLabel->show();
        m_talkInfoBtn->show();
    }
    startCountimer();
}

void ZRCallManagerVC::talkSessionEnd()
{
    stopTimer();
    talkSessionDispose();
    transfromStateToIdle();
}

void ZRCallManagerVC::talkSessionDispose()
{
    dropSmallCallWindow();
    closeDoubleScreenWindow();
    if (m_talkSessionVC)
    {
        m_talkSessionVC->hidenTalkControlBar();
        m_talkSessionVC.reset();
    }
    m_isRemoteScreenShared = false;
    m_talkSession.reset();
    dataSource().cleanCallInDataBase();
    m_mainWindowVideoType = ZRLayoutType::Camera;
}

void ZRCallManagerVC::alertCloseNoticeInTalking()
{
    qCInfo(lcCall) << "ZRCallManagerVC alertCloseNoticeInTalking CallID:" << dataSource().getCallId();
    if (m_closeQuestion)
        return; // one question at a time
    // Owned by the call view until it is shown over the main window.
    auto* alert = new ZRAlertView(_getLocalizeSting(QStringLiteral("End the Talking?")), view());
    QPointer<ZRCallManagerVC> self(this);
    alert->setConfirmButton(_getLocalizeSting(QStringLiteral("Yes")), [self](int) {
        if (!self)
            return;
        ZRCallManagerDataSource& data = dataSource();
        const int callId = data.getCallId();
        // A ringing or dialling call is hung up too: closing the window
        // never leaves a call running unseen.
        if (callId != 0 && callId != -1)
            data.huangUpCallID(callId);
        if (!data.getTalkEstablishedState())
            callHook(ZR_REQUIRED_CALL_HOOK(hooks(), talkingEndAndCloseWindows));
        self->m_isClickCloseWindowBtn = true;
    });
    alert->setCancelButton(_getLocalizeSting(QStringLiteral("No")), [](int) {});
    m_closeQuestion = alert;
    alert->show();
}

// ---- clock --------------------------------------------------------------------

QString ZRCallManagerVC::getTalkTimeLength(qint64 elapsedMilliseconds)
{
    const qint64 elapsed = qMax<qint64>(0, elapsedMilliseconds) / 1000;
    const qint64 hours = elapsed / 3600;
    const qint64 minutes = (elapsed - hours * 3600) / 60;
    const qint64 seconds = elapsed - hours * 3600 - minutes * 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

void ZRCallManagerVC::startCountimer()
{
    if (m_timer || !dataSource().getTalkEstablishedState())
        return;
    // Measured on the monotonic clock: a wall-clock change never bends the talk length.
    m_talkStart = m_clock();
    m_talkEnd.reset();
    auto* timer = new QTimer(view());
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, view(), [this] { keepTalkTime(); });
    timer->start();
    m_timer = timer;
    keepTalkTime();
}

void ZRCallManagerVC::keepTalkTime()
{
    const QString text = getTalkTimeLength(m_talkStart ? m_clock() - *m_talkStart : 0);
    m_timeLabel->setText(text);
    m_timeLabel->adjustSize();
    handleTimeLabelBtnShow();
}

void ZRCallManagerVC::stopTimer()
{
    if (m_timer && m_talkStart && !m_talkEnd)
        m_talkEnd = m_clock();
    if (m_timer)
    {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = nullptr;
    // The statistics stop with the talk.
    if (m_checkNetWorkTimer)
        m_checkNetWorkTimer->stop();
}

void ZRCallManagerVC::handleTimeLabelBtnShow()
{
    m_timeLabel->raise();
    m_talkInfoBtn->raise();
    QWidget* v = view();
    const QSize text = m_timeLabel->sizeHint();
    m_timeLabel->setGeometry(v->width() - text.width() - 20, v->height() - 20 - 18, text.width(), 18);
    const int cy = m_timeLabel->geometry().center().y();
    m_talkInfoBtn->setGeometry(v->width() - 100 - 40, cy - 20, 40, 40);
    v->update();
}

int ZRCallManagerVC::lossPercentFromText(const std::string* text)
{
    if (!text || text->empty())
        return 0;
    // The last character is the "%"; the leading whole number of the rest.
    const std::string body = text->substr(0, text->size() - 1);
    size_t i = 0;
    while (i < body.size() && body[i] == ' ')
        ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '-' || body[i] == '+'))
        negative = body[i++] == '-';
    long value = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i)
        value = std::min<long>(value * 10 + (body[i] - '0'), 1000000);
    return int(negative ? -value : value);
}

QString ZRCallManagerVC::qualityIconForLoss(int sendLoss, int receiveLoss)
{
    const int worst = std::max(sendLoss, receiveLoss);
    if (worst < 0)
        return QString();
    if (worst >= 5)
        return QStringLiteral("call_statistics_0");
    return QStringLiteral("call_statistics_%1").arg(5 - worst);
}

void ZRCallManagerVC::updateTalkSessionStatistics()
{
    handleTimeLabelBtnShow();
    ZRCallManagerDataSource& data = dataSource();
    if (data.getCallId() < 1 || !data.getTalkEstablishedState())
    {
        // Nothing to measure outside a talk.
        m_checkNetWorkTimer->stop();
        return;
    }
    const std::shared_ptr<TalkStatistics> stats = ZRCallBridge::shared().getCallStatistics(data.getCallId());
    if (!stats)
        return;
    bridgeText send, receive;
    if (data.getCallType() == ZRCallType::Video)
    {
        send = stats->m_strVideoLostPercentSend();
        receive = stats->m_strVideoLostPercentRecv();
    }
    else if (data.getCallType() == ZRCallType::Audio)
    {
        send = stats->m_strAudioLostPercentSend();
        receive = stats->m_strAudioLostPercentRecv();
    }
    else
    {
        return;
    }
    const int sendLoss = lossPercentFromText(send.get());
    const int receiveLoss = lossPercentFromText(receive.get());
    data.setLostDataPercentInt(std::max(sendLoss, receiveLoss));
    const QString icon = qualityIconForLoss(sendLoss, receiveLoss);
    if (!icon.isEmpty())
    {
        m_talkInfoBtn->setNormalImage(AssetCatalog::imageNamed(icon));
        m_talkInfoBtn->setSelectedImage(AssetCatalog::imageNamed(icon));
        m_talkInfoBtn->setProperty("qualityIcon", icon);
    }
}

// ---- microphone marker and missed calls ------------------------------------------------

void ZRCallManagerVC::handleLocalMuteVoiceNotification()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleLocalMuteVoiceNotification CallID:" << dataSource().getCallId();
    if (dataSource().getCallType() != ZRCallType::Video)
        return;
    if (m_smallWindowVideoType == ZRLayoutType::Camera)
    {
        m_smallRenderWindow->muteView()->show();
        m_mainRenderWindow->muteView()->hide();
    }
    else if (m_mainWindowVideoType == ZRLayoutType::Camera)
    {
        m_mainRenderWindow->muteView()->show();
        m_smallRenderWindow->muteView()->hide();
    }
}

void ZRCallManagerVC::handleLocalUMuteVoiceNotification()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleLocalUMuteVoiceNotification CallID:" << dataSource().getCallId();
    if (dataSource().getCallType() != ZRCallType::Video)
        return;
    if (m_smallWindowVideoType == ZRLayoutType::Camera || m_mainWindowVideoType == ZRLayoutType::Camera)
    {
        m_mainRenderWindow->muteView()->hide();
        m_smallRenderWindow->muteView()->hide();
    }
}

void ZRCallManagerVC::handleMissCallEvent(const ZRCallNote& note)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleMissCallEvent state:" << m_callStateManager->description();
    if (!note.hasUserInfo || !note.userInfo.contains(QStringLiteral("MissCall")))
        return;
    const QVariant value = note.userInfo.value(QStringLiteral("MissCall"));
    bool ok = false;
    const qlonglong count = value.toLongLong(&ok);
    if (!ok || count < 0)
        return;
    if (const auto& setMissCallBadge = ZR_REQUIRED_CALL_HOOK(hooks(), setMissCallBadge))
        setMissCallBadge(unsigned(qMin<qlonglong>(count, 0xffffffffLL)));
    ui::UserDefaults::standard().setValue(QStringLiteral("MissCall"), value);
    ui::UserDefaults::standard().synchronize();
}
