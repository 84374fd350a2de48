// The list, the map, typed sorting and the size-limited file of the WebRTC-style layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "file_utility.h"
#include "list_wrapper.h"
#include "map_wrapper.h"
#include "sort.h"
#include "test_folder.h"

using namespace webrtc;

TEST(ListWrapper, LinksUnlinksAndRefusesBadInserts)
{
    ListWrapper list;
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.Insert(nullptr, new ListItem(1u)), 0); // empty list: the only item
    EXPECT_EQ(list.GetSize(), 1u);
    ListItem* orphan = new ListItem(2u);
    EXPECT_EQ(list.Insert(nullptr, orphan), -1); // non-empty: refused
    delete orphan;
    EXPECT_EQ(list.Insert(list.First(), nullptr), -1);

    list.PushBack(3u);
    list.PushFront(0u);
    EXPECT_EQ(list.InsertBefore(list.Last(), new ListItem(2u)), 0);
    std::vector<unsigned int> seen;
    for (ListItem* item = list.First(); item; item = list.Next(item))
    {
        seen.push_back(item->GetUnsignedItem());
    }
    EXPECT_EQ(seen, (std::vector<unsigned int>{0, 1, 2, 3}));
    EXPECT_EQ(list.Previous(list.First()), nullptr);
    EXPECT_EQ(list.Next(nullptr), nullptr);
    EXPECT_EQ(list.Erase(nullptr), -1);
    EXPECT_EQ(list.PopFront(), 0);
    EXPECT_EQ(list.PopBack(), 0);
    EXPECT_EQ(list.First()->GetUnsignedItem(), 1u);
    EXPECT_EQ(list.Last()->GetUnsignedItem(), 2u);
    EXPECT_EQ(list.GetSize(), 2u);
    // The destructor deletes what is left.
}

TEST(MapWrapper, OrderedByIdWithReplacement)
{
    MapWrapper map;
    int a = 0, b = 0, c = 0;
    map.Insert(5, &a);
    map.Insert(-3, &b);
    map.Insert(5, &c); // replaces
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(map.Find(5)->GetItem(), &c);
    EXPECT_EQ(map.First()->GetId(), -3);
    EXPECT_EQ(map.First()->GetUnsignedId(), static_cast<unsigned int>(-3));
    EXPECT_EQ(map.Next(map.First()), map.Last());
    EXPECT_EQ(map.Previous(map.First()), nullptr);
    EXPECT_EQ(map.Next(map.Last()), nullptr);
    EXPECT_EQ(map.Erase(42), -1);
    EXPECT_EQ(map.Erase(static_cast<MapItem*>(nullptr)), -1);
    EXPECT_EQ(map.Erase(-3), 0);
    EXPECT_EQ(map.Find(-3), nullptr);
}

namespace
{
template <typename T> void CheckSortAgainstStd(Type type)
{
    std::mt19937_64 random(42);
    std::vector<T> values(1000);
    for (auto& v : values)
    {
        const uint64_t bits = random();
        if constexpr (std::is_floating_point_v<T>)
        {
            v = static_cast<T>(static_cast<int64_t>(bits)) / static_cast<T>(1e9);
        }
        else
        {
            memcpy(&v, &bits, sizeof v);
        }
    }
    std::vector<T> expected = values;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(Sort(values.data(), static_cast<unsigned int>(values.size()), type), 0) << type;
    EXPECT_EQ(values, expected) << "type " << type;
}
} // namespace

TEST(Sort, EveryTypeAgreesWithStdSort)
{
    CheckSortAgainstStd<int8_t>(TYPE_Word8);
    CheckSortAgainstStd<uint8_t>(TYPE_UWord8);
    CheckSortAgainstStd<int16_t>(TYPE_Word16);
    CheckSortAgainstStd<uint16_t>(TYPE_UWord16);
    CheckSortAgainstStd<int32_t>(TYPE_Word32);
    CheckSortAgainstStd<uint32_t>(TYPE_UWord32);
    CheckSortAgainstStd<int64_t>(TYPE_Word64);
    CheckSortAgainstStd<uint64_t>(TYPE_UWord64);
    CheckSortAgainstStd<float>(TYPE_Float32);
    CheckSortAgainstStd<double>(TYPE_Float64);

    int32_t one = 1;
    EXPECT_EQ(Sort(&one, 0, TYPE_Word32), 0);
    EXPECT_EQ(Sort(&one, 1, static_cast<Type>(10)), -1);
    EXPECT_EQ(Sort(nullptr, 1, TYPE_Word32), -1);
}

TEST(Sort, KeySortReordersRecordsAndKeepsTheKeys)
{
    struct Record
    {
        char tag[12];
    };
    Record records[3] = {{"first"}, {"second"}, {"third"}};
    int32_t keys[3] = {3, 1, 2};
    ASSERT_EQ(KeySort(records, keys, 3, sizeof(Record), TYPE_Word32), 0);
    EXPECT_STREQ(records[0].tag, "second");
    EXPECT_STREQ(records[1].tag, "third");
    EXPECT_STREQ(records[2].tag, "first");
    EXPECT_EQ(keys[0], 3);

    double dkeys[3] = {-0.5, -2.0, 7.0};
    ASSERT_EQ(KeySort(records, dkeys, 3, sizeof(Record), TYPE_Float64), 0);
    EXPECT_STREQ(records[0].tag, "third");

    EXPECT_EQ(KeySort(records, nullptr, 3, sizeof(Record), TYPE_Word32), -1);
    EXPECT_EQ(KeySort(records, keys, 3, sizeof(Record), static_cast<Type>(11)), -1);
    EXPECT_EQ(KeySort(records, keys, 0x10000, 0x10000, TYPE_Word32), -1); // 2^32 bytes
}

TEST(FileUtility, SizeLimitNameAndPrivateMode)
{
    testFolder dir;
    const std::string path = dir / "limited.bin";
    FileWrapper* file = FileWrapper::Create();
    ASSERT_EQ(file->OpenFile(path.c_str(), false), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    file->SetMaxFileSize(10);
    EXPECT_TRUE(file->Write("12345678", 8));
    EXPECT_FALSE(file->Write("abc", 3)); // would pass the limit
    EXPECT_TRUE(file->Write("ab", 2));
    EXPECT_EQ(file->WriteText("%d", 7), 0);

    char name[8];
    const std::string expected = path.substr(0, 7);
    EXPECT_EQ(file->FileName(name, sizeof name), 0);
    EXPECT_EQ(std::string(name), expected);
    EXPECT_EQ(file->CloseFile(), 0);
    EXPECT_EQ(file->FileName(name, sizeof name), -1);

    // Reading: a short read on a file that does not loop closes it.
    ASSERT_EQ(file->OpenFile(path.c_str(), true), 0);
    char buffer[32] = {};
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 11);
    EXPECT_STREQ(buffer, "12345678ab7");
    EXPECT_FALSE(file->Open());
    EXPECT_EQ(file->Read(buffer, 1), -1);

    // A looping file stays open and rewinds.
    ASSERT_EQ(file->OpenFile(path.c_str(), true, true), 0);
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 11);
    EXPECT_TRUE(file->Open());
    EXPECT_EQ(file->Rewind(), 0);
    EXPECT_EQ(file->Read(buffer, 2), 2);
    EXPECT_FALSE(file->Write("x", 1)); // read-only: refused
    EXPECT_EQ(file->OpenFile((dir / "missing/x").c_str(), true), -1);
    EXPECT_TRUE(file->Open()); // the previous file stays open
    delete file;
}
