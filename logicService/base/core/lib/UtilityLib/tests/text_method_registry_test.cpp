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

std::string eval(const std::string& strText)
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

TEST(TextMethodRegistry, SetGetAndWriteBack)
{
    ASSERT_TRUE(g_bRootReady);
    EXPECT_EQ(eval("regGetString(tm_user.ini,sec,key,dflt)"), "dflt");
    EXPECT_EQ(eval("regSetString(tm_user.ini,sec,key,v1)"), "1");
    EXPECT_EQ(eval("regSetString(tm_user.ini,sec,key,v1)"), "0");
    EXPECT_EQ(eval("<regGetString(tm_user.ini,sec,key,dflt)>"), "<v1>");
    EXPECT_EQ(eval("regGetString(tm_user.ini, sec,key,dflt)"), "dflt") << "arguments keep their blanks";
    EXPECT_NE(fileText("tm_user.ini").find("key"), std::string::npos);
    // Names that would leave the configuration folder are refused, not fatal.
    EXPECT_EQ(eval("regGetString(../x.ini,sec,key,dflt)"), "dflt");
    EXPECT_EQ(eval("regSetString(a/b.ini,sec,key,v)"), "0");
}

TEST(TextMethodRegistry, CopiesKeysAndSections)
{
    for (const char* lpszSet : {"regSetString(tm_src.ini,s1,k1,a)", "regSetString(tm_src.ini,s1,k2,b)",
                                "regSetString(tm_src.ini,s1,kx,c)", "regSetString(tm_src.ini,s1,z,d)",
                                "regSetString(tm_src.ini,s2,q,e)", "regSetString(tm_src.ini,t1,r,f)"})
        ASSERT_EQ(eval(lpszSet), "1") << lpszSet;

    EXPECT_EQ(eval("regCopyKey(tm_src.ini,s1,k1,tm_dst.ini)"), "1");
    EXPECT_EQ(eval("regCopyKey(tm_src.ini,s1,k1,tm_dst.ini)"), "0");
    EXPECT_EQ(eval("regGetString(tm_dst.ini,s1,k1,x)"), "a");
    EXPECT_EQ(eval("regCopyKey(tm_src.ini,s1,k2,tm_dst.ini,other,renamed,ignored)"), "1");
    EXPECT_EQ(eval("regGetString(tm_dst.ini,other,renamed,x)"), "b");

    EXPECT_EQ(eval("regCopyKeys(tm_src.ini,s1,k*;-kx,tm_keys.ini,dst)"), "1");
    EXPECT_EQ(eval("regGetString(tm_keys.ini,dst,k1,-)regGetString(tm_keys.ini,dst,k2,-)"
                   "regGetString(tm_keys.ini,dst,kx,-)regGetString(tm_keys.ini,dst,z,-)"),
              "ab--");
    EXPECT_EQ(eval("regCopyKeys(tm_src.ini,s1,k*;-kx,tm_keys.ini,dst)"), "0");

    EXPECT_EQ(eval("regCopySections(tm_src.ini,s*,tm_sections.ini)"), "1");
    EXPECT_EQ(eval("regGetString(tm_sections.ini,s1,z,-)regGetString(tm_sections.ini,s2,q,-)"
                   "regGetString(tm_sections.ini,t1,r,-)"),
              "de-");
}
