// Files: open modes, block and delimited reads, the binary stream format,
// byte-order-marked text files and whole-file dumps.
#include <gtest/gtest.h>

#include "test_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ZIZFile.h"
#include "test_folder.h"
#include "zizlib_test_util.h"


TEST(FileStdio, OpenModesKeepOrEmptyExistingContent)
{
    testFolder dir;
    const std::string strFile = dir / "f.bin";
    struct Case
    {
        unsigned int nFlags;
        const char* lpszWritten;
        const char* lpszExpected;
    };
    const Case cases[] = {
        {0x1001, "new", "new"},         // create: empties an existing file
        {0x9001, "bin", "bin"},         // binary flag ignored
        {0x3001, "more", "oldmore"},    // no-truncate: writes at the end
        {FILE_MODE_WRITE, "w", "oldw"}, // write without create appends
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testFolder::writeAll(strFile, "old");
        chFileStdio file;
        ASSERT_TRUE(file.Open(view(strFile), c.nFlags)) << c.nFlags;
        EXPECT_TRUE(file.WriteString(chConstStringT<char>(c.lpszWritten)));
        file.Close();
        EXPECT_EQ(testFolder::readAll(strFile), c.lpszExpected) << std::hex << c.nFlags;
    }
    chFileStdio missing;
    EXPECT_FALSE(missing.Open(view(dir / "missing"), 0));
    EXPECT_FALSE(missing.IsFileOpened());
    EXPECT_TRUE(missing.IsEOF());
}

TEST(FileStdio, NewFilesArePrivateToTheUser)
{
    testFolder dir;
    const std::string strFile = dir / "secret.ini";
    chFileStdio file;
    ASSERT_TRUE(file.Open(view(strFile), 0x1001));
    file.Close();
    struct stat st;
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileStdio, ReadStringStopsAfterDelimiterAndAtEnd)
{
    testFolder dir;
    const std::string strFile = dir / "lines";
    testFolder::writeAll(strFile, std::string("ab\ncd", 5));
    chFileStdio file;
    ASSERT_TRUE(file.Open(view(strFile), 0));
    chReferenceStringT<char> str;
    ASSERT_TRUE(file.ReadString(str, 10));
    EXPECT_STREQ(str.c_str(), "ab\n");
    ASSERT_TRUE(file.ReadString(str, 10));
    EXPECT_STREQ(str.c_str(), "cd");
    EXPECT_FALSE(file.ReadString(str, 10));
    EXPECT_TRUE(str.empty());
}

TEST(FileStdio, BlockReadSeekAndLength)
{
    testFolder dir;
    const std::string strFile = dir / "blocks";
    testFolder::writeAll(strFile, "0123456789");
    chFileStdio file;
    ASSERT_TRUE(file.Open(view(strFile), FILE_MODE_READWRITE));
    char buf[4] = {};
    EXPECT_EQ(file.Read(buf, 2, 2), 2);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(file.GetFileLength(), 10);
    EXPECT_EQ(file.GetPosition(), 4); // the length query restores the position
    EXPECT_EQ(file.Seek(-3, chFileStdio::end), 7);
    EXPECT_EQ(file.Read(buf, 4, 1), 0); // only 3 bytes left: no whole item
    EXPECT_EQ(file.Read(buf, 0, 5), 5); // nothing asked: nCount without reading
    EXPECT_EQ(file.Seek(-1, chFileStdio::begin), -1);
    EXPECT_TRUE(file.SetFileLength(4));
    EXPECT_EQ(file.GetFileLength(), 4);
    EXPECT_TRUE(file.Flush());
}

TEST(FileStdio, StreamFormatRoundTrip)
{
    testFolder dir;
    const std::string strFile = dir / "stream";
    {
        chFileStdio file;
        ASSERT_TRUE(file.Open(view(strFile), 0x1001));
        chFileStdio& result = file << 7 << 2.5 << chConstStringT<char>("hi") << chConstStringT<char>("");
        EXPECT_TRUE(result == file);
    }
    const std::string strData = testFolder::readAll(strFile);
    ASSERT_EQ(strData.size(), 4u + 8u + 4u + 2u + 4u);
    EXPECT_EQ(strData.substr(18), std::string(4, '\0')); // the empty text is its zero length

    chFileStdio file;
    ASSERT_TRUE(file.Open(view(strFile), 0));
    int n = 0;
    double d = 0;
    chReferenceStringT<char> s, e("x", -1);
    chFileStdio& result = file >> n >> d >> s >> e;
    EXPECT_TRUE(result == file);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(d, 2.5);
    EXPECT_STREQ(s.c_str(), "hi");
    EXPECT_TRUE(e.empty());
    // Past the end: the chain stops at the marker.
    unsigned int u = 99;
    EXPECT_TRUE((file >> u) == chFileStdio::failMarker());
    EXPECT_EQ(u, 99u);
}

