#pragma once
// The level meter of the device page's audio tests: for a given duration it
// asks for the current level ten times a second and draws it as a row of
// short bars whose extent follows the level (255 fills the width), then
// calls the page back once. The strip ZRWaveFormCell puts a play button
// beside it and a title over it; ZRTalkSessionCycleBtn is that image toggle
// button. Main thread only.
#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <mutex>
#include <vector>

// The bars for a shown level in a view of `bounds`: 3 points wide at a pitch
// of 5, the first at x = 2, 2 points free above and below, over the share
// of the width the level gives (a negative level: the whole width), never
// beyond the view's edge.
std::vector<QRectF> zrWaveBars(float sampleWidth, const QSizeF& bounds);

class ZRWaveView final : public QWidget
{
public:
    // The single-precision 0.1 s of the tick.
    static constexpr double kTick = static_cast<double>(0.1f);
    using LevelBlock = std::function<void(float* level)>;
    using FinishBlock = std::function<void()>;

    explicit ZRWaveView(QWidget* parent = nullptr);

    // Starts, or restarts, a test display of `seconds`.
    void disaplayWaveFormForTimer(double seconds, LevelBlock handleBlock, FinishBlock finishBlock);
    void removeFinishBlock();
    // One tick: the level, the countdown, the finish.
    void refresh();
    // The level shown, as measured.
    void setWaveProgress(float level);

    float sampleWidth() const { return m_sampleWidth; }
    bool drawStart() const { return m_drawStart; }
    double remaining() const { return m_remaining; }
    bool isRunning() const { return m_timer.isActive(); }
    void setForegroundColor(const QColor& colour);
    QColor foregroundColor() const;
    void setBackgroundColor(const QColor& colour);
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mutable std::recursive_mutex m_lock;
    float m_sampleWidth = 0;
    QColor m_foregroundColor;
    QColor m_backgroundColor;
    bool m_drawStart = false;
    double m_remaining = 0;
    QTimer m_timer;
    LevelBlock m_levelBlock;
    FinishBlock m_finishBlock;
};

// An image toggle button: idle, hover and pressed pictures for each of its
// two states; a click flips the state and tells the delegate.
class ZRTalkSessionCycleBtn final : public QAbstractButton
{
public:
    explicit ZRTalkSessionCycleBtn(QWidget* parent = nullptr);
    QPixmap defaultImage, stayImage, selectedImage;
    QPixmap pickedDefaultImage, pickedStayImage, pickedSelectedImage;
    std::function<void(ZRTalkSessionCycleBtn*)> clickControlBar;

    bool isSelect() const { return m_isSelect; }
    // Sets the state, shows its idle picture and tells the delegate.
    void setIsSelect(bool on);
    void setMouseTrackingOn(bool on) { m_tracking = on; }
    const QPixmap& shownImage() const { return m_shown; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void show(const QPixmap& image);
    const QPixmap& idle() const { return m_isSelect ? pickedDefaultImage : defaultImage; }

    bool m_isSelect = false;
    bool m_tracking = false;
    QPixmap m_shown;
};

class ZRWaveFormCell final : public QWidget
{
public:
    explicit ZRWaveFormCell(QWidget* parent = nullptr);
    ZRTalkSessionCycleBtn* playBtn() const { return m_playBtn; }
    ZRWaveView* waveView() const { return m_waveView; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<ZRTalkSessionCycleBtn> m_playBtn;
    QPointer<ZRWaveView> m_waveView;
    QPointer<QLabel> m_titleLabel;
};
