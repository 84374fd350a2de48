#include "QxsNetAdpterPolicy.h"

#include <algorithm>
#include <vector>

#include "QxsComOption.h"
#include "QxsThresholdRateGetter.h"

namespace
{

const QXS_VIDEO_SIZE_TYPE VSDB_WIDE_SCREEN[] = {{1920, 1080}, {1280, 720}, {960, 540},
                                                {768, 448},   {640, 360},  {352, 288}};
const QXS_VIDEO_SIZE_TYPE VSDB_CLASSIC_RES[] = {{1920, 1080}, {1280, 720}, {960, 720},
                                                {704, 576},   {640, 480},  {352, 288}};
const QXS_VIDEO_SIZE_TYPE VSDB_H263_ENCSIZE[] = {{704, 576}, {352, 288}};
const QXS_VIDEO_SIZE_TYPE VSDB_NETADJUST_WIDE[] = {{1920, 1080}, {1280, 720}, {768, 448}, {352, 288}};
const QXS_VIDEO_SIZE_TYPE VSDB_NETADJUST_CLASSIC[] = {{1920, 1080}, {1280, 720}, {704, 576}, {352, 288}};

// Frame-rate caps by candidate position (rows) and adapt mode and direction
// (columns: mode 1 up, down; mode 2 up, down; mode 3 up, down); -1 marks a
// position a content source never reaches.
const int FR_ADPTER_ARRAY[4][6] = {
    {30, 30, 30, 15, 5, 5},
    {30, 15, 30, 1, 5, 1},
    {30, 15, 30, -1, -1, -1},
    {30, 15, 30, -1, -1, -1},
};

bool IsH263(QXS_VIDEO_CODEC_TYPE codec)
{
    return codec == QXS_VIDEO_CODEC_H263 || codec == QXS_VIDEO_CODEC_H263P;
}

} // namespace

QxsNetAdpterPolicyWrapper::QxsNetAdpterPolicyWrapper(const QxsPolicyContext& ctx)
    : m_enPolicy(static_cast<QXS_VIDEO_ADJUST_POLICY_PATTERN>(ctx.m_enAdjustPolicy)), m_iSourceType(ctx.m_enSourceKind), m_bWideScreen(ctx.m_bWideScreen)
{
}

void QxsNetAdpterPolicyWrapper::ResetLastEffectedRate()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:ResetLastEffectedRate, last=" << m_ulLastEffectedRate);
    m_ulLastEffectedRate = 0;
}

void QxsNetAdpterPolicyWrapper::GetSizeDataBase(QXS_VIDEO_CODEC_TYPE codec, const QXS_VIDEO_SIZE_TYPE*& table,
                                                unsigned long& count) const
{
    if (IsH263(codec))
    {
        table = VSDB_H263_ENCSIZE;
        count = std::size(VSDB_H263_ENCSIZE);
        return;
    }
    table = m_bWideScreen ? VSDB_WIDE_SCREEN : VSDB_CLASSIC_RES;
    count = std::size(VSDB_WIDE_SCREEN);
}

void QxsNetAdpterPolicyWrapper::GetSizeByNetAdjust(QXS_VIDEO_CODEC_TYPE codec, QXS_VIDEO_SIZE_TYPE* out,
                                                   unsigned long capacity, unsigned long& count) const
{
    const QXS_VIDEO_SIZE_TYPE* table = VSDB_H263_ENCSIZE;
    unsigned long n = std::size(VSDB_H263_ENCSIZE);
    if (!IsH263(codec))
    {
        table = m_bWideScreen ? VSDB_NETADJUST_WIDE : VSDB_NETADJUST_CLASSIC;
        n = std::size(VSDB_NETADJUST_WIDE);
    }
    count = std::min({n, capacity, kMaxCandidates});
    std::copy(table, table + count, out);
}

void QxsNetAdpterPolicyWrapper::GetSizeMaskByDS(const QXS_VIDEO_SIZE_TYPE& cfg, QXS_VIDEO_CODEC_TYPE codec,
                                                QXS_VIDEO_SIZE_TYPE* out, unsigned long capacity,
                                                unsigned long& count) const
{
    std::vector<QXS_VIDEO_SIZE_TYPE> local;
    if (IsStilledVideoSize())
        local = {cfg};
    else if (cfg == VS_VAL_1080P)
        local = {VS_VAL_1080P, VS_VAL_720P};
    else if (QxsSizeOpt::MoreThan(cfg, VS_VAL_720P))
        local = {cfg, VS_VAL_720P};
    else
        local = {cfg};

    const QXS_VIDEO_SIZE_TYPE* table = nullptr;
    unsigned long n = 0;
    GetSizeDataBase(codec, table, n);
    count = 0;
    for (const QXS_VIDEO_SIZE_TYPE& s : local)
    {
        if (count < capacity && std::find(table, table + n, s) != table + n)
            out[count++] = s;
    }
    if (count == 0 && capacity > 0)
    {
        out[0] = cfg;
        count = 1;
    }
}

