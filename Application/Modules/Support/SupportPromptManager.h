#pragma once
// The screen prompt: while the pointer rests on a screen's tile in the source
// picker, a blinking yellow frame outlines that screen. A click-through
// window covering the whole screen; at most one at a time. Main thread only.
#include "LoginAnimation.h"
#include "ZRTimer.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class SupportPromptView final : public QWidget
{
public:
    static constexpr double kBlinkSeconds = 1.1;
    explicit SupportPromptView(QWidget* parent = nullptr);
    ~SupportPromptView() override;
    // One blink: fade in or out over 1.0 s, alternately.
    void beginAction();
    std::shared_ptr<ZRTimer> timer() const { return m_timer; }
    double alphaValue() const { return m_alpha; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<ZRTimer> m_timer;
    QPointer<LoginAnimation> m_animation;
    double m_alpha = 0;
};

class SupportPromptWindowController
{
public:
    SupportPromptWindowController();
    ~SupportPromptWindowController();
    QWidget* window() const { return m_window; }
    SupportPromptView* contentView() const { return m_view; }

private:
    QPointer<QWidget> m_window;
    QPointer<SupportPromptView> m_view;
};

class SupportPromptManager
{
public:
    static SupportPromptManager& getInstance();
    // Shows the prompt on screen `tag` (the first one when out of range), or hides it.
    void updatePromptWindowController(bool show, int tag);
    SupportPromptWindowController* promptWC() const { return m_promptWC.get(); }

private:
    std::unique_ptr<SupportPromptWindowController> m_promptWC;
};
