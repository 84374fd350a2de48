// The file-driven encoder and the do-nothing decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "QxsFileCodec.h"
#include "encoder_test_support.h"

namespace
{
using Bytes = std::vector<unsigned char>;

Bytes Unit(unsigned char header, size_t body, unsigned char fill)
{
    Bytes b{0, 0, 0, 1, header};
    b.insert(b.end(), body, fill);
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Words(std::initializer_list<uint64_t> words)
{
    Bytes b;
    for (uint64_t w : words)
        b.insert(b.end(), reinterpret_cast<const unsigned char*>(&w), reinterpret_cast<const unsigned char*>(&w) + 8);
    return b;
}

Bytes Next(QxsDummyEncoder& enc, int* rc = nullptr)
{
    QxsEncodingBuffer buf;
    const int r = enc.GetEncodedDataBuffer(buf);
    if (rc != nullptr)
        *rc = r;
    if (r != 0)
        return {};
    return Bytes(buf._virtual_buffer, buf._virtual_buffer + buf.m_ulDataLen);
}

QxsEncodingParam Codec(QXS_VIDEO_CODEC_TYPE c)
{
    QxsEncodingParam p;
    p.m_enCodecType = c;
    return p;
}
} // namespace

TEST(FileEncoderTest, PlaysAnH264StreamJoiningTheKeyFrameAndStartsOver)
{
    enctest::TempDir dir;
    const Bytes sps = Unit(0x67, 6, 0x11), pps = Unit(0x68, 3, 0x22), idr = Unit(0x65, 40, 0x33),
                p1 = Unit(0x41, 20, 0x44), p2 = Unit(0x41, 25, 0x55);
    enctest::WriteFile(dir.File("s.264"), Concat({sps, pps, idr, p1, p2}));
    QxsFileCodecSources src;
    src.m_strH264File = dir.File("s.264");
    QxsDummyEncoder enc(src);
    ASSERT_EQ(0, enc.Init(Codec(QXS_VIDEO_CODEC_H264)));
    EXPECT_TRUE(enc.IsEncodeStarted());

    const Bytes key = Concat({sps, pps, idr});
    EXPECT_EQ(key, Next(enc));
    EXPECT_EQ(p1, Next(enc));
    EXPECT_EQ(p2, Next(enc));
    EXPECT_EQ(key, Next(enc)) << "after the end the file starts over";
    EXPECT_EQ(p1, Next(enc));
    EXPECT_EQ(0, enc.RequestKeyFrame());
    EXPECT_EQ(key, Next(enc)) << "a key-frame request rewinds to the first key frame";

    QxsEncodingBuffer arr[2];
    unsigned long count = 7;
    EXPECT_EQ(0, enc.GetEncodedDataBuffer(arr, 2, 0, count));
    EXPECT_EQ(7u, count);
    EXPECT_EQ(-1, enc.Encoding(enctest::SyntheticFrame(16, 16, 0)));
    enc.DeInit();
    EXPECT_FALSE(enc.IsEncodeStarted());
}

TEST(FileEncoderTest, RefusesBrokenOrMissingH264Input)
{
    enctest::TempDir dir;
    struct Case
    {
        const char* name;
        Bytes content;
        bool write;
        int rc;
    };
    const Case cases[] = {
        {"IDR without parameter sets", Concat({Unit(0x65, 10, 1), Unit(0x41, 5, 2)}), true, 2},
        {"three-byte start code at the front", Bytes{0, 0, 1, 0x67, 1, 2, 3}, true, -1},
        {"empty file", Bytes{}, true, -1},
        // Neither ever completes a frame: the request ends after a whole pass
        // instead of reading the file round and round.
        {"parameter sets without an IDR slice", Concat({Unit(0x67, 4, 1), Unit(0x68, 2, 2)}), true, -1},
        {"a sequence parameter set before P slices only", Concat({Unit(0x67, 4, 1), Unit(0x41, 6, 3)}), true, -1},
        {"missing file", Bytes{}, false, -1},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsFileCodecSources src;
        src.m_strH264File = dir.File("b" + std::to_string(n++) + ".264");
        if (c.write)
            enctest::WriteFile(src.m_strH264File, c.content);
        QxsDummyEncoder enc(src);
        enc.Init(Codec(QXS_VIDEO_CODEC_H264));
        int rc = 0;
        Next(enc, &rc);
        EXPECT_EQ(c.rc, rc);
    }
    QxsDummyEncoder unnamed;
    unnamed.Init(Codec(QXS_VIDEO_CODEC_H264));
    int rc = 0;
    Next(unnamed, &rc);
    EXPECT_EQ(-1, rc) << "no file named: nothing is opened";
}

TEST(FileEncoderTest, ThreeByteStartCodesStayInsideTheUnitBeforeThem)
{
    enctest::TempDir dir;
    const Bytes joined = Concat({Unit(0x41, 4, 9), Bytes{0, 0, 1, 0x41, 7, 7}});
    enctest::WriteFile(dir.File("j.264"), Concat({joined, Unit(0x41, 3, 5)}));
    QxsFileCodecSources src;
    src.m_strH264File = dir.File("j.264");
    QxsDummyEncoder enc(src);
    enc.Init(Codec(QXS_VIDEO_CODEC_H264));
    EXPECT_EQ(joined, Next(enc));
}

TEST(FileEncoderTest, CutsH263FramesByTheLengthFile)
{
    enctest::TempDir dir;
    QxsFileCodecSources src;
    src.m_strH263LengthFile = dir.File("len");
    src.m_strH263DataFile = dir.File("data");
    // The leading word (2) is skipped on opening but read as a length after
    // the files wrap around.
    enctest::WriteFile(src.m_strH263LengthFile, Words({2, 3, 5}));
    enctest::WriteFile(src.m_strH263DataFile, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    QxsDummyEncoder enc(src);
    enc.Init(Codec(QXS_VIDEO_CODEC_H263));
    EXPECT_EQ((Bytes{1, 2, 3}), Next(enc));
    EXPECT_EQ((Bytes{4, 5, 6, 7, 8}), Next(enc));
    EXPECT_EQ((Bytes{1, 2}), Next(enc));
    EXPECT_EQ((Bytes{3, 4, 5}), Next(enc));
}

TEST(FileEncoderTest, BadH263LengthFilesFailInsteadOfLoopingOrAllocating)
{
    enctest::TempDir dir;
    struct Case
    {
        const char* name;
        Bytes lengths;
        Bytes data;
    };
    const Case cases[] = {
        {"no frames at all", Words({0}), Bytes{1, 2}},
        {"only zero lengths", Words({0, 0, 0}), Bytes{1, 2}},
        {"a length beyond any frame", Words({0, 0xffffffffffull}), Bytes{1, 2}},
        {"a length longer than the data", Words({0, 9}), Bytes{1, 2}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QxsFileCodecSources src;
        src.m_strH263LengthFile = dir.File("l" + std::to_string(n));
        src.m_strH263DataFile = dir.File("d" + std::to_string(n++));
        enctest::WriteFile(src.m_strH263LengthFile, c.lengths);
        enctest::WriteFile(src.m_strH263DataFile, c.data);
        QxsDummyEncoder enc(src);
        enc.Init(Codec(QXS_VIDEO_CODEC_H263P));
        int rc = 0;
        Next(enc, &rc);
        EXPECT_EQ(-1, rc);
    }
}

TEST(FileDecoderTest, AcceptsEverythingAndDecodesNothing)
{
    QxsDummyDecoder dec;
    IQxsDecoder& d = dec;
    EXPECT_EQ(0, d.Init(QxsDecoderParam()));
    const unsigned char bytes[3] = {1, 2, 3};
    EXPECT_EQ(0, d.DoDecode(bytes, 3, 0));
    unsigned char* out = nullptr;
    unsigned long len = 5;
    EXPECT_EQ(0, d.GetDecodeBuffer(out, len));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0, d.ReturnDecodeBuffer(bytes, 3, false, 0, false));
    EXPECT_EQ(0, d.UpdateCodec(QXS_VIDEO_CODEC_H263));
    EXPECT_EQ(-1, d.HoldLastDecodedFrame(true));
    d.DeInit();
}
