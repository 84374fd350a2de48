#pragma once
// A floating view over the window whose empty parts let clicks through to
// what lies below: only its visible children take the mouse.
#include <QWidget>

class OverlayView : public QWidget
{
public:
    explicit OverlayView(QWidget* parent = nullptr);
    void updateMask();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
