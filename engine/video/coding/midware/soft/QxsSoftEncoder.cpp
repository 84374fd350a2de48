#include "QxsSoftEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "webrtc/i420_video_frame.h"
#include "webrtc/video_processing.h"

namespace
{
// Frame threads pay for themselves only above 720p: up to it one thread keeps
// up with 30 fps on its own (about 6 ms a 720p frame with the call preset),
// without the threads' hand-over and the frame they hold back.
bool Above720p(const QXS_VIDEO_SIZE_TYPE& s)
{
    return s.m_ulWidth * s.m_ulHeight > VS_VAL_720P.m_ulWidth * VS_VAL_720P.m_ulHeight;
}

const char* ProfileName(QXS_VIDEO_ENCODING_PROFILE profile)
{
    // Names from x264's own profile table.
    switch (profile)
    {
    case QXS_PROFILE_HIGH:
        return x264_profile_names[2];
    case QXS_PROFILE_MAIN:
        return x264_profile_names[1];
    default:
        return x264_profile_names[0];
    }
}
} // namespace

QxsSoftEncoder::QxsSoftEncoder()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:QxsSoftEncoder");
}

QxsSoftEncoder::~QxsSoftEncoder()
{
    DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:~QxsSoftEncoder");
}

int QxsSoftEncoder::Init(const QxsEncodingParam& param)
{
    if (m_bStarted)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:Init, has inited");
        return -1;
    }
    InitBase();
    {
        PattAutoLock<CMyMutex> lock(m_CodecLock);
        m_InputRate = RateStatis(1000);
        m_stParam = param;
    }
    const int rc = InitSoftEncoder(param);
    if (rc != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Init, failed");
        DeinitSoftEncoder();
        DeInitBase();
        return rc;
    }
    SetTargetResolution(param.m_stVideoSize, param.m_uiFrameRate);
    {
        PattAutoLock<CMyMutex> lock(m_CodecLock);
        if (m_pEncoder == nullptr)
        {
            // x264 refused the parameters: the encoder is not usable.
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Init, open failed");
            DeinitSoftEncoder();
            DeInitBase();
            return -1;
        }
    }
    m_Filter.Reset(param.m_uiBitRate, 0, 0.1f);
    m_bStarted = true;
    m_bKeyFrameRequest = true;
    return 0;
}

int QxsSoftEncoder::InitSoftEncoder(const QxsEncodingParam& p)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]: InitSoftEncoder, bitrate=" << p.m_uiBitRate << ", fr=" << p.m_uiFrameRate
                                                                     << ", vs=" << p.m_stVideoSize.Packed());
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (p.m_stVideoSize.m_ulWidth == 0 || p.m_stVideoSize.m_ulHeight == 0 || p.m_uiFrameRate == 0 ||
        p.m_stVideoSize.m_ulWidth > 16384 || p.m_stVideoSize.m_ulHeight > 16384)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:InitSoftEncoder, bad size or frame rate");
        return -1;
    }
    if (_enc_pic == nullptr)
    {
        _enc_pic.reset(new (std::nothrow) x264_picture_t);
        COM_ASSERTE_RETURN(_enc_pic != NULL, -1);
    }
    x264_picture_init(_enc_pic.get());
    if (_x264_params == nullptr)
    {
        _x264_params.reset(new (std::nothrow) x264_param_t);
        COM_ASSERTE_RETURN(_x264_params != NULL, -1);
    }
    const int rc = BuildX264Params(p, *_x264_params);
    if (rc != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:InitSoftEncoder, failed" << rc);
        return -1;
    }
    x264_param_t& x = *_x264_params;
    if (m_pEncoder == nullptr)
    {
        m_pEncoder.reset(x264_encoder_open(&x));
    }
    m_llLastPts = -1;
    m_uiX264Rate = p.m_uiBitRate;
    m_dFrameSpacingMs = 0;
    m_llLastFrameMs = -1;
    return 0;
}

