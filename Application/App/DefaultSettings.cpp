#include "DefaultSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

int seedSipDefaults(const QString& bundleFolder, const QString& configFolder)
{
    const QDir source(bundleFolder);
    if (!source.exists() || configFolder.isEmpty())
        return 0;
    int copied = 0;
    QDirIterator it(bundleFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString file = it.next();
        const QString target = configFolder + "/" + source.relativeFilePath(file);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (QFile::copy(file, target))
        {
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
            ++copied;
        }
    }
    return copied;
}
