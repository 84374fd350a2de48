// The encoder's illegal-size filter: a key frame whose SPS announces a picture
// larger than the encoder was set up for starts dropping every frame (each
// one handed back to the encoder) until a key frame of an acceptable size
// arrives; an unreadable SPS ends it too. The encoder is a double that
// answers the set-up size and counts the frames handed back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "IQxsEncoder.h"
#include "QxsEncoderImpl.h"

// Reaches the encoding cycle's filter step with an encoder of the test's own.
class QxsEncoderImplTestPeer
{
public:
    QxsEncoderImplTestPeer(QxsEncoderImpl& impl, IQxsEncoder* encoder) : m_impl(impl)
    {
        m_impl._encoder_ptr = encoder;
    }
    ~QxsEncoderImplTestPeer() { m_impl._encoder_ptr = nullptr; }
    bool Filter(bool key, const std::vector<unsigned char>& au, QXS_VIDEO_ENCODING_PROFILE& profile)
    {
        // The frame's bytes are the encoder's: the filter hands them back.
        QxsEncodingBuffer frame;
        frame._virtual_buffer = new unsigned char[au.size()];
        std::memcpy(frame._virtual_buffer, au.data(), au.size());
        frame.m_ulBufferSize = frame.m_ulDataLen = au.size();
        const bool dropped = m_impl.FilterIllegalFrames(key, frame, frame._virtual_buffer,
                                                        static_cast<unsigned long>(au.size()), profile);
        if (!dropped)
            delete[] frame._virtual_buffer;
        return dropped;
    }
    bool Filtering() const { return m_impl.m_bIllegalSizeFilter; }
    int AnalysedWidth() const { return m_impl.m_iAnalysedWidth; }

private:
    QxsEncoderImpl& m_impl;
};

namespace
{
class SizedEncoderDouble : public QxsUnifiedEncoderBase
{
public:
    explicit SizedEncoderDouble(QXS_VIDEO_SIZE_TYPE size) { m_stParam.m_stVideoSize = size; }
    int Init(const QxsEncodingParam&) override { return 0; }
    int DeInit() override { return 0; }
    int ResetEncoder() override { return 0; }
    int RequestKeyFrame() override { return 0; }
    int UpdateBitRate(unsigned int) override { return 0; }
    int UpdateFrameRate(unsigned int) override { return 0; }
    int UpdateResolution(QXS_VIDEO_SIZE_TYPE) override { return 0; }
    int UpdateGopLen(unsigned int) override { return 0; }
    int UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE, unsigned int) override { return 0; }
    int UpdateProfile(QXS_VIDEO_ENCODING_PROFILE) override { return 0; }
    int UpdateQP(unsigned int, unsigned int) override { return 0; }
    int UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN) override { return 0; }
    int GetEncodedDataBuffer(QxsEncodingBuffer*, unsigned long, unsigned long, unsigned long& count) override
    {
        count = 0;
        return 0;
    }
    int GetEncodedDataBuffer(QxsEncodingBuffer&) override { return -1; }
    int ReturnEncodedDataBuffer(const QxsEncodingBuffer& buffer) override
    {
        delete[] buffer._virtual_buffer;
        ++returned;
        return 0;
    }
    bool IsEncodeStarted() const override { return true; }
    int returned = 0;
};

