#include "ZRMoreMenuView.h"

#include "AppLanguageManager.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallWindowHooks.h"
#include "ui/notification_center.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
const char* const kKeys[3] = {"Speaker", "Microphone", "Camera"};

std::optional<QStringList> listFor(ZRDeviceChangeMenuView::Row row)
{
    switch (row)
    {
    case ZRDeviceChangeMenuView::Speaker:
        return ZRCallManagerDataSource::getAudioOutputDeviceList();
    case ZRDeviceChangeMenuView::Microphone:
        return ZRCallManagerDataSource::getAudioInputDeviceList();
    case ZRDeviceChangeMenuView::Camera:
        return ZRCallManagerDataSource::getCameraList();
    }
    return std::nullopt;
}

QString storedFor(ZRDeviceChangeMenuView::Row row)
{
    const auto& read = ZRCallWindowHooks::shared().deviceSetting;
    return read ? read(QString::fromLatin1(kKeys[row])) : QString();
}

QString currentFor(ZRDeviceChangeMenuView::Row row)
{
    std::optional<QString> name;
    switch (row)
    {
    case ZRDeviceChangeMenuView::Speaker:
        name = ZRCallManagerDataSource::getCurrentAudioOutputDeviceName();
        break;
    case ZRDeviceChangeMenuView::Microphone:
        name = ZRCallManagerDataSource::getCurrentAudioInputDeviceName();
        break;
    case ZRDeviceChangeMenuView::Camera:
        name = ZRCallManagerDataSource::getCurrentCameraName();
        break;
    }
    return name.value_or(QString());
}

void selectTitle(QComboBox* box, const QString& title)
{
    const int index = box->findText(title);
    box->setCurrentIndex(index >= 0 ? index : 0);
}
} // namespace

ZRDeviceChangeMenuView::ZRDeviceChangeMenuView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRDeviceChangeMenuView"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 3; ++i)
    {
        auto* title = new QLabel(_getLocalizeSting(QString::fromLatin1(kKeys[i])), this);
        auto* box = new QComboBox(this);
        box->setAccessibleName(title->text());
        layout->addWidget(title);
        layout->addWidget(box);
        m_boxes[size_t(i)] = box;
        const Row row = Row(i);
        connect(box, &QComboBox::activated, this, [this, row, box](int index) { choose(row, box->itemText(index)); });
    }
    reload();
}

void ZRDeviceChangeMenuView::reload()
{
    m_filling = true;
    for (int i = 0; i < 3; ++i)
    {
        QComboBox* box = m_boxes[size_t(i)];
        box->clear();
        if (const std::optional<QStringList> list = listFor(Row(i)))
            box->addItems(*list);
        selectTitle(box, _getLocalizeSting(storedFor(Row(i))));
    }
    m_filling = false;
}

void ZRDeviceChangeMenuView::refresh(bool connected)
{
    m_filling = true;
    for (int i = 0; i < 3; ++i)
    {
        QComboBox* box = m_boxes[size_t(i)];
        box->clear();
        if (const std::optional<QStringList> list = listFor(Row(i)))
            box->addItems(*list);
        selectTitle(box, connected ? currentFor(Row(i)) : storedFor(Row(i)));
    }
    m_filling = false;
}

void ZRDeviceChangeMenuView::choose(Row row, const QString& title)
{
    if (m_filling)
        return;
    if (chooseBlock)
        chooseBlock();
    if (row == Speaker)
        ZRCallManagerDataSource::switchAudioOutputDevice(title);
    else if (row == Microphone)
        ZRCallManagerDataSource::switchAudioInputDevice(title);
    // The default entry is stored as its untranslated name.
    const QString stored = title == ZRCallManagerDataSource::defaultDeviceEntry()
                               ? QStringLiteral("Use system default device")
                               : title;
    if (const auto& save = ZRCallWindowHooks::shared().saveDeviceSetting)
        save(QString::fromLatin1(kKeys[row]), stored);
}

ZRMoreSubMenuView::ZRMoreSubMenuView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRMoreSubMenuView"));
    auto* layout = new QVBoxLayout(this);
    m_devices = new ZRDeviceChangeMenuView(this);
    m_devices->hide();
    layout->addWidget(m_devices);
    auto* row = new QWidget(this);
    auto* buttons = new QHBoxLayout(row);
    auto* device = new QPushButton(_getLocalizeSting(QStringLiteral("Device")), row);
    auto* hide = new QPushButton(_getLocalizeSting(QStringLiteral("Hide")), row);
    auto* full = new QPushButton(row);
    for (QPushButton* b : {device, hide, full})
        buttons->addWidget(b);
    layout->addWidget(row);
    m_device = device;
    m_hide = hide;
    m_full = full;
    updateFullTitle();
    for (QPushButton* b : {device, hide, full})
        b->installEventFilter(this);
    connect(device, &QPushButton::clicked, this,
            [this]
            {
                if (m_devices->isVisible())
                    return;
                m_devices->reload();
                m_devices->show();
                fitKeepingBottom();
            });
    connect(hide, &QPushButton::clicked, this, [] {
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("HideSmallVideoWindowNotification"));
    });
    connect(full, &QPushButton::clicked, this, [this] {
        if (const auto& want = ZRCallWindowHooks::shared().wantFullScreem)
            want();
        updateFullTitle();
    });
    for (const char* name : {"DidEnterStableConnectNotification", "DidEnterStableDisConnectNotification"})
        ui::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this,
                                                            [this](const ui::Notification& note) {
                                                                m_devices->refresh(note.name.endsWith(
                                                                    QLatin1String("StableConnectNotification")));
                                                            });
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("DidEnterOrExitFulllScreamNotification"), this,
                                                        [this](const ui::Notification&) { updateFullTitle(); });
}

void ZRMoreSubMenuView::updateFullTitle()
{
    m_full->setText(_getLocalizeSting(ZRCallManagerDataSource::getInstance().getFullScreamState()
                                          ? QStringLiteral("Quit full")
                                          : QStringLiteral("Full")));
}

void ZRMoreSubMenuView::leaveEvent(QEvent*)
{
    // A list popped up from the menu takes the pointer without closing it.
    for (int i = 0; i < 3; ++i)
        if (m_devices->comboBox(ZRDeviceChangeMenuView::Row(i))->view()->isVisible())
            return;
    hide();
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidAutoHideSubMenuView"));
}

void ZRMoreSubMenuView::changeMenuState()
{
    m_hide->setEnabled(ZRCallManagerDataSource::getInstance().getCallType() == 1);
    updateFullTitle();
}

bool ZRMoreSubMenuView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Enter)
    {
        if (watched == m_device && !m_devices->isVisible())
        {
            m_devices->reload();
            m_devices->show();
            fitKeepingBottom();
        }
        else if ((watched == m_hide || watched == m_full) && m_devices->isVisible())
        {
            m_devices->hide();
            fitKeepingBottom();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ZRMoreSubMenuView::fitKeepingBottom()
{
    // The menu grows and shrinks upward: its bottom stays above the bar.
    const QRect g = geometry();
    const int h = qMax(sizeHint().height(), 60);
    setGeometry(g.x(), g.y() + g.height() - h, g.width(), h);
}
