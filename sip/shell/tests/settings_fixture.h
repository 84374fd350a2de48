#pragma once
// The core's settings store in the program's private application root: keys are set in
// memory through the dotted-key API (writes are counted, never flushed) and
// restored when the test ends, so tests in one process do not see each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>

#include "ZIZRegistryHandle.h"
#include "cfgInterface.h"
#include "test_folder.h"

class testSettings : public ::testing::Test
{
protected:
    class nullDaemon : public regWriteScheduler
    {
    public:
        bool IsTaskAlive(int) override { return true; }
        void PostWriteRequest(int, int) override {}
        void PostChangeNotices(const void* const*, int) override {}
    };

    static void SetUpTestSuite() { root(); }

    void SetUp() override
    {
        registrySetScheduler(&m_daemon);
        uCRegistryHelper::getInstance()->SetDaemonTask(3);
    }
    void TearDown() override
    {
        for (const auto& [key, value] : m_restore)
            cfg_set_string(nullptr, key.c_str(), value.c_str());
        uCRegistryHelper::getInstance()->SetDaemonTask(0);
        registrySetScheduler(nullptr);
    }
    // Sets a key; `restore` is the text it gets back after the test (its
    // default, so that it reads as if never set).
    void set(const std::string& key, const std::string& value, const std::string& restore)
    {
        if (!m_restore.count(key))
            m_restore[key] = restore;
        ASSERT_EQ(cfg_set_string(nullptr, key.c_str(), value.c_str()), 0) << key;
    }
    // The program's application root, with private configuration and runtime
    // folders for the stack's files.
    static const std::string& root()
    {
        static const std::string path = [] {
            const std::string dir = testRoot();
            setenv("XDG_CONFIG_HOME", (dir + "/xdg-config").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dir + "/xdg-run").c_str(), 1);
            mkdir((dir + "/xdg-config").c_str(), 0700);
            mkdir((dir + "/xdg-run").c_str(), 0700);
            return dir;
        }();
        return path;
    }

private:
    nullDaemon m_daemon;
    std::map<std::string, std::string> m_restore;
};
