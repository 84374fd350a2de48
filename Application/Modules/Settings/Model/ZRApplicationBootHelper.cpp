#include "ZRApplicationBootHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace
{
QString& appPathOverride()
{
    static QString path;
    return path;
}

QString& folderOverride()
{
    static QString folder;
    return folder;
}

const QString kEntryName = QStringLiteral("confclient.desktop");

// The Exec= value of the entry file, unescaped at the string level; none
// when the file has no [Desktop Entry] Exec key.
std::optional<QString> execOfEntry(const QString& file)
{
    QFile entry(file);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text) || entry.size() > 64 * 1024)
        return std::nullopt;
    QTextStream in(&entry);
    bool inGroup = false;
    while (!in.atEnd())
    {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('[')))
        {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inGroup || !line.startsWith(QStringLiteral("Exec")))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || line.left(eq).trimmed() != QStringLiteral("Exec"))
            continue;
        // String-level escapes of a desktop entry value.
        const QString raw = line.mid(eq + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size())
            {
                const QChar next = raw[++i];
                switch (next.unicode())
                {
                case 's': value += QLatin1Char(' '); break;
                case 'n': value += QLatin1Char('\n'); break;
                case 't': value += QLatin1Char('\t'); break;
                case 'r': value += QLatin1Char('\r'); break;
                default: value += next; break; // "\\" and "\;"
                }
            }
            else
            {
                value += raw[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

QString entryPath()
{
    return ZRApplicationBootHelper::autostartFolder() + QStringLiteral("/") + kEntryName;
}
} // namespace

QString ZRApplicationBootHelper::appURL()
{
    if (!appPathOverride().isEmpty())
        return appPathOverride();
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
}

void ZRApplicationBootHelper::setAppURL(const QString& path)
{
    appPathOverride() = path;
}

QString ZRApplicationBootHelper::autostartFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

void ZRApplicationBootHelper::setAutostartFolder(const QString& folder)
{
    folderOverride() = folder;
}

QString ZRApplicationBootHelper::execLineForPath(const QString& path)
{
    // Exec rules: an argument with reserved characters is quoted; inside the
    // quotes ", `, $ and \ are escaped with a backslash; a literal % is %%.
    // Then the whole value is escaped as a string (\ becomes \\).
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path)
    {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    QString value;
    for (const QChar c : quoted)
    {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

std::optional<QString> ZRApplicationBootHelper::programOfExecLine(const QString& exec)
{
    // The value here is already unescaped at the string level.
    QString program;
    qsizetype i = 0;
    while (i < exec.size() && exec[i] == QLatin1Char(' '))
        ++i;
    if (i < exec.size() && exec[i] == QLatin1Char('"'))
    {
        for (++i; i < exec.size(); ++i)
        {
            const QChar c = exec[i];
            if (c == QLatin1Char('"'))
                break;
            if (c == QLatin1Char('\\'))
            {
                if (i + 1 >= exec.size())
                    return std::nullopt;
                program += exec[++i];
            }
            else if (c == QLatin1Char('%'))
            {
                if (i + 1 >= exec.size() || exec[i + 1] != QLatin1Char('%'))
                    return std::nullopt;
                program += exec[++i];
            }
            else
            {
                program += c;
            }
        }
        if (i >= exec.size())
            return std::nullopt;
    }
    else
    {
        for (; i < exec.size() && exec[i] != QLatin1Char(' '); ++i)
        {
            if (exec[i] == QLatin1Char('%'))
            {
                if (i + 1 >= exec.size() || exec[i + 1] != QLatin1Char('%'))
                    return std::nullopt;
                ++i;
            }
            program += exec[i];
        }
    }
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

bool ZRApplicationBootHelper::willStartAtLogin(const QString& url)
{
    const std::optional<QString> exec = execOfEntry(entryPath());
    if (!exec)
        return false;
    const std::optional<QString> program = programOfExecLine(*exec);
    return program && *program == url;
}

void ZRApplicationBootHelper::setStartAtLogin(const QString& url, bool enabled)
{
    const QString path = entryPath();
    const bool ours = willStartAtLogin(url);
    if (enabled)
    {
        // An entry of another copy of the program is not overwritten.
        if (ours || QFileInfo::exists(path))
            return;
        if (!QDir().mkpath(autostartFolder()))
            return;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            return;
        const QByteArray text = QStringLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=confclient\n"
                                               "Exec=%1\n"
                                               "X-GNOME-Autostart-enabled=true\n")
                                    .arg(execLineForPath(url))
                                    .toUtf8();
        file.write(text);
        file.commit();
    }
    else if (ours)
    {
        QFile::remove(path);
    }
}

bool ZRApplicationBootHelper::startOnBoot()
{
    return willStartAtLogin(appURL());
}

void ZRApplicationBootHelper::setStartOnBoot(bool enabled)
{
    setStartAtLogin(appURL(), enabled);
}
