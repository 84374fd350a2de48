#include "ZRAboutController.h"

#include "AppTheme.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ui/user_defaults.h"

ZRAboutController::ZRAboutController()
{
    m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QString ZRAboutController::versionText()
{
    return _getLocalizeSting(QStringLiteral("%1: %2"))
        .arg(_getLocalizeSting(QStringLiteral("Version")), QStringLiteral(CONFCLIENT_VERSION));
}

QWidget* ZRAboutController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("AboutPage"));
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 20, 40, 20);
    layout->setSpacing(10);
    auto label = [&](const QString& key, int size)
    {
        auto* l = new QLabel(view);
        uiText::setText(l, key);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        AppTheme::setStyles(l, {QStringLiteral("text"), QStringLiteral("size%1").arg(size)});
        layout->addWidget(l);
        return l;
    };
    label(QStringLiteral(UI_TEXT_KEY("Tarnvik QX Desktop")), 16);
    m_version = label(QString(), 14);
    m_version->setText(versionText());
    m_version->setObjectName(QStringLiteral("version"));
    label(QStringLiteral(UI_TEXT_KEY("Free software for video conferencing.")), 14);
    layout->addSpacing(30);
    m_help = new QPushButton(view);
    uiText::setText(m_help, QStringLiteral("Help"));
    uiText::setAccessibleName(m_help, QStringLiteral("Help"));
    m_help->setFixedSize(230, 30);
    AppTheme::setStyles(m_help, {QStringLiteral("actionButton")});
    layout->addWidget(m_help, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    const QUrl help(ui::UserDefaults::standard().string(QStringLiteral("HelpURL")));
    // Only a web address is opened: the setting never starts a program or a file.
    const bool usable = help.isValid() && (help.scheme() == QStringLiteral("https") || help.scheme() == QStringLiteral("http"));
    m_help->setVisible(usable);
    QObject::connect(m_help, &QPushButton::clicked, m_help, [this, help] { m_opener(help); });
    return view;
}
