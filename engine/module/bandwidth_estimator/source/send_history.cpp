#include "send_history.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

void QxsSendHistory::OnSent(uint16_t seq, long long at, unsigned int bytes)
{
    _sent.push_back({seq, at, _bytes, bytes});
    _bytes += bytes;
    while (!_sent.empty() && at - _sent.front().at > kKeepMs)
        _sent.pop_front();
    // However fast the stream, the history never holds one sequence number
    // twice: half the number space is far more than a few seconds of video.
    while (_sent.size() > 0x8000)
        _sent.pop_front();
}

std::deque<QxsSendHistory::Sent>::const_iterator QxsSendHistory::Find(uint16_t seq) const
{
    // The newest packet of that number: the history holds a few seconds,
    // far less than the number space.
    for (auto it = _sent.rbegin(); it != _sent.rend(); ++it)
        if (it->seq == seq)
            return std::prev(it.base());
    return _sent.end();
}

unsigned long QxsSendHistory::OnReport(uint32_t highest_seq, uint32_t cumulative_lost, long long* since,
                                       long long* until, unsigned long* short_kept)
{
    const bool had = _have_report;
    const uint32_t last_highest = _last_highest;
    const uint32_t last_lost = _last_lost;
    _have_report = true;
    _last_highest = highest_seq;
    _last_lost = cumulative_lost;
    if (!had || highest_seq == last_highest || highest_seq - last_highest >= 0x8000)
        return 0;
    const auto from = Find(static_cast<uint16_t>(last_highest));
    const auto to = Find(static_cast<uint16_t>(highest_seq));
    if (from == _sent.end() || to == _sent.end() || to < from)
        return 0;
    const long long span = to->at - from->at;
    if (span < kShortestSpanMs)
        return 0;
    const unsigned long long packets = highest_seq - last_highest;
    const unsigned long long bytes = to->bytes_before + to->bytes - (from->bytes_before + from->bytes);
    // The cumulative count may fall (duplicates count against it).
    const unsigned long long lost =
        cumulative_lost > last_lost ? std::min<unsigned long long>(cumulative_lost - last_lost, packets) : 0;
    // Which packets were lost the report does not say: at the span's mean
    // length, unless shown otherwise.
    const unsigned long long mean_lost = bytes * lost / packets;
    const unsigned long long carried = bytes - std::min(mean_lost, bytes);
    if (short_kept != nullptr && lost == 0)
        *short_kept = static_cast<unsigned long>(carried * 8000 / static_cast<unsigned long long>(span));
    else if (short_kept != nullptr)
    {
        // A queue that counts bytes drops what no longer fits in it, and so
        // keeps a frame's short packets (its last) more often than its full
        // ones: the lost ones taken halfway between the mean length and the
        // longest packets of the span. (Under a cap of 300 kbit/s both ways,
        // 580 of 749 packets lost read 274 kbit/s of video carried at their
        // mean length where the link carried 222; this way 211.)
        std::vector<unsigned int> lengths;
        lengths.reserve(static_cast<size_t>(packets));
        for (auto p = std::next(from); p != std::next(to); ++p)
            lengths.push_back(p->bytes);
        const auto longest_end = lengths.begin() + static_cast<long>(std::min<size_t>(lost, lengths.size()));
        std::nth_element(lengths.begin(), longest_end, lengths.end(), std::greater<>());
        unsigned long long longest_lost = 0;
        for (auto l = lengths.begin(); l != longest_end; ++l)
            longest_lost += *l;
        const unsigned long long lost_bytes = (mean_lost + std::min(longest_lost, bytes)) / 2;
        *short_kept = static_cast<unsigned long>((bytes - std::min(lost_bytes, bytes)) * 8000 /
                                                 static_cast<unsigned long long>(span));
    }
    if (since != nullptr)
        *since = from->at;
    if (until != nullptr)
        *until = to->at;
    return static_cast<unsigned long>(carried * 8000 / static_cast<unsigned long long>(span));
}
