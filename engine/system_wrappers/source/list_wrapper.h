// A doubly linked list of pointers or unsigned values. The list owns its
// items, not what they point to. Only linking in takes the list's lock; users
// that share a list between threads guard it themselves.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

class CriticalSectionWrapper;

class SYSBASE_API ListItem
{
    friend class ListWrapper;

public:
    explicit ListItem(const void* ptr);
    explicit ListItem(unsigned int item);
    virtual ~ListItem() = default;

    void* GetItem() const { return item_ptr_; }
    unsigned int GetUnsignedItem() const { return item_; }

private:
    ListItem* next_ = nullptr;
    ListItem* prev_ = nullptr;
    void* item_ptr_;
    unsigned int item_;
};

class SYSBASE_API ListWrapper
{
public:
    ListWrapper();
    virtual ~ListWrapper();
    ListWrapper(const ListWrapper&) = delete;
    ListWrapper& operator=(const ListWrapper&) = delete;

    unsigned int GetSize() const { return size_; }
    bool Empty() const { return !first_ && !last_; }

    int PushBack(const void* ptr);
    int PushBack(unsigned int item_id);
    int PushFront(const void* ptr);
    int PushFront(unsigned int item_id);
    int PopFront();
    int PopBack();

    ListItem* First() const { return first_; }
    ListItem* Last() const { return last_; }
    ListItem* Next(ListItem* item) const { return item ? item->next_ : nullptr; }
    ListItem* Previous(ListItem* item) const { return item ? item->prev_ : nullptr; }

    // Unlinks and deletes the item; -1 for null.
    int Erase(ListItem* item);
    // Links new_item after (before) existing_previous_item; on an empty list a
    // null existing item makes new_item the only one.
    int Insert(ListItem* existing_previous_item, ListItem* new_item);
    int InsertBefore(ListItem* existing_next_item, ListItem* new_item);

private:
    void PushBackImpl(ListItem* item);
    void PushFrontImpl(ListItem* item);
    // Makes new_item the only item of an empty list; -1 when the list is not empty.
    int InsertIntoEmpty(ListItem* new_item);

    CriticalSectionWrapper* critical_section_;
    ListItem* first_ = nullptr;
    ListItem* last_ = nullptr;
    unsigned int size_ = 0;
};

} // namespace webrtc
