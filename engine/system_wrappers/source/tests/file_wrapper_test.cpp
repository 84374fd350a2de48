// File wrappers over POSIX descriptors and over stdio: round trips, the
// different meaning of the third open argument, seeks and refusals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "file_wrapper.h"
#include "test_folder.h"

namespace
{
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

const unsigned char* TextBytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

struct Destroyer
{
    void operator()(CQxsFileWrapper* file) const { CQxsFileWrapper::Destroy(file); }
};
using FilePtr = std::unique_ptr<CQxsFileWrapper, Destroyer>;
} // namespace

TEST(FileWrapperUnix, TruncateFlagDecidesWhetherOldContentStays)
{
    testFolder dir;
    const std::string path = dir / "hundred.bin";
    for (bool truncate : {false, true})
    {
        WriteFile(path, std::string(100, '.'));
        FilePtr file(CQxsFileWrapper::Create());
        ASSERT_EQ(file->OpenFile(path.c_str(), FILE_WRITE, truncate, false), 0);
        EXPECT_EQ(file->WriteTo(TextBytes("0123456789"), 10), 10);
        EXPECT_EQ(file->CloseFile(), 0);
        const std::string text = Contents(path);
        EXPECT_EQ(text.size(), truncate ? 10u : 100u);
        EXPECT_EQ(text.substr(0, 10), "0123456789");
    }
}

TEST(FileWrapperUnix, RoundTripAndRefusals)
{
    testFolder dir;
    const std::string path = dir / "new.bin";
    FilePtr file(CQxsFileWrapper::Create());
    EXPECT_EQ(file->CloseFile(), -1);
    EXPECT_EQ(file->GetFileSize(), -1);
    EXPECT_EQ(file->OpenFile(path.c_str(), static_cast<FILE_RW_TYPE>(3), false, false), -1);
    EXPECT_EQ(file->OpenFile((dir / "no/such/dir").c_str(), FILE_READ, false, false), -1);

    ASSERT_EQ(file->OpenFile(path.c_str(), FILE_WRITE, true, false), 0);
    unsigned char buffer[16];
    EXPECT_EQ(file->ReadFrom(buffer, sizeof buffer), -1); // write-only
    EXPECT_EQ(file->WriteTo(TextBytes("payload"), 7), 7);
    EXPECT_EQ(file->GetFileSize(), 7);
    file->CloseFile();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(file->OpenFile(path.c_str(), FILE_READ, true, false), 0); // truncation ignored for reading
    EXPECT_EQ(file->WriteTo(TextBytes("x"), 1), -1);                        // read-only
    EXPECT_EQ(file->SeekPos(3, SEEK_FROM_BEGIN), 3);
    EXPECT_EQ(file->ReadFrom(buffer, sizeof buffer), 4);
    EXPECT_EQ(memcmp(buffer, "load", 4), 0);
    EXPECT_EQ(file->ReadFrom(buffer, sizeof buffer), 0); // end of file
    EXPECT_EQ(file->SeekPos(0, static_cast<SEEK_FROM>(3)), -1);
    EXPECT_EQ(file->SeekPos(-2, SEEK_FROM_CURRENT), 5);
    // Destroying the object closes the file.
}

TEST(FileWrapperStd, ThirdArgumentAppendsAndFourthIsBinary)
{
    testFolder dir;
    const std::string path = dir / "std.txt";
    CQxsFileStd file;
    ASSERT_EQ(file.OpenFile(path.c_str(), FILE_WRITE, false, false), 0);
    EXPECT_EQ(file.WriteTo(TextBytes("0123456789"), 10), 10);
    EXPECT_EQ(file.CloseFile(), 0);
    EXPECT_EQ(file.CloseFile(), -1);

    ASSERT_EQ(file.OpenFile(path.c_str(), FILE_WRITE, true, true), 0); // append
    EXPECT_EQ(file.WriteTo(TextBytes("ab"), 2), 2);
    file.CloseFile();
    EXPECT_EQ(Contents(path), "0123456789ab");

    ASSERT_EQ(file.OpenFile(path.c_str(), FILE_READ_WRITE, false, true), 0); // emptied
    EXPECT_EQ(file.GetFileSize(), 0);
    EXPECT_EQ(file.WriteTo(TextBytes("xyz"), 3), 3);
    EXPECT_EQ(file.SeekPos(1, SEEK_FROM_BEGIN), 1);
    unsigned char buffer[8] = {};
    EXPECT_EQ(file.ReadFrom(buffer, 8), 2);
    EXPECT_EQ(memcmp(buffer, "yz", 2), 0);
    EXPECT_EQ(file.GetFileSize(), 3);
    EXPECT_EQ(file.SeekPos(0, static_cast<SEEK_FROM>(3)), -1);
    file.CloseFile();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file.OpenFile(path.c_str(), static_cast<FILE_RW_TYPE>(-1), false, false), -1);
    EXPECT_EQ(file.ReadFrom(buffer, 1), -1);
}

TEST(FileWrapper, SeeksBeyondFourGigabytesInBothImplementations)
{
    testFolder dir;
    const std::string path = dir / "sparse.bin";
    const long long size = 5000000000LL;
    {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        if (ftruncate(fd, size) != 0)
        {
            close(fd);
            GTEST_SKIP() << "the temporary folder cannot hold a sparse 5 GB file";
        }
        close(fd);
    }
    CQxsFileUnix unix_file;
    CQxsFileStd std_file;
    for (CQxsFileWrapper* file :
         {static_cast<CQxsFileWrapper*>(&unix_file), static_cast<CQxsFileWrapper*>(&std_file)})
    {
        ASSERT_EQ(file->OpenFile(path.c_str(), FILE_READ, false, true), 0);
        EXPECT_EQ(file->SeekPos(0, SEEK_FROM_END), size);
        EXPECT_EQ(file->GetFileSize(), size);
        EXPECT_EQ(file->CloseFile(), 0);
    }
}
