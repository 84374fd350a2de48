#pragma once
// The device notice: which sound and video devices look faulty, the notice
// text naming them, and the speech-bubble bar whose device words are links
// that open the device settings.
//
// The check reports nothing before the core is ready (its device lists are
// not known yet), the text is translated, and a device the user clicked away
// is named again only after it was seen working and then failed again.
#include "ZRMultiHyperLinkLabel.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class ZRSideControlBar;

enum class ZRDevice
{
    Camera,
    Microphone,
    Speaker
};

// The core's view of the devices (the bridge's camera state and sound device lists).
class ZRDeviceStateSource
{
public:
    virtual ~ZRDeviceStateSource() = default;
    virtual bool isCoreReady() = 0;
    virtual int cameraState() = 0;   // 0, 1 and 2 are normal
    virtual std::optional<std::vector<QString>> audioInputDevices() = 0;
    virtual std::optional<std::vector<QString>> audioOutputDevices() = 0;
};

// The device's word in the notice (translated).
QString deviceWord(ZRDevice device);
// "Your %1 may be faulty" (translated) with the device words, in the order
// camera, microphone, speaker, each followed by one blank; empty for no device.
QString deviceNoticeText(const QList<ZRDevice>& devices);

class ZRDeviceNoticePresenter
{
public:
    explicit ZRDeviceNoticePresenter(ZRDeviceStateSource& source) : m_source(source) {}
    // The devices that look faulty now; none while the core is not ready.
    QList<ZRDevice> abnormalDevices();
    // The notice to show now: the faulty devices the user has not clicked
    // away since they last failed; empty when there is nothing to show.
    QString checkIfDeviceAbnormal();
    // The user clicked the device's word away.
    void acknowledge(ZRDevice device) { m_acknowledged.insert(device); }

private:
    ZRDeviceStateSource& m_source;
    QSet<ZRDevice> m_acknowledged;
};

// What the bar reaches in the main window to open the device settings.
class ZRNotificationBarHost
{
public:
    virtual ~ZRNotificationBarHost() = default;
    virtual ZRSideControlBar* sideBar() = 0;
    // The root's router shows a side-bar page (10003: settings).
    virtual void presentPage(int tag) = 0;
    // The settings page shows a detail page already.
    virtual bool hasSecondaryView() = 0;
    // The settings list selects a row, as asked by this bar, and shows a page (10006: devices).
    virtual void selectSettingsRow(int row) = 0;
    virtual void presentSettingsPage(int tag) = 0;
    // The list of the page shown in the main window; may be none.
    virtual QWidget* pageListView() = 0;
};

class ZRNotificationBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSettingsTag = 10003;
    static constexpr int kDeviceSettingsTag = 10006;
    static constexpr int kDeviceSettingsRow = 6;

    ZRNotificationBar(const QString& title, ZRNotificationBarHost* host, QWidget* parent = nullptr);
    ~ZRNotificationBar() override;

    ZRMultiHyperLinkLabel* tilteLabel() const { return m_tilteLabel; }
    QAbstractButton* closeButton() const { return m_closeButton; }
    void switchToSettingDeviceView();
    // The user closed the notice: it takes itself out as when its last
    // device word was clicked away.
    void dismiss();
    // The arrow's tip this far below the bubble's top (its middle when
    // negative, as at first).
    void setArrowOffset(int fromTop);
    int arrowOffset() const { return m_arrowOffset; }
    // One line of text when it fits in that width, else as many as it needs.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The bubble's fill and the colours on it: white text and light links on
    // a dark, nearly opaque fill, readable over any background.
    static QColor fillColor() { return QColor(0x2b, 0x2f, 0x33, 235); }
    static QColor linkColor() { return QColor(0x8c, 0xd2, 0xff); }

signals:
    // A device word was clicked away.
    void deviceAcknowledged(ZRDevice device);
    // The last device word was clicked away: the bar took itself out.
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void linkClicked(ZRDevice device);
    void postPointer(bool inside, const QPointF& position);

    ZRNotificationBarHost* m_host;
    ZRMultiHyperLinkLabel* m_tilteLabel;
    QAbstractButton* m_closeButton;
    int m_arrowOffset = -1;
};