// Exp-Golomb writer for a baseline SPS.
class Bits
{
public:
    void u(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void ue(uint32_t v)
    {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        u(len + 1, static_cast<uint32_t>(x));
    }
    std::vector<unsigned char> Rbsp()
    {
        bit(1);
        while (m_bits % 8)
            bit(0);
        return m_bytes;
    }

private:
    void bit(int b)
    {
        if (m_bits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<unsigned char>(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    std::vector<unsigned char> m_bytes;
    int m_bits = 0;
};

// A key access unit: start code, a baseline SPS for width x height (cropped
// to the height), PPS and IDR stand-ins.
std::vector<unsigned char> KeyUnit(int width, int height)
{
    const int mbsW = (width + 15) / 16;
    const int mbsH = (height + 15) / 16;
    const int crop = (mbsH * 16 - height) / 2;
    Bits b;
    b.u(8, 66); // baseline
    b.u(8, 0xc0);
    b.u(8, 40);
    b.ue(0);    // sps id
    b.ue(0);    // log2_max_frame_num - 4
    b.ue(2);    // poc type
    b.ue(1);    // reference frames
    b.u(1, 0);
    b.ue(mbsW - 1);
    b.ue(mbsH - 1);
    b.u(1, 1); // frame_mbs_only
    b.u(1, 1);
    b.u(1, crop ? 1 : 0);
    if (crop)
    {
        b.ue(0);
        b.ue(0);
        b.ue(0);
        b.ue(crop);
    }
    b.u(1, 0); // no VUI
    std::vector<unsigned char> au{0, 0, 0, 1, 0x67};
    for (unsigned char c : b.Rbsp())
    {
        if (au.size() >= 2 && au[au.size() - 1] == 0 && au[au.size() - 2] == 0 && c <= 3)
            au.push_back(3);
        au.push_back(c);
    }
    au.insert(au.end(), {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84});
    return au;
}

const std::vector<unsigned char> kDelta{0, 0, 0, 1, 0x41, 0x9a, 0x22, 0x10};
} // namespace

TEST(IllegalSizeFilter, OversizeKeyFrameDropsEveryFrameUntilAnAcceptableKeyFrame)
{
    QxsEncoderImpl impl(QXS_VIDEO_ENCODER_LAYER_0, nullptr);
    SizedEncoderDouble encoder({1280, 720});
    QxsEncoderImplTestPeer peer(impl, &encoder);
    struct Step
    {
        const char* name;
        bool key;
        std::vector<unsigned char> au;
        bool dropped;
        int analysed_width; // after the step
        QXS_VIDEO_ENCODING_PROFILE profile;
    } steps[] = {
        {"a key frame of the set-up size goes out", true, KeyUnit(1280, 720), false, 1280, QXS_PROFILE_BASELINE},
        {"a delta frame goes out", false, kDelta, false, 1280, QXS_PROFILE_UNKNOWN},
        {"a key frame larger than the set-up size is dropped", true, KeyUnit(1920, 1080), true, 1920,
         QXS_PROFILE_BASELINE},
        {"so is every delta frame after it", false, kDelta, true, 1920, QXS_PROFILE_UNKNOWN},
        {"and a second delta frame", false, kDelta, true, 1920, QXS_PROFILE_UNKNOWN},
        {"a larger area in another shape too", true, KeyUnit(1024, 1024), true, 1024, QXS_PROFILE_BASELINE},
        {"a smaller key frame ends the filter and goes out", true, KeyUnit(640, 360), false, 640,
         QXS_PROFILE_BASELINE},
        {"the delta frames after it go out", false, kDelta, false, 640, QXS_PROFILE_UNKNOWN},
        {"oversize again", true, KeyUnit(1920, 1088), true, 1920, QXS_PROFILE_BASELINE},
        {"a key frame without a readable SPS ends the filter", true, {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65, 0x88},
         false, 1920, QXS_PROFILE_UNKNOWN},
        {"and the frames after it go out", false, kDelta, false, 1920, QXS_PROFILE_UNKNOWN},
    };
    int returned = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        QXS_VIDEO_ENCODING_PROFILE profile = QXS_PROFILE_UNKNOWN;
        EXPECT_EQ(s.dropped, peer.Filter(s.key, s.au, profile));
        EXPECT_EQ(s.dropped, peer.Filtering());
        EXPECT_EQ(s.profile, profile);
        returned += s.dropped ? 1 : 0;
        EXPECT_EQ(returned, encoder.returned) << "a dropped frame goes back to the encoder, a sent one does not";
        EXPECT_EQ(s.analysed_width, peer.AnalysedWidth());
    }
}
