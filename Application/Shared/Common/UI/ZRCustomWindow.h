#pragma once
// The application's main window: a frameless top-level window that paints its
// own title bar (with its own close, minimise, zoom and full-screen buttons)
// and an optional bottom bar, keeps the content view between them, and adds
// what the call screens rely on:
// - the close button does not close the window: it minimises it, or, while
//   closing is forbidden (during a call), posts
//   "DidClickWindowCloseBtnNotification" so the call can be ended first;
// - entering and leaving full screen and minimising are reported through the
//   data-source hooks;
// - a resize through the corner grip keeps the aspect ratio and never goes
//   below 1120 x 605;
// - a double click that reaches the window toggles it between filling the
//   screen and its minimum size; Escape leaves full screen (the window
//   buttons hide there);
// - dragging a bar moves the window (the window manager's move, or a
//   threshold move where the platform has none).
#include "WindowFrameGeometry.h"
#include "ZRWindowButton.h"

#include <QColor>
#include <QPainter>
#include <QLinearGradient>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ZRTitlebarView;
class ZRBottomBarView;
class ZRWindowBackgroundView;

extern const char* const kDidClickWindowCloseBtnNotification;
extern const char* const kDidMainWindowBecomeKeyNotification;

// The container of a bar: dragging its background moves the window.
class ZRMovableByBackgroundContainerView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRMovableByBackgroundContainerView(QWidget* parent = nullptr);
    double mouseDragDetectionThreshold() const { return m_threshold; }
    void setMouseDragDetectionThreshold(double threshold) { m_threshold = threshold; }
    // Whether the last drag was handed to the window manager.
    bool lastDragWasSystemMove() const { return m_systemMove; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    double m_threshold = 1;
    bool m_pressed = false;
    bool m_systemMove = false;
    std::optional<frameGeometry::DragAccumulator> m_drag;
};

// The window's own buttons, in their order along the title bar.
enum class ZRWindowButtonKind : int
{
    Close = 0,
    Minimize = 1,
    Zoom = 2,
    FullScreen = 3,
};

class ZRCustomWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ZRCustomWindow(QWidget* parent = nullptr);
    ~ZRCustomWindow() override;

    // The platform title bar's standard height and button metrics.
    static constexpr double kMinimumTitlebarHeight = 22;
    static constexpr double kDefaultTrafficLightLeftMargin = 8;
    static constexpr double kDefaultTrafficLightSeparation = 8;
    static constexpr int kWindowButtonSize = 16;

    // ---- appearance and layout properties ---------------------------------
    bool centerFullScreenButton() const { return m_centerFullScreenButton; }
    void setCenterFullScreenButton(bool v);
    bool centerTrafficLightButtons() const { return m_centerTrafficLightButtons; }
    void setCenterTrafficLightButtons(bool v);
    bool verticalTrafficLightButtons() const { return m_verticalTrafficLightButtons; }
    void setVerticalTrafficLightButtons(bool v);
    bool hideTitleBarInFullScreen() const { return m_hideTitleBarInFullScreen; }
    void setHideTitleBarInFullScreen(bool v) { m_hideTitleBarInFullScreen = v; }
    bool showsBaselineSeparator() const { return m_showsBaselineSeparator; }
    void setShowsBaselineSeparator(bool v);
    bool showsBottomBarSeparator() const { return m_showsBottomBarSeparator; }
    void setShowsBottomBarSeparator(bool v);
    bool allColoseWindows() const { return m_allColoseWindows; }
    void setAllColoseWindows(bool v) { m_allColoseWindows = v; }
    bool verticallyCenterTitle() const { return m_verticallyCenterTitle; }
    void setVerticallyCenterTitle(bool v);
    bool showsTitle() const { return m_showsTitle; }
    void setShowsTitle(bool v);
    int changeSizeType() const { return m_changeSizeType; }

    double titleBarHeight() const { return m_titleBarHeight; }
    void setTitleBarHeight(double h) { setTitleBarHeight(h, true); }
    // With adjust, the window grows by the difference with its top edge kept.
    void setTitleBarHeight(double h, bool adjustWindowFrame);
    double bottomBarHeight() const { return m_bottomBarHeight; }
    void setBottomBarHeight(double h);
    double toolbarHeight() const { return 0; } // the window has no toolbar

    double fullScreenButtonRightMargin() const { return m_fullScreenButtonRightMargin; }
    void setFullScreenButtonRightMargin(double m);
    double trafficLightButtonsLeftMargin() const { return m_trafficLightButtonsLeftMargin; }
    void setTrafficLightButtonsLeftMargin(double m);
    double trafficLightButtonsTopMargin() const { return m_trafficLightButtonsTopMargin; }
    void setTrafficLightButtonsTopMargin(double m) { m_trafficLightButtonsTopMargin = m; }
    double fullScreenButtonTopMargin() const { return m_fullScreenButtonTopMargin; }
    void setFullScreenButtonTopMargin(double m) { m_fullScreenButtonTopMargin = m; }
    double trafficLightSeparation() const { return m_trafficLightSeparation; }
    void setTrafficLightSeparation(double s);
    double mouseDragDetectionThreshold() const;
    void setMouseDragDetectionThreshold(double t);

    // Colours: an unset one falls back on the class default for the active flag.
    std::optional<QLinearGradient> titleBarGradient, inactiveTitleBarGradient, bottomBarGradient,
        inactiveBottomBarGradient;
    std::optional<QColor> baselineSeparatorColor, inactiveBaselineSeparatorColor, titleTextColor,
        inactiveTitleTextColor;
    std::optional<QFont> titleFont;
    // Gradient stops (position, grey level 0-255) of the defaults.
    static QGradientStops defaultTitleBarGradient(bool active);
    static QGradientStops defaultBottomBarGradient(bool active);
    static QColor defaultBaselineSeparatorColor(bool active);
    static QColor defaultTitleTextColor(bool active);

    // ---- bars, buttons and content ------------------------------------------
    ZRTitlebarView* titleBarView() const { return m_titleBarView; }
    ZRBottomBarView* bottomBarView() const { return m_bottomBarView; }
    ZRMovableByBackgroundContainerView* titleBarContainer() const { return m_titleBarContainer; }
    ZRMovableByBackgroundContainerView* bottomBarContainer() const { return m_bottomBarContainer; }
    QWidget* contentView() const { return m_contentView; }
    void setContentView(QWidget* view);

    // Custom buttons replace the window's own; nil puts the own one back.
    ZRWindowButton* closeButton() const { return m_closeButton; }
    void setCloseButton(ZRWindowButton* b) { replaceButton(m_closeButton, b, ZRWindowButtonKind::Close); }
    ZRWindowButton* minimizeButton() const { return m_minimizeButton; }
    void setMinimizeButton(ZRWindowButton* b)
    {
        replaceButton(m_minimizeButton, b, ZRWindowButtonKind::Minimize);
    }
    ZRWindowButton* zoomButton() const { return m_zoomButton; }
    void setZoomButton(ZRWindowButton* b) { replaceButton(m_zoomButton, b, ZRWindowButtonKind::Zoom); }
    ZRWindowButton* fullScreenButton() const { return m_fullScreenButton; }
    void setFullScreenButton(ZRWindowButton* b)
    {
        replaceButton(m_fullScreenButton, b, ZRWindowButtonKind::FullScreen);
    }
    // The buttons laid out now (custom or the window's own).
    ZRWindowButton* closeButtonToLayout() const;
    ZRWindowButton* minimizeButtonToLayout() const;
    ZRWindowButton* zoomButtonToLayout() const;
    ZRWindowButton* fullScreenButtonToLayout() const;

    // The device notice bar the alert view lets events through to (set by the root controller).
    QPointer<QWidget> noticeBar;

    // ---- behaviours ---------------------------------------------------------------
    void closeWindow();
    // true: the window may close now.
    bool checkPerformClose();
    void performMiniaturize();
    void performZoom();
    void toggleFullScreen();
    // A double click that reached the window.
    void handleDoubleClick();
    // One step of a live resize: the size the window takes.
    QSize windowWillResize(const QSize& proposed);
    void windowWillStartLiveResize() { m_changeSizeType = 0; }
    void windowDidEndLiveResize() { m_changeSizeType = 0; }

    // Called after a bar painted its background (none by default): the
    // active flag, the bar's rectangle, the title bar (true) or the bottom
    // bar, and the painter clipped as the bar was.
    std::function<void(QPainter& painter, bool active, const QRectF& rect, bool titleBar)> titleBarDrawingBlock,
        bottomBarDrawingBlock;

    // What the call screens are told (the current call's data source).
    std::function<void(bool entering)> onEnterFullScreen;
    std::function<void()> onWillMiniaturize;

    // Whether this window counts as active (drawn as active).
    bool drawnAsActive() const;

    void layoutTrafficLightsAndContent();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void replaceButton(QPointer<ZRWindowButton>& slot, ZRWindowButton* button, ZRWindowButtonKind kind);
    ZRWindowButton* standard(ZRWindowButtonKind kind) const { return m_standard[size_t(kind)]; }
    void makeStandardButtons();
    void updateBars();
    void postNotification(const char* name);

    bool m_centerFullScreenButton = false;
    bool m_centerTrafficLightButtons = true;
    bool m_verticalTrafficLightButtons = false;
    bool m_hideTitleBarInFullScreen = false;
    bool m_showsBaselineSeparator = true;
    bool m_showsBottomBarSeparator = true;
    bool m_allColoseWindows = true;
    bool m_verticallyCenterTitle = false;
    bool m_showsTitle = false;
    bool m_setFullScreenButtonRightMargin = false;
    int m_changeSizeType = 0;
    double m_titleBarHeight = kMinimumTitlebarHeight;
    double m_cachedTitleBarHeight = kMinimumTitlebarHeight;
    double m_bottomBarHeight = 0;
    double m_fullScreenButtonRightMargin = 0;
    double m_trafficLightButtonsLeftMargin = kDefaultTrafficLightLeftMargin;
    double m_trafficLightButtonsTopMargin = 3;
    double m_fullScreenButtonTopMargin = 3;
    double m_trafficLightSeparation = kDefaultTrafficLightSeparation;

    ZRMovableByBackgroundContainerView* m_titleBarContainer;
    ZRMovableByBackgroundContainerView* m_bottomBarContainer;
    ZRTitlebarView* m_titleBarView;
    ZRBottomBarView* m_bottomBarView;
    QPointer<QWidget> m_contentView;
    QWidget* m_sizeGrip;
    std::array<ZRWindowButton*, 4> m_standard{};
    QPointer<ZRWindowButton> m_closeButton, m_minimizeButton, m_zoomButton, m_fullScreenButton;
    Qt::WindowStates m_lastState;
};