QXS_VIDEO_SIZE_TYPE QxsNetAdpterPolicyWrapper::MatchSizeByBitRate(unsigned long long rate, QXS_VIDEO_CODEC_TYPE codec,
                                                                  QXS_VIDEO_FRAMERATE_TYPE type) const
{
    const QXS_VIDEO_SIZE_TYPE* table = nullptr;
    unsigned long n = 0;
    GetSizeDataBase(codec, table, n);
    for (unsigned long i = 0; i < n; ++i)
    {
        if (!CQxsComOption::BitRateMoreThan(QxsThresholdRateGetter::GetMinBandWidthBySize(table[i], type), rate))
            return table[i];
    }
    return table[n - 1];
}

unsigned long long QxsNetAdpterPolicyWrapper::GetThresholdRate(QXS_VIDEO_FRAMERATE_TYPE type,
                                                               const QXS_VIDEO_SIZE_TYPE& size, unsigned long position,
                                                               bool down, int mode) const
{
    const int column = (mode == 1 ? 0 : (mode == 2 ? 2 : 4)) + (down ? 1 : 0);
    const int cap = position < 4 ? FR_ADPTER_ARRAY[position][column] : -1;
    unsigned long fps = QxsFrameRateCast::Fps(type);
    if (cap > 0)
        fps = std::min(static_cast<unsigned long>(cap), fps);
    else
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:GetThresholdRate, fr=" << cap);
    return QxsThresholdRateGetter::GetMinBandWidth(size, fps);
}

QXS_VIDEO_FRAMERATE_TYPE QxsNetAdpterPolicyWrapper::CookCurrFrameRate(bool bad, unsigned long fec_level,
                                                                      QXS_VIDEO_FRAMERATE_TYPE type)
{
    if (!bad && fec_level < 4 && type > FR_10)
        return FR_10;
    return type;
}

int QxsNetAdpterPolicyWrapper::GetAdpterMode(QXS_VIDEO_FRAMERATE_TYPE cfg_type) const
{
    if (m_iSourceType == QXS_INPUT_CAMERA)
        return 1;
    return cfg_type > FR_15 ? 2 : 3;
}

