// The in-call controller's content during a call.
#include "ZRCallManagerVC_p.h"
#include "NotificationNames.h"

using namespace zrcallvc;
using namespace ZRCallState;
using ui::Attribute;

// ---- content during a call ---------------------------------------------------------

void ZRCallManagerVC::handleScreenShareReceivedEvent(const ZRCallNote&)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleScreenShareReceivedEvent state:"
                   << m_callStateManager->description();
    if (m_isRemoteScreenShared)
        return;
    if (m_mainWindowVideoType == ZRLayoutType::Remote)
    {
        m_mainWindowVideoType = ZRLayoutType::ShareReceive;
        m_mainRenderWindow->setLayoutType(ZRLayoutType::ShareReceive);
        m_isRemoteScreenShared = true;
    }
    else if (m_smallWindowVideoType == ZRLayoutType::Remote)
    {
        m_smallWindowVideoType = ZRLayoutType::ShareReceive;
        m_smallRenderWindow->setLayoutType(ZRLayoutType::ShareReceive);
        m_isRemoteScreenShared = true;
    }
    QPointer<ZRCallManagerVC> self(this);
    m_schedule(1000, [self] {
        if (self)
            self->setSmallWindowVideo();
    });
}

void ZRCallManagerVC::handleScreenShareStopedEvent(const ZRCallNote& note)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleScreenShareStopedEvent state:"
                   << m_callStateManager->description();
    const int shareSend = notify::ScreenShareStopedNotifyInfo::from(note.userInfo).ShareSend;
    if (shareSend == 1)
    {
        // The share controller stops the share and then reports it ended.
        if (dataSource().exitSupport)
            dataSource().exitSupport();
        else
            exitSupportShared();
    }
    else if (shareSend == 0)
        exitSupportShared();
    if (!m_isRemoteScreenShared)
        return;
    if (m_mainWindowVideoType == ZRLayoutType::ShareReceive)
    {
        m_mainWindowVideoType = ZRLayoutType::Remote;
        m_mainRenderWindow->setLayoutType(ZRLayoutType::Remote);
        m_isRemoteScreenShared = false;
    }
    else if (m_smallWindowVideoType == ZRLayoutType::ShareReceive)
    {
        m_smallWindowVideoType = ZRLayoutType::Remote;
        m_smallRenderWindow->setLayoutType(ZRLayoutType::Remote);
        m_isRemoteScreenShared = false;
    }
}

void ZRCallManagerVC::exitSupportShared()
{
    if (const auto& isSharingContent = ZR_REQUIRED_CALL_HOOK(hooks(), isSharingContent);
        isSharingContent && isSharingContent())
        return;
    if (!m_samllCallingWindow)
    {
        resetKeyWindows();
        return;
    }
    if (!m_callStateManager->isEqualState(OnTalkingState))
        return;
    resetKeyWindows();
    if (m_smallWindowVC)
        m_smallWindowVC->cleanImageLoaderView();
    m_samllCallingWindow->customerWindow()->hide();
}

void ZRCallManagerVC::handleScreemShare()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleScreemShare CallID:" << dataSource().getCallId();
    QWidget* top = view()->window();
    if (top && top != view())
        top->setWindowState(top->windowState() | Qt::WindowMinimized);
}

void ZRCallManagerVC::setSmallWindowVideo()
{
    if (dataSource().getCallType() != ZRCallType::Video && !m_callStateManager->isEqualState(OnTalkingState))
        return;
    if (m_samllCallingWindow && m_smallWindowVC)
    {
        m_smallWindowVC->resetToRemoutView();
        m_samllCallingWindow->showWindow();
        return;
    }
    buildSmallCallWindow();
}

void ZRCallManagerVC::mainCallWindowBecomeKey()
{
    if (m_smallWindowVC && m_samllCallingWindow && m_isRemoteScreenShared)
        m_smallWindowVC->resetToRemoutView();
}
