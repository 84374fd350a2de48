// A library opened on demand: a file or function that is not there is an
// error that names it, and leaves no half-filled table behind.
#include "ondemand/shared_library.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct MathTable
{
    double (*cos)(double) = nullptr;
    double (*sqrt)(double) = nullptr;
};

// Fills the table from the names given, in order.
struct Fill
{
    const char* first;
    const char* second;
    bool operator()(void* handle, MathTable& t, std::string& error) const
    {
        return ondemand::Resolve(handle, t.cos, first, error) &
               ondemand::Resolve(handle, t.sqrt, second, error);
    }
};
} // namespace

TEST(SharedLibraryTest, AMissingFileOrFunctionIsAnErrorThatNamesIt)
{
    const struct
    {
        const char* file;
        Fill fill;
        const char* named; // what the error has to name
    } cases[] = {
        {"libconfclient-no-such-library.so.1", {"cos", "sqrt"}, "libconfclient-no-such-library.so.1"},
        // The file is there; the first name it lacks is the one reported.
        {"libm.so.6",
         {"cos", "confclient_no_such_function"},
         "libm.so.6: no function confclient_no_such_function"},
        {"libm.so.6", {"confclient_first_missing", "confclient_second_missing"}, "confclient_first_missing"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.named);
        // Filled by a sound open first: no stale entry may survive a failed one.
        MathTable table;
        std::string error;
        ASSERT_TRUE(ondemand::Open("libm.so.6", Fill{"cos", "sqrt"}, table, error)) << error;
        EXPECT_FALSE(ondemand::Open(c.file, c.fill, table, error));
        EXPECT_NE(std::string::npos, error.find(c.named)) << error;
        EXPECT_EQ(std::string::npos, error.find("confclient_second_missing")) << error;
        EXPECT_EQ(nullptr, table.cos);
        EXPECT_EQ(nullptr, table.sqrt);
    }
}

TEST(SharedLibraryTest, TheTableCallsTheLibrarysFunctions)
{
    MathTable table;
    std::string error = "stale";
    ASSERT_TRUE(ondemand::Open("libm.so.6", Fill{"cos", "sqrt"}, table, error)) << error;
    EXPECT_TRUE(error.empty());
    ASSERT_NE(nullptr, table.cos);
    ASSERT_NE(nullptr, table.sqrt);
    EXPECT_DOUBLE_EQ(1.0, table.cos(0.0));
    EXPECT_DOUBLE_EQ(3.0, table.sqrt(9.0));
}
