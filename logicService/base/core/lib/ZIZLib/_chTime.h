#pragma once
// Calendar time: a day number and the milliseconds of that day in the
// proleptic Gregorian calendar (no time zone), the system clock, and the
// local time broken into fields.

#include "_chString.h"
#include "xBaseClass.h"

// Day 0 is the date (year 0, month 0, day 0); 1970-01-01 is day 719,560.
int daysFromDate(int year, int month, int day);
void getDateFromDays(int days, int* pYear, int* pMonth, int* pDay);
int msecsFromDecomposed(int hour, int minute, int second, int millisecond);
// Remainder of a / b brought into 0 .. b - 1 (for b > 0).
int abs_mod(int a, int b);

class chTime
{
public:
    chTime() : m_nDays(0), m_nMillSeconds(0) {}
    // Seconds since 1970-01-01 00:00:00, taken as a full 64-bit count so that
    // stamps after January 2038 (and before 1970) keep their value.
    chTime(long seconds);
    chTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
    // Normalising: the milliseconds are brought into 0 .. 86,399,999 and the
    // whole days carried into the day number.
    chTime(int days, int milliseconds);

    static const chTime& time1970();
    static chTime getSystemTime();
    static bool setSystemTime(const chTime& time);

    chTime operator+(const chTime& other) const;
    chTime operator-(const chTime& other) const;
    chTime& operator+=(const chTime& other);
    chTime& operator-=(const chTime& other);
    bool operator==(const chTime& other) const
    {
        return m_nDays == other.m_nDays && m_nMillSeconds == other.m_nMillSeconds;
    }
    bool operator!=(const chTime& other) const { return !(*this == other); }
    bool operator<(const chTime& other) const;
    bool operator>(const chTime& other) const;
    bool operator<=(const chTime& other) const { return !(*this > other); }
    bool operator>=(const chTime& other) const { return !(*this < other); }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const { return m_nMillSeconds / 3600000; }
    int GetMinute() const { return (m_nMillSeconds % 3600000) / 60000; }
    int GetSecond() const { return (m_nMillSeconds / 1000) % 60; }
    int GetMillsSecond() const { return m_nMillSeconds % 1000; }
    int GetDayOfWeek() const { return abs_mod(m_nDays + 2, 7); }

    long long toSeconds() const;
    long long toMillsSeconds() const;
    chTick toTick() const;
    chReferenceStringT<char> Format(const char* lpszFormat) const;

    int getDays() const { return m_nDays; }
    int getMillSeconds() const { return m_nMillSeconds; }

private:
    static chTime fromTotal(long long days, long long milliseconds);

    int m_nDays;
    int m_nMillSeconds;
};

#ifndef ZIZ_SYSTEMTIME_DEFINED
#define ZIZ_SYSTEMTIME_DEFINED
struct SYSTEMTIME
{
    unsigned short wYear;
    unsigned short wMonth;
    unsigned short wDayOfWeek;
    unsigned short wDay;
    unsigned short wHour;
    unsigned short wMinute;
    unsigned short wSecond;
    unsigned short wMilliseconds;
};
#endif

// Fills the record with the local date and time of now.
void zizGetLocalTime(SYSTEMTIME* pRecord);

struct chLocalTime : public SYSTEMTIME
{
    chLocalTime() { zizGetLocalTime(this); }
};
