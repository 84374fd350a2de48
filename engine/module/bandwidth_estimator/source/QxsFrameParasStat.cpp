#include "QxsFrameParasStat.h"

#include <cstdlib>

#include "QxsInterHelpFuns.h"
#include "com_trace.h"

QxsFrameNetStat::FrameParas::FrameParas(unsigned int ts, unsigned long bytes, long long first_time,
                                        long long last_time, unsigned long fec_bytes)
    : _ts(ts), _bytes(bytes), _fec_bytes(fec_bytes), _first_time(first_time), _last_time(last_time), _inited(true)
{
}

void QxsFrameNetStat::FrameParas::Update(unsigned int ts, unsigned long bytes, long long first_time,
                                         long long last_time, unsigned long fec_bytes)
{
    if (!_inited)
    {
        _inited = true;
        _ts = ts;
    }
    COM_ASSERTE_RETURN(ts == _ts, );
    if (_bytes == 0)
        _first_time = first_time;
    _last_time = last_time;
    _bytes += bytes;
    _fec_bytes += fec_bytes;
}

QxsFrameNetStat::QxsFrameNetStat(unsigned long max_item) : _max_item(max_item == 0 ? 32 : max_item)
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "QxsFrameNetStat" << ", maxitem=" << _max_item);
}

QxsFrameNetStat::~QxsFrameNetStat()
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "~QxsFrameNetStat" << ", maxitem=" << _max_item);
}

void QxsFrameNetStat::DeInit()
{
    _frames.clear();
    _item_count = 0;
}

void QxsFrameNetStat::UpdateStatis(unsigned int ts, unsigned long bytes, long long first_time, long long last_time,
                                   unsigned long fec_bytes)
{
    if (_item_count > 0 && last_time - _last_update_time > 2000)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "UpdateStatis" << ", reset statis");
        DeInit();
        return;
    }
    if (bytes == 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "UpdateStatis" << ", bytes=0");
        return;
    }
    bool added = false;
    auto it = _frames.end();
    while (it != _frames.begin())
    {
        auto prev = std::prev(it);
        if (prev->_ts == ts)
        {
            prev->Update(ts, bytes, first_time, last_time, fec_bytes);
            break;
        }
        if (QxsInterHelpFuns::TsLessThan(prev->_ts, ts))
        {
            _frames.insert(it, FrameParas(ts, bytes, first_time, last_time, fec_bytes));
            added = true;
            break;
        }
        it = prev;
    }
    if (it == _frames.begin() && !added && (_frames.empty() || _frames.front()._ts != ts))
    {
        _frames.push_front(FrameParas(ts, bytes, first_time, last_time, fec_bytes));
        added = true;
    }
    if (added && ++_item_count > _max_item)
    {
        _frames.pop_front();
        --_item_count;
    }
    _last_update_time = last_time;
}

int QxsFrameNetStat::GetStatisRate(unsigned int end_ts, unsigned int span_ts, unsigned long& rate,
                                   unsigned long& fec_rate)
{
    rate = fec_rate = 0;
    const unsigned int start_ts = end_ts - span_ts;
    unsigned long bytes = 0;
    unsigned long fec_bytes = 0;
    long long end_time = 0;
    long long start_time = 0;
    bool first = true;
    for (auto it = _frames.rbegin(); it != _frames.rend(); ++it)
    {
        const bool at_start = it->_ts == start_ts;
        if (!at_start && !QxsInterHelpFuns::TsMoreThan(it->_ts, start_ts))
            break;
        if (QxsInterHelpFuns::TsMoreThan(it->_ts, end_ts))
            continue; // newer than the window
        if (first)
        {
            end_time = it->_last_time;
            first = false;
        }
        start_time = it->_first_time;
        bytes += it->_bytes;
        fec_bytes += it->_fec_bytes;
        if (at_start)
            break;
    }
    if (bytes == 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "GetStatisRate" << ", totlen=0");
        return -1;
    }
    const unsigned long ms = static_cast<unsigned long>(end_time - start_time);
    rate = QxsInterHelpFuns::ComputeBitRatebps(bytes, ms);
    fec_rate = QxsInterHelpFuns::ComputeBitRatebps(fec_bytes, ms);
    return 0;
}

unsigned long QxsFrameNetStat::GetBitRate(unsigned long ms)
{
    if (_frames.empty())
        return 0;
    unsigned long rate = 0;
    unsigned long fec_rate = 0;
    GetStatisRate(_frames.back()._ts, static_cast<unsigned int>(ms * 90), rate, fec_rate);
    return rate;
}