// The x264 parameters of one configuration: 0, 1 when the preset is refused,
// 2 when the profile is.
int QxsSoftEncoder::BuildX264Params(const QxsEncodingParam& p, x264_param_t& x)
{
    x264_param_default(&x);
    // The preset and tune of a real-time call, as other SIP clients' x264
    // senders take them: no look-ahead, no B-frames, one reference, diamond
    // motion search, no scene-cut key frames.
    if (x264_param_default_preset(&x, "ultrafast", "zerolatency") < 0)
    {
        return 1;
    }
    x.i_threads = Above720p(p.m_stVideoSize) ? 2 : 1;
    x.i_width = static_cast<int>(p.m_stVideoSize.m_ulWidth);
    x.i_height = static_cast<int>(p.m_stVideoSize.m_ulHeight);
    x.i_csp = X264_CSP_I420;
    x.i_keyint_max = static_cast<int>(p.m_uiFrameRate * 180);
    x.b_cabac = 0;
    x.i_bframe = 0;
    x.b_annexb = 1;
    x.b_repeat_headers = 1;
    x.i_fps_num = p.m_uiFrameRate;
    x.i_fps_den = 1;
    x.i_slice_max_size = static_cast<int>(p.m_uiMaxSliceLen);
    x.b_sliced_threads = 0;
    if (p.m_enPacketizedMode == QXS_PACKETIZED_NON_INTERLEAVED)
    {
        x.i_slice_count_max = 1;
    }
    // Above the preset: 4x4 intra blocks, sub-pixel refinement, the deblocking
    // filter and adaptive quantisation. With them the synthetic camera's 720p
    // picture at 1.25 Mbit/s is as close to its source (SSIM) as with the
    // slower hexagon search and finer refinement, at three quarters of the
    // time.
    x.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    x.analyse.intra = X264_ANALYSE_I4x4;
    x.analyse.inter = 0;
    x.analyse.b_transform_8x8 = 1;
    x.analyse.i_me_range = 16;
    x.analyse.i_subpel_refine = 1;
    x.b_deblocking_filter = 1;
    x.rc.i_aq_mode = X264_AQ_VARIANCE;
    x.analyse.i_trellis = 0;
    x.analyse.b_ssim = 0;
    x.analyse.b_psnr = 0;
    x.analyse.i_noise_reduction = 0;
    x.analyse.b_dct_decimate = 1;
    x.analyse.b_fast_pskip = 1;
    x.analyse.b_psy = 1;
    x.rc.i_rc_method = X264_RC_ABR;
    x.rc.i_bitrate = static_cast<int>(p.m_uiBitRate / 1000);
    // The buffer's rate is the average rate, as after every rate update: x264
    // opened with a higher buffer rate keeps the average it was opened with
    // through every later reconfiguration (reopened at 128 kbit/s for a new
    // frame rate and raised to 448 kbit/s after one picture, it made 130
    // kbit/s for the rest of the call, and the send rate could not climb).
    x.rc.i_vbv_max_bitrate = x.rc.i_bitrate;
    x.rc.i_vbv_buffer_size = x.rc.i_bitrate / 5;
    x.rc.f_rf_constant = 26.0f;
    x.rc.f_rf_constant_max = 36.0f;
    // H.264's own ceiling: a lower one leaves a rate that needs a coarser
    // quantiser unmet (at 720p a quarter below the configured rate, still
    // within the size policy's range), and the drop filter then throws away
    // frames instead.
    x.rc.i_qp_max = 51;
    x.pf_log = &QxsSoftEncoder::logCallbackX264;
    x.i_log_level = X264_LOG_NONE;
    x.p_log_private = nullptr;
    x264_param_apply_fastfirstpass(&x);
    const char* profile = ProfileName(p.m_enProfile);
    COM_TRACE(MTRACE_LEVEL_INFO, "[SENC]:InitSoftEncoder profile=" << profile);
    if (x264_param_apply_profile(&x, profile) < 0)
    {
        return 2;
    }
    return 0;
}

void QxsSoftEncoder::DeinitSoftEncoder()
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    _enc_pic.reset();
    m_pEncoder.reset();
    _x264_params.reset();
}

