#include "QxsLossStatis.h"

#include "QxsInterHelpFuns.h"
#include "com_trace.h"

QxsLossRateStat::FrameSequInfo::FrameSequInfo(unsigned int ts, unsigned short sequ, bool is_fec,
                                              unsigned short fec_total, long long now, unsigned long bytes)
{
    Update(ts, sequ, is_fec, fec_total, now, bytes);
}

void QxsLossRateStat::FrameSequInfo::Update(unsigned int ts, unsigned short sequ, bool is_fec,
                                            unsigned short fec_total, long long now, unsigned long bytes)
{
    if (!_ts_set)
    {
        _ts_set = true;
        _ts = ts;
        _first_time = now;
    }
    COM_ASSERTE_RETURN(ts == _ts, );
    _last_time = now;
    _bytes += bytes;
    if (is_fec)
    {
        ++_recved_fec;
        if (_total_fec != 0 && (_recved_fec > _total_fec || _total_fec != fec_total))
            COM_ERROR_TRACE_THIS("[BWEST]:" << "Update" << ", recved_fec=" << _recved_fec
                                            << ", total_recv=" << _total_fec << ", total_num=" << fec_total);
        _total_fec = fec_total;
        return;
    }
    if (!_sequ_set)
    {
        _beg_sequ = _end_sequ = sequ;
        _sequ_set = true;
        _recved_media = 1;
        return;
    }
    if (QxsInterHelpFuns::SequidMoreThan(sequ, _end_sequ))
        _end_sequ = sequ;
    else if (QxsInterHelpFuns::SequidLessThan(sequ, _beg_sequ))
        _beg_sequ = sequ;
    ++_recved_media;
}

unsigned long QxsLossRateStat::FrameSequInfo::GetAllRecvedPkts() const
{
    unsigned long media = _recved_media;
    const unsigned long expected = QxsInterHelpFuns::SequDistance(_beg_sequ, _end_sequ);
    if (media > expected)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "GetAllRecvedPkts" << ", recved_media=" << _recved_media
                                        << ", except_pkts=" << expected << ", begsequ=" << _beg_sequ
                                        << ", endsequ=" << _end_sequ);
        media = expected;
    }
    return media + _recved_fec;
}

void QxsLossRateStat::Reset()
{
    _frames.clear();
    _item_count = 0;
    _last_sequ = -1;
}

void QxsLossRateStat::CheckInternalStatus(unsigned short sequ, long long now)
{
    if (_last_sequ != -1)
    {
        const unsigned short last = static_cast<unsigned short>(_last_sequ);
        const unsigned long dist = QxsInterHelpFuns::SequidMoreThan(sequ, last)
                                       ? QxsInterHelpFuns::SequDistance(last, sequ)
                                       : QxsInterHelpFuns::SequDistance(sequ, last);
        if (dist >= 1000 || now - _last_arrive > 2000)
        {
            COM_ERROR_TRACE_THIS("[BWEST]:" << "CheckInternalStatus" << ", reset, dist=" << dist << ", last="
                                            << _last_sequ << ", curr=" << sequ << ", lastm=" << _last_arrive
                                            << ", arrive=" << now);
            Reset();
        }
    }
    _last_sequ = sequ;
    _last_arrive = now;
}

void QxsLossRateStat::UpdateSequInfo(unsigned int ts, unsigned short sequ, bool is_fec, unsigned short fec_total,
                                     long long now, unsigned long bytes)
{
    if (!is_fec)
        CheckInternalStatus(sequ, now);
    auto it = _frames.end();
    bool added = false;
    bool taken = false;
    while (it != _frames.begin())
    {
        auto prev = std::prev(it);
        if (prev->_ts == ts)
        {
            prev->Update(ts, sequ, is_fec, fec_total, now, bytes);
            taken = true;
            break;
        }
        if (QxsInterHelpFuns::TsLessThan(prev->_ts, ts))
        {
            _frames.insert(it, FrameSequInfo(ts, sequ, is_fec, fec_total, now, bytes));
            added = true;
            break;
        }
        it = prev;
    }
    if (!taken && !added)
    {
        _frames.push_front(FrameSequInfo(ts, sequ, is_fec, fec_total, now, bytes));
        added = true;
    }
    if (added && ++_item_count > kMaxFrames)
    {
        _frames.pop_front();
        --_item_count;
    }
}

void QxsLossRateStat::CollectRecvPktsInfo(unsigned int& latest_ts, unsigned int& interval_ts, unsigned long& packets,
                                          unsigned long& expected, unsigned long& received)
{
    latest_ts = interval_ts = 0;
    packets = expected = received = 0;
    unsigned long skipped = 0;
    bool counting = false;
    bool have_sequ = false;
    bool have_ts = false;
    unsigned short begin = 0;
    unsigned short end = 0;
    unsigned int newest_ts = 0;
    unsigned int oldest_ts = 0;
    unsigned long fec_sum = 0;
    unsigned long media_sum = 0;
    for (auto it = _frames.rbegin(); it != _frames.rend(); ++it)
    {
        if (!counting && skipped <= 3)
        {
            skipped += it->GetAllRecvedPkts();
            continue;
        }
        counting = true;
        if (it->_sequ_set)
        {
            if (!have_sequ)
                end = it->_end_sequ;
            begin = it->_beg_sequ;
            have_sequ = true;
        }
        if (!have_ts)
            newest_ts = it->_ts;
        have_ts = true;
        oldest_ts = it->_ts;
        fec_sum += it->_recved_fec;
        media_sum += it->_recved_media;
        if ((have_sequ && QxsInterHelpFuns::SequDistance(begin, end) >= 150) || (newest_ts - oldest_ts) / 90 > 3000)
            break;
    }
    const unsigned long total = have_sequ ? QxsInterHelpFuns::SequDistance(begin, end) : 0;
    if (have_sequ && total >= 15)
    {
        latest_ts = newest_ts;
        interval_ts = newest_ts - oldest_ts;
        packets = fec_sum + media_sum;
        expected = total;
        received = media_sum;
        return;
    }
    COM_WARNING_TRACE_THIS("[BWEST]:" << "CollectRecvPktsInfo" << ", totexp=" << total << ", recved=" << media_sum
                                      << ", interval=" << interval_ts / 90);
}

void QxsLossRateStat::GetSequsInfoStatis(unsigned long& expected, unsigned long& received)
{
    unsigned int latest_ts = 0;
    unsigned int interval_ts = 0;
    unsigned long packets = 0;
    CollectRecvPktsInfo(latest_ts, interval_ts, packets, expected, received);
}

unsigned long QxsLossRateStat::GetBitRate() const
{
    if (_frames.empty())
        return 0;
    const long long end = _frames.back()._last_time;
    long long start = end;
    unsigned long bytes = 0;
    for (auto it = _frames.rbegin(); it != _frames.rend(); ++it)
    {
        start = it->_first_time;
        bytes += it->_bytes;
        if (end - start > 1500)
            break;
    }
    if (end - start <= 200)
        return 0;
    return QxsInterHelpFuns::ComputeBitRatebps(bytes, static_cast<unsigned long>(end - start));
}
