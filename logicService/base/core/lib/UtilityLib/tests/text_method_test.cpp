#include <gtest/gtest.h>

#include "test_table.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "BoundedScan.h"
#include "TextMethod.h"

namespace
{
std::string eval(const char* lpszText)
{
    return call_text_method(lpszText).c_str();
}

// A file in a private temporary folder, removed at the end.
class tempFile
{
public:
    explicit tempFile(const std::string& strContent)
    {
        char szPath[] = "/tmp/svc_textmethod_XXXXXX";
        const int fd = mkstemp(szPath);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, strContent.data(), strContent.size()), static_cast<ssize_t>(strContent.size()));
        close(fd);
        m_strPath = szPath;
    }
    ~tempFile() { unlink(m_strPath.c_str()); }
    const std::string& path() const { return m_strPath; }

private:
    std::string m_strPath;
};
} // namespace

TEST(TextMethod, EvaluatesCallsInsidePlainText)
{
    struct
    {
        const char* lpszText;
        const char* lpszResult;
    } const aCases[] = {
        {"", ""},
        {"no call at all", "no call at all"},
        {"a getHardwareVersion() b", "a  b"},
        {"getHardwareVersion \t(ignored, args)", ""},
        {"other(1) sleep(0)", "other(1) "},
        {"other(sleep(0))", "other()"},
        {"other(1)", "other(1)"},
        {"Sleep(0)", "Sleep(0)"},
        {"x_sleep(0)", "x_sleep(0)"},
        {"sscanf(\"12 abc\", \"%*d %s\")!", "abc!"},
        {"sscanf(\" x=42;\",\" x=%[0-9]\")", "42"},
        {"sscanf(\"a,b)\",\"%[^,]\")", "a"},
        {"sscanf(\"q\\x41\\n\",%s)", "qA"},
        {"sscanf(\"\\\"in\\\\\",%s)", "\"in\\"},
        {"[sscanf(abc,%c)]", "[a]"},
        // Formats this scanner refuses give empty text.
        {"[sscanf(12,%d)]", "[]"},
        {"[sscanf(a b,%s %s)]", "[]"},
        {"[sscanf(ab,%s%n)]", "[]"},
        {"[sscanf(ab,%)]", "[]"},
        // Malformed calls stay plain text.
        {"sscanf(abc", "sscanf(abc"},
        {"sscanf(abc)", "sscanf(abc)"},
        {"sscanf(\"abc, %s)", "sscanf(\"abc, %s)"},
        {"sleep(1,2) z", "sleep(1,2) z"},
        {"vexo_config_changed(1,2)", "-1"},
        {"sys_update_systime()", "-1"},
    };
    for (const auto& c : aCases)
    {
        TABLE_ROW_TRACE(aCases, c);
        EXPECT_EQ(eval(c.lpszText), c.lpszResult) << c.lpszText;
    }
}

TEST(TextMethod, ArgumentListsKeepWhiteSpaceAndJoinQuotedParts)
{
    struct
    {
        const char* lpszText;
        std::vector<std::string> args;
        const char* lpszRest;
    } const aCases[] = {
        {"()x", {}, "x"},
        {"( )", {" "}, ""},
        {"(x,)", {"x", ""}, ""},
        {"(,)", {"", ""}, ""},
        {"(\"\")", {}, ""},
        {"(a\"b,c)\"d, e) tail", {"ab,c)d", " e"}, " tail"},
        {"(\"\\x4\", \"\\t\\r\")", {"\x04", " \t\r"}, ""},
        {"(\"\\xg\")", {"g"}, ""},
    };
    for (const auto& c : aCases)
    {
        TABLE_ROW_TRACE(aCases, c);
        jsParameter params;
        bool bClosed = false;
        const chConstStringT<char> strRest = params.parseParamText(c.lpszText, &bClosed);
        EXPECT_TRUE(bClosed) << c.lpszText;
        ASSERT_EQ(params.size(), static_cast<int>(c.args.size())) << c.lpszText;
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ(std::string(params[i].c_str()), c.args[i]) << c.lpszText;
        EXPECT_EQ(std::string(strRest.c_ptr(), strRest.length()), c.lpszRest) << c.lpszText;
    }
    jsParameter params;
    bool bClosed = true;
    params.parseParamText("(a, \"b)", &bClosed);
    EXPECT_FALSE(bClosed);
}