int QxsSoftEncoder::DeInit()
{
    m_bStarted = false;
    DeinitSoftEncoder();
    DeInitBase();
    return 0;
}

int QxsSoftEncoder::ResetEncoder()
{
    return -1;
}

int QxsSoftEncoder::RequestKeyFrame()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:RequestKeyFrame");
    m_bKeyFrameRequest = true;
    return 0;
}

int QxsSoftEncoder::UpdateBitRate(unsigned int bit_rate)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateBitRate bit_rate=" << bit_rate);
    if (bit_rate == m_stParam.m_uiBitRate)
    {
        return -2;
    }
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_pEncoder == nullptr || _x264_params == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:UpdateBitRate, _context=null");
        return -1;
    }
    const long long level = m_Filter.Bucket().GetBucketLevel();
    m_Filter.Reset(bit_rate, level, 0.1f);
    m_stParam.m_uiBitRate = bit_rate;
    SetX264Rate(static_cast<unsigned int>(static_cast<double>(bit_rate) * FrameSpacing()));
    _x264_params->rc.f_vbv_buffer_init = 1.0f;
    // Before its first picture the encoder is opened anew at the rate: x264
    // plans the first picture's quantiser from the rate it was opened with,
    // and one opened at 1.2 Mbit/s and reconfigured to 128 kbit/s before it
    // made a first IDR of 20 KB (thirteen frames' share), which alone fills
    // a narrow uplink's queue.
    ApplyOptionsToEncoder(m_llLastPts < 0);
    return 0;
}

void QxsSoftEncoder::SetX264Rate(unsigned int rate)
{
    // The buffer's rate is the average rate (see BuildX264Params), its size
    // a fifth of a second of the target.
    m_uiX264Rate = rate;
    x264_param_t& x = *_x264_params;
    x.rc.i_bitrate = static_cast<int>(rate / 1000);
    x.rc.i_vbv_max_bitrate = x.rc.i_bitrate;
    x.rc.i_vbv_buffer_size = static_cast<int>(m_stParam.m_uiBitRate / 1000) / 5;
}

// The frames' mean spacing over the nominal one: how much more than its
// share of the rate each frame may take, 1 to 2.
double QxsSoftEncoder::FrameSpacing() const
{
    if (_x264_params == nullptr || m_dFrameSpacingMs <= 0 || _x264_params->i_fps_num <= 0)
        return 1.0;
    const double nominal = 1000.0 * _x264_params->i_fps_den / _x264_params->i_fps_num;
    return std::clamp(m_dFrameSpacingMs / nominal, 1.0, 2.0);
}

// Under 2 loaded cores a 720p camera's frames reached x264 at 17-25 a
// second for a nominal 30 (too close to it for the nominal rate to follow,
// and only seconds later), and the video sent 780 kbit/s at a target of
// 1,216: the rate came back slowly after a cap lifted.
void QxsSoftEncoder::FollowFrameSpacing(int64_t now)
{
    if (m_llLastFrameMs >= 0 && now > m_llLastFrameMs && _x264_params->i_fps_num > 0)
    {
        // A pause (a frozen camera) counts as two frames' time at most.
        const double nominal = 1000.0 * _x264_params->i_fps_den / _x264_params->i_fps_num;
        const double spacing = std::min(static_cast<double>(now - m_llLastFrameMs), 2 * nominal);
        m_dFrameSpacingMs =
            m_dFrameSpacingMs <= 0 ? spacing : m_dFrameSpacingMs + (spacing - m_dFrameSpacingMs) / 8;
    }
    m_llLastFrameMs = now;
    const auto wanted =
        static_cast<unsigned int>(static_cast<double>(m_stParam.m_uiBitRate) * FrameSpacing());
    const unsigned int step = m_uiX264Rate / 20;
    if (wanted > m_uiX264Rate + step || wanted + step < m_uiX264Rate)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:FollowFrameSpacing, spacing="
                                            << m_dFrameSpacingMs << " ms, fps=" << _x264_params->i_fps_num
                                            << ", target=" << m_stParam.m_uiBitRate
                                            << ", x264 rate=" << wanted);
        SetX264Rate(wanted);
        ApplyOptionsToEncoder(m_llLastPts < 0);
    }
}

