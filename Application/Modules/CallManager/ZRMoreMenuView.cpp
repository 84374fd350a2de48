#include "ZRMoreMenuView.h"

#include "AppTheme.h"

#include "AppLanguageManager.h"
#include "AssetCatalog.h"
#include "FontCatalog.h"
#include "UiText.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallWindowHooks.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// The rows' titles, also the names their choices are stored under.
const char* const kKeys[3] = {UI_TEXT_KEY("Speaker"), UI_TEXT_KEY("Microphone"), UI_TEXT_KEY("Camera")};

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
    const auto& read = ZR_REQUIRED_CALL_HOOK(ZRCallWindowHooks::shared(), deviceSetting);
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

// The arrow under the device panel: 16 wide, 6 high, its tip 4 above the
// view's bottom and 60 from its left.
constexpr int kArrowHeight = 10;

const char* const kComboStyle = "QComboBox { background: white; color: #3a3a3a; border: 1px solid #c8cdd3; "
                                "border-radius: 3px; padding: 2px 6px; }"
                                "QComboBox:hover { border-color: #42b49a; }";

// An item's picture in its three looks: normal, under the pointer, pressed.
QIcon menuIcon(const QString& stem)
{
    QIcon icon;
    icon.addPixmap(AssetCatalog::imageNamed(stem + QStringLiteral("_nor")), QIcon::Normal);
    icon.addPixmap(AssetCatalog::imageNamed(stem + QStringLiteral("_stay")), QIcon::Active);
    icon.addPixmap(AssetCatalog::imageNamed(stem + QStringLiteral("_sel")), QIcon::Selected);
    return icon;
}

// A menu item: its picture over its label, in black, no frame.
QToolButton* menuItem(const QString& stem, QWidget* parent)
{
    auto* item = new QToolButton(parent);
    item->setIcon(menuIcon(stem));
    item->setIconSize(QSize(24, 24));
    item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    item->setAutoRaise(true);
    item->setFixedSize(70, 50);
    item->setCursor(Qt::PointingHandCursor);
    item->setFont(FontCatalog::defaultFontWithSize(12));
    item->setStyleSheet(QStringLiteral("QToolButton { color: black; background: transparent; border: none; }"
                                       "QToolButton:disabled { color: #c0c0c0; }"));
    return item;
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
    auto* layout = new QVBoxLayout(this);
    // The rows on the white panel, clear of the arrow under it.
    layout->setContentsMargins(14, 10, 14, 10 + kArrowHeight);
    layout->setSpacing(4);
    for (int i = 0; i < 3; ++i)
    {
        auto* title = new QLabel(this);
        uiText::setText(title, QString::fromLatin1(kKeys[i]));
        title->setFont(FontCatalog::defaultFontWithSize(13));
        AppTheme::setStyles(title, {QStringLiteral("text")});
        auto* box = new QComboBox(this);
        uiText::setAccessibleName(box, QString::fromLatin1(kKeys[i]));
        box->setFont(FontCatalog::defaultFontWithSize(13));
        box->setStyleSheet(QString::fromLatin1(kComboStyle));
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

void ZRDeviceChangeMenuView::paintEvent(QPaintEvent*)
{
    // The white rounded panel and, under it, the small arrow pointing down
    // to the menu's row.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width(), height() - kArrowHeight), 4, 4);
    QPainterPath arrow;
    arrow.moveTo(52, height() - kArrowHeight);
    arrow.lineTo(60, height() - 4);
    arrow.lineTo(68, height() - kArrowHeight);
    arrow.closeSubpath();
    p.fillPath(path.united(arrow), Qt::white);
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
    if (const auto& save = ZR_REQUIRED_CALL_HOOK(ZRCallWindowHooks::shared(), saveDeviceSetting))
        save(QString::fromLatin1(kKeys[row]), stored);
}

ZRMoreSubMenuView::ZRMoreSubMenuView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRMoreSubMenuView"));
    uiText::setAccessibleName(this, QStringLiteral("More"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_devices = new ZRDeviceChangeMenuView(this);
    m_devices->hide();
    layout->addWidget(m_devices);
    auto* row = new QWidget(this);
    // The row's white rounded panel; its three items 70 by 50, 20 apart and
    // 25 from the panel's sides.
    row->setObjectName(QStringLiteral("moreMenuRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("#moreMenuRow { background: white; border-radius: 4px; }"));
    row->setFixedHeight(50);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(25, 0, 25, 0);
    buttons->setSpacing(20);
    auto* device = menuItem(QStringLiteral("more_change_devices"), row);
    uiText::setText(device, QStringLiteral("Device"));
    auto* hide = menuItem(QStringLiteral("more_hidden_small_windows"), row);
    uiText::setText(hide, QStringLiteral("Hide"));
    auto* full = menuItem(QStringLiteral("more_change_largest"), row);
    for (QToolButton* b : {device, hide, full})
        buttons->addWidget(b);
    layout->addWidget(row);
    m_device = device;
    m_hide = hide;
    m_full = full;
    updateFullTitle();
    for (QToolButton* b : {device, hide, full})
        b->installEventFilter(this);
    connect(device, &QToolButton::clicked, this,
            [this]
            {
                if (m_devices->isVisible())
                    return;
                m_devices->reload();
                m_devices->show();
                fitKeepingBottom();
            });
    connect(hide, &QToolButton::clicked, this, [] {
        ui::NotificationCenter::defaultCenter().post(
            QLatin1String(notify::kHideSmallVideoWindowNotification));
    });
    connect(full, &QToolButton::clicked, this, [this] {
        if (const auto& want = ZR_REQUIRED_CALL_HOOK(ZRCallWindowHooks::shared(), wantFullScreem))
            want();
        updateFullTitle();
    });
    for (const char* name :
         {notify::kDidEnterStableConnectNotification, notify::kDidEnterStableDisConnectNotification})
        ui::NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(name), this, [this](const ui::Notification& note) {
                m_devices->refresh(note.name == QLatin1String(notify::kDidEnterStableConnectNotification));
            });
    ui::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(notify::kDidEnterOrExitFulllScreamNotification), this,
        [this](const ui::Notification&) { updateFullTitle(); });
}

void ZRMoreSubMenuView::updateFullTitle()
{
    const bool full = ZRCallManagerDataSource::getInstance().getFullScreamState();
    uiText::setText(m_full, full ? QStringLiteral("Quit full") : QStringLiteral("Full"));
    static_cast<QToolButton*>(m_full)->setIcon(
        menuIcon(full ? QStringLiteral("more_change_min") : QStringLiteral("more_change_largest")));
}

void ZRMoreSubMenuView::leaveEvent(QEvent*)
{
    // A list popped up from the menu takes the pointer without closing it.
    for (int i = 0; i < 3; ++i)
        if (m_devices->comboBox(ZRDeviceChangeMenuView::Row(i))->view()->isVisible())
            return;
    hide();
    ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidAutoHideSubMenuView));
}

void ZRMoreSubMenuView::changeMenuState()
{
    m_hide->setEnabled(ZRCallManagerDataSource::getInstance().getCallType() == ZRCallType::Video);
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
