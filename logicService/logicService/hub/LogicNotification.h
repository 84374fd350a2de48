#pragma once
// The core's notification center: observers register for a notification name
// and are called synchronously, on the posting thread, with the user info of
// each post. The user interface hops to its own thread in its observers.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

class TalkData;

// One user-info value: a 32-bit integer, a ratio, a text or a call snapshot.
using LogicNotifyValue = std::variant<int, double, std::string, std::shared_ptr<TalkData>>;
// Key -> value; a post without user info carries an empty map and hasInfo false.
struct LogicNotification
{
    std::string strName;
    bool bHasInfo = false;
    std::map<std::string, LogicNotifyValue> mapInfo;

    const int* intValue(const std::string& strKey) const;
    const double* doubleValue(const std::string& strKey) const;
    const std::string* textValue(const std::string& strKey) const;
    std::shared_ptr<TalkData> talkData(const std::string& strKey) const;
};

using LogicObserver = std::function<void(const LogicNotification&)>;

class LogicNotificationCenter
{
public:
    // The default center of the process.
    static LogicNotificationCenter& defaultCenter();

    // Observes one name; an empty name observes every notification. The
    // result identifies the observer for removeObserver.
    int addObserver(const std::string& strName, LogicObserver fnObserver);
    // Once this returns the observer runs no more: a call of it running on
    // another thread is waited for (a call running on this thread, the
    // observer removing itself, is not).
    void removeObserver(int idObserver);
    // Calls every observer of the name, in the order they were added. An
    // observer may add or remove observers (also itself) while it runs.
    void postNotification(const std::string& strName);
    void postNotification(const std::string& strName, std::map<std::string, LogicNotifyValue> mapInfo);

private:
    void post(const LogicNotification& note);

    struct entry
    {
        int id;
        std::string strName;
        std::shared_ptr<LogicObserver> pObserver;
    };
    std::mutex m_mutex;
    std::condition_variable m_cvCallEnded;
    std::vector<entry> m_listObserver;
    // The observers being called, with the thread that calls each.
    std::vector<std::pair<int, std::thread::id>> m_listRunning;
    int m_idNext = 1;
};
