#include "_chTime.h"

#include <sys/time.h>
#include <time.h>

namespace
{
const long long kDay1970 = 719560;
const long long kSecondsPerDay = 86400;
const long long kMsPerDay = 86400000;

long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
    {
        --q;
    }
    return q;
}
} // namespace

int daysFromDate(int year, int month, int day)
{
    if (year < 0)
    {
        ++year;
    }
    const int t = (month - 14) / 12;
    const int j = (year + 4800 + t) * 1461 / 4 + (month - 2 - 12 * t) * 367 / 12 -
                  ((year + 4900 + t) / 100) * 3 / 4 + day - 32075;
    return j - 1721028;
}

void getDateFromDays(int days, int* pYear, int* pMonth, int* pDay)
{
    long long a = (long long)days + 68569 + 1721028;
    const long long n = 4 * a / 146097;
    a = a - (146097 * n + 3) / 4;
    const long long i = 4000 * (a + 1) / 1461001;
    a = a - 1461 * i / 4 + 31;
    const long long j = 80 * a / 2447;
    const long long d = a - 2447 * j / 80;
    const long long k = j / 11;
    const long long m = j + 2 - 12 * k;
    const long long y = 100 * (n - 49) + i + k;
    if (pYear != NULL)
    {
        *pYear = (int)y;
    }
    if (pMonth != NULL)
    {
        *pMonth = (int)m;
    }
    if (pDay != NULL)
    {
        *pDay = (int)d;
    }
}

int msecsFromDecomposed(int hour, int minute, int second, int millisecond)
{
    return hour * 3600000 + minute * 60000 + second * 1000 + millisecond;
}

int abs_mod(int a, int b)
{
    int r = a % b;
    if (r < 0)
    {
        r += b;
    }
    return r;
}

chTime chTime::fromTotal(long long days, long long milliseconds)
{
    days += floorDiv(milliseconds, kMsPerDay);
    milliseconds -= floorDiv(milliseconds, kMsPerDay) * kMsPerDay;
    chTime t;
    t.m_nDays = (int)days;
    t.m_nMillSeconds = (int)milliseconds;
    return t;
}

chTime::chTime(long seconds)
{
    const long long s = (long long)seconds;
    const long long d = floorDiv(s, kSecondsPerDay);
    m_nDays = (int)(kDay1970 + d);
    m_nMillSeconds = (int)((s - d * kSecondsPerDay) * 1000);
}

chTime::chTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
    : m_nDays(daysFromDate(year, month, day)),
      m_nMillSeconds(msecsFromDecomposed(hour, minute, second, millisecond))
{
}

chTime::chTime(int days, int milliseconds)
{
    *this = fromTotal(days, milliseconds);
}

const chTime& chTime::time1970()
{
    static const chTime s_time1970((int)kDay1970, 0);
    return s_time1970;
}

chTime chTime::getSystemTime()
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    const long long s = (long long)tv.tv_sec;
    return fromTotal(floorDiv(s, kSecondsPerDay),
                     (s - floorDiv(s, kSecondsPerDay) * kSecondsPerDay) * 1000 + tv.tv_usec / 1000) +
           time1970();
}

bool chTime::setSystemTime(const chTime& time)
{
    const chTime d = time - time1970();
    struct timeval tv;
    tv.tv_sec = (time_t)((long long)d.m_nDays * kSecondsPerDay + d.m_nMillSeconds / 1000);
    tv.tv_usec = (d.m_nMillSeconds % 1000) * 1000;
    return settimeofday(&tv, NULL) == 0;
}

chTime chTime::operator+(const chTime& other) const
{
    return fromTotal((long long)m_nDays + other.m_nDays, (long long)m_nMillSeconds + other.m_nMillSeconds);
}

chTime chTime::operator-(const chTime& other) const
{
    return fromTotal((long long)m_nDays - other.m_nDays, (long long)m_nMillSeconds - other.m_nMillSeconds);
}

chTime& chTime::operator+=(const chTime& other)
{
    *this = *this + other;
    return *this;
}

chTime& chTime::operator-=(const chTime& other)
{
    *this = *this - other;
    return *this;
}

bool chTime::operator<(const chTime& other) const
{
    if (m_nDays != other.m_nDays)
    {
        return m_nDays < other.m_nDays;
    }
    return m_nMillSeconds < other.m_nMillSeconds;
}

bool chTime::operator>(const chTime& other) const
{
    if (m_nDays != other.m_nDays)
    {
        return m_nDays > other.m_nDays;
    }
    return m_nMillSeconds > other.m_nMillSeconds;
}

int chTime::GetYear() const
{
    int y = 0;
    getDateFromDays(m_nDays, &y, NULL, NULL);
    return y;
}

int chTime::GetMonth() const
{
    int m = 0;
    getDateFromDays(m_nDays, NULL, &m, NULL);
    return m;
}

int chTime::GetDay() const
{
    int d = 0;
    getDateFromDays(m_nDays, NULL, NULL, &d);
    return d;
}

long long chTime::toSeconds() const
{
    return (long long)m_nDays * kSecondsPerDay + m_nMillSeconds / 1000;
}

long long chTime::toMillsSeconds() const
{
    return (long long)m_nDays * kMsPerDay + m_nMillSeconds;
}

chTick chTime::toTick() const
{
    // Meant for durations: the seconds fit 32 bits below 24,855 days.
    return chTick((int)(m_nDays * 86400u + (unsigned)(m_nMillSeconds / 1000)),
                  (m_nMillSeconds % 1000) * 1000);
}

chReferenceStringT<char> chTime::Format(const char* lpszFormat) const
{
    int year = 0, month = 0, day = 0;
    getDateFromDays(m_nDays, &year, &month, &day);
    struct tm record = {};
    record.tm_sec = GetSecond();
    record.tm_min = GetMinute();
    record.tm_hour = GetHour();
    record.tm_mday = day;
    record.tm_mon = month - 1;
    record.tm_year = year - 1900;
    record.tm_wday = GetDayOfWeek();
    record.tm_yday = m_nDays - daysFromDate(year, 1, 1);
    record.tm_isdst = 0;

    char buffer[128];
    const size_t n = strftime(buffer, sizeof(buffer), lpszFormat, &record);
    if (n == 0)
    {
        return chReferenceStringT<char>();
    }
    return chReferenceStringT<char>(buffer, (int)n);
}

void zizGetLocalTime(SYSTEMTIME* pRecord)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    struct tm local;
    time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &local);
    pRecord->wYear = (unsigned short)(local.tm_year + 1900);
    pRecord->wMonth = (unsigned short)(local.tm_mon + 1);
    pRecord->wDayOfWeek = (unsigned short)local.tm_wday;
    pRecord->wDay = (unsigned short)local.tm_mday;
    pRecord->wHour = (unsigned short)local.tm_hour;
    pRecord->wMinute = (unsigned short)local.tm_min;
    pRecord->wSecond = (unsigned short)local.tm_sec;
    pRecord->wMilliseconds = (unsigned short)(tv.tv_usec / 1000);
}
