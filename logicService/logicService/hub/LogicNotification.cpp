#include "LogicNotification.h"

#include <algorithm>

template <class T> static const T* valueOf(const LogicNotification& note, const std::string& strKey)
{
    auto it = note.mapInfo.find(strKey);
    return it == note.mapInfo.end() ? nullptr : std::get_if<T>(&it->second);
}

const int* LogicNotification::intValue(const std::string& strKey) const
{
    return valueOf<int>(*this, strKey);
}

const double* LogicNotification::doubleValue(const std::string& strKey) const
{
    return valueOf<double>(*this, strKey);
}

const std::string* LogicNotification::textValue(const std::string& strKey) const
{
    return valueOf<std::string>(*this, strKey);
}

std::shared_ptr<TalkData> LogicNotification::talkData(const std::string& strKey) const
{
    const auto* p = valueOf<std::shared_ptr<TalkData>>(*this, strKey);
    return p == nullptr ? nullptr : *p;
}

LogicNotificationCenter& LogicNotificationCenter::defaultCenter()
{
    static LogicNotificationCenter s_center;
    return s_center;
}

int LogicNotificationCenter::addObserver(const std::string& strName, LogicObserver fnObserver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int id = m_idNext++;
    m_listObserver.push_back({id, strName, std::make_shared<LogicObserver>(std::move(fnObserver))});
    return id;
}

void LogicNotificationCenter::removeObserver(int idObserver)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::erase_if(m_listObserver, [idObserver](const entry& e) { return e.id == idObserver; });
    const std::thread::id self = std::this_thread::get_id();
    m_cvCallEnded.wait(lock, [&] {
        return std::none_of(m_listRunning.begin(), m_listRunning.end(), [&](const auto& running) {
            return running.first == idObserver && running.second != self;
        });
    });
}

void LogicNotificationCenter::postNotification(const std::string& strName)
{
    LogicNotification note;
    note.strName = strName;
    post(note);
}

void LogicNotificationCenter::postNotification(const std::string& strName,
                                               std::map<std::string, LogicNotifyValue> mapInfo)
{
    LogicNotification note;
    note.strName = strName;
    note.bHasInfo = true;
    note.mapInfo = std::move(mapInfo);
    post(note);
}

void LogicNotificationCenter::post(const LogicNotification& note)
{
    // The observers are called without the lock, from a copy: an observer
    // may register or remove observers, and a removed one is skipped.
    std::vector<std::pair<int, std::shared_ptr<LogicObserver>>> listCall;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const entry& e : m_listObserver)
            if (e.strName.empty() || e.strName == note.strName)
                listCall.emplace_back(e.id, e.pObserver);
    }
    const std::thread::id self = std::this_thread::get_id();
    for (auto& [id, pObserver] : listCall)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::none_of(m_listObserver.begin(), m_listObserver.end(),
                             [id = id](const entry& e) { return e.id == id; }))
                continue;
            m_listRunning.emplace_back(id, self);
        }
        (*pObserver)(note);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = std::find(m_listRunning.begin(), m_listRunning.end(), std::make_pair(id, self));
            if (it != m_listRunning.end())
                m_listRunning.erase(it);
        }
        m_cvCallEnded.notify_all();
    }
}
