// Writes a guarded member without its lock: a finding.
#include "checked_mutex.h"

class Counter
{
public:
    void add(int n) { m_total += n; }

private:
    CheckedMutex m_mutex;
    int m_total GUARDED_BY(m_mutex) = 0;
};
