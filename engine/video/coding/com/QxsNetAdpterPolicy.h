// The picture size and frame rate one outgoing stream's bit rate can carry,
// with hysteresis against flapping, and the encoding frame rate while the far
// end switches between content and camera.
#pragma once

#include <list>

#include "QxsCodingTrace.h"
#include "QxsHdmComFuns.h"
#include "com_lock.h"

struct VsFrPair
{
    QXS_VIDEO_SIZE_TYPE m_stSize;
    QXS_VIDEO_FRAMERATE_TYPE m_enFrameRate = FR_30;
};

// One per sender endpoint, per encoder instance, or short-lived; one thread.
class QxsNetAdpterPolicyWrapper
{
public:
    static constexpr unsigned long kMaxCandidates = 4;

    QxsNetAdpterPolicyWrapper() = default;
    explicit QxsNetAdpterPolicyWrapper(const QxsPolicyContext& ctx);

    void SetSourceType(int source) { m_iSourceType = source; }
    int GetSourceType() const { return m_iSourceType; }
    void SetNetAdpterPolicy(QXS_VIDEO_ADJUST_POLICY_PATTERN p) { m_enPolicy = p; }
    QXS_VIDEO_ADJUST_POLICY_PATTERN GetNetAdpterPolicy() const { return m_enPolicy; }
    void SetWideScreenEncode(bool on) { m_bWideScreen = on; }
    bool GetWideScreenEncode() const { return m_bWideScreen; }
    bool IsStilledVideoSize() const { return m_enPolicy == QXS_ADJUST_POLICY_STILLED_SIZE; }
    void ResetLastEffectedRate();
    unsigned long long GetLastEffectedRate() const { return m_ulLastEffectedRate; }

    void GetSizeDataBase(QXS_VIDEO_CODEC_TYPE codec, const QXS_VIDEO_SIZE_TYPE*& table, unsigned long& count) const;
    void GetSizeByNetAdjust(QXS_VIDEO_CODEC_TYPE codec, QXS_VIDEO_SIZE_TYPE* out, unsigned long capacity,
                            unsigned long& count) const;
    void GetSizeMaskByDS(const QXS_VIDEO_SIZE_TYPE& cfg, QXS_VIDEO_CODEC_TYPE codec, QXS_VIDEO_SIZE_TYPE* out,
                         unsigned long capacity, unsigned long& count) const;
    QXS_VIDEO_SIZE_TYPE MatchSizeByBitRate(unsigned long long rate, QXS_VIDEO_CODEC_TYPE codec,
                                           QXS_VIDEO_FRAMERATE_TYPE type) const;
    unsigned long long GetThresholdRate(QXS_VIDEO_FRAMERATE_TYPE type, const QXS_VIDEO_SIZE_TYPE& size,
                                        unsigned long position, bool down, int mode) const;
    static QXS_VIDEO_FRAMERATE_TYPE CookCurrFrameRate(bool bad, unsigned long fec_level, QXS_VIDEO_FRAMERATE_TYPE type);
    int GetAdpterMode(QXS_VIDEO_FRAMERATE_TYPE cfg_type) const;

    void BitRateMatchSizePolicy(unsigned long long rate, const QxsVideoCodecInfo& info,
                                QXS_VIDEO_FRAMERATE_TYPE currfr, bool bad, QXS_VIDEO_SIZE_TYPE& cursz,
                                unsigned long fec_level);
    void SizeBitRateTradeOff(const QxsVideoCodecInfo& info, unsigned long long& rate, QXS_VIDEO_SIZE_TYPE& size,
                             QXS_VIDEO_FRAMERATE_TYPE& type) const;
    void FrameRateAdjustByDS(unsigned long long rate, QXS_VIDEO_CODEC_TYPE codec, QXS_VIDEO_SIZE_TYPE& size,
                             QXS_VIDEO_FRAMERATE_TYPE& type) const;
    unsigned long GetFrameRateByBandWidth(const QXS_VIDEO_SIZE_TYPE& size, unsigned long long rate,
                                          QXS_VIDEO_FRAMERATE_TYPE type) const;
    static unsigned long ComputeFrameRate(unsigned long long rate, unsigned long long base_bitrate,
                                          unsigned long base_fps);
    void ResolutionCast(QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_CODEC_TYPE codec) const;

private:
    QXS_VIDEO_ADJUST_POLICY_PATTERN m_enPolicy = QXS_ADJUST_POLICY_ADAPTIVE;
    int m_iSourceType = QXS_INPUT_CAMERA;
    unsigned long long m_ulLastEffectedRate = 0;
    bool m_bWideScreen = true;
    QxsTraceId m_TraceId;
};

// One per video engine: the frame rate to encode at while the far end
// switches between content and camera, from the frame rate received.
class VCODEC_API QxsFrameRateAdpterByDsSwitch
{
public:
    // The engine: 0 when receiving a content stream begins (mode on), any
    // other value when it ends; a repeated value changes nothing.
    void NotifyDataSharingSwithOpt(int opt);
    // The content decoder's frame rate (0 counts as 1); taken only in the
    // mode and when it moved by more than 3 from the stored one.
    void SetRecvingFrameRate(unsigned long fps);
    // The engine turns the mode on or off; both start the rates afresh.
    void SetDataShareSwitchMode(bool on);
    bool IsDataShareSwitchMode() const;
    // The receiver's frame rate of the far end's stream.
    void UpdateRecvFrameRate(unsigned long long fps);
    unsigned long long QueryDataShareSwitchFrameRate(unsigned long long desired);

private:
    mutable CMyMutex m_Mutex;
    bool m_bSwitchMode = false;
    bool m_bUpdatePending = false;
    unsigned long long m_ulRecvFrameRate = 0;
    unsigned long long m_ulLastDesired = 0;
    unsigned long long _switched_result = 0;
    QxsTraceId m_TraceId;
};
