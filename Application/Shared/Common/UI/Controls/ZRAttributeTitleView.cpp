#include "ZRAttributeTitleView.h"

#include "ZRControlsSupport.h"
#include "UiText.h"
#include "ui/announcer.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

using namespace zrcontrols;

namespace
{
ZRAttributeTitleView::AccountStateText& accountStateText()
{
    static ZRAttributeTitleView::AccountStateText text;
    return text;
}

// The state last told of each protocol's account: one account, told once
// however many title bars show it (the window's and the full screen's).
QMap<int, int>& toldStates()
{
    static QMap<int, int> told;
    return told;
}

const QStringList& observedNames()
{
    static const QStringList names = {
        QLatin1String(notify::kAccountStateChangeNotify),
        QLatin1String(notify::kNetworkChangeNotify),
        QLatin1String(notify::kNetowkAvailableNotification),
        QLatin1String(notify::kNetowkUnavailableNotification),
        QLatin1String(notify::kCloudContactAccountNotify),
        QLatin1String(notify::kNATStatusChangeNotify),
    };
    return names;
}

QLabel* newTextLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);   // account names come from servers
    label->setText(text);
    label->setFont(thinFontWithSize(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, blackTextColorZR());
    label->setPalette(palette);
    label->adjustSize();
    label->show();
    return label;
}
}  // namespace

ZRAttributeTitleView::ZRAttributeTitleView(ZRAttributeTitleSource& source, QWidget* parent)
    : QWidget(parent), m_source(source)
{
    setAttribute(Qt::WA_TranslucentBackground);
    if (parent)
        parent->installEventFilter(this);
    initData();
    // The two network notices come from the application's network monitor,
    // through the process's notification centre (delivered on this thread);
    // the observers go with the view.
    for (const char* name : {notify::kNetowkAvailableNotification, notify::kNetowkUnavailableNotification})
        ui::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), this,
                                                            [this](const ui::Notification& note) {
                                                                dataChangeNotify(note.name, note.userInfo);
                                                            });
    // The labels are made from their formats: made again in a new language.
    ui::NotificationCenter::defaultCenter().addObserver(QLatin1String(notify::kDidChangeLanguageNotification),
                                                        this,
                                                        [this](const ui::Notification&) { updateView(); });
}

ZRAttributeTitleView::~ZRAttributeTitleView() = default;

void ZRAttributeTitleView::setAccountStateText(AccountStateText text)
{
    accountStateText() = std::move(text);
}

void ZRAttributeTitleView::setSlot(Slot slot, const std::optional<QString>& value)
{
    const QString key = QString::number(int(slot));
    if (value)
        m_attributes.insert(key, *value);
    else
        m_attributes.remove(key);
}

void ZRAttributeTitleView::initIP()
{
    const QString ip = m_source.currentUseIP();
    setSlot(kLan, ip.isEmpty() ? std::nullopt : std::optional<QString>(ip));
}

void ZRAttributeTitleView::initCloud()
{
    if (m_source.currentStatus() == 2)
        setSlot(kCloud, m_source.currentNumber());
    else
        setSlot(kCloud, std::nullopt);
}

void ZRAttributeTitleView::initSIP()
{
    const auto profile = m_source.sipProfile();
    if (!profile)
        return;
    // The register name only when it is set and the display name is empty.
    std::optional<QString> name = profile->userName;
    if (!profile->registerName.isEmpty())
        name = profile->registerName;
    if (!profile->displayName.isEmpty())
        name = profile->userName;
    setSlot(kSip, name);
}

void ZRAttributeTitleView::initH323()
{
    if (const auto name = m_source.h323Name())
        setSlot(kH323, *name);
}

void ZRAttributeTitleView::initNat()
{
    const char* file = "network.ini";
    const char* section = "static_nat";
    switch (m_source.intConfig(file, section, "mode", 0))
    {
    case 0:
        break;
    case 1:
        setSlot(kNat, m_source.stringConfig(file, section, "ManualNatAddr"));
        break;
    case 2:
        setSlot(kNat, m_source.stringConfig(file, section, "dynamic_addr"));
        break;
    default:
        setSlot(kNat, std::nullopt);
        break;
    }
}

void ZRAttributeTitleView::initData()
{
    initIP();
    if (m_source.isCloudAccountRegister())
        initCloud();
    if (m_source.isSipAccountRegister())
        initSIP();
    if (m_source.isH323AccountRegister())
        initH323();
    initNat();
    updateView();
}

void ZRAttributeTitleView::postDataChange(const QString& name, const QVariantMap& info)
{
    QPointer<ZRAttributeTitleView> self(this);
    QMetaObject::invokeMethod(
        this, [self, name, info]() {
            if (self)
                self->dataChangeNotify(name, info);
        },
        Qt::QueuedConnection);
}

