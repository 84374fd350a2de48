#include "FileManagerCommon.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cstdlib>
#include <mutex>

#include "ui/dispatch.h"

namespace
{
std::mutex s_mutex;
QString s_documents;
QString s_bundle;

const QString kDatePattern = QStringLiteral("yyyyMMdd");

QString join(const QString& a, const QString& b)
{
    if (b.isEmpty())
        return a;
    return QDir::cleanPath(a + "/" + b);
}

bool isFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Entries of a folder (no recursion, links not followed); nothing when unreadable.
std::optional<QFileInfoList> entries(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    return dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

QDateTime dayOf(const QString& name)
{
    const QDate date = QDate::fromString(name, kDatePattern);
    return date.isValid() && name.size() == 8 ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

bool removeItem(const QFileInfo& info)
{
    if (info.isDir() && !info.isSymLink())
        return QDir(info.absoluteFilePath()).removeRecursively();
    return QFile::remove(info.absoluteFilePath());
}
} // namespace

QString FileManagerCommon::getDocumentPath()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_documents.isEmpty())
            return s_documents;
    }
    const char* root = std::getenv("APP_ROOT");
    if (root && root[0] == '/')
        return QDir::cleanPath(QString::fromLocal8Bit(root));
    return join(QDir::homePath(), QStringLiteral("Documents"));
}

void FileManagerCommon::setDocumentPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_documents = path;
}

void FileManagerCommon::setBundlePath(const QString& path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_bundle = path;
}

QString FileManagerCommon::returnDocumentPath(const QString& name)
{
    const QString documents = getDocumentPath();
    if (name == "/")
        return documents + "/";
    if (name.startsWith('/'))
    {
        const QString path = QDir::cleanPath(documents + name);
        if (!isFolder(path))
            createFolderForPath(path);
        return path;
    }
    const QString path = join(documents, name);
    if (!isFolder(path) && name.split('/').size() > 2)
        createFolderForPath(QFileInfo(path).absolutePath());
    return path;
}

QString FileManagerCommon::returnTemporaryPath(const QString& name)
{
    const QString path = join(QDir::tempPath(), name);
    if (!isFolder(path))
        QDir().mkpath(path);
    return path;
}

QString FileManagerCommon::returnCachePath(const QString& name)
{
    const QString path = join(QStandardPaths::writableLocation(QStandardPaths::CacheLocation), name);
    if (!isFolder(path))
        QDir().mkpath(path);
    return path;
}

QString FileManagerCommon::tmpPathWithFileName(const QString& name)
{
    return join(QDir::tempPath(), name);
}

QString FileManagerCommon::cachePathWithFileName(const QString& name)
{
    return join(returnCachePath(), name);
}

QString FileManagerCommon::bundlePathWithFileName(const QString& name)
{
    const QString path = returnBundlePathWithName(QFileInfo(name).fileName());
    return QFileInfo(path).isFile() ? path : QString();
}

QString FileManagerCommon::returnBundlePathWithName(const QString& name)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return join(s_bundle, name);
}

QString FileManagerCommon::getTargetPathWithBasePath(const QString& base, const QString& sub)
{
    const QString path = join(join(getDocumentPath(), base), sub);
    if (!QFileInfo::exists(path) && !QDir().mkpath(path))
        qWarning("%s", qPrintable(QStringLiteral("could not create %1").arg(path)));
    return path;
}

QStringList FileManagerCommon::getTargetFloderPathWithBasePath(const QString& base, const QStringList& subs)
{
    QStringList paths;
    for (const QString& sub : subs)
        paths << getTargetPathWithBasePath(base, sub);
    return paths;
}

QString FileManagerCommon::getTempFolderPathWithBasePath(const QString& base)
{
    return getTargetPathWithBasePath(base, QStringLiteral("Temp"));
}

