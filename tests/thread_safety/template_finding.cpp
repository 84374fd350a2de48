// The finding is in a template that only its use below instantiates.
#include "checked_mutex.h"

class Counter
{
public:
    CheckedMutex m_mutex;
    int m_total GUARDED_BY(m_mutex) = 0;
};

template <typename T>
void bump(T& counter)
{
    ++counter.m_total;
}

void useCounter()
{
    Counter c;
    bump(c);
}
