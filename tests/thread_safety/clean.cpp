// Keeps its lock contract: the check passes it.
#include "checked_mutex.h"

class Counter
{
public:
    void add(int n)
    {
        CheckedLock lock(m_mutex);
        m_total += n;
    }

private:
    CheckedMutex m_mutex;
    int m_total GUARDED_BY(m_mutex) = 0;
};

template <typename T>
void addTwice(T& counter)
{
    counter.add(1);
    counter.add(1);
}

void useCounter()
{
    Counter c;
    addTwice(c);
}
