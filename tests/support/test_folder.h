#pragma once
// A private temporary folder (0700, under TMPDIR) for one test or one test
// program, removed with everything in it at the end by the process that made
// it; and the application root a test program's code runs in.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class testFolder
{
public:
    testFolder()
    {
        std::error_code error;
        std::string strTemplate =
            (std::filesystem::temp_directory_path(error) / "confclient_test_XXXXXX").string();
        if (!error && mkdtemp(strTemplate.data()) != NULL)
            m_strPath = strTemplate;
    }
    // A forked child (a death test's, which may end with exit() and so run
    // the static destructors) leaves the folder to the process that made it,
    // which is still using it.
    ~testFolder()
    {
        std::error_code ignored;
        if (!m_strPath.empty() && getpid() == m_idOwner)
            std::filesystem::remove_all(m_strPath, ignored);
    }
    testFolder(const testFolder&) = delete;
    testFolder& operator=(const testFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return m_strPath; }
    std::string operator/(const std::string& name) const { return m_strPath + "/" + name; }

    static std::string readAll(const std::string& strPath)
    {
        FILE* f = fopen(strPath.c_str(), "rb");
        if (f == NULL)
            return std::string();
        std::string strData = readToEnd(f);
        fclose(f);
        return strData;
    }
    // What is left to read from an open stream (a file, a pipe), which it
    // leaves open.
    static std::string readToEnd(FILE* f)
    {
        std::string strData;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            strData.append(buf, n);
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
    std::string m_strPath;
    pid_t m_idOwner = getpid();
};

// The application root of this test program: a private folder with its
// "config" folder, named in APP_ROOT for the code under test, made on first use
// (call it before main so that no singleton reads APP_ROOT first) and removed
// at exit.
// A death test's child that gtest started anew (the "threadsafe" style runs
// the program again with this flag) ends without its destructors: a root of
// its own would stay behind, so it works in its parent's, named in the
// APP_ROOT it inherited.
inline bool isDeathTestChild()
{
    return testFolder::readAll("/proc/self/cmdline").find("--gtest_internal_run_death_test") !=
           std::string::npos;
}

inline const std::string& testRoot()
{
    static const std::string s_strInherited =
        isDeathTestChild() && getenv("APP_ROOT") != NULL ? std::string(getenv("APP_ROOT")) : std::string();
    if (!s_strInherited.empty())
        return s_strInherited;
    static const testFolder s_root;
    static const bool s_bReady = []
    {
        if (s_root.path().empty())
            return false;
        setenv("APP_ROOT", s_root.path().c_str(), 1);
        return mkdir((s_root / "config").c_str(), 0700) == 0;
    }();
    static const std::string s_strNone;
    return s_bReady ? s_root.path() : s_strNone;
}

// A name for key files and named objects that no other test run uses.
inline std::string uniqueTestName(const char* lpszWhat)
{
    return std::string("zt") + std::to_string(getpid()) + "_" + lpszWhat;
}
