#pragma once
// A window with a title bar of its own: white, with a light gradient, a
// separator line, the title centred in its colour and font, a 22 x 22 logo at
// the top right and rounded corners. Its close and zoom buttons never close
// or zoom it: they tell the delegate, and the owner decides. Closing through
// the window manager is reported the same way. Main thread only.
#include <QColor>
#include <QFont>
#include <QWidget>

#include "ui/delegate.h"

class QAbstractButton;

class CustomizableWindowDelegate : public ui::Delegate
{
public:
    virtual ~CustomizableWindowDelegate() = default;
    virtual void clickCloseButton() {}
    virtual void clickZoomButton() {}
};

// A colour with r, g and b moved by the offset; a component that falls below
// 0 hands half of its shortfall to each of the other two.
QColor offsetColor(const QColor& color, double offset);

class ZRCustomizableWindow : public QWidget
{
public:
    explicit ZRCustomizableWindow(QWidget* parent = nullptr);

    bool centerControls() const { return m_centerControls; }
    void setCenterControls(bool on);
    bool enableGradients() const { return m_enableGradients; }
    void setEnableGradients(bool on);
    double titlebarHeight() const { return m_titlebarHeight; }
    void setTitlebarHeight(double height);
    // The bar is always white; the argument is not read.
    QColor titlebarColor() const { return m_titlebarColor; }
    void setTitlebarColor(const QColor& color);
    QColor titleColor() const { return m_titleColor; }
    void setTitleColor(const QColor& color);
    QFont titleFont() const { return m_titleFont; }
    void setTitleFont(const QFont& font);
    double controlsXOffset() const { return m_controlsXOffset; }
    void setControlsXOffset(double offset);
    CustomizableWindowDelegate* selfDelegate() const { return m_delegate.get(); }
    void setSelfDelegate(CustomizableWindowDelegate* delegate) { m_delegate = delegate; }

    // The content area under the title bar; the whole window in full screen.
    QRect contentRect() const;
    // Top-left corners of the close and zoom buttons (y down from the top).
    QPoint closeButtonOrigin() const;
    QPoint zoomButtonOrigin() const;
    QAbstractButton* closeButton() const { return m_closeButton; }
    QAbstractButton* zoomButton() const { return m_zoomButton; }
    // The zoom button's action: the close path first, then the zoom report.
    void fullScream();
    // Shows a widget in the content area (the window owns it).
    void setContentView(QWidget* view);
    QWidget* contentView() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void relayout();
    void reportClose();

    bool m_centerControls = false;
    bool m_enableGradients = true;
    double m_titlebarHeight = 22;
    QColor m_titlebarColor = Qt::white;
    QColor m_titleColor;
    QFont m_titleFont;
    double m_controlsXOffset = 0;
    ui::DelegatePtr<CustomizableWindowDelegate> m_delegate;
    QAbstractButton* m_closeButton = nullptr;
    QAbstractButton* m_zoomButton = nullptr;
    QWidget* m_content = nullptr;
};
