#pragma once
// A private temporary folder for one test, removed with everything in it.
#include <gtest/gtest.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

class testFolder
{
public:
    testFolder()
    {
        char szTemplate[] = "/tmp/zizlib_test_XXXXXX";
        const char* p = mkdtemp(szTemplate);
        if (p != NULL)
            m_strPath = p;
    }
    ~testFolder()
    {
        if (!m_strPath.empty())
            nftw(m_strPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return m_strPath; }
    std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

    static std::string readAll(const std::string& strPath)
    {
        std::string strData;
        FILE* f = fopen(strPath.c_str(), "rb");
        if (f == NULL)
            return strData;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            strData.append(buf, n);
        fclose(f);
        return strData;
    }
    static void writeAll(const std::string& strPath, const std::string& strData)
    {
        FILE* f = fopen(strPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(strData.data(), 1, strData.size(), f);
        fclose(f);
    }

private:
    static int removeEntry(const char* lpszPath, const struct stat*, int, struct FTW*)
    {
        remove(lpszPath);
        return 0;
    }
    std::string m_strPath;
};

// A name for key files and named objects that no other test run uses.
inline std::string uniqueTestName(const char* lpszWhat)
{
    return std::string("zt") + std::to_string(getpid()) + "_" + lpszWhat;
}