int QxsFrameNetStat::CollectStatisRate(unsigned long& kbps, unsigned int& end_ts, unsigned int& interval_ts)
{
    kbps = 0;
    end_ts = interval_ts = 0;
    if (_frames.empty())
    {
        COM_WARNING_TRACE_THIS("[BWEST]:" << "CollectStatisRate" << ", empty");
        return -1;
    }
    if (_frames.size() == 1)
    {
        COM_WARNING_TRACE_THIS("[BWEST]:" << "CollectStatisRate" << ", size=" << _item_count);
        return -1;
    }
    unsigned long bytes = 0;
    long long end_time = 0;
    long long start_time = 0;
    bool first = true;
    for (auto it = std::next(_frames.rbegin()); it != _frames.rend(); ++it)
    {
        if (first)
        {
            end_time = it->_last_time;
            end_ts = it->_ts;
            first = false;
        }
        start_time = it->_first_time;
        bytes += it->_bytes;
        interval_ts = end_ts - it->_ts;
        if (interval_ts >= 54000)
            break;
    }
    if (interval_ts < 18000)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "CollectStatisRate" << ", no statis, interval=" << interval_ts);
        kbps = 0;
        end_ts = interval_ts = 0;
        return -1;
    }
    kbps = QxsInterHelpFuns::ComputeBitRatebps(bytes, static_cast<unsigned long>(end_time - start_time)) / 1024;
    return 0;
}

void QxsJitterComputing::IncomingTime(long long now, unsigned int sender_ms, unsigned long samples)
{
    const unsigned long transit = static_cast<unsigned int>(static_cast<unsigned int>(now) - sender_ms);
    if (!_inited)
    {
        _mills_base = transit;
        _inited = true;
        return;
    }
    if (transit < _mills_base)
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:" << "IncomingTime" << ", base=" << transit);
        _mills_base = transit;
    }
    const unsigned long jit = transit - _mills_base;
    if (jit > 2000)
        COM_ERROR_TRACE_THIS("[BWEST]:" << "IncomingTime" << ", jit=" << jit << ", recvnow=" << now << ", sendmills="
                                        << sender_ms << ", millsbase=" << _mills_base << ", mjitt=" << _jitter);
    if (samples > 0 && _jitter > 0)
        _jitter = static_cast<unsigned long>((static_cast<float>(_jitter) * static_cast<float>(samples - 1) +
                                              static_cast<float>(jit)) /
                                             static_cast<float>(samples));
    else
        _jitter = jit;
}

void QxsEnhancedJitterStatis::IncomingTime(long long now, unsigned int sender_ms, unsigned long samples)
{
    const long long transit = static_cast<unsigned int>(static_cast<unsigned int>(now) - sender_ms);
    if (!_inited)
    {
        *this = QxsEnhancedJitterStatis();
        _mills_base = _prev_avg_diff = transit;
        _inited = true;
        return;
    }
    TSDelyCompensation(transit);
    const unsigned long jit = transit > _mills_base ? static_cast<unsigned long>(transit - _mills_base) : 0;
    if (jit > 1000)
        COM_TRACE_THIS(MTRACE_LEVEL_DEBUG, "[BWEST]:" << "IncomingTime" << ", jit=" << jit << ", recvnow=" << now
                                                      << ", sendmills=" << sender_ms << ", tmpdiffs=" << transit
                                                      << ", millsbase=" << _mills_base << ", mjitt=" << _jitter
                                                      << ", m_tsdf_rate=" << m_tsdf_rate
                                                      << ", m_tsdf_rate_Q3=" << m_tsdf_rate_Q3);
    if (samples > 0 && _jitter > 0)
        _jitter = static_cast<unsigned long>((static_cast<float>(_jitter) * static_cast<float>(samples - 1) +
                                              static_cast<float>(jit)) /
                                             static_cast<float>(samples));
    else
        _jitter = jit;
}

void QxsEnhancedJitterStatis::TSDelyCompensation(long long transit)
{
    constexpr long long N = 20;
    ++_count;
    if (_count % N != 0)
    {
        _diff_sum += transit;
        if (_count > 40 && _stable_blocks == 4)
            _base_step = m_tsdf_rate;
        _mills_base += _base_step;
    }
    else
    {
        const long long avg = _diff_sum >= 0 ? (_diff_sum + 9) / 19 : (_diff_sum - 9) / 19;
        _diff_sum = avg;
        const long long delta = avg - _prev_avg_diff;
        const long long change = avg >= _prev_avg_diff ? (delta * 8 + 10) / 20 : (delta * 8 - 10) / 20;
        if (_count <= 40)
        {
            m_tsdf_rate_Q3 = change;
            m_tsdf_rate = (change + 4) >> 3;
        }
        else
        {
            m_tsdf_rate_Q3 = m_tsdf_rate_Q3 >= 0 ? (3 * m_tsdf_rate_Q3 + change + 2) / 4
                                                 : (3 * m_tsdf_rate_Q3 + change - 2) / 4;
            const long long rate = (m_tsdf_rate_Q3 + 4) >> 3;
            _stable_blocks = rate == m_tsdf_rate ? _stable_blocks + 1 : 0;
            m_tsdf_rate = rate;
            if (_stable_blocks > 3 && std::abs(static_cast<int>(_drift_total)) > 4000)
            {
                _mills_base = avg + m_tsdf_rate * 10;
                _drift_total = 0;
            }
        }
        _prev_avg_diff = avg;
        _diff_sum = 0;
    }
    if (_count <= 40)
        _mills_base = transit;
    _drift_total += _mills_base - transit;
}
