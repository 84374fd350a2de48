#include "map_wrapper.h"

#include "os_trace.h"

namespace webrtc
{

MapWrapper::~MapWrapper()
{
    if (!map_.empty())
    {
        WRTC_UTIL_TRACE(::webrtc::kTraceMemory, "Potential memory leak in MapWrapper");
        for (auto& entry : map_)
        {
            delete entry.second;
        }
        map_.clear();
    }
}

int MapWrapper::Insert(int id, void* ptr)
{
    auto found = map_.find(id);
    if (found != map_.end())
    {
        // The replaced item is dropped from the map; free it so nothing leaks.
        delete found->second;
        found->second = new MapItem(id, ptr);
    }
    else
    {
        map_[id] = new MapItem(id, ptr);
    }
    return 0;
}

int MapWrapper::Erase(MapItem* item)
{
    if (!item)
    {
        return -1;
    }
    auto found = map_.find(item->GetId());
    if (found == map_.end())
    {
        return -1;
    }
    delete found->second;
    map_.erase(found);
    return 0;
}

int MapWrapper::Erase(int id)
{
    auto found = map_.find(id);
    if (found == map_.end())
    {
        return -1;
    }
    delete found->second;
    map_.erase(found);
    return 0;
}

MapItem* MapWrapper::First() const
{
    return map_.empty() ? nullptr : map_.begin()->second;
}

MapItem* MapWrapper::Last() const
{
    return map_.empty() ? nullptr : map_.rbegin()->second;
}

MapItem* MapWrapper::Next(MapItem* item) const
{
    if (!item)
    {
        return nullptr;
    }
    auto found = map_.find(item->GetId());
    if (found == map_.end() || ++found == map_.end())
    {
        return nullptr;
    }
    return found->second;
}

MapItem* MapWrapper::Previous(MapItem* item) const
{
    if (!item)
    {
        return nullptr;
    }
    auto found = map_.find(item->GetId());
    if (found == map_.end() || found == map_.begin())
    {
        return nullptr;
    }
    return (--found)->second;
}

MapItem* MapWrapper::Find(int id) const
{
    auto found = map_.find(id);
    return found == map_.end() ? nullptr : found->second;
}

} // namespace webrtc
