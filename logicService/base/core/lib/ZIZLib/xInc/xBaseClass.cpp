#include "xBaseClass.h"

chTick::chTick(int nSeconds, int nMicroseconds) : m_nSeconds(nSeconds), m_nMicroseconds(nMicroseconds)
{
    if (m_nMicroseconds >= 1000000)
    {
        m_nSeconds += m_nMicroseconds / 1000000;
        m_nMicroseconds %= 1000000;
    }
    else if (m_nMicroseconds < 0)
    {
        // Whole seconds needed to lift the microseconds into 0..999999.
        int nBorrow = (-(m_nMicroseconds + 1)) / 1000000 + 1;
        m_nSeconds -= nBorrow;
        m_nMicroseconds += nBorrow * 1000000;
    }
}
