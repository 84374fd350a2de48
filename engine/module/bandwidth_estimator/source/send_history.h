// What the link carried of one RTP stream over the interval a receiver report
// covers. The sender keeps, for a few seconds, when it sent each packet and
// how long it was; a report's extended highest sequence number marks the
// last packet the receiver had, its cumulative count what it missed. Between
// two reports, the packets after the earlier one's highest up to the later
// one's, less those lost, crossed the link in the time between those two
// packets' sends: the rate the link carried over exactly that span, whatever
// the report's pace or the encoder's rate of the last second.
#pragma once

#include <cstdint>
#include <deque>

class QxsSendHistory
{
public:
    // Packets older than this are forgotten; a report whose packets are
    // older tells no rate.
    static constexpr long long kKeepMs = 12000;
    // A span shorter than this is too short to measure.
    static constexpr long long kShortestSpanMs = 200;

    void OnSent(uint16_t seq, long long at, unsigned int bytes);
    // One report's highest sequence number and cumulative loss: the rate
    // carried since the previous report, bit/s, 0 when not known (the first
    // report, a report about packets already forgotten, a wrapped or
    // repeated sequence number, too short a span).
    // `since`, `until`: when the first and the last packet of the span were
    // sent. `short_kept`: the rate carried had the lost packets been more
    // often the full ones, as a queue that counts bytes drops them.
    unsigned long OnReport(uint32_t highest_seq, uint32_t cumulative_lost, long long* since = nullptr,
                           long long* until = nullptr, unsigned long* short_kept = nullptr);

private:
    struct Sent
    {
        uint16_t seq;
        long long at;
        unsigned long long bytes_before; // all bytes sent before this packet
        unsigned int bytes;
    };
    std::deque<Sent>::const_iterator Find(uint16_t seq) const;

    std::deque<Sent> _sent;
    unsigned long long _bytes = 0;
    bool _have_report = false;
    uint32_t _last_highest = 0;
    uint32_t _last_lost = 0;
};
