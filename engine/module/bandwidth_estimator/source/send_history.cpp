#include "send_history.h"

#include <algorithm>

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

const QxsSendHistory::Sent* QxsSendHistory::Find(uint16_t seq) const
{
    // The newest packet of that number: the history holds a few seconds,
    // far less than the number space.
    for (auto it = _sent.rbegin(); it != _sent.rend(); ++it)
        if (it->seq == seq)
            return &*it;
    return nullptr;
}

unsigned long QxsSendHistory::OnReport(uint32_t highest_seq, uint32_t cumulative_lost, long long* since,
                                       long long* until)
{
    const bool had = _have_report;
    const uint32_t last_highest = _last_highest;
    const uint32_t last_lost = _last_lost;
    _have_report = true;
    _last_highest = highest_seq;
    _last_lost = cumulative_lost;
    if (!had || highest_seq == last_highest || highest_seq - last_highest >= 0x8000)
        return 0;
    const Sent* from = Find(static_cast<uint16_t>(last_highest));
    const Sent* to = Find(static_cast<uint16_t>(highest_seq));
    if (from == nullptr || to == nullptr)
        return 0;
    const long long span = to->at - from->at;
    if (span < kShortestSpanMs)
        return 0;
    const unsigned long long packets = highest_seq - last_highest;
    const unsigned long long bytes = to->bytes_before + to->bytes - (from->bytes_before + from->bytes);
    // The cumulative count may fall (duplicates count against it); what
    // was lost is taken at the packets' mean length.
    const unsigned long long lost =
        cumulative_lost > last_lost ? std::min<unsigned long long>(cumulative_lost - last_lost, packets) : 0;
    const unsigned long long carried = bytes - bytes * lost / packets;
    if (since != nullptr)
        *since = from->at;
    if (until != nullptr)
        *until = to->at;
    return static_cast<unsigned long>(carried * 8000 / static_cast<unsigned long long>(span));
}