int QxsSoftEncoder::UpdateFrameRate(unsigned int fps)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateFrameRate frame_rate=" << fps);
    if (fps == m_stParam.m_uiFrameRate)
    {
        return -2;
    }
    if (_processing == nullptr || fps == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:UpdateFrameRate, failed");
        return -1;
    }
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    m_stParam.m_uiFrameRate = fps;
    SetTargetResolution(m_stParam.m_stVideoSize, fps);
    return 0;
}

int QxsSoftEncoder::UpdateResolution(QXS_VIDEO_SIZE_TYPE size)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateResolution sz=" << size.Packed());
    if (size == m_stParam.m_stVideoSize)
    {
        return -2;
    }
    if (_processing == nullptr || size.m_ulWidth == 0 || size.m_ulHeight == 0 || size.m_ulWidth > 16384 ||
        size.m_ulHeight > 16384)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:UpdateResolution, failed");
        return -1;
    }
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    m_stParam.m_stVideoSize = size;
    SetTargetResolution(size, m_stParam.m_uiFrameRate);
    return 0;
}

int QxsSoftEncoder::UpdateGopLen(unsigned int gop)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateGopLen gop=" << gop);
    return -1;
}

// A peer that joins with packetization mode 0 only needs every slice within
// the packet size (it cannot take fragments): x264 changes its slicing on the
// running encoder.
int QxsSoftEncoder::UpdateSliceModeAndMaxSliceLen(QXS_VIDEO_ENC_PACKETIZED_MODE mode, unsigned int slice_len)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[SENC]:UpdateSliceModeAndMaxSliceLen mode=" << static_cast<int>(mode) << " slice_len=" << slice_len);
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_pEncoder == nullptr || _x264_params == nullptr)
    {
        return -1;
    }
    if (mode == m_stParam.m_enPacketizedMode && slice_len == m_stParam.m_uiMaxSliceLen)
    {
        return -2;
    }
    m_stParam.m_enPacketizedMode = mode;
    m_stParam.m_uiMaxSliceLen = slice_len;
    x264_param_t& x = *_x264_params;
    x.i_slice_max_size = static_cast<int>(slice_len);
    x.i_slice_count_max = mode == QXS_PACKETIZED_NON_INTERLEAVED ? 1 : 0;
    ApplyOptionsToEncoder(false);
    return 0;
}

// A peer that joins without the running profile (a high-profile stream to a
// baseline-only peer) needs new parameter sets: x264 cannot change its profile
// in place, so it is reopened, and its next picture is an IDR with them. What
// the running encoder follows (size, nominal frame rate, rate control, slicing)
// is kept.
int QxsSoftEncoder::UpdateProfile(QXS_VIDEO_ENCODING_PROFILE profile)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateProfile profile=" << static_cast<int>(profile));
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (m_pEncoder == nullptr || _x264_params == nullptr)
    {
        return -1;
    }
    if (profile == m_stParam.m_enProfile)
    {
        return -2;
    }
    QxsEncodingParam p = m_stParam;
    p.m_enProfile = profile;
    x264_param_t x;
    if (BuildX264Params(p, x) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:UpdateProfile, refused");
        return -1;
    }
    const x264_param_t& running = *_x264_params;
    x.i_width = running.i_width;
    x.i_height = running.i_height;
    x.i_threads = running.i_threads;
    x.i_fps_num = running.i_fps_num;
    x.i_fps_den = running.i_fps_den;
    x.rc = running.rc;
    x.i_slice_max_size = running.i_slice_max_size;
    x.i_slice_count_max = running.i_slice_count_max;
    const x264_param_t previous = running;
    *_x264_params = x;
    ApplyOptionsToEncoder(true);
    if (m_pEncoder == nullptr)
    {
        // Refused at open: the stream goes on in the profile it had.
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:UpdateProfile, reopen failed");
        *_x264_params = previous;
        ApplyOptionsToEncoder(true);
        return -1;
    }
    m_stParam.m_enProfile = profile;
    return 0;
}