TEST(TextMethod, FileMethodsReadAndFindText)
{
    tempFile file("aaKEYbcdef");
    const std::string& f = file.path();
    EXPECT_EQ(eval(("fileFindText(" + f + ",KEY,4)").c_str()), "bcde");
    EXPECT_EQ(eval(("fileFindText(" + f + ",,4)").c_str()), "aaKE");
    EXPECT_EQ(eval(("fileFindText(" + f + ",NOPE,4)").c_str()), "");
    EXPECT_EQ(eval(("fileFindText(" + f + ",KEY,-1)").c_str()), "bcdef");
    EXPECT_EQ(eval(("fileReadText(" + f + ",2,3)").c_str()), "KEY");
    EXPECT_EQ(eval(("fileReadText(" + f + ",0,-1)").c_str()), "aaKEYbcdef");
    EXPECT_EQ(eval(("fileReadText(" + f + ",0,0)").c_str()), "");
    // Refused without touching the file system.
    EXPECT_EQ(eval(("fileReadText(" + f + ",0,-2)").c_str()), "");
    EXPECT_EQ(eval("fileReadText(relative/path,0,4)"), "");
    EXPECT_EQ(eval("fileReadText(/nonexistent/svc,0,4)"), "");
    EXPECT_EQ(eval(("fscanf(" + f + ",aaKEY%3s)").c_str()), "bcd");
    EXPECT_EQ(eval(("fscanf(" + f + ",%d)").c_str()), "");
}

TEST(TextMethod, KeyAcrossThePieceBorderIsFound)
{
    std::string strContent(4094, 'a');
    strContent += "KEYxyz";
    tempFile file(strContent);
    EXPECT_EQ(eval(("fileFindText(" + file.path() + ",KEY,3)").c_str()), "xyz");
}

TEST(TextMethod, ListingAndAppendedTables)
{
    const std::string strList = dump_all_text_method().c_str();
    EXPECT_EQ(strList.rfind("0001 fileReadText(LPCSTR lpszFile, int nOffset, int nBytes)\n", 0), 0u);

    static RoutineMethod s_aExtra[] = {
        {"testJoin", "a, b", [](const jsParameter& p) {
             return chReferenceStringT<char>(fmtString<char>("%s|%s", p[0].c_str(), p[1].c_str()));
         }, 2, 2},
        {chConstStringT<char>(), nullptr, nullptr, 0, 0},
    };
    static bool s_bAppended = false; // by an earlier run in this process
    if (!s_bAppended)
    {
        EXPECT_EQ(eval("testJoin(a,b)"), "testJoin(a,b)");
        ASSERT_TRUE(AppendRoutineTable(s_aExtra));
        s_bAppended = true;
    }
    EXPECT_FALSE(AppendRoutineTable(s_aExtra)) << "a table in the chain already would close it into a ring";
    EXPECT_FALSE(AppendRoutineTable(nullptr));
    EXPECT_EQ(eval("<testJoin(a, b)>"), "<a| b>");
    EXPECT_NE(std::string(dump_all_text_method().c_str()).find(" testJoin(a, b)\n"), std::string::npos);
}

TEST(BoundedScan, StoredTextIsBounded)
{
    chReferenceStringT<char> strStored;
    EXPECT_EQ(boundedScanText("abcdef", 6, "%s", strStored, 3), 1);
    EXPECT_STREQ(strStored.c_str(), "abc");
    EXPECT_EQ(boundedScanText("abc\0def", 7, "%*3c%s", strStored, 100), 0);
    EXPECT_EQ(boundedScanText("  ", 2, "%s", strStored, 100), -1);
    EXPECT_EQ(boundedScanText("v=0x1F rest", 11, "v=%*i %s", strStored, 100), 1);
    EXPECT_STREQ(strStored.c_str(), "rest");
    EXPECT_EQ(boundedScanText("1.5e3 tail", 10, "%*f%s", strStored, 100), 1);
    EXPECT_STREQ(strStored.c_str(), "tail");
    EXPECT_EQ(boundedScanText("x", 1, "%[abc", strStored, 100), -1);
    EXPECT_EQ(boundedScanText("50% off", 7, "%*d%% %s", strStored, 100), 1);
    EXPECT_STREQ(strStored.c_str(), "off");
}

