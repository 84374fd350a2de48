// Comparisons shared by the estimators: rates in units of 1,024 bit/s, 16-bit
// sequence numbers and 32-bit RTP timestamps with wrap-around.
#pragma once

class QxsInterHelpFuns
{
public:
    static bool BitRateMoreThanEqual(unsigned long a, unsigned long b) { return (a >> 10) >= (b >> 10); }
    static bool BitRateMoreThan(unsigned long a, unsigned long b) { return (a >> 10) > (b >> 10); }
    static unsigned long Distance(unsigned long a, unsigned long b) { return a > b ? a - b : b - a; }
    // bytes x 8000 / ms, in double precision; 0 for no time.
    static unsigned long ComputeBitRatebps(unsigned long bytes, unsigned long ms)
    {
        return ms == 0 ? 0 : static_cast<unsigned long>(static_cast<double>(bytes) * 8000.0 / static_cast<double>(ms));
    }
    static bool SequidLessThan(unsigned short a, unsigned short b)
    {
        return static_cast<unsigned short>(a - b) >= 32768;
    }
    static bool SequidMoreThan(unsigned short a, unsigned short b) { return SequidLessThan(b, a); }
    // The count of sequence numbers from a to b, both included.
    static unsigned short SequDistance(unsigned short a, unsigned short b)
    {
        return static_cast<unsigned short>(b - a + 1);
    }
    // a lies before b: (a - b) in 32 bits above 2^31; equal values are neither.
    static bool TsLessThan(unsigned int a, unsigned int b) { return a - b > 0x80000000u; }
    static bool TsMoreThan(unsigned int a, unsigned int b) { return TsLessThan(b, a); }
    // Whether ts lies in [start, end]; stop says ts is at or before start
    // (a walk from the newest frame back ends there).
    static bool TimeMillsInInterval(unsigned int start, unsigned int end, unsigned int ts, bool& stop)
    {
        stop = false;
        bool in = false;
        if (ts == start || TsMoreThan(ts, start))
            in = TsLessThan(ts, end) || ts == end;
        else
            stop = true;
        if (ts == start)
            stop = true;
        return in;
    }
};
