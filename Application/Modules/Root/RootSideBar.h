#pragma once
// The main window's side bar: four page buttons (dialling, contacts, call
// log, settings) in a column, each carrying its page's tag. A click hands
// the tag to the delegate. This column stands where the shared side control
// bar will sit; the window speaks to it only through this interface.
#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>

class RootSideBar : public QWidget
{
public:
    explicit RootSideBar(QWidget* parent = nullptr);

    void setDelegate(std::function<void(int tag)> delegate) { m_delegate = std::move(delegate); }
    // The button of item index (0 to 3).
    QWidget* itemAt(int index) const;
    // The missed-call count shown on the call-log button (0: none).
    void setBadgeValue(int value);
    int badgeValue() const { return m_badge; }
    // Sets the texts again in the current language.
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<QToolButton*, 4> m_items{};
    std::function<void(int)> m_delegate;
    int m_badge = 0;
};
