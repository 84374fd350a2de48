#pragma once
// The share bar's upper row: change the shared source, mute the microphone,
// stop the camera stream, and the call statistics (its icon shows the
// call's loss on six steps). The mute and video buttons start from the
// call's real state and show what the core did after each click. Hovering
// the row holds the bar's collapse off. Main thread only.
#include "ZRButtons.h"
#include "ui/view_controller.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class AssistantToolBarWindowController;
class ZRTalkInfoWindow;

// The statistics image for a loss percentage: "call_statistics_5" at 0 %,
// down to "call_statistics_0" at 5 % and more.
QString supportSignalImageName(int lostPercent);

class SuspendingFunctionlistView final : public QWidget
{
public:
    explicit SuspendingFunctionlistView(QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class SuspendingFunctionListViewController final : public ui::ViewController
{
public:
    enum Tag
    {
        kChangeShared = 0,
        kMute = 1,
        kVideo = 2,
        kStatistics = 3,
    };
    static constexpr int kHeight = 56;

    SuspendingFunctionListViewController();
    ~SuspendingFunctionListViewController() override;

    ZRSwitchButton* setupButtonWithName(const QString& name, const QStringList& images, int tag);
    ZRSwitchButton* button(int tag) const;
    void moduleMethod(ZRSwitchButton* sender);
    void changeSignalIcon();
    void setIsEnable(bool enabled);
    // Both buttons show the call's mute states.
    void showCallState();

    void changeSharedView();
    void changeVoiceState(ZRSwitchButton* sender);
    void changeVideoState(ZRSwitchButton* sender);
    void talkInfo();

    // The bar window the picker and the statistics window are placed by.
    void setBarWindow(QWidget* bar) { m_bar = bar; }
    AssistantToolBarWindowController* toolBarWC() const { return m_toolBarWC.get(); }
    ZRTalkInfoWindow* talkInfoVC() const { return m_talkInfoVC.get(); }
    const QStringList& support_StatisticsArr() const { return m_statisticsArr; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void addListenNotification();

    QStringList m_statisticsArr;
    QPointer<QWidget> m_bar;
    std::unique_ptr<AssistantToolBarWindowController> m_toolBarWC;
    std::unique_ptr<ZRTalkInfoWindow> m_talkInfoVC;
    std::vector<QPointer<ZRSwitchButton>> m_buttons;
};
