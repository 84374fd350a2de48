#include "list_wrapper.h"

#include "os_critical_section.h"
#include "os_trace.h"

namespace webrtc
{

ListItem::ListItem(const void* ptr) : item_ptr_(const_cast<void*>(ptr)), item_(0) {}

ListItem::ListItem(unsigned int item) : item_ptr_(nullptr), item_(item) {}

ListWrapper::ListWrapper() : critical_section_(CriticalSectionWrapper::CreateCriticalSection()) {}

ListWrapper::~ListWrapper()
{
    if (!Empty())
    {
        WRTC_UTIL_TRACE(::webrtc::kTraceMemory, "Potential memory leak in ListWrapper");
        while (PopFront() == 0)
        {
        }
    }
    delete critical_section_;
}

void ListWrapper::PushBackImpl(ListItem* item)
{
    CriticalSectionScoped lock(critical_section_);
    if (!last_)
    {
        first_ = last_ = item;
    }
    else
    {
        item->prev_ = last_;
        last_->next_ = item;
        last_ = item;
    }
    ++size_;
}

void ListWrapper::PushFrontImpl(ListItem* item)
{
    CriticalSectionScoped lock(critical_section_);
    if (!first_)
    {
        first_ = last_ = item;
    }
    else
    {
        item->next_ = first_;
        first_->prev_ = item;
        first_ = item;
    }
    ++size_;
}

int ListWrapper::PushBack(const void* ptr)
{
    PushBackImpl(new ListItem(ptr));
    return 0;
}

int ListWrapper::PushBack(unsigned int item_id)
{
    PushBackImpl(new ListItem(item_id));
    return 0;
}

int ListWrapper::PushFront(const void* ptr)
{
    PushFrontImpl(new ListItem(ptr));
    return 0;
}

int ListWrapper::PushFront(unsigned int item_id)
{
    PushFrontImpl(new ListItem(item_id));
    return 0;
}

int ListWrapper::PopFront()
{
    return Erase(first_);
}

int ListWrapper::PopBack()
{
    return Erase(last_);
}

int ListWrapper::Erase(ListItem* item)
{
    if (!item)
    {
        return -1;
    }
    if (item->prev_)
    {
        item->prev_->next_ = item->next_;
    }
    else
    {
        first_ = item->next_;
    }
    if (item->next_)
    {
        item->next_->prev_ = item->prev_;
    }
    else
    {
        last_ = item->prev_;
    }
    --size_;
    delete item;
    return 0;
}

int ListWrapper::InsertIntoEmpty(ListItem* new_item)
{
    if (!Empty())
    {
        return -1;
    }
    new_item->next_ = new_item->prev_ = nullptr;
    first_ = last_ = new_item;
    ++size_;
    return 0;
}

int ListWrapper::Insert(ListItem* existing_previous_item, ListItem* new_item)
{
    if (!new_item)
    {
        return -1;
    }
    CriticalSectionScoped lock(critical_section_);
    if (!existing_previous_item)
    {
        return InsertIntoEmpty(new_item);
    }
    new_item->prev_ = existing_previous_item;
    new_item->next_ = existing_previous_item->next_;
    (new_item->next_ ? new_item->next_->prev_ : last_) = new_item;
    existing_previous_item->next_ = new_item;
    ++size_;
    return 0;
}

int ListWrapper::InsertBefore(ListItem* existing_next_item, ListItem* new_item)
{
    if (!new_item)
    {
        return -1;
    }
    CriticalSectionScoped lock(critical_section_);
    if (!existing_next_item)
    {
        return InsertIntoEmpty(new_item);
    }
    new_item->next_ = existing_next_item;
    new_item->prev_ = existing_next_item->prev_;
    (new_item->prev_ ? new_item->prev_->next_ : first_) = new_item;
    existing_next_item->prev_ = new_item;
    ++size_;
    return 0;
}

} // namespace webrtc
