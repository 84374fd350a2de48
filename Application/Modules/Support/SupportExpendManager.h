#pragma once
// The share bar's automatic collapse: 2.0 s after the last arming the bar is
// folded down through its own expand-and-collapse action. Hovering the bar's
// function row, the source picker or the statistics panel holds it off; an
// open picker or an already collapsed bar blocks it. Main thread only.
#include "ZRButtons.h"
#include "ZRTimer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class SupportExpendManager
{
public:
    static constexpr double kDelaySeconds = 2.0;
    static SupportExpendManager& getInstance();

    // NO cancels a pending collapse; YES cancels it and arms a new one.
    void changeDelayState(bool arm);
    // The collapse itself (the timer's action).
    void needDelayMethod();

    // The bar's window controller: receives the collapse with the arrow button.
    void setTarget(QObject* target) { m_target = target; }
    QObject* target() const { return m_target; }
    void setAction(std::function<void(ZRSwitchButton*)> action) { m_action = std::move(action); }
    void setArrowsButton(ZRSwitchButton* button) { m_arrowsButton = button; }
    ZRSwitchButton* arrowsButton() const { return m_arrowsButton; }
    void setChangeSharedButton(ZRSwitchButton* button) { m_changeSharedButton = button; }
    ZRSwitchButton* changeSharedButton() const { return m_changeSharedButton; }
    std::shared_ptr<ZRTimer> timer() const { return m_timer; }
    void setTimer(std::shared_ptr<ZRTimer> timer) { m_timer = std::move(timer); }
    bool isArmed() const { return m_timer && m_timer->timer() != nullptr; }

private:
    QPointer<QObject> m_target;
    std::function<void(ZRSwitchButton*)> m_action;
    QPointer<ZRSwitchButton> m_arrowsButton;
    QPointer<ZRSwitchButton> m_changeSharedButton;
    std::shared_ptr<ZRTimer> m_timer;
};
