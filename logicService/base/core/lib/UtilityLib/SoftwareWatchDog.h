#pragma once
// The software watchdog: named deadlines (dogs), and the hardware watchdog
// kept armed for the earliest of them. Nothing happens in software when a
// deadline passes; a late feed or clear only warns.
#include <cstdint>

#include "_chArray.h"
#include "_chString.h"

// What the hardware watchdog must do after a change of the dog list.
struct dogHardwareStep
{
    enum eStep
    {
        stepNone,
        stepFeed, // arm for nSeconds
        stepClose,
    };
    eStep eAction = stepNone;
    int nSeconds = 0;
    // The earliest deadline before the change had already passed.
    bool bOldDeadlinePassed = false;
};

// The list of dogs with their deadlines (tick counts in milliseconds), in
// insertion order. The caller serialises access.
class dogDeadlineList
{
public:
    dogHardwareStep feed(const chConstStringT<char>& strName, uint64_t tickNow, int nMilliseconds);
    dogHardwareStep clear(const chConstStringT<char>& strName, uint64_t tickNow);
    int size() const { return m_listDogs.size(); }
    // The deadline of the dog, or 0 when there is no such dog.
    uint64_t deadlineOf(const chConstStringT<char>& strName) const;

private:
    struct dogEntry
    {
        chReferenceStringT<char> strName;
        uint64_t tickDeadline = 0;
    };
    chObjArray_stack<dogEntry, true, 8> m_listDogs;
};

// Sets (or adds) the dog's deadline to now + nMilliseconds; nMilliseconds
// below 1 is a caller's mistake.
void watchdog_feedDog(const chConstStringT<char>& strName, int nMilliseconds);
// Removes the dog when it is there.
void watchdog_clearDog(const chConstStringT<char>& strName);
