#pragma once
// The call statistics panel in a window of its own, for the share bar: the
// panel at its fixed 680 x 360, gone as soon as the pointer leaves it (the
// panel runs the close callback). Hovering the panel holds the share bar's
// collapse off. Main thread only.
#include "ui/view_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ZRTalkInfoWindow final : public QObject
{
public:
    static constexpr int kWidth = 680;
    static constexpr int kHeight = 360;

    // Made through getTalkInfoWindowWithBlock; the panel comes from the
    // registry ("ZRTalkInfoVC") with the close callback.
    ZRTalkInfoWindow(const QString& nibName, std::function<void()> removeBlock);
    ~ZRTalkInfoWindow() override;
    static std::unique_ptr<ZRTalkInfoWindow> getTalkInfoWindowWithBlock(std::function<void()> block);

    QWidget* window() const { return m_window; }
    ui::ViewController* talkInfoVC() const { return m_talkInfoVC.get(); }
    const std::function<void()>& missBlock() const { return m_missBlock; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<ui::ViewController> m_talkInfoVC;
    std::function<void()> m_missBlock;
};