void QxsNetAdpterPolicyWrapper::BitRateMatchSizePolicy(unsigned long long rate, const QxsVideoCodecInfo& info,
                                                       QXS_VIDEO_FRAMERATE_TYPE currfr, bool bad,
                                                       QXS_VIDEO_SIZE_TYPE& cursz, unsigned long fec_level)
{
    const QXS_VIDEO_SIZE_TYPE cfgsz = info.m_stVideoSize;
    const QXS_VIDEO_FRAMERATE_TYPE cfgrate = info.m_enFrameRate;
    const QXS_VIDEO_CODEC_TYPE codec = info.m_enCodecType;
    const unsigned long long last = m_ulLastEffectedRate;
    const bool down = bad && (rate < last || last == 0);
    const int mode = GetAdpterMode(cfgrate);

    QXS_VIDEO_SIZE_TYPE cands[kMaxCandidates];
    unsigned long tot = 0;
    if (m_iSourceType == QXS_INPUT_CONTENT)
    {
        GetSizeMaskByDS(cfgsz, codec, cands, kMaxCandidates, tot);
    }
    else if (IsStilledVideoSize())
    {
        cands[0] = cfgsz;
        tot = 1;
    }
    else
    {
        GetSizeByNetAdjust(codec, cands, kMaxCandidates, tot);
        if (tot > 0 && QxsSizeOpt::MoreThan(cands[0], cfgsz))
        {
            // Nothing larger than the configured size, which is itself a candidate.
            std::vector<QXS_VIDEO_SIZE_TYPE> kept;
            bool placed = false;
            for (unsigned long i = 0; i < tot; ++i)
            {
                if (cands[i] == cfgsz)
                {
                    kept.push_back(cands[i]);
                    placed = true;
                }
                else if (QxsSizeOpt::LessThan(cands[i], cfgsz))
                {
                    if (!placed)
                        kept.push_back(cfgsz);
                    placed = true;
                    kept.push_back(cands[i]);
                }
            }
            if (kept.empty())
                kept.push_back(cfgsz);
            tot = std::min<unsigned long>(kept.size(), kMaxCandidates);
            std::copy(kept.begin(), kept.begin() + tot, cands);
        }
    }

    QXS_VIDEO_SIZE_TYPE newsize = tot > 0 ? cands[tot - 1] : QXS_DEFAULT_MIN_VIDEO_SIZE;
    unsigned long long minrate = 0;
    for (unsigned long k = 0; k < tot; ++k)
    {
        const QXS_VIDEO_FRAMERATE_TYPE t =
            CookCurrFrameRate(bad, fec_level, QxsHdmComFuns::GetCurrentMaxFrameRate(cfgsz, cfgrate, cands[k]));
        minrate = GetThresholdRate(t, cands[k], k, down, mode);
        if (CQxsComOption::BitRateMoreThanEqual(rate, minrate))
        {
            newsize = cands[k];
            break;
        }
    }

    bool keep = false;
    if (newsize != cursz && last != 0)
    {
        unsigned long long band = std::max(rate / 10, 40960ull);
        if (down)
            band = std::min(band, 92160ull);
        const bool nearLast = CQxsComOption::Distance(last, rate) < band;
        if (QxsSizeOpt::MoreThan(newsize, cursz))
        {
            const QXS_VIDEO_FRAMERATE_TYPE t =
                CookCurrFrameRate(bad, fec_level, QxsHdmComFuns::GetCurrentMaxFrameRate(cfgsz, cfgrate, cursz));
            const bool nearMin =
                CQxsComOption::Distance(QxsThresholdRateGetter::GetMinBandWidthBySize(cursz, t), rate) < band;
            keep = nearLast && nearMin;
        }
        else
        {
            keep = nearLast;
        }
        if ((rate > last && QxsSizeOpt::LessThan(newsize, cursz)) ||
            (rate < last && QxsSizeOpt::MoreThan(newsize, cursz)))
            keep = true;
    }

    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:BitRateMatchSizePolicy, currate="
                                        << rate << ", down=" << down << ", currfr=" << static_cast<int>(currfr)
                                        << ", currsz=" << cursz.Packed() << ", codec=" << static_cast<int>(codec)
                                        << ", bad=" << bad << ", lr=" << last << ", mode=" << mode
                                        << ", cfgrate=" << static_cast<int>(cfgrate) << ", cfgsz=" << cfgsz.Packed()
                                        << ", ret=" << keep << ", minrate=" << minrate
                                        << ", newsize=" << newsize.Packed() << ", tot=" << tot << ", f=" << fec_level);
    if (!keep)
    {
        m_ulLastEffectedRate = rate;
        cursz = newsize;
    }
}

void QxsNetAdpterPolicyWrapper::SizeBitRateTradeOff(const QxsVideoCodecInfo& info, unsigned long long& rate,
                                                    QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE& type) const
{
    rate = info.m_ulBitRate;
    size = info.m_stVideoSize;
    type = info.m_enFrameRate == FR_60 ? FR_30 : info.m_enFrameRate;
    ResolutionCast(size, info.m_enCodecType);
    const unsigned long long max_rate = QxsThresholdRateGetter::GetMaxBandWidthBySize(size, type);
    const unsigned long long min_rate = QxsThresholdRateGetter::GetMinBandWidthBySize(size, type);
    COM_ASSERTE_RETURN(max_rate > min_rate, );
    if (rate >= min_rate)
    {
        rate = std::min(rate, max_rate);
        return;
    }
    if (m_iSourceType == QXS_INPUT_CONTENT)
    {
        QXS_VIDEO_SIZE_TYPE copy = size;
        FrameRateAdjustByDS(info.m_ulBitRate, info.m_enCodecType, copy, type);
    }
    else if (IsStilledVideoSize())
    {
        rate = min_rate;
    }
    else
    {
        const QXS_VIDEO_SIZE_TYPE s = MatchSizeByBitRate(info.m_ulBitRate, info.m_enCodecType, type);
        if (QxsSizeOpt::LessThan(s, size))
            size = s;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]SizeBitRateTradeOff, br="
                                        << info.m_ulBitRate << ", codec=" << static_cast<int>(info.m_enCodecType)
                                        << ", oldf=" << static_cast<int>(info.m_enFrameRate)
                                        << ", oldw=" << info.m_stVideoSize.m_ulWidth
                                        << ", oldh=" << info.m_stVideoSize.m_ulHeight << ", f=" << static_cast<int>(type)
                                        << ", neww=" << size.m_ulWidth << ", newh=" << size.m_ulHeight
                                        << ", min=" << (min_rate >> 10) << ", max=" << (max_rate >> 10)
                                        << ", outr=" << (rate >> 10) << ", src=" << m_iSourceType
                                        << ", p=" << static_cast<int>(m_enPolicy));
}