void ZRAttributeTitleView::dataChangeNotify(const QString& name, const QVariantMap& info)
{
    if (!observedNames().contains(name))
        return;
    if (name == QLatin1String(notify::kAccountStateChangeNotify))
    {
        if (!info.isEmpty())
        {
            const notify::AccountStateChangeNotifyInfo change =
                notify::AccountStateChangeNotifyInfo::from(info);
            const int state = change.AccountState;
            const int id = change.AccountID;
            const int protocol = change.AccountProtocol;
            // A change of the account's state is told once (the core may
            // repeat a state); an account disabled from the start is no news.
            if (id == 0 && accountStateText() && toldStates().value(protocol, 0) != state)
                ui::announce(this, accountStateText()(protocol, state));
            if (id == 0)
                toldStates()[protocol] = state;
            if (protocol == notify::kProtocolSip && id == 0)
            {
                if (state == 2)
                    initSIP();
                else
                    setSlot(kSip, std::nullopt);
            }
            else if (protocol == notify::kProtocolH323 && id == 0)
            {
                if (state == 2)
                    initH323();
                else
                    setSlot(kH323, std::nullopt);
            }
        }
    }
    else if (name == QLatin1String(notify::kNetowkAvailableNotification) ||
             name == QLatin1String(notify::kNetworkChangeNotify))
    {
        m_netowkAvailable = true;
        initIP();
    }
    else if (name == QLatin1String(notify::kNetowkUnavailableNotification))
    {
        m_netowkAvailable = false;
        setSlot(kLan, std::nullopt);
    }
    else if (name == QLatin1String(notify::kCloudContactAccountNotify))
    {
        if (notify::CloudContactAccountNotifyInfo::from(info).CloudAccountChangeType ==
            QLatin1String("CloudAccountStatus"))
            initCloud();
    }
    else if (name == QLatin1String(notify::kNATStatusChangeNotify))
    {
        const notify::NATStatusChangeNotifyInfo nat = notify::NATStatusChangeNotifyInfo::from(info);
        if (nat.NATSuccess == 1)
            setSlot(kNat, nat.NATIPAddress);
        else
            setSlot(kNat, std::nullopt);
    }
    updateView();
}

void ZRAttributeTitleView::updateView()
{
    for (int i = m_items.size() - 1; i >= 0; --i)
    {
        QWidget* item = m_items[i];
        if (!m_netowkAvailable && item->property("tag").toInt() == kNoticeTag)
            continue;
        m_items.removeAt(i);
        delete item;
    }
    if (m_netowkAvailable)
    {
        removeNetAvailableTitle();
        struct Item
        {
            Slot slot;
            const char* image;
            const char* format;
        };
        static const Item order[] = {
            {kCloud, "titleBar_icon_cloud", UI_TEXT_KEY("QX Cloud: %1")},
            {kSip, "titleBar_icon_sip", "%1"},
            {kH323, "titleBar_icon_h323", "%1"},
            {kLan, "titleBar_icon_lan", UI_TEXT_KEY("LAN: %1")},
            {kNat, "titleBar_icon_lan", UI_TEXT_KEY("NAT: %1")},
        };
        for (const Item& item : order)
        {
            const auto it = m_attributes.constFind(QString::number(int(item.slot)));
            if (it != m_attributes.constEnd())
                initIconViewWithImageName(QString::fromLatin1(item.image),
                                          uiText::tr(QString::fromUtf8(item.format)).arg(*it));
        }
    }
    else
    {
        setNetAvailableTitle();
    }
    updateFrame();
}

void ZRAttributeTitleView::initIconViewWithImageName(const QString& imageName, const QString& title)
{
    auto* icon = new QLabel(this);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(image(imageName));
    icon->adjustSize();
    icon->show();
    m_items.append(icon);
    m_items.append(newTextLabel(this, title));
}

void ZRAttributeTitleView::setNetAvailableTitle()
{
    for (QWidget* item : m_items)
        if (item->property("tag").toInt() == kNoticeTag)
            return;
    QLabel* notice = newTextLabel(this, QString());
    uiText::setText(notice, QStringLiteral("The network is not available"));
    notice->setProperty("tag", kNoticeTag);
    m_items.append(notice);
}

void ZRAttributeTitleView::removeNetAvailableTitle()
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i]->property("tag").toInt() == kNoticeTag)
        {
            delete m_items.takeAt(i);
            return;
        }
}

void ZRAttributeTitleView::layoutItems()
{
    // Icons 20 points after the previous text, texts 4 points after their
    // icon, everything centred on the line's vertical centre.
    const int mid = height() / 2;
    int x = 0;
    for (int i = 0; i < m_items.size(); ++i)
    {
        QWidget* item = m_items[i];
        const QSize size = item->sizeHint().isValid() ? item->sizeHint() : item->size();
        const bool notice = item->property("tag").toInt() == kNoticeTag;
        const bool icon = !notice && i % 2 == 0;
        if (notice)
            x = 0;
        else if (icon)
            x = i == 0 ? 0 : x + 20;
        else
            x += 4;
        item->setGeometry(x, mid - size.height() / 2, size.width(), size.height());
        x += size.width();
    }
}

void ZRAttributeTitleView::updateFrame()
{
    QWidget* parent = parentWidget();
    if (!parent || m_items.isEmpty())
        return;
    // As high as the title bar, as wide as the items, centred in it.
    resize(width(), parent->height());
    layoutItems();
    const int width = m_items.back()->geometry().right() + 1;
    setGeometry((parent->width() - width) / 2, 0, width, parent->height());
    emit frameUpdated();
}

bool ZRAttributeTitleView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        updateFrame();
    return QWidget::eventFilter(watched, event);
}

void ZRAttributeTitleView::resizeEvent(QResizeEvent*)
{
    layoutItems();
}

QStringList ZRAttributeTitleView::shownTexts() const
{
    QStringList texts;
    for (QWidget* item : m_items)
        if (auto* label = qobject_cast<QLabel*>(item); label && label->pixmap().isNull())
            texts.append(label->text());
    return texts;
}
