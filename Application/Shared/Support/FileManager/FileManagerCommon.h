#pragma once
// File-system chores of the user interface: the documents, caches,
// temporary and bundle folders, copying a default file out of the bundle on
// first use, creating and deleting files and folders, names and folders
// named by date ("yyyyMMdd"), listings by type, clean-up by age, sizes of
// folder trees and the disk's space. Failures come back as empty results,
// false or 0. Symbolic links are never followed into other folders.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class FileManagerCommon
{
public:
    // The documents folder: APP_ROOT when set, else the home folder's "Documents".
    static QString getDocumentPath();
    // Overrides the documents folder and the bundle folder (tests, the program).
    static void setDocumentPath(const QString& path);
    static void setBundlePath(const QString& path);

    // The documents folder joined with name: "/" gives the folder with "/";
    // "/x/y" is a folder, made when missing; "a/b/c" is a file whose parent
    // folder "a/b" is made when missing ("a/b" makes nothing).
    static QString returnDocumentPath(const QString& name);
    static QString returnTemporaryPath(const QString& name = QString());
    static QString returnCachePath(const QString& name = QString());
    static QString tmpPathWithFileName(const QString& name);
    static QString cachePathWithFileName(const QString& name);
    // The bundle's file of that name, or empty when there is none.
    static QString bundlePathWithFileName(const QString& name);
    static QString returnBundlePathWithName(const QString& name);
    static QString getTargetPathWithBasePath(const QString& base, const QString& sub);
    static QStringList getTargetFloderPathWithBasePath(const QString& base, const QStringList& subs);
    static QString getTempFolderPathWithBasePath(const QString& base);
    // folder/<md5 of key>.
    static QString realPathForKey(const QString& key, const QString& folder);
    // The name without / \ ? % * | " < >.
    static QString sanitizeFileName(const QString& name);

    // The file in the documents folder; copied from the bundle's sub-folder
    // first when missing. Empty when neither exists or the copy failed.
    static QString searchDocumentForFile(const QString& name, const QString& bundleSub);
    // The same for an image (png, jpg, gif): the bundle's path is returned at
    // once and the copy runs in the background (never over an existing file).
    static QString searchDocumentForImage(const QString& name, const QString& bundleSub);
    static QString checkImagePathByAddingPathExtension(const QString& path);

    static bool createFolderForPath(const QString& path);
    static bool createPathIfNecessary(const QString& path);
    static void deleteFolderForPath(const QString& path);
    static bool createFileAtPath(const QString& path, const QByteArray& contents);
    static bool deleteFileAtPath(const QString& path);
    static bool isExistFile(const QString& path);
    static void clearFolder(const QString& folder);

    static QString returnFileNameByDate(const QString& pattern, const QString& ext);
    static QString returnFolderNameByDate(const QString& pattern);
    static QDateTime makeDate(const QString& text);
    static QString dateToString(const QDateTime& date);
    // The date-named sub-folder with the latest date; empty when none.
    static QString getCurrentFolder(const QString& folder);
    static QString getDateFileFromDate(const QString& fileName);
    static QString getLastModifyFolderInPath(const QString& folder);

    static std::optional<QStringList> returnAllFileInPath(const QString& folder);
    static std::optional<QStringList> returnAllFolderInPath(const QString& folder);
    static QStringList getFileNamelistOfType(const QString& ext, const QString& folder);
    static QStringList getFileNamelistOfTypes(const QStringList& exts, const QString& folder);
    static QStringList getFilePathlistOfType(const QString& ext, const QString& folder);

    // Removes the date-named sub-folders whose day began at least limit seconds ago.
    static void deleteDateFolderByTimeInterval(double limitSeconds, const QString& folder);
    // Removes every item under the folder last modified at or before now - limit.
    static void cleanFolder(const QString& folder, double limitSeconds);

    // The sizes of every item under the folder, at any depth, as a 64-bit sum.
    static qint64 getSizeFromDiskPath(const QString& folder);
    static qint64 getCountFromDiskPath(const QString& folder);
    static QString getFileSizeString(double bytes);
    static float getFileSizeNumber(const QString& text);

    static quint64 getFreeDiskspace();
    static quint64 getTotalDiskspace();
    static QString getDiskSpaceInfo();
};
