#pragma once
// The camera badge on the large video: a camera picture and "On" or "Off".
// A click switches the camera picture through the current-call record; the
// badge shows what the core then reports, not what was asked.
#include <QLabel>
#include <QWidget>

class ZRVideoMuteView final : public QWidget
{
public:
    explicit ZRVideoMuteView(QWidget* parent = nullptr);

    bool isMuteVideo() const { return m_isMuteVideo; }
    // Asks for the state and shows the state the core reports.
    void setIsMuteVideo(bool mute);
    // Reads the core's camera state and shows it.
    void updateCamearState();
    QString word() const { return m_keyBtnTxt->text(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateViewInfo();

    QLabel* m_keyBtnView;
    QLabel* m_keyBtnTxt;
    bool m_isMuteVideo = false;
};
