// The software decoder over libavcodec: H.264 (Annex B access units), H.263
// and H.263+ pictures into I420 frames handed to the decoded callback.
#pragma once

#include "QxsSoftDecoderBase.h"
#include "webrtc/i420_video_frame.h"

struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;
namespace webrtc
{
struct AvCodecLibrary;
}

class QxsSoftDecoder : public QxsSoftDecoderBase
{
public:
    QxsSoftDecoder();
    ~QxsSoftDecoder() override;

    int Init(const QxsDecoderParam& param) override;
    void DeInit() override;
    // 0 when the unit was decoded (a picture, if any, has been delivered) or
    // when it is empty; -1 before Init, before the first unit that carries a
    // picture size, and when the decoder refuses the bytes.
    int DoDecode(const unsigned char* data, unsigned long length, unsigned long timestamp) override;
    int UpdateCodec(QXS_VIDEO_CODEC_TYPE codec) override;

private:
    int InitSoftDecoder(QXS_VIDEO_CODEC_TYPE codec);
    void DeinitSoftDecoder();
    void SetDecodingParam(int width, int height);
    void AllocatePictureBuffer();
    // Closes and re-opens the libavcodec decoder for the stored codec and size.
    int ResetDecoder();
    void ReleasePictureBuffer();
    int ProbeSize(const unsigned char* data, unsigned long length, int& width, int& height) const;
    // Hands every picture the decoder has ready to the callback; -1 on a
    // decoding error.
    int DrainPictures(unsigned long timestamp);
    void DecodedFrameCallback(unsigned long timestamp);

    const webrtc::AvCodecLibrary* m_pAv = nullptr; // set by a successful InitSoftDecoder
    AVCodecContext* m_pContext = nullptr;
    const AVCodec* m_pCodec = nullptr;
    AVFrame* m_pPicture = nullptr;
    AVPacket* m_pPacket = nullptr;
    int m_iLastWidth = 0;
    int m_iLastHeight = 0;
    // The delivered picture, kept so that its planes are reused from frame to
    // frame (a sink may take them in exchange for its own).
    webrtc::I420VideoFrame m_Decoded;
};