void QxsNetAdpterPolicyWrapper::FrameRateAdjustByDS(unsigned long long rate, QXS_VIDEO_CODEC_TYPE codec,
                                                    QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_FRAMERATE_TYPE& type) const
{
    QXS_VIDEO_SIZE_TYPE sizes[kMaxCandidates];
    unsigned long nsizes = 0;
    GetSizeMaskByDS(size, codec, sizes, kMaxCandidates, nsizes);
    std::vector<QXS_VIDEO_FRAMERATE_TYPE> types;
    if (type > FR_15)
        types = {type, FR_15, FR_5};
    else if (type == FR_10 || type == FR_15)
        types = {type, FR_5};
    else
        types = {FR_5};

    std::list<VsFrPair> pairs;
    for (QXS_VIDEO_FRAMERATE_TYPE t : types)
    {
        for (unsigned long i = 0; i < nsizes; ++i)
        {
            if (!CQxsComOption::BitRateMoreThan(QxsThresholdRateGetter::GetMinBandWidthBySize(sizes[i], t), rate))
            {
                pairs.push_back({sizes[i], t});
                QXS_TRACE_ID(MTRACE_LEVEL_DEBUG, "[SENDEPT]FrameRateAdjustByDS, br="
                                                     << rate << ", vs=" << sizes[i].Packed()
                                                     << ", fr=" << static_cast<int>(t) << ", vsidx=" << i);
                break;
            }
        }
    }
    if (pairs.empty())
    {
        size = sizes[nsizes - 1];
        type = types.back();
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]FrameRateAdjustByDS, not found, vswid="
                                            << size.m_ulWidth << ", vsheight=" << size.m_ulHeight
                                            << ", szdix=" << nsizes << ", fr=" << static_cast<int>(type));
        return;
    }
    const VsFrPair* high = nullptr;
    const VsFrPair* low = nullptr;
    for (const VsFrPair& p : pairs)
    {
        const VsFrPair*& best = p.m_enFrameRate >= FR_15 ? high : low;
        if (best == nullptr || QxsSizeOpt::MoreThan(p.m_stSize, best->m_stSize))
            best = &p;
    }
    const VsFrPair* win = high != nullptr ? high : low;
    QXS_TRACE_ID(MTRACE_LEVEL_DEBUG, "[SENDEPT]FrameRateAdjustByDS, highed="
                                         << (high != nullptr) << ", hfr="
                                         << (high ? static_cast<int>(high->m_enFrameRate) : -1)
                                         << ", hv=" << (high ? high->m_stSize.Packed() : 0) << ", lowed="
                                         << (low != nullptr) << ", lv=" << (low ? low->m_stSize.Packed() : 0)
                                         << ", lfr=" << (low ? static_cast<int>(low->m_enFrameRate) : -1));
    size = win->m_stSize;
    type = win->m_enFrameRate;
}

unsigned long QxsNetAdpterPolicyWrapper::GetFrameRateByBandWidth(const QXS_VIDEO_SIZE_TYPE& size,
                                                                 unsigned long long rate,
                                                                 QXS_VIDEO_FRAMERATE_TYPE enFrameRate) const
{
    COM_ASSERTE_RETURN(enFrameRate < FR_MAX, 30);
    const unsigned long fps = m_sFrameRateArray[enFrameRate];
    const unsigned long long min_rate = QxsThresholdRateGetter::GetMinBandWidthBySize(size, enFrameRate);
    if (rate >= min_rate)
        return fps;
    unsigned long base_fps = fps;
    unsigned long long base_rate = min_rate;
    if (enFrameRate != FR_5 && enFrameRate != FR_30)
    {
        base_fps = 30;
        base_rate = QxsThresholdRateGetter::GetMinBandWidthBySize(size, FR_30);
    }
    return std::min(ComputeFrameRate(rate, base_rate, base_fps), fps);
}