int QxsSoftEncoder::UpdateQP(unsigned int min_qp, unsigned int max_qp)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateQP min_qp=" << min_qp << " max_qp=" << max_qp);
    return -1;
}

int QxsSoftEncoder::UpdateEncoderSource(QXS_VIDEO_STREAM_PATTERN source)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:UpdateEncoderSource source_type=" << static_cast<int>(source));
    return -1;
}

void QxsSoftEncoder::SetTargetResolution(const QXS_VIDEO_SIZE_TYPE& size, unsigned int fps)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:SetTargetResolution vs=" << size.Packed() << " fps=" << fps);
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (_processing == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:SetTargetResolution, process=null");
        return;
    }
    if (_x264_params == nullptr)
    {
        return;
    }
    _processing->SetTargetResolution(static_cast<uint32_t>(size.m_ulWidth), static_cast<uint32_t>(size.m_ulHeight),
                                     fps);
    x264_param_t& x = *_x264_params;
    x.i_threads = Above720p(size) ? 2 : 1;
    bool changed = static_cast<unsigned long long>(x.i_width) != size.m_ulWidth ||
                   static_cast<unsigned long long>(x.i_height) != size.m_ulHeight;
    x.i_width = static_cast<int>(size.m_ulWidth);
    x.i_height = static_cast<int>(size.m_ulHeight);
    // Rate control spends bit rate / i_fps_num per frame, so the nominal rate
    // is what the frames really arrive at: at most the rate the module now
    // lets through, less when the source is measured slower.
    const unsigned long long arriving = m_InputRate.GetStatis();
    unsigned int nominal = fps;
    if (arriving != 0 && arriving < nominal)
    {
        nominal = static_cast<unsigned int>(arriving);
    }
    changed = changed || nominal != x.i_fps_num;
    x.i_fps_num = nominal;
    x.i_fps_den = 1;
    ApplyOptionsToEncoder(changed);
}

void QxsSoftEncoder::ApplyOptionsToEncoder(bool reopen)
{
    if (reopen)
    {
        // The old one closes before the new one opens.
        m_pEncoder.reset();
        m_pEncoder.reset(x264_encoder_open(_x264_params.get()));
        m_llLastPts = -1;
        if (m_pEncoder == nullptr)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:ApplyOptionsToEncoder, init x264 encoder failed!");
        }
    }
    else if (m_pEncoder != nullptr)
    {
        if (x264_encoder_reconfig(m_pEncoder.get(), _x264_params.get()) != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:ApplyOptionsToEncoder reconfig x264 error!");
        }
    }
}

bool QxsSoftEncoder::ProcessVideo(const webrtc::I420VideoFrame& in, const webrtc::I420VideoFrame*& out)
{
    if (m_InputRate.UpdateSample(1, static_cast<unsigned long long>(NowMs()), 3))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENC]:ProcessVideo caledfr=" << m_InputRate.GetStatis());
        FollowArrivalRate();
    }
    return QxsSoftEncoderBase::ProcessVideo(in, out);
}

// Reopens x264 at the measured arrival rate, so rate control neither over-
// nor underspends. The measured rate is smoothed: it may read a frame or two
// off, and after a source speeds up it climbs over a second or more. So a
// source within 2 frames per second of the configured rate runs at the
// configured rate; one that speeds up (more than 2 above the nominal rate) is
// given the configured rate at once, since below the arriving rate every frame
// gets more than its share and the drop filter throws frames away, and each
// step of the climb would cost a key frame; and one that slows down is
// followed only when well away (a fifth, more than 2 frames per second), so a
// jittery camera does not cost a key frame after key frame.
void QxsSoftEncoder::FollowArrivalRate()
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (_x264_params == nullptr || m_pEncoder == nullptr)
    {
        return;
    }
    const unsigned long long arriving = m_InputRate.GetStatis();
    const unsigned int target = m_stParam.m_uiFrameRate;
    unsigned int wanted = static_cast<unsigned int>(arriving == 0 || arriving > target ? target : arriving);
    if (wanted + 2 >= target)
    {
        wanted = target;
    }
    const unsigned int nominal = _x264_params->i_fps_num;
    const bool rise = wanted > nominal;
    const unsigned int gap = rise ? wanted - nominal : nominal - wanted;
    if (gap <= 2 || (!rise && gap * 5 <= nominal))
    {
        return;
    }
    if (rise)
    {
        wanted = target;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[SENC]:FollowArrivalRate, fps=" << nominal << ", arriving=" << arriving << ", new fps=" << wanted);
    _x264_params->i_fps_num = wanted;
    _x264_params->i_fps_den = 1;
    ApplyOptionsToEncoder(true);
}

