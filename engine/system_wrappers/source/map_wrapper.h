// An ordered map from int32 ids to pointers. The map owns its items, not what
// they point to. No lock.
#pragma once

#include <map>

#include "sysbase_export.h"

namespace webrtc
{

class SYSBASE_API MapItem
{
public:
    MapItem(int id, void* ptr) : item_id_(id), item_pointer_(ptr) {}
    virtual ~MapItem() = default;

    void* GetItem() const { return item_pointer_; }
    int GetId() const { return item_id_; }
    unsigned int GetUnsignedId() const { return static_cast<unsigned int>(item_id_); }
    void SetItem(void* ptr) { item_pointer_ = ptr; }

private:
    int item_id_;
    void* item_pointer_;
};

class SYSBASE_API MapWrapper
{
public:
    MapWrapper() = default;
    ~MapWrapper();
    MapWrapper(const MapWrapper&) = delete;
    MapWrapper& operator=(const MapWrapper&) = delete;

    // Stores ptr under id, replacing an item already there.
    int Insert(int id, void* ptr);
    int Erase(MapItem* item);
    int Erase(int id);
    int Size() const { return static_cast<int>(map_.size()); }

    MapItem* First() const;
    MapItem* Last() const;
    MapItem* Next(MapItem* item) const;
    MapItem* Previous(MapItem* item) const;
    MapItem* Find(int id) const;

private:
    std::map<int, MapItem*> map_;
};

} // namespace webrtc
