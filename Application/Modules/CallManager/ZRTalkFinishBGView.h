#pragma once
// The end-of-call overlay: the result text and its detail over the window's
// background for 2.0 s, holding back clicks and keys meanwhile. A mouse press
// clears it early; either way its end callback runs once and it removes
// itself.
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>

class ZRTalkFinishBGView final : public QWidget
{
public:
    static constexpr int kShowMilliseconds = 2000;
    // The least room left and right of a reason on more lines.
    static constexpr int kSideMargin = 40;

    // Built outside any window; the caller places it.
    static ZRTalkFinishBGView* showText(const QString& text, const QString& subText, std::function<void()> afterDisappear);

    // Ends the overlay now: the end callback runs, the overlay goes.
    void clear();
    QString text() const { return m_textLabel->text(); }
    QString subText() const { return m_subTextLabel->text(); }
    QRect subTextGeometry() const { return m_subTextLabel->geometry(); }
    bool isCleared() const { return m_cleared; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ZRTalkFinishBGView();

    QLabel* m_textLabel;
    QLabel* m_subTextLabel;
    QTimer m_timer;
    bool m_drawn = false;
    std::function<void()> m_afterDisappear;
    bool m_cleared = false;
};
