#pragma once
// The Diagnostics page: mail the program's logs to support, or save them as
// a file. The mail says what it carries before the user agrees, carries the
// logs only (never the configuration or any password), goes over SMTP with
// STARTTLS required and the account of the user's log-mail settings (none
// built in). The archive is built and the mail sent off the main thread; the
// outcome, success or failure, is shown; the archive is removed afterwards on
// the main thread.
#include <QPointer>
#include <QPushButton>

#include <functional>

#include "LogMail.h"
#include "ui/view_controller.h"

class ZRDiagnosesController : public ui::ViewController
{
public:
    using MailSender = std::function<LogMailResult(const QByteArray& archive, const QString& name)>;
    // The folder and file the user picks for the saved archive; empty: cancelled.
    using SaveChooser = std::function<QString(const QString& proposedName)>;

    ZRDiagnosesController();
    ~ZRDiagnosesController() override;

    void setMailSender(MailSender sender) { m_sender = std::move(sender); }
    void setSaveChooser(SaveChooser chooser) { m_chooser = std::move(chooser); }

    void sendLogViewDidMouseDown();
    void saveLogViewDidMouseDown();
    // The user's answer to the question before sending.
    void sendAnswered(bool send);

    QPushButton* sendButton() const { return m_send; }
    QPushButton* saveButton() const { return m_save; }
    // Work running in the background.
    int pendingWork() const { return m_pending; }

    // "logs-<id>(yyyy-MM-dd HH-mm-ss).zip" and "logs-<id>.zip": no folder
    // separators, nothing a mail client or a file system would misread.
    static QString attachmentName(const QString& hardwareId, const QDateTime& when);
    static QString savedFileName(const QString& hardwareId);

protected:
    QWidget* loadView() override;

private:
    void finished(const QString& message);

    QPushButton* m_send = nullptr;
    QPushButton* m_save = nullptr;
    MailSender m_sender;
    SaveChooser m_chooser;
    int m_pending = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
