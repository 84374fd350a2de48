// Conversions from the flat API's records to the records of the video engine,
// the codec library and the capture and render stations, and back. Plain
// functions without state: they never fail (except VieVideoSourceParamCast,
// which checks its record) and never allocate.
#pragma once

#include "ICaptureEngineStation.h"
#include "IQxsVideoChannel.h"
#include "IQxsVideoLoopBack.h"
#include "IRenderEngineStation.h"
#include "QxsLocalOperations.h"
#include "mediaapi/VieApi.h"

QXS_VIDEO_STREAM_PATTERN QxsStreamTypeConvert(tagVIDEO_STREAM_TYPE type);
unsigned int QxsInputTypeConvert(uint32_t input);
unsigned int QxsVideoPolicyConvert(uint32_t policy);
QXS_VIDEO_ORIENT_TYPE QxsOrientTypeConvert(uint32_t orientation);
QXS_VIDEO_FRAMERATE_TYPE QxsFramerateConvert(uint32_t frame_rate);
QXS_VIDEO_SIZE_TYPE QxsSizeConvert(uint32_t packed);
void QxsCoordinateConvert(const tagVideoDisplayCoordinate& in, QxsVideoDisplayCoordinate& out);
unsigned int QxsImageFormatConvert(uint32_t format);
QXS_VIDEO_CODEC_TYPE QxsCodecTypeConvert(uint32_t codec);
uint32_t VieCodecTypeConvert(QXS_VIDEO_CODEC_TYPE codec);
QXS_VIDEO_ENCODING_PROFILE QxsEncodingProfileConvert(uint32_t profile);
uint32_t VieEncodingProfileConvert(uint32_t profile);
unsigned int QxsKeyRequestMethodConvert(uint32_t method);
uint32_t QxsEncryptTypeConvert(uint32_t suite);

// Remote from the second half of the record, local from the first.
void QxsAddressConvert(const tagTransportParams& transport, QxsAddressInfo& remote, QxsAddressInfo& local);
// The capability texts are copied bounded and always terminated: the engine
// reads them as C strings.
void QxsRtcpParamsConvert(const tagVideoStreamParams& params, QxsVideoRtcpParamsInfo& rtcp);
void QxsVideoCodecInfoConvert(const tagVideoCodecInfo& in, QxsVideoCodecInfo& out);
void QxsEncryptInfoConvert(const tagEncryptParams& in, QxsStreamEncryptInfo& out);
// 0, or -1 for a source record that names no usable source.
int VieVideoSourceParamCast(const tagVieVideoCaptureInfo* info, QxsVideoSourceParams& params);
void VieDispInfoCast(const tagVideoDisplayParam& param, QXS_VIDEO_STREAM_PATTERN pattern, QxsVideoDisplayInfo& info);
RenderImageCoordinateInfo RenderPlacementConvert(const tagRenderCoordinate& coordinate);

struct VideoDataTypeCast
{
    static QXS_VIDEOCON_FRAME_TYPE QxsRawTypeCast(uint32_t raw);
    static void CaptureCapabilityCast(const tagVideoDeviceCaptureCapability& in, QxsVideoCaptureCapability& out);
};

// Copies at most `size` - 1 bytes of `src` (up to its NUL) and terminates.
void BoundedTextCopy(char* dest, size_t size, const char* src, size_t src_size);