QString FileManagerCommon::realPathForKey(const QString& key, const QString& folder)
{
    QByteArray bytes = key.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return join(folder, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
}

QString FileManagerCommon::sanitizeFileName(const QString& name)
{
    QString out = name;
    for (QChar c : QStringLiteral("/\\?%*|\"<>"))
        out.remove(c);
    return out;
}

QString FileManagerCommon::searchDocumentForFile(const QString& name, const QString& bundleSub)
{
    const QString path = returnDocumentPath(name);
    if (QFileInfo::exists(path))
        return path;
    if (bundleSub.isNull())
        return QString();
    const QString source = join(returnBundlePathWithName(bundleSub), QFileInfo(name).fileName());
    if (!QFileInfo(source).isFile())
        return QString();
    if (!QFile::copy(source, path))
    {
        qWarning("copy file to document failure for reson:%s", qPrintable(path));
        return QString();
    }
    return path;
}

QString FileManagerCommon::searchDocumentForImage(const QString& name, const QString& bundleSub)
{
    const QString path = returnDocumentPath(name);
    if (QFileInfo::exists(path))
        return path;
    if (bundleSub.isNull())
        return QString();
    const QString base = QFileInfo(name).completeBaseName();
    for (const char* ext : {"png", "jpg", "gif"})
    {
        const QString source = join(returnBundlePathWithName(bundleSub), base + "." + QString::fromLatin1(ext));
        if (!QFileInfo(source).isFile())
            continue;
        const QFileInfo target(path);
        const QString copyTo = join(target.absolutePath(), target.completeBaseName() + "." + QString::fromLatin1(ext));
        ui::runInBackground([source, copyTo] {
            // QFile::copy never replaces an existing file.
            if (!QFile::copy(source, copyTo))
                qWarning("copy file to document failure for reson:%s", qPrintable(copyTo));
        });
        return source;
    }
    return QString();
}

QString FileManagerCommon::checkImagePathByAddingPathExtension(const QString& path)
{
    const QFileInfo info(path);
    const QString stem = join(info.path(), info.completeBaseName());
    for (const char* ext : {"jpg", "png"})
        if (QFileInfo::exists(stem + "." + QString::fromLatin1(ext)))
            return stem + "." + QString::fromLatin1(ext);
    return QString();
}

bool FileManagerCommon::createFolderForPath(const QString& path)
{
    if (isFolder(path))
        return false;
    return QDir().mkpath(path);
}

bool FileManagerCommon::createPathIfNecessary(const QString& path)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return true;
    return QDir().mkpath(path);
}

void FileManagerCommon::deleteFolderForPath(const QString& path)
{
    if (isFolder(path))
        QDir(path).removeRecursively();
}

bool FileManagerCommon::createFileAtPath(const QString& path, const QByteArray& contents)
{
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !removeItem(info))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    return file.write(contents) == contents.size();
}

bool FileManagerCommon::deleteFileAtPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return false;
    return removeItem(info);
}

bool FileManagerCommon::isExistFile(const QString& path)
{
    return QFileInfo::exists(path);
}

void FileManagerCommon::clearFolder(const QString& folder)
{
    deleteFolderForPath(folder);
    QDir().mkpath(folder);
}

QString FileManagerCommon::returnFileNameByDate(const QString& pattern, const QString& ext)
{
    return QStringLiteral("%1.%2").arg(returnFolderNameByDate(pattern), ext);
}

QString FileManagerCommon::returnFolderNameByDate(const QString& pattern)
{
    return QDateTime::currentDateTime().toString(pattern);
}

QDateTime FileManagerCommon::makeDate(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("MM-dd HH:mm:ss"));
}

QString FileManagerCommon::dateToString(const QDateTime& date)
{
    return date.toString(QStringLiteral("MM-dd HH:mm:ss"));
}

QString FileManagerCommon::getCurrentFolder(const QString& folder)
{
    QString best;
    QDateTime bestDate;
    for (const QFileInfo& info : entries(folder).value_or(QFileInfoList()))
    {
        if (!info.isDir() || info.isSymLink())
            continue;
        const QDateTime day = dayOf(info.fileName());
        if (!day.isValid())
            continue;
        if (best.isEmpty() || day > bestDate)
            best = info.fileName(), bestDate = day;
    }
    return best;
}

QString FileManagerCommon::getDateFileFromDate(const QString& fileName)
{
    if (fileName.isEmpty() || fileName == "nil")
        return QString();
    const QString documents = getDocumentPath();
    QString result;
    QDateTime latest;
    bool found = false;
    for (const QFileInfo& info : entries(documents).value_or(QFileInfoList()))
    {
        if (!info.isDir() || info.isSymLink())
            continue;
        const QDateTime day = dayOf(info.fileName());
        // A folder counts when no date was found yet or its date is later.
        if (found && !(day.isValid() && day > latest))
            continue;
        found = found || day.isValid();
        latest = day;
        const QString path = join(join(documents, info.fileName()), fileName);
        if (QFileInfo::exists(path))
            result = path;
    }
    return result;
}

QString FileManagerCommon::getLastModifyFolderInPath(const QString& folder)
{
    QString best;
    QDateTime bestDate;
    for (const QFileInfo& info : entries(folder).value_or(QFileInfoList()))
    {
        if (!info.isDir() || info.isSymLink())
            continue;
        if (best.isEmpty() || info.lastModified() > bestDate)
            best = info.fileName(), bestDate = info.lastModified();
    }
    return best;
}

std::optional<QStringList> FileManagerCommon::returnAllFileInPath(const QString& folder)
{
    const auto list = entries(folder);
    if (!list)
        return std::nullopt;
    QStringList names;
    for (const QFileInfo& info : *list)
        if (!info.isDir())
            names << info.fileName();
    return names;
}

