// How far apart a frame's packets reach us tells the narrowest link they
// crossed: a sender puts a frame's packets on the wire back to back, and a
// link of rate R lets one through every size / R. Over a link whose queue
// the far end's video keeps full, a 1,020-byte packet comes 27-28 ms after
// the one before it at 300 kbit/s, a 330-byte one 9 ms after; over a wide
// link they come within a millisecond or two. A path that delays each
// packet by its own random amount spreads them both ways, so half of them
// still come close together.
//
// The reading is the median of the rates the last `kPairs` pairs of
// consecutive packets of one frame show (the second at least `kMinBytes`,
// for the clock's millisecond to matter little), when the middle half of
// them agree within `kAgreement` times: a link that spaces them shows one
// rate, a path's jitter none. A pair that comes within a millisecond reads
// as its bits per millisecond: a packet thread that waited and read several
// at once makes the pairs disagree, never a link read narrower. Safe to
// call from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

class FramePacketSpacing
{
public:
    static constexpr unsigned int kMinBytes = 500;
    static constexpr std::size_t kPairs = 64;
    static constexpr unsigned long kAgreement = 2;
    // Fewer pairs than this read as not known.
    static constexpr std::size_t kEnoughPairs = 24;
    // What a packet's IP and UDP headers add on the link.
    static constexpr unsigned int kHeaderBytes = 28;

    // One received RTP packet of the stream (`bytes` its whole length; a
    // FEC packet only breaks the run of a frame's packets).
    void OnPacket(long long arrival_ms, unsigned short seq, unsigned int timestamp, unsigned int bytes,
                  bool fec);
    // kbit/s; 0 while fewer than `kEnoughPairs` pairs have come, or while
    // they do not agree on one link.
    unsigned long LinkKbps() const;

private:
    mutable std::mutex m_Lock;
    std::vector<unsigned long> m_Rates; // kbit/s, a ring of `kPairs`
    std::size_t m_Next = 0;
    bool m_HavePrevious = false;
    unsigned short m_PrevSeq = 0;
    unsigned int m_PrevTimestamp = 0;
    long long m_PrevArrival = 0;
};
