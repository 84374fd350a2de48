#include "QxsFileCodec.h"
#include "QxsFileFrameReader.h"

void IQxsDecoder::UpdateDecodedCallback(IQxsDeocodedVideoCallback* /*callback*/) {}

int IQxsDecoder::HoldLastDecodedFrame(bool /*hold*/)
{
    return -1;
}

QxsDummyEncoder::QxsDummyEncoder(const QxsFileCodecSources& sources)
    : m_pReader(std::make_unique<TestGetFrameByFileEx>(sources.m_strH264File, sources.m_strH263LengthFile,
                                                       sources.m_strH263DataFile))
{
}

QxsDummyEncoder::~QxsDummyEncoder() = default;

int QxsDummyEncoder::Init(const QxsEncodingParam& param)
{
    m_stParam = param;
    m_pReader->SetCodecType(param.m_enCodecType);
    m_bStarted = true;
    return 0;
}

int QxsDummyEncoder::DeInit()
{
    m_bStarted = false;
    return 0;
}

int QxsDummyEncoder::ResetEncoder()
{
    m_pReader->Reset();
    return 0;
}

int QxsDummyEncoder::RequestKeyFrame()
{
    m_pReader->Reset();
    return 0;
}

int QxsDummyEncoder::GetEncodedDataBuffer(QxsEncodingBuffer* /*array*/, unsigned long /*max*/,
                                          unsigned long /*wait*/, unsigned long& /*count*/)
{
    return 0;
}

int QxsDummyEncoder::GetEncodedDataBuffer(QxsEncodingBuffer& buffer)
{
    unsigned char* data = nullptr;
    unsigned long length = 0;
    const int rc = m_pReader->GetOneRoundedFrame(data, length);
    if (rc != 0)
    {
        return rc;
    }
    buffer._virtual_buffer = data;
    buffer.m_ulDataLen = length;
    return 0;
}