std::optional<QStringList> FileManagerCommon::returnAllFolderInPath(const QString& folder)
{
    const auto list = entries(folder);
    if (!list)
        return std::nullopt;
    QStringList names;
    for (const QFileInfo& info : *list)
        if (info.isDir() && !info.isSymLink())
            names << info.fileName();
    return names;
}

QStringList FileManagerCommon::getFileNamelistOfType(const QString& ext, const QString& folder)
{
    QStringList names;
    for (const QFileInfo& info : entries(folder).value_or(QFileInfoList()))
        if (info.exists() && info.suffix() == ext)
            names << info.fileName();
    return names;
}

QStringList FileManagerCommon::getFileNamelistOfTypes(const QStringList& exts, const QString& folder)
{
    QStringList names;
    for (const QString& ext : exts)
        names << getFileNamelistOfType(ext, folder);
    return names;
}

QStringList FileManagerCommon::getFilePathlistOfType(const QString& ext, const QString& folder)
{
    QStringList paths;
    for (const QString& name : getFileNamelistOfType(ext, folder))
        paths << join(folder, name);
    return paths;
}

void FileManagerCommon::deleteDateFolderByTimeInterval(double limitSeconds, const QString& folder)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (const QFileInfo& info : entries(folder).value_or(QFileInfoList()))
    {
        if (!info.isDir() || info.isSymLink())
            continue;
        const QDateTime day = dayOf(info.fileName());
        if (day.isValid() && static_cast<double>(day.secsTo(now)) >= limitSeconds)
            deleteFolderForPath(info.absoluteFilePath());
    }
}

void FileManagerCommon::cleanFolder(const QString& folder, double limitSeconds)
{
    const QDateTime cutOff = QDateTime::currentDateTime().addMSecs(static_cast<qint64>(-limitSeconds * 1000.0));
    QStringList doomed;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        it.next();
        const QFileInfo info = it.fileInfo();
        bool inside = false;
        for (const QString& gone : doomed)
            inside = inside || info.absoluteFilePath().startsWith(gone + "/");
        if (!inside && info.lastModified() <= cutOff)
            doomed << info.absoluteFilePath();
    }
    for (const QString& path : doomed)
        removeItem(QFileInfo(path));
}

qint64 FileManagerCommon::getSizeFromDiskPath(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A link counts as itself; what it points at is not added.
        total += info.isSymLink() ? 0 : info.size();
    }
    return total;
}

qint64 FileManagerCommon::getCountFromDiskPath(const QString& folder)
{
    qint64 count = 0;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        it.next();
        ++count;
    }
    return count;
}

QString FileManagerCommon::getFileSizeString(double bytes)
{
    const float v = static_cast<float>(bytes);
    if (v >= 1048576.0f)
        return QString::asprintf("%1.2fM", static_cast<double>(v / 1024.0f / 1024.0f));
    if (v >= 1024.0f)
        return QString::asprintf("%1.2fK", static_cast<double>(v / 1024.0f));
    return QString::asprintf("%1.2fB", static_cast<double>(v));
}

float FileManagerCommon::getFileSizeNumber(const QString& text)
{
    auto number = [](const QString& t) {
        const QByteArray bytes = t.toLatin1();
        return std::strtof(bytes.constData(), nullptr);
    };
    const struct
    {
        char unit;
        float factor;
    } units[] = {{'M', 1048576.0f}, {'K', 1024.0f}, {'B', 1.0f}};
    for (const auto& u : units)
    {
        const int at = text.indexOf(QChar::fromLatin1(u.unit));
        if (at >= 0 && at < 1000)
            return number(text.left(at)) * u.factor;
    }
    return number(text);
}

quint64 FileManagerCommon::getFreeDiskspace()
{
    const QStorageInfo storage(getDocumentPath());
    if (!storage.isValid())
    {
        qWarning("Error Obtaining System Memory Info: the folder's file system cannot be read");
        return 0;
    }
    const quint64 total = static_cast<quint64>(storage.bytesTotal());
    const quint64 free = static_cast<quint64>(storage.bytesAvailable());
    qInfo("Memory Capacity of %llu MiB with %llu MiB Free memory available.", total / 1048576, free / 1048576);
    return free;
}

quint64 FileManagerCommon::getTotalDiskspace()
{
    const QStorageInfo storage(getDocumentPath());
    if (!storage.isValid())
    {
        qWarning("Error Obtaining System Memory Info: the folder's file system cannot be read");
        return 0;
    }
    return static_cast<quint64>(storage.bytesTotal());
}

QString FileManagerCommon::getDiskSpaceInfo()
{
    const QStorageInfo storage(getDocumentPath());
    if (!storage.isValid())
        return QString();
    const double gib = 1024.0 * 1024.0 * 1024.0;
    return QString::asprintf("%.2f GB 可用/总共 %.2f GB", static_cast<double>(storage.bytesAvailable()) / gib,
                             static_cast<double>(storage.bytesTotal()) / gib);
}