unsigned long QxsNetAdpterPolicyWrapper::ComputeFrameRate(unsigned long long rate, unsigned long long base_bitrate,
                                                          unsigned long base_fps)
{
    COM_ASSERTE_RETURN(base_bitrate != 0, base_fps);
    if (rate >= base_bitrate)
        return base_fps;
    const auto f = static_cast<unsigned long>(static_cast<float>(rate) * static_cast<float>(base_fps) /
                                                  static_cast<float>(base_bitrate) +
                                              0.5f);
    unsigned long g = (4 * f + 3) / 5;
    if (g < 3)
        return 2;
    g = ((g + 3) / 5) * 5;
    return std::min(g, base_fps);
}

void QxsNetAdpterPolicyWrapper::ResolutionCast(QXS_VIDEO_SIZE_TYPE& size, QXS_VIDEO_CODEC_TYPE codec) const
{
    if (QxsSizeOpt::IsEmpty(size))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]ResolutionCast, invalid paras");
        return;
    }
    if (IsStilledVideoSize() && codec != QXS_VIDEO_CODEC_H263)
        return;
    const QXS_VIDEO_SIZE_TYPE* table = nullptr;
    unsigned long n = 0;
    GetSizeDataBase(codec, table, n);
    for (unsigned long i = 0; i < n; ++i)
    {
        if (QxsSizeOpt::MoreThanEqual(size, table[i]))
        {
            size = table[i];
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]ResolutionCast, found=1, outwid="
                                                << size.m_ulWidth << ", outh=" << size.m_ulHeight << ", resnum=" << i
                                                << ", codec=" << static_cast<int>(codec) << ", widenc=" << m_bWideScreen);
            return;
        }
    }
}

void QxsFrameRateAdpterByDsSwitch::SetDataShareSwitchMode(bool on)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    m_bSwitchMode = on;
    m_bUpdatePending = false;
    m_ulRecvFrameRate = 0;
    m_ulLastDesired = 0;
    _switched_result = 0;
}

void QxsFrameRateAdpterByDsSwitch::NotifyDataSharingSwithOpt(int opt)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    const bool on = opt == 0;
    if (on == m_bSwitchMode)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[FADPT]:NotifyDataSharingSwithOpt, duplicated, opt=" << opt);
        return;
    }
    m_bSwitchMode = on;
    m_bUpdatePending = false;
    m_ulRecvFrameRate = 0;
    m_ulLastDesired = 0;
    _switched_result = 0;
}

void QxsFrameRateAdpterByDsSwitch::SetRecvingFrameRate(unsigned long fps)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (!m_bSwitchMode)
        return;
    if (fps == 0)
        fps = 1;
    const unsigned long long stored = m_ulRecvFrameRate;
    const unsigned long long distance = fps > stored ? fps - stored : stored - fps;
    if (stored != 0 && distance <= 3)
        return;
    if (m_bUpdatePending)
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[FADPT]:SetRecvingFrameRate, update_flag still true");
    m_ulRecvFrameRate = fps;
    m_bUpdatePending = true;
}

bool QxsFrameRateAdpterByDsSwitch::IsDataShareSwitchMode() const
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return m_bSwitchMode;
}

void QxsFrameRateAdpterByDsSwitch::UpdateRecvFrameRate(unsigned long long fps)
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    m_ulRecvFrameRate = fps;
    m_bUpdatePending = true;
}

unsigned long long QxsFrameRateAdpterByDsSwitch::QueryDataShareSwitchFrameRate(unsigned long long desired)
{
    if (desired == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[FADPT]:QueryDataShareSwitchFrameRate, desiredfr=0");
        desired = 1;
    }
    // Every field is read under the lock: the engine and the receiver write
    // them on their own threads.
    PattAutoLock<CMyMutex> lock(m_Mutex);
    if (!m_bSwitchMode)
        return desired;
    if (desired != m_ulLastDesired || m_bUpdatePending)
    {
        const unsigned long long r = m_ulRecvFrameRate;
        if (r == 0)
            return desired;
        m_bUpdatePending = false;
        const unsigned long long a = (desired * 30 + r / 2) / r;
        unsigned long long switched = 30;
        if (a < 3)
            switched = 1;
        else if (a < 8)
            switched = 5;
        else if (a < 13)
            switched = 10;
        else if (a < 18)
            switched = 15;
        else if (a < 26)
            switched = 20;
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[FADPT]:QueryDataShareSwitchFrameRate, switchfr="
                                            << switched << ", recvfr=" << r << ", desirefr=" << desired
                                            << ", lastdesired=" << m_ulLastDesired);
        _switched_result = switched;
        m_ulLastDesired = desired;
        return switched;
    }
    COM_ASSERTE_RETURN(_switched_result != 0, desired);
    return _switched_result;
}
