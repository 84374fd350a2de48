// File-driven codecs for tests and diagnostics: an encoder that answers each
// request for an encoded frame from ready-made files, and a decoder that
// accepts everything and decodes nothing. The caller names every file; the
// codecs never open a fixed name of their own.
#pragma once

#include <memory>
#include <string>

#include "IQxsDecoder.h"
#include "IQxsEncoder.h"
#include "vcodec_export.h"

class TestGetFrameByFileEx;

// Where the frames come from: for H.264 an Annex-B stream; for H.263 a data
// file of frames back to back and a file of their lengths (64-bit words in
// host order, a leading word that is skipped, then one word per frame).
struct QxsFileCodecSources
{
    std::string m_strH264File;
    std::string m_strH263LengthFile;
    std::string m_strH263DataFile;
};

class VCODEC_API QxsDummyEncoder : public QxsUnifiedEncoderBase
{
public:
    explicit QxsDummyEncoder(const QxsFileCodecSources& sources = QxsFileCodecSources());
    ~QxsDummyEncoder() override;

    int Init(const QxsEncodingParam& param) override;
    int DeInit() override;
    int ResetEncoder() override;
    int RequestKeyFrame() override;
    int UpdateBitRate(unsigned int) override { return 0; }
    int UpdateFrameRate(unsigned int) override { return 0; }
    int UpdateResolution(QXS_VIDEO_SIZE_TYPE) override { return 0; }
    int UpdateGopLen(unsigned int) override { return 0; }
    int UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE, unsigned int) override { return 0; }
    int UpdateProfile(QXS_VIDEO_ENCODING_PROFILE) override { return 0; }
    int UpdateQP(unsigned int, unsigned int) override { return 0; }
    int UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN) override { return 0; }
    // Takes nothing: frames are only handed out one at a time.
    int GetEncodedDataBuffer(QxsEncodingBuffer* array, unsigned long max, unsigned long wait,
                             unsigned long& count) override;
    // The next frame from the files; its bytes stay the encoder's and are
    // valid until the next request.
    int GetEncodedDataBuffer(QxsEncodingBuffer& buffer) override;
    int ReturnEncodedDataBuffer(const QxsEncodingBuffer&) override { return 0; }
    bool IsEncodeStarted() const override { return m_bStarted; }

private:
    bool m_bStarted = false;
    std::unique_ptr<TestGetFrameByFileEx> m_pReader;
};

class VCODEC_API QxsDummyDecoder : public IQxsDecoder
{
public:
    int Init(const QxsDecoderParam&) override { return 0; }
    void DeInit() override {}
    int DoDecode(const unsigned char*, unsigned long, unsigned long) override { return 0; }
    int GetDecodeBuffer(unsigned char*&, unsigned long&) override { return 0; }
    int ReturnDecodeBuffer(const unsigned char*, unsigned long, bool, unsigned long, bool) override { return 0; }
    unsigned long GetDecodeId() const override { return 0; }
    QXS_VIDEO_CODEC_TYPE GetCodecType() const override { return QXS_VIDEO_CODEC_H264; }
    int UpdateCodec(QXS_VIDEO_CODEC_TYPE) override { return 0; }
};
