#include "ZRTalkInfoWindow.h"

#include "Assembly.h"
#include "SupportExpendManager.h"

#include <QEvent>

ZRTalkInfoWindow::ZRTalkInfoWindow(const QString& nibName, std::function<void()> removeBlock)
    : m_missBlock(std::move(removeBlock))
{
    m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::X11BypassWindowManagerHint);
    m_window->setObjectName(nibName);
    m_window->setFixedSize(kWidth, kHeight);
    m_talkInfoVC = Assembly::getTalkInfoVCWithBlock(m_missBlock);
    if (m_talkInfoVC)
    {
        QWidget* panel = m_talkInfoVC->view();
        panel->setParent(m_window);
        panel->setGeometry(0, 0, kWidth, kHeight);
        panel->setFixedSize(kWidth, kHeight);
        panel->installEventFilter(this);
        panel->show();
    }
}

ZRTalkInfoWindow::~ZRTalkInfoWindow()
{
    if (m_talkInfoVC && m_talkInfoVC->isViewLoaded())
        m_talkInfoVC->view()->removeEventFilter(this);
    m_talkInfoVC.reset();
    delete m_window.data();
}

std::unique_ptr<ZRTalkInfoWindow> ZRTalkInfoWindow::getTalkInfoWindowWithBlock(std::function<void()> block)
{
    return std::make_unique<ZRTalkInfoWindow>(QStringLiteral("ZRTalkInfoWindow"), std::move(block));
}

bool ZRTalkInfoWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter)
        SupportExpendManager::getInstance().changeDelayState(false);
    else if (event->type() == QEvent::Leave)
        SupportExpendManager::getInstance().changeDelayState(true);
    return QObject::eventFilter(watched, event);
}