TEST(FileStdio, OversizedStoredTextStopsTheChain)
{
    testFolder dir;
    const std::string strFile = dir / "bad";
    {
        chFileStdio file;
        ASSERT_TRUE(file.Open(view(strFile), 0x1001));
        file << 5000000 << 42;
    }
    chFileStdio file;
    ASSERT_TRUE(file.Open(view(strFile), 0));
    chReferenceStringT<char> s;
    int n = 0;
    EXPECT_TRUE((file >> s >> n) == chFileStdio::failMarker());
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(s.empty());
}

TEST(FileText, Utf16MarkIsWrittenAndHonoured)
{
    testFolder dir;
    const std::string strNew = dir / "new.txt";
    {
        chFile_WText file;
        ASSERT_TRUE(file.Open(view(strNew), 0x1001));
        EXPECT_EQ(file.GetFileType(), chFile_WText::FT_UTF16LE);
        chReferenceStringT<unsigned short> w;
        w += (unsigned short)0x0041;
        EXPECT_TRUE(file.WriteString(chConstStringT<unsigned short>(w)));
    }
    EXPECT_EQ(testFolder::readAll(strNew), std::string("\xFF\xFE\x41\x00", 4));

    const std::string strBE = dir / "be.txt";
    testFolder::writeAll(strBE, std::string("\xFE\xFF\x00\x41\x00\x0A\x12\x34", 8));
    chFile_WText file;
    ASSERT_TRUE(file.Open(view(strBE), 0));
    EXPECT_EQ(file.GetFileType(), chFile_WText::FT_UTF16BE);
    chReferenceStringT<unsigned short> w;
    ASSERT_TRUE(file.ReadString(w, 0x0A));
    ASSERT_EQ(w.length(), 2);
    EXPECT_EQ(w.c_str()[0], 0x0041);
    EXPECT_EQ(w.c_str()[1], 0x000A);
    ASSERT_TRUE(file.ReadString(w, 0x0A));
    EXPECT_EQ(w.c_str()[0], 0x1234);
    EXPECT_FALSE(file.ReadString(w, 0x0A));

    // Neither mark: the byte order stays unknown and text access is refused.
    const std::string strPlain = dir / "plain.txt";
    testFolder::writeAll(strPlain, "abcd");
    chFile_WText plain;
    ASSERT_TRUE(plain.Open(view(strPlain), 0));
    EXPECT_EQ(plain.GetFileType(), chFile_WText::FT_UNKNOW);
    EXPECT_FALSE(plain.ReadString(w, 10));
}

TEST(FileText, Utf8MarkIsRequiredFromThreeBytes)
{
    testFolder dir;
    struct Case
    {
        std::string strContent;
        bool bOpens;
    };
    const Case cases[] = {
        {"", true}, {"ab", true}, {"\xEF\xBB\xBFtext", true}, {"abc", false}, {"\xEF\xBB", true}};
    int i = 0;
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const std::string strFile = dir / ("u" + std::to_string(i++));
        testFolder::writeAll(strFile, c.strContent);
        chFile_UTF8Text file;
        EXPECT_EQ(file.Open(view(strFile), 0), c.bOpens) << c.strContent;
        EXPECT_EQ(file.IsFileOpened(), c.bOpens);
    }
}

TEST(FileDump, WholeFileFunctions)
{
    testFolder dir;
    const std::string strFile = dir / "dump";
    ASSERT_TRUE(zizWriteBinFile(view(strFile), "a\0b", 3));
    const chObjArray_reference<unsigned char, false, 256, true> arr = zizDumpBinFile(view(strFile));
    ASSERT_EQ(arr.size(), 3);
    EXPECT_EQ(arr.data()[1], 0);
    EXPECT_EQ(arr.data()[2], 'b');

    testFolder::writeAll(strFile, "text\n");
    EXPECT_STREQ(zizDumpTextFileA(view(strFile)).c_str(), "text\n");
    EXPECT_TRUE(zizDumpTextFileA(view(dir / "missing")).empty());

    testFolder::writeAll(strFile, std::string("\xFF\xFE\x41\x00\x42\x00", 6));
    chReferenceStringT<unsigned short> w = zizDumpTextFileW(view(strFile));
    ASSERT_EQ(w.length(), 2);
    EXPECT_EQ(w.c_str()[0], 0x41);
    EXPECT_EQ(w.c_str()[1], 0x42);
    testFolder::writeAll(strFile, "AB");
    EXPECT_TRUE(zizDumpTextFileW(view(strFile)).empty());
}

