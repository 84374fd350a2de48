#include "SupportExpendManager.h"

SupportExpendManager& SupportExpendManager::getInstance()
{
    static SupportExpendManager manager;
    return manager;
}

void SupportExpendManager::changeDelayState(bool arm)
{
    if (m_timer)
    {
        m_timer->invalidate();
        m_timer.reset();
    }
    if (m_changeSharedButton && m_changeSharedButton->stateType() == 1)
        return; // the picker is open
    if (m_arrowsButton && m_arrowsButton->stateType() == 1)
        return; // collapsed already
    if (!arm || !m_arrowsButton)
        return;
    m_timer = ZRTimer::scheduledTimerWithTimeInterval(
        kDelaySeconds, [](ZRPlatformTimer*) { SupportExpendManager::getInstance().needDelayMethod(); },
        QVariant(), false);
}

void SupportExpendManager::needDelayMethod()
{
    if (!m_target || !m_action || !m_arrowsButton)
        return;
    m_arrowsButton->setStateType(1);
    m_action(m_arrowsButton);
}
