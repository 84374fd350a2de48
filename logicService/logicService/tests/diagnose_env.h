#pragma once
// A private caches, temporary and application-data world for the
// diagnostics tests: XDG_CACHE_HOME and TMPDIR point into a fresh folder,
// XDG_RUNTIME_DIR is unset, and the application root has empty "config" and
// "data" folders again.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "LogicDiagnose.h"
#include "test_folder.h"

class diagnoseWorld
{
public:
    diagnoseWorld()
    {
        std::error_code ignored;
        if (m_folder.path().empty())
        {
            ADD_FAILURE() << "no temporary folder";
            abort();
        }
        setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
        setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        mkdir((m_folder / "tmp").c_str(), 0700);
        for (const char* lpszSub : {"/config", "/data"})
        {
            std::filesystem::remove_all(testRoot() + lpszSub, ignored);
            mkdir((testRoot() + lpszSub).c_str(), 0700);
        }
    }
    ~diagnoseWorld()
    {
        for (const auto& saved : m_saved)
        {
            if (saved.second.first)
                setenv(saved.first, saved.second.second.c_str(), 1);
            else
                unsetenv(saved.first);
        }
    }
    const std::string& path() const { return m_folder.path(); }
    std::string diagnose() const { return getDiagnoseInfoPath(); }
    std::string archive() const { return getDiagnoseTempPath() + "/logs.zip"; }
    static std::string root() { return testRoot(); }

private:
    static std::pair<bool, std::string> saved(const char* lpszName)
    {
        const char* lpszValue = getenv(lpszName);
        return {lpszValue != nullptr, lpszValue != nullptr ? lpszValue : ""};
    }
    // Restored at the end, so that the next test's folders are made where
    // they were before.
    const std::vector<std::pair<const char*, std::pair<bool, std::string>>> m_saved{
        {"XDG_CACHE_HOME", saved("XDG_CACHE_HOME")},
        {"TMPDIR", saved("TMPDIR")},
        {"XDG_RUNTIME_DIR", saved("XDG_RUNTIME_DIR")}};
    testFolder m_folder;
};
