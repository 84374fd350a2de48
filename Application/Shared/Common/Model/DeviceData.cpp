#include "DeviceData.h"

#include <QByteArray>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QStringList>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QStringList& machineIdPaths()
{
    static QStringList s_paths{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return s_paths;
}

// The application's key: fixed, so the id is stable across runs and
// different from every other application's id on the machine.
const QByteArray kAppKey = QByteArray::fromHex("6a2d7e1f0c9b4d38a5e2b17f63c80d94");
} // namespace

void DeviceData::setMachineIdPaths(const QStringList& paths)
{
    machineIdPaths() = paths;
}

QString DeviceData::getHardwareUUID()
{
    for (const QString& path : machineIdPaths())
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.read(64).trimmed();
        const QByteArray id = QByteArray::fromHex(text);
        if (text.size() != 32 || id.size() != 16)
            continue;
        QByteArray digest = QMessageAuthenticationCode::hash(kAppKey, id, QCryptographicHash::Sha256).left(16);
        // A version-4, variant-1 UUID, as systemd makes app-specific ids.
        digest[6] = static_cast<char>((digest[6] & 0x0F) | 0x40);
        digest[8] = static_cast<char>((digest[8] & 0x3F) | 0x80);
        const QString hex = QString::fromLatin1(digest.toHex()).toUpper();
        return hex.mid(0, 8) + "-" + hex.mid(8, 4) + "-" + hex.mid(12, 4) + "-" + hex.mid(16, 4) + "-" + hex.mid(20, 12);
    }
    return QString("");
}

QString DeviceData::getIPAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return QString();
    QString found;
    for (ifaddrs* it = list; it; it = it->ifa_next)
    {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
        {
            found = QString::fromLatin1(text);
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

bool CrashManager::redirectNSlogToDocumentFolder(const QString& documents)
{
    const QByteArray path = (documents + "/dr.log").toLocal8Bit();
    unlink(path.constData());
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    const bool ok = dup2(fd, STDOUT_FILENO) >= 0 && dup2(fd, STDERR_FILENO) >= 0;
    close(fd);
    return ok;
}
