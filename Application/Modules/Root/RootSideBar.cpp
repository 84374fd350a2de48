#include "RootSideBar.h"

#include <QIcon>
#include <QPainter>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "RootModuleProtocols.h"

namespace
{
struct Item
{
    int tag;
    const char* text;
    const char* icon; // freedesktop icon name
};
constexpr Item kItems[] = {
    {kSideBarDial, "Dial", "call-start-symbolic"},
    {kSideBarContacts, "Contacts", "x-office-address-book-symbolic"},
    {kSideBarCallLog, "Call Log", "document-open-recent-symbolic"},
    {kSideBarSettings, "Settings", "preferences-system-symbolic"},
};

// The theme's symbolic picture, drawn light for the dark bar.
QIcon lightIcon(const char* name)
{
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(name));
    if (themed.isNull())
        return themed;
    QPixmap pixmap = themed.pixmap(QSize(48, 48));
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), QColor(0xe8, 0xed, 0xf2));
    p.end();
    return QIcon(pixmap);
}
} // namespace

RootSideBar::RootSideBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sideBar"));
    setAccessibleName(QStringLiteral("Side bar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 48, 4, 12);
    layout->setSpacing(10);
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        auto* button = new QToolButton(this);
        button->setIcon(lightIcon(kItems[i].icon));
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setFixedSize(56, 52);
        button->setProperty("tag", kItems[i].tag);
        button->setStyleSheet(QStringLiteral("QToolButton { color: #e8edf2; font-size: 11px; border: none; }"
                                             "QToolButton:hover { background: rgba(255,255,255,30); border-radius: 6px; }"));
        const int tag = kItems[i].tag;
        connect(button, &QToolButton::clicked, this, [this, tag] {
            if (m_delegate)
                m_delegate(tag);
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        m_items[i] = button;
    }
    layout->addStretch(1);
    retranslate();
}

QWidget* RootSideBar::itemAt(int index) const
{
    return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(index)] : nullptr;
}

void RootSideBar::setBadgeValue(int value)
{
    m_badge = value < 0 ? 0 : value;
    retranslate();
}

void RootSideBar::retranslate()
{
    for (size_t i = 0; i < m_items.size(); ++i)
    {
        QString text = _getLocalizeSting(QString::fromLatin1(kItems[i].text));
        m_items[i]->setAccessibleName(text);
        if (kItems[i].tag == kSideBarCallLog && m_badge > 0)
            text += QStringLiteral(" (%1)").arg(m_badge);
        m_items[i]->setText(text);
        m_items[i]->setToolTip(text);
    }
}

void RootSideBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x2c, 0x3e, 0x50));
    g.setColorAt(1, QColor(0x1f, 0x2d, 0x3a));
    p.fillRect(rect(), g);
}
