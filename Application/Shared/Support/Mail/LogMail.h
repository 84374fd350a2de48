#pragma once
// The crash-report log mail: one message with a plain-text part and the log
// archive as a Base64 attachment, sent over SMTP with STARTTLS required
// (a server that cannot start TLS gets nothing) and with the account's login.
// No password is built in: the account comes from the user's settings and is
// empty until the user fills it in.
#include <QByteArray>
#include <QString>

struct ZRLogMailAccount
{
    QString relayHost;   // "host" or "host:port" (port 587 when absent)
    QString fromAddress;
    QString toAddress;
    QString login;
    QString password;
    // TLS is always required; this only names a CA bundle to trust instead of
    // the system's (tests, private servers).
    QString caFile;

    // From the user defaults "LogMail/*"; every field empty by default.
    static ZRLogMailAccount fromUserDefaults();
    // Host and both addresses present.
    bool isComplete() const;
};

struct LogMailResult
{
    bool ok = false;
    QString error; // for the log; never holds the password
};

// The whole message as it goes on the wire (headers, CRLF line ends).
QByteArray buildLogMailMessage(const ZRLogMailAccount& account, const QByteArray& archive,
                               const QString& attachmentName, const QString& boundary);

// Sends the message; blocks (run it off the main thread). Bounded by timeoutSeconds.
LogMailResult sendLogMail(const ZRLogMailAccount& account, const QByteArray& archive, const QString& attachmentName,
                          long timeoutSeconds = 60);

// The mail's subject and text part.
inline constexpr const char* kLogMailSubject = "Tarnvik QXM logs";