TEST(FileDump, RelativeOrBrokenNamesFailWithoutStopping)
{
    // Names that reach these functions from outside text are refused through
    // the result.
    chObjArray_reference<unsigned char, false, 256, true> arr;
    EXPECT_EQ(zizDumpBinFile(chConstStringT<char>("relative/name"), arr), 0);
    EXPECT_TRUE(zizDumpTextFileA(chConstStringT<char>("")).empty());
    EXPECT_FALSE(zizWriteBinFile(chConstStringT<char>("x.bin"), "x", 1));
    EXPECT_FALSE(pathCopyFile(chConstStringT<char>("a"), chConstStringT<char>("/tmp/b")));
    // A zero byte inside a name would open another file than the name shows.
    testFolder dir;
    const std::string strName = dir.path() + "/a" + std::string(1, '\0') + "b";
    chConstStringT<char> nameWithZero(strName.c_str(), strName.c_str() + strName.size());
    EXPECT_FALSE(zizWriteBinFile(nameWithZero, "x", 1));
    EXPECT_FALSE(pathFileExist(chConstStringT<char>((dir / "a").c_str())));
}

TEST(FileDump, CopyFileCopiesEveryByte)
{
    testFolder dir;
    std::string strData;
    for (int i = 0; i < 10000; ++i)
        strData += (char)(i * 7);
    testFolder::writeAll(dir / "src", strData);
    EXPECT_TRUE(pathCopyFile(view(dir / "src"), view(dir / "dst")));
    EXPECT_EQ(testFolder::readAll(dir / "dst"), strData);
    EXPECT_FALSE(pathCopyFile(view(dir / "none"), view(dir / "dst2")));
}

// A symbolic link planted where a file is to be written: every writer
// refuses it and the link's target keeps its content.
TEST(FileDump, WritersRefuseAPlantedLink)
{
    struct writerCase
    {
        const char* lpszName;
        bool (*pfnWrite)(const std::string& strPath, const std::string& strSource);
    };
    const writerCase cases[] = {
        {"zizWriteBinFile",
         [](const std::string& strPath, const std::string&) { return zizWriteBinFile(view(strPath), "evil", 4); }},
        {"pathCopyFile",
         [](const std::string& strPath, const std::string& strSource)
         { return pathCopyFile(view(strSource), view(strPath)); }},
        {"chFileStdio create",
         [](const std::string& strPath, const std::string&)
         {
             chFileStdio file;
             return file.Open(view(strPath), FILE_MODE_CREATE | FILE_MODE_WRITE);
         }},
        {"chFileStdio append",
         [](const std::string& strPath, const std::string&)
         {
             chFileStdio file;
             return file.Open(view(strPath), FILE_MODE_WRITE);
         }},
        {"chFileStdio update",
         [](const std::string& strPath, const std::string&)
         {
             chFileStdio file;
             return file.Open(view(strPath), FILE_MODE_READWRITE);
         }},
    };
    for (const writerCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        testFolder dir;
        testFolder::writeAll(dir / "target", "precious");
        testFolder::writeAll(dir / "source", "evil");
        ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "planted").c_str()), 0);
        EXPECT_FALSE(c.pfnWrite(dir / "planted", dir / "source"));
        EXPECT_EQ(testFolder::readAll(dir / "target"), "precious");
    }
    // Reading through a link stays possible.
    testFolder dir;
    testFolder::writeAll(dir / "target", "text");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    chFileStdio file;
    EXPECT_TRUE(file.Open(view(dir / "link"), FILE_MODE_READ));
}

using FileDeathTest = testing::Test;

TEST(FileDeathTest, CallerMistakesStopTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        void (*pfn)();
        const char* lpszReport;
    };
    const Case cases[] = {
        {[]
         {
             chFileStdio f;
             f.Open(chConstStringT<char>("relative.txt"), 0);
         },
         "strFileName\\[0\\] == '/'"},
        {[]
         {
             chFileStdio f;
             f.Open(chConstStringT<char>(""), 0);
         },
         "m_pFile == NULL && !strFileName.empty\\(\\)"},
        {[]
         {
             chFileStdio f;
             char c;
             f.Read(&c, 1, 1);
         },
         "m_pFile != NULL"},
        {[]
         {
             chFileStdio f(stdin);
             f.Seek(0, 7);
             f.getFile();
         },
         "nFrom == begin"},
        {[] { pathTidy(chConstStringT<char>("a/b")); }, "\\*lpszPathName == '/'"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_DEATH(c.pfn(), c.lpszReport);
    }
}
