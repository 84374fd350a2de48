#include "ui/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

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
    m_settings->setValue(key, value);
}

void UserDefaults::remove(const QString& key)
{
    m_settings->remove(key);
}

bool UserDefaults::synchronize()
{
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
