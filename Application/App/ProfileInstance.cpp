#include "ProfileInstance.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr char kRequest[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

// The socket's name in the runtime folder: a stable hash of the profile's
// real path (the same profile reached over a link is the same profile).
std::string socketPathFor(const std::string& profileFolder, const std::string& runtimeFolder)
{
    if (runtimeFolder.empty())
        return profileFolder + "/instance.sock";
    char real[PATH_MAX];
    const std::string path = realpath(profileFolder.c_str(), real) != nullptr ? real : profileFolder;
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (const unsigned char c : path)
        hash = (hash ^ c) * 0x100000001b3ull;
    char name[40];
    std::snprintf(name, sizeof name, "/confclient-%016llx.sock", static_cast<unsigned long long>(hash));
    return runtimeFolder + name;
}

bool toAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One request to the running copy: true once it answered.
bool askToActivate(const std::string& path, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address;
    if (!toAddress(path, address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1))
    {
        char reply[8] = {};
        size_t got = 0;
        while (got < sizeof reply - 1)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                break;
            const ssize_t n = recv(fd, reply + got, sizeof reply - 1 - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
            if (std::strchr(reply, '\n') != nullptr)
                break;
        }
        answered = std::strcmp(reply, kAnswer) == 0;
    }
    close(fd);
    return answered;
}
} // namespace

ProfileInstance::~ProfileInstance()
{
    delete m_notifier;
    if (m_listenFd >= 0)
    {
        close(m_listenFd);
        unlink(m_socketPath.c_str());
    }
    if (m_lockFd >= 0)
        close(m_lockFd); // releases the lock
}

ProfileInstance::Claim ProfileInstance::claim(const std::string& profileFolder,
                                              const std::string& runtimeFolder, int waitMs)
{
    m_socketPath = socketPathFor(profileFolder, runtimeFolder);
    const std::string lockPath = profileFolder + "/instance.lock";
    m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return Claim::Failed;
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
        return Claim::First;
    const int error = errno;
    close(m_lockFd);
    m_lockFd = -1;
    if (error != EWOULDBLOCK)
        return Claim::Failed;
    // The running copy may not listen yet: ask again until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    do
    {
        if (askToActivate(m_socketPath, deadline))
            return Claim::Activated;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return Claim::Unreachable;
}

bool ProfileInstance::listen(QObject* parent, std::function<void()> onActivate)
{
    sockaddr_un address;
    if (m_lockFd < 0 || m_listenFd >= 0 || !toAddress(m_socketPath, address))
        return false;
    // Only the holder of the lock listens: a socket file left there is a
    // crashed copy's.
    unlink(m_socketPath.c_str());
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return false;
    const mode_t mask = umask(077);
    const bool bound = bind(m_listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    if (!bound || ::listen(m_listenFd, 4) != 0)
    {
        close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_onActivate = std::move(onActivate);
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, parent);
    QObject::connect(m_notifier, &QSocketNotifier::activated, parent, [this] { onConnection(); });
    return true;
}

void ProfileInstance::onConnection()
{
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // Only the same user's starts are heard.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
    {
        close(fd);
        return;
    }
    auto* reader = new QSocketNotifier(fd, QSocketNotifier::Read, m_notifier);
    auto request = std::make_shared<std::string>();
    QObject::connect(reader, &QSocketNotifier::activated, reader, [this, reader, fd, request] {
        char buffer[32];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n > 0)
            request->append(buffer, size_t(n));
        const bool complete = request->find('\n') != std::string::npos;
        if (n > 0 && !complete && request->size() < sizeof kRequest)
            return;
        if (*request == kRequest)
        {
            [[maybe_unused]] const ssize_t sent = send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            if (m_onActivate)
                m_onActivate();
        }
        reader->setEnabled(false);
        reader->deleteLater();
        close(fd);
    });
}
