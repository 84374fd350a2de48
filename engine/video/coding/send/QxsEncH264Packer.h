// H.264 packetizer: an Annex B access unit becomes single NAL unit packets and
// FU-A fragments (non-interleaved mode), no aggregation packets.
#pragma once

#include "QxsEncStreamPacking.h"

// Splits a length into balanced pieces of at most a maximum size.
class rtp_packetize
{
public:
    void set_dest(unsigned long long max, unsigned long long total);
    unsigned long long get_calculated_nums() const { return m_count; }
    // 1 for the last piece (or when all were handed out, len 0), else 0.
    int fetch_curr_len(unsigned long long& len);
    unsigned long long get_fetched_length() const { return m_fetched_len; }
    void reset_status();

private:
    unsigned long long m_max = 0;
    unsigned long long m_total = 0;
    unsigned long long m_count = 0;
    unsigned long long m_fetched = 0;
    unsigned long long m_base = 0;
    unsigned long long m_remainder = 0;
    unsigned long long m_fetched_len = 0;
};

class QxsEncH264Packer : public QxsEncStreamPacking
{
public:
    static bool FindStartCode2(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
    static bool FindStartCode3(const unsigned char* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

protected:
    int DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key, EcodedFrameExtraInfo* extra) override;
    void ResetInternal() override;

    // Where the NAL unit that starts at start ends: at the next start code, or
    // at len.
    static unsigned long FindNalEnd(const unsigned char* data, unsigned long start, unsigned long len);

private:
    void DumpAnNal(const unsigned char* nal, unsigned long len);
    void AddFuaHeader(unsigned char* payload, unsigned int index, unsigned char f, unsigned char nri,
                      unsigned char type);
    void FinishFrame(bool& key);

    unsigned int m_fu_index = 0;
    int m_fragment_count = 0;
    rtp_packetize m_splitter;
    unsigned char m_last_nal_type = 0;
};
