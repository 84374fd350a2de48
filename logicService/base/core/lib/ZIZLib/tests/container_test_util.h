#pragma once
// Helpers of the container tests: an element that counts its lives, and a
// capture of the warning lines a statement writes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

// Counts constructions and destructions, so tests can see that every element
// is destroyed exactly once.
struct chTracked
{
    static std::atomic<int> s_nLive;
    static std::atomic<int> s_nDestroyed;

    chTracked() : m_nValue(0) { ++s_nLive; }
    chTracked(int n) : m_nValue(n) { ++s_nLive; }
    chTracked(const chTracked& other) : m_nValue(other.m_nValue) { ++s_nLive; }
    chTracked& operator=(const chTracked& other)
    {
        m_nValue = other.m_nValue;
        return *this;
    }
    ~chTracked()
    {
        --s_nLive;
        ++s_nDestroyed;
    }
    bool operator==(const chTracked& other) const { return m_nValue == other.m_nValue; }
    bool operator<(const chTracked& other) const { return m_nValue < other.m_nValue; }

    int m_nValue;
};

inline int countOccurrences(const std::string& strText, const std::string& strNeedle)
{
    int n = 0;
    for (size_t i = strText.find(strNeedle); i != std::string::npos; i = strText.find(strNeedle, i + 1))
        ++n;
    return n;
}

// Runs the statement and returns how often the warning text was written.
template <class F> int countWarnings(const char* lpszNeedle, F statement)
{
    testing::internal::CaptureStderr();
    statement();
    return countOccurrences(testing::internal::GetCapturedStderr(), lpszNeedle);
}

// The elements of a list (or pair list keys) in order, as a vector.
template <class List> std::vector<int> listValues(const List& list)
{
    std::vector<int> v;
    for (typename List::iterator it = list.begin(); it.hasData(); ++it)
    {
        const typename List::iterator& r = it;
        v.push_back(static_cast<int>(*r));
    }
    return v;
}
