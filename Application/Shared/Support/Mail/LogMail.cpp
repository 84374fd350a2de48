#include "LogMail.h"

#include <QDateTime>
#include <QUuid>

#include "curllib/curl_library.h"

#include <cstring>

#include "ui/user_defaults.h"

namespace
{
// Header texts must not carry line breaks (no header injection from settings).
QString oneLine(const QString& text)
{
    QString out = text;
    out.remove('\r');
    out.remove('\n');
    return out;
}

QString quotedName(const QString& name)
{
    QString out = oneLine(name);
    out.remove('"');
    out.remove('\\');
    return out;
}

struct ReadState
{
    const QByteArray* data;
    qsizetype offset = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* state = static_cast<ReadState*>(user);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype left = state->data->size() - state->offset;
    const qsizetype n = std::min(room, left);
    if (n > 0)
    {
        std::memcpy(buffer, state->data->constData() + state->offset, static_cast<size_t>(n));
        state->offset += n;
    }
    return static_cast<size_t>(n);
}
} // namespace

ZRLogMailAccount ZRLogMailAccount::fromUserDefaults()
{
    ui::UserDefaults& d = ui::UserDefaults::standard();
    ZRLogMailAccount a;
    a.relayHost = d.string("LogMail/relayHost");
    a.fromAddress = d.string("LogMail/fromAddress");
    a.toAddress = d.string("LogMail/toAddress");
    a.login = d.string("LogMail/login");
    a.password = d.string("LogMail/password");
    a.caFile = d.string("LogMail/caFile");
    return a;
}

bool ZRLogMailAccount::isComplete() const
{
    return !relayHost.isEmpty() && !fromAddress.isEmpty() && !toAddress.isEmpty();
}

QByteArray buildLogMailMessage(const ZRLogMailAccount& account, const QByteArray& archive,
                               const QString& attachmentName, const QString& boundary)
{
    const QString name = quotedName(attachmentName);
    QString head;
    head += "From: <" + oneLine(account.fromAddress) + ">\r\n";
    head += "To: <" + oneLine(account.toAddress) + ">\r\n";
    head += QString("Subject: %1\r\n").arg(kLogMailSubject);
    head += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date) + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    head += "--" + boundary + "\r\n";
    head += "Content-Type: text/plain\r\n";
    head += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    head += QString("%1\r\n").arg(kLogMailSubject);
    head += "--" + boundary + "\r\n";
    head += "Content-Type: text/directory;\r\n\tx-unix-mode=0644;\r\n\tname=\"" + name + "\"\r\n";
    head += "Content-Disposition: attachment;\r\n\tfilename=\"" + name + "\"\r\n";
    head += "Content-Transfer-Encoding: base64\r\n\r\n";
    QByteArray message = head.toUtf8();
    const QByteArray encoded = archive.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        message += encoded.mid(i, 76) + "\r\n";
    message += ("--" + boundary + "--\r\n").toUtf8();
    return message;
}

LogMailResult sendLogMail(const ZRLogMailAccount& account, const QByteArray& archive, const QString& attachmentName,
                          long timeoutSeconds)
{
    LogMailResult result;
    if (!account.isComplete())
    {
        result.error = "the log mail account is not set up";
        return result;
    }
    // libcurl is opened with the first mail.
    const curllib::CurlLibrary* lib = curllib::Curl();
    if (!lib)
    {
        result.error = QString::fromStdString(curllib::CurlLibraryError());
        return result;
    }
    CURL* curl = lib->easy_init();
    if (!curl)
    {
        result.error = "curl_easy_init failed";
        return result;
    }
    QString host = oneLine(account.relayHost);
    if (!host.contains(':'))
        host += ":587";
    const QByteArray url = ("smtp://" + host).toUtf8();
    const QByteArray from = ("<" + oneLine(account.fromAddress) + ">").toUtf8();
    const QByteArray to = ("<" + oneLine(account.toAddress) + ">").toUtf8();
    const QByteArray login = account.login.toUtf8();
    const QByteArray password = account.password.toUtf8();
    const QByteArray caFile = account.caFile.toUtf8();
    const QByteArray message =
        buildLogMailMessage(account, archive, attachmentName, QUuid::createUuid().toString(QUuid::WithoutBraces));
    ReadState state{&message};
    curl_slist* recipients = lib->slist_append(nullptr, to.constData());

    lib->easy_setopt(curl, CURLOPT_URL, url.constData());
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // STARTTLS is required: libcurl refuses to go on in the clear.
    lib->easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    lib->easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty())
        lib->easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!login.isEmpty())
    {
        lib->easy_setopt(curl, CURLOPT_USERNAME, login.constData());
        lib->easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    lib->easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    lib->easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    lib->easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    lib->easy_setopt(curl, CURLOPT_READDATA, &state);
    lib->easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    lib->easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    const CURLcode code = lib->easy_perform(curl);
    lib->slist_free_all(recipients);
    lib->easy_cleanup(curl);
    result.ok = code == CURLE_OK;
    if (!result.ok)
        result.error = QString::fromUtf8(lib->easy_strerror(code));
    return result;
}
