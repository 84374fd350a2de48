#include "ui/user_defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace ui
{
namespace
{
std::mutex s_mutex;
std::unique_ptr<UserDefaults> s_standard;
QString s_standardPath;

void preparePrivateFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Whether the bytes of an INI file hold something the reader would drop.
bool looksDamaged(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return true;
    for (const QByteArray& raw : bytes.split('\n'))
    {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('='))
            continue;
        if (line.startsWith('[') && line.endsWith(']'))
            continue;
        return true;
    }
    return false;
}

// "<path>.<stamp>[-n].bad" for attempt n.
QString keptName(const QString& path, const QString& stamp, int attempt)
{
    return path + "." + stamp + (attempt == 1 ? QString() : "-" + QString::number(attempt)) + ".bad";
}

QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Renames what lies at the path (a link itself, never its target) to
// "<path>.<stamp>.bad", never over an earlier one; the new name, or empty.
QString moveAside(const QString& path)
{
    const QString stamp = nowStamp();
    for (int attempt = 1; attempt <= 100; ++attempt)
    {
        const QString kept = keptName(path, stamp, attempt);
        if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                        QFile::encodeName(kept).constData(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno != EEXIST)
            break;
    }
    return QString();
}

// Copies the file to "<path>.<stamp>.bad" (0600), never over an earlier
// copy; the copy's path, or empty when no whole copy could be made.
QString keepDamagedCopy(const QString& path, const QByteArray& bytes)
{
    const QString stamp = nowStamp();
    for (int attempt = 1; attempt <= 100; ++attempt)
    {
        const QString copy = keptName(path, stamp, attempt);
        QFile file(copy);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        {
            if (file.exists())
                continue;
            return QString();
        }
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        const bool whole = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        if (whole)
            return copy;
        file.remove();
        return QString();
    }
    return QString();
}
} // namespace

UserDefaults& UserDefaults::standard()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_standard)
    {
        QString path = s_standardPath;
        if (path.isEmpty())
            path = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/defaults.ini";
        s_standard = std::make_unique<UserDefaults>(path);
    }
    return *s_standard;
}

void UserDefaults::setStandardPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_standardPath = path;
    s_standard.reset();
}

UserDefaults::UserDefaults(const QString& path)
{
    preparePrivateFolder(path);
    setAsideIfNotOurs(path);
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (m_kept == Kept::Nothing)
        recoverDamagedFile(path);
}

void UserDefaults::setAsideIfNotOurs(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    const bool plain = S_ISREG(st.st_mode);
    if (plain && st.st_size <= kMaxBytes)
        return;
    const QString kept = moveAside(path);
    if (kept.isEmpty())
    {
        // Nothing written may reach what lies there.
        m_damagedInPlace = true;
        qWarning(
            "user defaults %s are no plain file of a real size and could not be moved aside: changes are "
            "not saved",
            qPrintable(path));
    }
    m_keptAs = kept;
    m_kept = plain ? Kept::TooLarge : Kept::NoPlainFile;
    m_keptSize = plain ? static_cast<qint64>(st.st_size) : 0;
    if (!kept.isEmpty())
        qWarning("user defaults %s: %s, moved aside as %s", qPrintable(path),
                 plain ? "too large to be read" : "not a plain file", qPrintable(kept));
}

void UserDefaults::recoverDamagedFile(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    if (m_settings->status() != QSettings::FormatError && !looksDamaged(bytes))
        return;
    m_keptAs = keepDamagedCopy(path, bytes);
    m_kept = Kept::Damaged;
    if (m_keptAs.isEmpty())
    {
        // Nothing may replace the only copy of these bytes.
        m_damagedInPlace = true;
        qWarning("user defaults %s are damaged and no copy could be kept: changes are not saved",
                 qPrintable(path));
        return;
    }
    qWarning("user defaults %s are damaged: kept as %s", qPrintable(path), qPrintable(m_keptAs));
    // The file now holds what was read, so that the next start reads it cleanly.
    const QString fresh = path + ".new";
    QFile::remove(fresh);
    {
        QSettings rewritten(fresh, QSettings::IniFormat);
        for (const QString& key : m_settings->allKeys())
            rewritten.setValue(key, m_settings->value(key));
        rewritten.sync();
        if (rewritten.status() != QSettings::NoError)
        {
            QFile::remove(fresh);
            return;
        }
    }
    QFile::setPermissions(fresh, QFile::ReadOwner | QFile::WriteOwner);
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0)
    {
        QFile::remove(fresh);
        return;
    }
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

bool UserDefaults::contains(const QString& key) const
{
    return m_settings->contains(key);
}

QVariant UserDefaults::value(const QString& key) const
{
    return m_settings->value(key);
}

QString UserDefaults::string(const QString& key) const
{
    return m_settings->value(key).toString();
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QVariant v = m_settings->value(key);
    return v.isValid() ? v.toBool() : fallback;
}

qint64 UserDefaults::integer(const QString& key, qint64 fallback) const
{
    bool ok = false;
    const qint64 n = m_settings->value(key).toLongLong(&ok);
    return ok ? n : fallback;
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    if (!m_damagedInPlace)
        m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString& key)
{
    if (!m_damagedInPlace)
        m_settings->remove(key);
}

bool UserDefaults::synchronize()
{
    if (m_damagedInPlace)
        return false;
    // The writer follows a link to its target: one put in the file's place since
    // the start is moved aside first, so that a plain file replaces it.
    struct stat st;
    const QByteArray name = QFile::encodeName(m_settings->fileName());
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
    {
        const QString kept = moveAside(m_settings->fileName());
        if (kept.isEmpty())
            return false;
        qWarning("user defaults %s: not a plain file, moved aside as %s", name.constData(), qPrintable(kept));
    }
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        return false;
    QFile::setPermissions(m_settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QString UserDefaults::path() const
{
    return m_settings->fileName();
}
} // namespace ui
