#include "ZRAboutController.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "ui/user_defaults.h"

ZRAboutController::ZRAboutController()
{
    m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

QString ZRAboutController::versionText()
{
    return QStringLiteral("%1:%2").arg(_getLocalizeSting(QStringLiteral("Version")), QStringLiteral(CONFCLIENT_VERSION));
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
    auto label = [&](const QString& text, int size) {
        auto* l = new QLabel(text, view);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color: #3a3a3a; font-size: %1px;").arg(size));
        layout->addWidget(l);
        return l;
    };
    label(_getLocalizeSting(QStringLiteral("Tarnvik QX Desktop")), 16);
    m_version = label(versionText(), 14);
    m_version->setObjectName(QStringLiteral("version"));
    label(_getLocalizeSting(QStringLiteral("Free software for video conferencing.")), 14);
    layout->addSpacing(30);
    m_help = new QPushButton(_getLocalizeSting(QStringLiteral("Help")), view);
    m_help->setAccessibleName(m_help->text());
    m_help->setFixedSize(230, 30);
    m_help->setStyleSheet(QStringLiteral("QPushButton { background: #03b58a; color: white; border: none; "
                                         "border-radius: 4px; font-size: 14px; }"));
    layout->addWidget(m_help, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    const QUrl help(ui::UserDefaults::standard().string(QStringLiteral("HelpURL")));
    // Only a web address is opened: the setting never starts a program or a file.
    const bool usable = help.isValid() && (help.scheme() == QStringLiteral("https") || help.scheme() == QStringLiteral("http"));
    m_help->setVisible(usable);
    QObject::connect(m_help, &QPushButton::clicked, m_help, [this, help] { m_opener(help); });
    return view;
}
