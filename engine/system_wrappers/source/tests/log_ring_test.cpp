// The shared-memory log ring: storing, filtering, wrapping and reading, with
// a private key file per test.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_ring.h"
#include "test_folder.h"

namespace
{
constexpr unsigned int kHeader = 20;

class LogRing : public ::testing::Test
{
protected:
    LogRing() : key_(dir_ / "ring.key"), writer_(true, key_.c_str()) {}

    unsigned char* Segment() const
    {
        // The test attaches its own view to check what the ring stored.
        const int id = shmget(ftok(key_.c_str(), 'S'), 0, 0);
        void* addr = shmat(id, nullptr, 0);
        views_.push_back(addr);
        return static_cast<unsigned char*>(addr);
    }
    uint32_t HeaderField(int index) const
    {
        uint32_t value;
        memcpy(&value, Segment() + 4 * index, sizeof value);
        return value;
    }
    unsigned int DataLength() const { return 64 * getpagesize() - kHeader; }
    int WriteText(const std::string& text, int level = 1)
    {
        return writer_.Write(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned int>(text.size()), static_cast<MTRACE_LEVEL_TYPE>(level));
    }
    ~LogRing() override
    {
        for (void* view : views_)
        {
            shmdt(view);
        }
    }

    testFolder dir_;
    std::string key_;
    SharedMemImpl writer_;
    mutable std::vector<void*> views_;
};
} // namespace

TEST_F(LogRing, FreshRingStoresTextAndNul)
{
    ASSERT_TRUE(writer_.IsGood());
    EXPECT_EQ(HeaderField(0), 10000001u);
    EXPECT_EQ(HeaderField(1), DataLength());
    EXPECT_EQ(HeaderField(2), 7u);
    EXPECT_EQ(WriteText("abc"), 3);
    EXPECT_EQ(memcmp(Segment() + kHeader, "abc", 4), 0); // NUL included
    EXPECT_EQ(HeaderField(3), 3u);
}

TEST_F(LogRing, KeyFileSegmentAndSemaphoreArePrivate)
{
    struct stat st;
    ASSERT_EQ(stat(key_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    shmid_ds shm;
    ASSERT_EQ(shmctl(shmget(ftok(key_.c_str(), 'S'), 0, 0), IPC_STAT, &shm), 0);
    EXPECT_EQ(shm.shm_perm.mode & 0777, 0600u);
    semid_ds sem;
    ASSERT_EQ(semctl(semget(ftok(key_.c_str(), 'm'), 1, 0), 0, IPC_STAT, &sem), 0);
    EXPECT_EQ(sem.sem_perm.mode & 0777, 0600u);
}

TEST_F(LogRing, ThresholdFiltersByPublicLevel)
{
    ASSERT_EQ(writer_.UpdateFlag(0, 2), 0); // public level 4
    EXPECT_EQ(HeaderField(2), 4u);
    EXPECT_EQ(WriteText("info", 1), 0);
    EXPECT_EQ(HeaderField(3), 0u);
    EXPECT_EQ(WriteText("error", 3), 5);
    EXPECT_EQ(writer_.UpdateFlag(0, 5), -1);
    EXPECT_EQ(HeaderField(2), 4u);
}

TEST_F(LogRing, WritesWrapAroundTheDataArea)
{
    const unsigned int length = DataLength();
    // Exactly to the end: the offset goes back to 0 and the NUL to the start.
    std::string fill(length - 4, 'f');
    ASSERT_EQ(WriteText(fill), static_cast<int>(fill.size()));
    EXPECT_EQ(WriteText("1234"), 4);
    EXPECT_EQ(HeaderField(3), 0u);
    EXPECT_EQ(Segment()[kHeader], '\0');

    // 10 bytes with 4 left: 4 at the end, 6 at the start.
    ASSERT_EQ(WriteText(std::string(length - 4, 'g')), static_cast<int>(length - 4));
    EXPECT_EQ(WriteText("ABCDEFGHIJ"), 10);
    EXPECT_EQ(HeaderField(3), 6u);
    unsigned char* data = Segment() + kHeader;
    EXPECT_EQ(memcmp(data + length - 4, "ABCD", 4), 0);
    EXPECT_EQ(memcmp(data, "EFGHIJ", 7), 0);

    // Longer than the ring: cut to data length - 1.
    EXPECT_EQ(WriteText(std::string(length + 100, 'x')), static_cast<int>(length - 1));
}

TEST_F(LogRing, ReaderFollowsTheWriterAcrossTheWrap)
{
    SharedMemImpl reader(false, key_.c_str());
    ASSERT_TRUE(reader.IsGood());
    std::vector<unsigned char> buffer(DataLength() + 1);
    EXPECT_EQ(reader.Read(buffer.data(), 16), 0); // stands on the NUL
    WriteText("hello ");
    WriteText("world");
    ASSERT_EQ(reader.Read(buffer.data(), 64), 11);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "hello world");

    // Fill to near the end, then write across the wrap and read it all back.
    const std::string fill(DataLength() - 11 - 3, 'p');
    WriteText(fill);
    ASSERT_EQ(reader.Read(buffer.data(), DataLength()), static_cast<int>(fill.size()));
    WriteText("wrapped!");
    ASSERT_EQ(reader.Read(buffer.data(), 64), 8);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "wrapped!");
    EXPECT_EQ(reader.Read(nullptr, 4), -1);
}

TEST_F(LogRing, CorruptedWriteOffsetIsRefused)
{
    const uint32_t bad = DataLength() + 1000;
    memcpy(Segment() + 12, &bad, sizeof bad);
    EXPECT_EQ(WriteText("never"), -1);
}

TEST(LogRingOpen, OpeningAMissingRingLeavesTheObjectNotReady)
{
    testFolder dir;
    SharedMemImpl reader(false, (dir / "none.key").c_str());
    EXPECT_FALSE(reader.IsGood());
    unsigned char buffer[4];
    EXPECT_EQ(reader.Read(buffer, 3), -1);
    EXPECT_EQ(reader.Write(buffer, 3, static_cast<MTRACE_LEVEL_TYPE>(3)), -1);
}

TEST(LogRingOpen, DefaultKeyFileLivesInAPrivateFolder)
{
    testFolder dir;
    // Without a runtime folder the key file goes to a 0700 folder of the user's state.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    const std::string path = SharedMemImpl::DefaultKeyFilePath();
    EXPECT_EQ(path, dir.path() + "/confclient/log/avengine_sharedmem");
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/confclient/log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(SharedMemImpl::DefaultKeyFilePath(), dir.path() + "/avengine_sharedmem");
}
