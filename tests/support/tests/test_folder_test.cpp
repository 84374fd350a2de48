// The shared test folder: only the process that made it removes it, so a
// death test's child that ends with exit() (running the static destructors
// and so the application root's) leaves the parent's folder in place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "test_folder.h"

TEST(TestFolder, RemovedOnlyByTheProcessThatMadeIt)
{
    auto pFolder = std::make_unique<testFolder>();
    ASSERT_FALSE(pFolder->path().empty());
    const std::string strPath = pFolder->path();
    testFolder::writeAll(*pFolder / "kept.txt", "data");

    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0)
    {
        pFolder.reset(); // the child's copy of the object
        _exit(0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(testFolder::readAll(strPath + "/kept.txt"), "data") << "the child left it";

    pFolder.reset();
    EXPECT_FALSE(std::filesystem::exists(strPath)) << "its maker removes it";
}

// The case the rule is for: a death test whose statement ends with exit(0).
TEST(TestFolderDeathTest, ChildEndingWithExitKeepsTheApplicationRoot)
{
    const std::string strRoot = testRoot();
    ASSERT_FALSE(strRoot.empty());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::is_directory(strRoot + "/config"));
}
