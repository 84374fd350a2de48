// The registry text methods against the real registry in a private
// application root (no RegistryD: flushed documents are written at once).
#include <gtest/gtest.h>

#include "test_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TextMethod.h"

namespace
{
const bool g_bRootReady = !testRoot().empty();

std::string evalText(const std::string& strText)
{
    return call_text_method(strText.c_str()).c_str();
}

std::string fileText(const std::string& strName)
{
    std::ifstream file(testRoot() + "/config/" + strName);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

// The registry keeps every document it read or made for the life of the
// process and cannot drop a key: each test names documents of its own.
class TextMethodRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRootReady);
        static int s_nRun = 0;
        strRun = std::to_string(++s_nRun);
    }
    // The document "tm_<name>_<run>.ini".
    std::string doc(const char* lpszName) const { return std::string("tm_") + lpszName + "_" + strRun + ".ini"; }

    std::string strRun;
};

TEST_F(TextMethodRegistry, SetGetAndWriteBack)
{
    const std::string u = doc("user");
    EXPECT_EQ(evalText("regGetString(" + u + ",sec,key,dflt)"), "dflt");
    EXPECT_EQ(evalText("regSetString(" + u + ",sec,key,v1)"), "1");
    EXPECT_EQ(evalText("regSetString(" + u + ",sec,key,v1)"), "0");
    EXPECT_EQ(evalText("<regGetString(" + u + ",sec,key,dflt)>"), "<v1>");
    EXPECT_EQ(evalText("regGetString(" + u + ", sec,key,dflt)"), "dflt") << "arguments keep their blanks";
    EXPECT_NE(fileText(u).find("key"), std::string::npos);
    // Names that would leave the configuration folder are refused, not fatal.
    EXPECT_EQ(evalText("regGetString(../x.ini,sec,key,dflt)"), "dflt");
    EXPECT_EQ(evalText("regSetString(a/b.ini,sec,key,v)"), "0");
}

TEST_F(TextMethodRegistry, CopiesKeysAndSections)
{
    const std::string src = doc("src"), dst = doc("dst"), keys = doc("keys"), sections = doc("sections");
    for (const std::string& strSet :
         {"regSetString(" + src + ",s1,k1,a)", "regSetString(" + src + ",s1,k2,b)", "regSetString(" + src + ",s1,kx,c)",
          "regSetString(" + src + ",s1,z,d)", "regSetString(" + src + ",s2,q,e)", "regSetString(" + src + ",t1,r,f)"})
        ASSERT_EQ(evalText(strSet), "1") << strSet;

    EXPECT_EQ(evalText("regCopyKey(" + src + ",s1,k1," + dst + ")"), "1");
    EXPECT_EQ(evalText("regCopyKey(" + src + ",s1,k1," + dst + ")"), "0");
    EXPECT_EQ(evalText("regGetString(" + dst + ",s1,k1,x)"), "a");
    EXPECT_EQ(evalText("regCopyKey(" + src + ",s1,k2," + dst + ",other,renamed,ignored)"), "1");
    EXPECT_EQ(evalText("regGetString(" + dst + ",other,renamed,x)"), "b");

    EXPECT_EQ(evalText("regCopyKeys(" + src + ",s1,k*;-kx," + keys + ",dst)"), "1");
    EXPECT_EQ(evalText("regGetString(" + keys + ",dst,k1,-)regGetString(" + keys + ",dst,k2,-)"
                   "regGetString(" + keys + ",dst,kx,-)regGetString(" + keys + ",dst,z,-)"),
              "ab--");
    EXPECT_EQ(evalText("regCopyKeys(" + src + ",s1,k*;-kx," + keys + ",dst)"), "0");

    EXPECT_EQ(evalText("regCopySections(" + src + ",s*," + sections + ")"), "1");
    EXPECT_EQ(evalText("regGetString(" + sections + ",s1,z,-)regGetString(" + sections + ",s2,q,-)"
                   "regGetString(" + sections + ",t1,r,-)"),
              "de-");
}