TEST(TextMethod, IniMethodsReadAndWriteTheFileDirectly)
{
    char szFolder[] = "/tmp/svc_textmethod_ini_XXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string f = std::string(szFolder) + "/user.ini";
    EXPECT_EQ(eval(("iniGetString(" + f + ",sec,key,dflt)").c_str()), "dflt");
    EXPECT_EQ(eval(("iniSetString(" + f + ",sec,key,v1)").c_str()), "1");
    EXPECT_EQ(eval(("iniSetString(" + f + ",sec,key,v1)").c_str()), "0");
    EXPECT_EQ(eval(("[iniGetString(" + f + ",SEC,key,dflt)]").c_str()), "[v1]");
    // A value that would add lines to the file is refused.
    EXPECT_EQ(eval(("iniSetString(" + f + ",sec,key,\"a\\n[x]\")").c_str()), "0");
    EXPECT_EQ(eval("iniSetString(relative.ini,sec,key,v)"), "0");

    EXPECT_EQ(eval(("findFiles(" + std::string(szFolder) + ",*.ini,0)").c_str()), f + "\n");
    EXPECT_EQ(eval(("findFiles(" + std::string(szFolder) + ",*.txt,0)").c_str()), "");
    EXPECT_EQ(eval("findFiles(/nonexistent/svc,*,1)"), "");
    unlink(f.c_str());
    rmdir(szFolder);
}

TEST(TextMethod, SharedTextsAndMACText)
{
    // Named objects last as long as the process: each run uses names of its own.
    static int s_nRun = 0;
    const std::string s = "svc_tm_share" + std::to_string(++s_nRun);
    const std::string big = "svc_tm_big" + std::to_string(s_nRun);
    auto text = [](const std::string& strText) { return eval(strText.c_str()); };
    EXPECT_EQ(text("[readShareText(" + s + ")]"), "[]");
    EXPECT_EQ(text("writeShareText(" + s + ",hello world,6)"), "");
    EXPECT_EQ(text("readShareText(" + s + ")"), "hello");
    EXPECT_EQ(text("writeShareText(" + s + ",hi,4)readShareText(" + s + ")"), "hi");
    // Larger than the object, or no length: nothing is written.
    EXPECT_EQ(text("writeShareText(" + s + ",longer text,64)readShareText(" + s + ")"), "hi");
    EXPECT_EQ(text("writeShareText(" + s + ",x,0)readShareText(" + s + ")"), "hi");
    EXPECT_EQ(text("writeShareText(" + big + ",x,999999)readShareText(" + big + ")"), "");

    const std::string strPlain = eval("getMACText()");
    ASSERT_EQ(strPlain.size(), 12u);
    for (char ch : strPlain)
        EXPECT_TRUE(isxdigit(ch) && !islower(ch)) << strPlain;
    const std::string strJoined = eval("getMACText(-)");
    ASSERT_EQ(strJoined.size(), 17u);
    EXPECT_EQ(strJoined[2], '-');
    EXPECT_EQ(strJoined.substr(0, 2) + strJoined.substr(3, 2), strPlain.substr(0, 4));
}

TEST(TextMethod, MessagesToNamedThreadsAndGroups)
{
    // No thread of that name: nothing posted, the send answers -1 at once.
    EXPECT_EQ(eval("msgPostMessage(svc_no_such_thread,0x9001,0,0)"), "0");
    EXPECT_EQ(eval("msgSendMessage(svc_no_such_thread,0x9001,0,0)"), "-1");
    EXPECT_EQ(eval("msgPostMessage(,1,0,0)"), "0");
    EXPECT_EQ(eval("[msgPostGroupMessage(svc_tm_group,0x100,1,2)]"), "[]");
    // The test's own thread (attached by the action tests) takes a post.
    EXPECT_EQ(eval("msgPostMessageEx(action_test_main,0x7777,1,2,extra)"), "1");
}