// x264 holds a picture to its VBV buffer by what it measured of the
// pictures before: its first one after an open has none and is made at its
// starting quantiser whatever the rate (an IDR of 21 KB at 352x288 and
// 128 kbit/s, thirteen frames' share, which alone overflows a narrow
// uplink's queue). That one is made at the quantiser that fits a detailed
// picture of its size into the buffer instead: a detailed picture takes
// some two bits a pixel at quantiser 24, half as much for each 6 more.
int QxsSoftEncoder::FirstPictureQp(const x264_param_t& x)
{
    constexpr double kBitsPerPixelAt24 = 2.0;
    const double pixels = static_cast<double>(x.i_width) * static_cast<double>(x.i_height);
    const double buffer = static_cast<double>(x.rc.i_vbv_buffer_size) * 1000.0;
    if (buffer <= 0 || pixels <= 0 || kBitsPerPixelAt24 * pixels <= buffer)
        return X264_QP_AUTO - 1;
    const double qp = 24.0 + 6.0 * std::log2(kBitsPerPixelAt24 * pixels / buffer);
    return std::clamp(static_cast<int>(std::ceil(qp)), 24, 51);
}

// x264 reads width x height luma and half of it in each chroma plane through
// the strides: the frame must be exactly the encoder's size and its planes
// must hold every row.
bool QxsSoftEncoder::FrameFitsEncoder(const webrtc::I420VideoFrame& f) const
{
    if (f.width() != _x264_params->i_width || f.height() != _x264_params->i_height)
    {
        return false;
    }
    const int cw = webrtc::I420VideoFrame::ChromaWidth(f.width());
    const int ch = webrtc::I420VideoFrame::ChromaHeight(f.height());
    const webrtc::PlaneType planes[3] = {webrtc::kYPlane, webrtc::kUPlane, webrtc::kVPlane};
    const int widths[3] = {f.width(), cw, cw};
    const int rows[3] = {f.height(), ch, ch};
    for (int i = 0; i < 3; ++i)
    {
        const int stride = f.stride(planes[i]);
        if (f.buffer(planes[i]) == nullptr || stride < widths[i] ||
            static_cast<long long>(f.allocated_size(planes[i])) < static_cast<long long>(stride) * rows[i])
        {
            return false;
        }
    }
    return true;
}

