#include "ZRDiagnosesController.h"

#include "AppTheme.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "CoreBridge.h"
#include "DeviceData.h"
#include "ZRAlertView.h"
#include "ZRNotificationManager.h"
#include "ui/dispatch.h"

namespace
{
constexpr qint64 kMaxArchive = 64 * 1024 * 1024;

// Builds the logs-only archive and reads it; removes the file. Any thread.
std::optional<QByteArray> takeArchive()
{
    const QString path = QString::fromStdString(CoreBridge::shared().generateMailLogArchive());
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    std::optional<QByteArray> data;
    if (file.size() <= kMaxArchive && file.open(QIODevice::ReadOnly))
        data = file.readAll();
    file.close();
    QFile::remove(path);
    return data;
}

QString safeId(const QString& id)
{
    QString out = id;
    out.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return out;
}
} // namespace

QString ZRDiagnosesController::attachmentName(const QString& hardwareId, const QDateTime& when)
{
    return QStringLiteral("logs-%1(%2).zip").arg(safeId(hardwareId), when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")));
}

QString ZRDiagnosesController::savedFileName(const QString& hardwareId)
{
    return QStringLiteral("logs-%1.zip").arg(safeId(hardwareId));
}

ZRDiagnosesController::ZRDiagnosesController()
{
    m_sender = [](const QByteArray& archive, const QString& name) {
        const ZRLogMailAccount account = ZRLogMailAccount::fromUserDefaults();
        if (!account.isComplete())
            return LogMailResult{false, QStringLiteral("the log mail is not set up")};
        return sendLogMail(account, archive, name);
    };
    m_chooser = [](const QString& proposed) {
        return QFileDialog::getSaveFileName(nullptr, _getLocalizeSting(QStringLiteral("Save system logs")), proposed,
                                            QStringLiteral("*.zip"));
    };
}

ZRDiagnosesController::~ZRDiagnosesController()
{
    *m_alive = false;
}

QWidget* ZRDiagnosesController::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("DiagnosePage"));
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(10);
    // The page's title, as the other settings pages have it, and its name.
    uiText::setAccessibleName(view, QStringLiteral("Diagnostics"));
    auto* title = new QLabel(view);
    title->setObjectName(QStringLiteral("pageTitle"));
    uiText::setText(title, QStringLiteral("Diagnostics"));
    title->setTextFormat(Qt::PlainText);
    AppTheme::setStyles(title, {QStringLiteral("pageTitle")});
    layout->addWidget(title);
    for (const char* text :
         {UI_TEXT_KEY("1. The log will be sent by email, we will contact you by email after receiving;"),
          UI_TEXT_KEY("2. You can also use save as log, are stored."),
          UI_TEXT_KEY("The mail holds the program's logs only: no settings, no contacts and no passwords.")})
    {
        auto* label = new QLabel(view);
        uiText::setText(label, QString::fromLatin1(text));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        AppTheme::setStyles(label, {QStringLiteral("text"), QStringLiteral("size14")});
        layout->addWidget(label);
    }
    layout->addSpacing(30);
    auto button = [&](const char* title)
    {
        auto* b = new QPushButton(view);
        uiText::setText(b, QString::fromLatin1(title));
        uiText::setAccessibleName(b, QString::fromLatin1(title));
        b->setFixedHeight(30);
        AppTheme::setStyles(b, {QStringLiteral("greenButton"), QStringLiteral("size14")});
        layout->addWidget(b);
        return b;
    };
    m_send = button(UI_TEXT_KEY("Send system logs"));
    layout->addSpacing(10);
    m_save = button(UI_TEXT_KEY("Save system logs"));
    layout->addStretch(1);
    QObject::connect(m_send, &QPushButton::clicked, m_send, [this] { sendLogViewDidMouseDown(); });
    QObject::connect(m_save, &QPushButton::clicked, m_save, [this] { saveLogViewDidMouseDown(); });
    return view;
}

void ZRDiagnosesController::sendLogViewDidMouseDown()
{
    const QString message = _getLocalizeSting(QStringLiteral("Allowed to send an email to system?")) +
                            QStringLiteral("\n") +
                            _getLocalizeSting(QStringLiteral(
                                "The mail holds the program's logs only: no settings, no contacts and no passwords."));
    auto* alert = new ZRAlertView(message);
    alert->setObjectName(QStringLiteral("logMailQuestion"));
    std::weak_ptr<bool> alive = m_alive;
    alert->setConfirmButton(_getLocalizeSting(QStringLiteral("YES")), [this, alive](int) {
        if (alive.lock() && *alive.lock())
            sendAnswered(true);
    });
    alert->setCancelButton(_getLocalizeSting(QStringLiteral("NO")), [this, alive](int) {
        if (alive.lock() && *alive.lock())
            sendAnswered(false);
    });
    alert->show();
}

void ZRDiagnosesController::sendAnswered(bool send)
{
    if (!send)
    {
        CoreBridge::shared().disposeCrashReports();
        return;
    }
    ++m_pending;
    const QString name = attachmentName(DeviceData::getHardwareUUID(), QDateTime::currentDateTime());
    MailSender sender = m_sender;
    std::shared_ptr<bool> alive = m_alive;
    ui::runInBackground([this, alive, sender, name] {
        LogMailResult result;
        if (std::optional<QByteArray> archive = takeArchive())
            result = sender(*archive, name);
        else
            result.error = QStringLiteral("no log archive");
        ui::runOnMainThread([this, alive, result] {
            if (!*alive)
                return;
            --m_pending;
            if (result.ok)
            {
                CoreBridge::shared().disposeCrashReports();
                finished(_getLocalizeSting(QStringLiteral("Send Success!")));
            }
            else
            {
                qWarning("log mail failed: %s", qPrintable(result.error));
                finished(_getLocalizeSting(QStringLiteral("Sending the logs failed.")));
            }
        });
    });
}

void ZRDiagnosesController::saveLogViewDidMouseDown()
{
    const QString target = m_chooser(savedFileName(DeviceData::getHardwareUUID()));
    if (target.isEmpty())
        return;
    ++m_pending;
    std::shared_ptr<bool> alive = m_alive;
    ui::runInBackground([this, alive, target] {
        bool ok = false;
        if (std::optional<QByteArray> archive = takeArchive())
        {
            QSaveFile file(target);
            ok = file.open(QIODevice::WriteOnly) && file.write(*archive) == archive->size() && file.commit();
        }
        ui::runOnMainThread([this, alive, ok] {
            if (!*alive)
                return;
            --m_pending;
            finished(_getLocalizeSting(ok ? QStringLiteral("Save success!") : QStringLiteral("Saving the logs failed.")));
        });
    });
}

void ZRDiagnosesController::finished(const QString& message)
{
    ZRNotificationManager::notificationWithMessage(message);
}
