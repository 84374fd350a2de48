// The service log: levels by module and name, the standard-output colours,
// the file target's rights, and start-up options that never end the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "h323_log.h"
#include "test_folder.h"

namespace
{
std::string drain(int fd)
{
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(ServiceLog, LevelsByModuleAndName)
{
    h323_log_init("h323", H323_LOG_STDOUT, 0, nullptr);
    EXPECT_EQ(h323_log_set2("App", 6), 4);
    EXPECT_EQ(h323_log_get(H323_LOG_APP), 6);
    EXPECT_EQ(h323_log_set2("h323", 2), 4);
    EXPECT_EQ(h323_log_get(H323_LOG_H323), 2);
    EXPECT_EQ(h323_log_set2("any", 7), 0);
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(h323_log_get(m), 7);
    EXPECT_EQ(h323_log_set2("video", 3), -1);
    EXPECT_EQ(h323_log_set(5, 3), -1);
    EXPECT_EQ(h323_log_get(5), -1);
    EXPECT_EQ(h323_log_name(5), nullptr);
    h323_log_exit();
}

TEST(ServiceLog, StandardOutputLinesAreColouredByLevel)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    h323_log_set_stdout_fd(p[1]);
    h323_log_init("h323", H323_LOG_STDOUT, 0, nullptr);
    h323_log_set(H323_LOG_ANY, h323_log_level::debug);
    drain(p[0]);
    h323_log(H323_LOG_APP, h323_log_level::error, "[H323]bad\n");
    std::string out = drain(p[0]);
    EXPECT_EQ(out.rfind("\33[1;31m[", 0), 0u) << out;
    EXPECT_NE(out.find("APP <3+error > [H323]bad\n\33[0m"), std::string::npos) << out;
    h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]fine\n");
    out = drain(p[0]);
    EXPECT_EQ(out[0], '[') << out;
    EXPECT_NE(out.find("<5+notice> [H323]fine\n\33[0m"), std::string::npos) << out;
    h323_log_set(H323_LOG_APP, h323_log_level::warning);
    EXPECT_NE(drain(p[0]).find("ANY <0+emerg > APP =4"), std::string::npos) << "a change is logged";
    h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]quiet\n");
    EXPECT_EQ(drain(p[0]), "");
    h323_log_exit();
    h323_log_set_stdout_fd(1);
    close(p[0]);
    close(p[1]);
}

TEST(ServiceLog, TheFileIsTheUsersOwn)
{
    testFolder folder;
    const std::string path = folder.path() + "/h323.log";
    h323_log_init("h323", H323_LOG_FILE, 1, path.c_str());
    h323_log(H323_LOG_ANY, h323_log_level::emerg, "[H323]line\n");
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(h323_log_open(H323_LOG_FILE, "/nonexistent/other"), 0) << "the same target is kept";
    h323_log_exit();
}

TEST(StartOptions, UnknownOptionsAndBadLevelsAreErrorsNotExits)
{
    static char name[] = "h323", bad[] = "-x", l[] = "-l", levels[] = "any=x", m[] = "-m", method[] = "file=/tmp/a";
    char* unknown[] = {name, bad, nullptr};
    h323_run_options options;
    EXPECT_EQ(h323_run_cmd_parse(&options, 2, unknown), -1);
    char* good[] = {name, m, method, l, levels, nullptr};
    h323_run_options parsed;
    EXPECT_EQ(h323_run_cmd_parse(&parsed, 5, good), 0);
    EXPECT_EQ(parsed.target, H323_LOG_FILE);
    EXPECT_STREQ(parsed.path, "/tmp/a");
    EXPECT_STREQ(parsed.levels, "any=x");
    // The service applies its own fixed list, whatever the options said.
    EXPECT_EQ(h323_run_cmd_log_apply(&parsed), 0);
    EXPECT_EQ(parsed.level_applied, 1);
    EXPECT_EQ(h323_log_get(H323_LOG_CONS), 7);
    h323_log_exit();
}
} // namespace