int QxsSoftEncoder::Encoding(const webrtc::I420VideoFrame& frame)
{
    if (!m_bStarted)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Encoding, not inited");
        return -1;
    }
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (_enc_pic == nullptr || m_pEncoder == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Encoding, has stopped");
        return -1;
    }
    const webrtc::I420VideoFrame* processed = nullptr;
    if (ProcessVideo(frame, processed) || processed == nullptr)
    {
        return -1;
    }
    if (!FrameFitsEncoder(*processed))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Encoding, frame size differs, w=" << processed->width()
                                                                                 << ", h=" << processed->height()
                                                                                 << ", encw=" << _x264_params->i_width
                                                                                 << ", ench=" << _x264_params->i_height);
        return -1;
    }
    const int64_t now = NowMs();
    FollowFrameSpacing(now);
    m_Filter.UpdateLen(0, now);
    if (m_Filter.NeedToBeFiltered(now))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Encoding, dropped bite_rate=" << m_Filter.Bucket().GetBitRate()
                                                                            << " target=" << m_stParam.m_uiBitRate);
        return -1;
    }
    _enc_pic->i_type = X264_TYPE_AUTO;
    if (m_bKeyFrameRequest.exchange(false))
    {
        _enc_pic->i_type = X264_TYPE_IDR;
    }
    _enc_pic->img.i_csp = X264_CSP_I420;
    _enc_pic->img.i_plane = 3;
    _enc_pic->img.plane[0] = const_cast<uint8_t*>(processed->buffer(webrtc::kYPlane));
    _enc_pic->img.plane[1] = const_cast<uint8_t*>(processed->buffer(webrtc::kUPlane));
    _enc_pic->img.plane[2] = const_cast<uint8_t*>(processed->buffer(webrtc::kVPlane));
    _enc_pic->img.i_stride[0] = processed->stride(webrtc::kYPlane);
    _enc_pic->img.i_stride[1] = processed->stride(webrtc::kUPlane);
    _enc_pic->img.i_stride[2] = processed->stride(webrtc::kVPlane);
    _enc_pic->i_qpplus1 = m_llLastPts < 0 ? FirstPictureQp(*_x264_params) + 1 : X264_QP_AUTO;
    // Time stamps must rise strictly for the rate control.
    int64_t pts = now * 90;
    if (pts <= m_llLastPts)
    {
        pts = m_llLastPts + 1;
    }
    m_llLastPts = pts;
    _enc_pic->i_pts = pts;

    x264_nal_t* nals = nullptr;
    int nal_count = 0;
    x264_picture_t pic_out;
    const int size = x264_encoder_encode(m_pEncoder.get(), &nals, &nal_count, _enc_pic.get(), &pic_out);
    if (size < 0 || nal_count == 0 || nals == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENC]:Encoding, no output");
        return -1;
    }
    long long total = 0;
    for (int i = 0; i < nal_count; ++i)
    {
        total += nals[i].i_payload;
    }
    m_Filter.UpdateLen(static_cast<int>(total * 8), now);
    QxsEncodingBuffer buffer;
    const int res = AllocatedEncodedBuffer(buffer, static_cast<int>(total));
    if (res != 0)
    {
        COM_ASSERTE(res == 0);
        return res;
    }
    unsigned char* dst = buffer._virtual_buffer;
    for (int i = 0; i < nal_count; ++i)
    {
        std::memcpy(dst, nals[i].p_payload, static_cast<size_t>(nals[i].i_payload));
        dst += nals[i].i_payload;
    }
    DeliveryEncoded(buffer);
    return 0;
}

void QxsSoftEncoder::logCallbackX264(void* /*priv*/, int level, const char* format, va_list args)
{
    MTRACE_LEVEL_TYPE trace_level;
    switch (level)
    {
    case X264_LOG_ERROR:
        trace_level = MTRACE_LEVEL_ERROR;
        break;
    case X264_LOG_WARNING:
        trace_level = MTRACE_LEVEL_WARNING;
        break;
    case X264_LOG_INFO:
        trace_level = MTRACE_LEVEL_INFO;
        break;
    case X264_LOG_DEBUG:
        trace_level = MTRACE_LEVEL_DEBUG;
        break;
    default:
        return;
    }
    char line[512];
    int used = std::snprintf(line, sizeof(line), "H264\tx264\t");
    std::vsnprintf(line + used, sizeof(line) - static_cast<size_t>(used), format, args);
    const size_t len = std::strlen(line);
    if (len > 0)
    {
        line[len - 1] = '\0';
    }
    COM_TRACE(trace_level, "[SENC]:logCallbackX264, " << line);
}

bool QxsSoftEncoder::GetX264Params(x264_param_t& out)
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    if (_x264_params == nullptr)
    {
        return false;
    }
    out = *_x264_params;
    return true;
}

bool QxsSoftEncoder::IsCodecOpen()
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    return m_pEncoder != nullptr;
}

unsigned long long QxsSoftEncoder::GetInputFrameRate()
{
    PattAutoLock<CMyMutex> lock(m_CodecLock);
    return m_InputRate.GetStatis();
}
