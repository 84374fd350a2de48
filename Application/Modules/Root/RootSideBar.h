#pragma once
// The main window's side bar: the shared side control bar (four page buttons
// carrying their pages' tags, the missed-call badge) with the window's click
// route: each click hands its tag to the one delegate function.
#include <functional>

#include "ZRSideControlBar.h"

class RootSideBar : public ZRSideControlBar, private SideBarDelegate
{
public:
    explicit RootSideBar(QWidget* parent = nullptr);

    void setDelegate(std::function<void(int tag)> delegate) { m_route = std::move(delegate); }
    // The button of item index (0 to 3).
    QWidget* itemAt(int index) const;
    void setBadgeValue(int value) { ZRSideControlBar::setBadgeValue(value < 0 ? 0u : static_cast<quint64>(value)); }
    // The texts again in the current language.
    void retranslate();

private:
    void sideBarItemIndexSelected(ZRSideControlBar* bar, int tag) override;
    std::function<void(int)> m_route;
};
