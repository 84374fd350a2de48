#pragma once
// One running copy per profile (the data folder): the first start holds a
// lock on a file in the profile and listens on a local socket; a later start
// with the same profile finds the lock taken, asks the running copy over the
// socket to bring its window to the front, and ends. The lock goes with the
// process that holds it (flock), so a crashed copy leaves nothing stale: its
// socket file is replaced by the next holder of the lock. Main thread only.
#include <QPointer>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string>

class ProfileInstance
{
public:
    enum class Claim
    {
        First,       // this is the profile's only copy: go on starting
        Activated,   // another copy runs and brought its window to the front
        Unreachable, // another copy holds the lock but did not answer in time
        Failed,      // the lock file cannot be opened
    };

    ProfileInstance() = default;
    ~ProfileInstance();
    ProfileInstance(const ProfileInstance&) = delete;
    ProfileInstance& operator=(const ProfileInstance&) = delete;

    // Takes the profile's lock; when another copy holds it, asks that copy to
    // come to the front, waiting at most waitMs for its answer (it may still
    // be starting). runtimeFolder (the user's private runtime folder, may be
    // empty) holds the socket; without one it goes into the profile.
    Claim claim(const std::string& profileFolder, const std::string& runtimeFolder, int waitMs);
    // The first copy, once its event loop exists: onActivate runs on the main
    // thread for each later start of the profile. False when the socket
    // cannot be set up (later starts then only learn that a copy runs).
    bool listen(QObject* parent, std::function<void()> onActivate);
    const std::string& socketPath() const { return m_socketPath; }

private:
    void onConnection();

    int m_lockFd = -1;
    int m_listenFd = -1;
    std::string m_socketPath;
    // Owned by the parent listen() was given; may go before this object.
    QPointer<QSocketNotifier> m_notifier;
    std::function<void()> m_onActivate;
};
