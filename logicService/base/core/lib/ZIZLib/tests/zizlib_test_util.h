#pragma once
// Helpers many of the library's tests share: its strings and byte arrays as
// standard ones, and small file checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "_chArray.h"
#include "_chString.h"

using Bytes = std::vector<unsigned char>;

inline std::string str(const chReferenceStringT<char>& s)
{
    return std::string(s.c_str(), s.length());
}

inline std::string str(const chConstStringT<char>& v)
{
    return std::string(v.c_ptr(), v.length());
}

inline std::string toStd(const chReferenceStringT<char>& s)
{
    return str(s);
}

inline std::string toStd(const chConstStringT<char>& v)
{
    return str(v);
}

inline chConstStringT<char> view(const std::string& s)
{
    return chConstStringT<char>(s.c_str());
}

inline Bytes toBytes(const chObjArray_reference<unsigned char, false, 256, true>& arr)
{
    const unsigned char* p = arr.data();
    return p == nullptr ? Bytes() : Bytes(p, p + arr.size());
}

inline Bytes randomBytes(std::mt19937& rng, int n)
{
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Fails the calling test when the file cannot be written.
inline void writeFile(const std::string& path, const std::string& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// The text as a death-test pattern that matches it literally.
inline std::string escapeRegex(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}
