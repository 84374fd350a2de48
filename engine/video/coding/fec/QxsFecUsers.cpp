#include "QxsFecUsers.h"

#include <new>

#include "RsFecWrapper.h"
#include "XorFecWrapper.h"

#include <list>
#include "com_trace.h"

QxsFecUser::QxsFecUser()
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "VFU:" << "QxsFecUser");
}

QxsFecUser::~QxsFecUser()
{
    DeInit();
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "VFU:" << "~QxsFecUser");
}

int QxsFecUser::Init(QXS_FECPATT_TYPE pattern, unsigned char fec_payload_type)
{
    if (m_inited)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "VFU:" << "Init" << ", has inited");
        return 0;
    }
    m_pattern = pattern;
    m_fec_payload_type = fec_payload_type;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "VFU:" << "Init" << ", patt=" << static_cast<int>(pattern)
                               << ", fecpayload=" << static_cast<unsigned int>(fec_payload_type));
    if (pattern == QXS_FECPATT_RS)
    {
        COM_ASSERTE_RETURN(m_RsFec == NULL, -1);
        m_RsFec.reset(new (std::nothrow) QxsRsPacketingWrapper(fec_payload_type));
        if (!m_RsFec)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Init" << ", rsfec=null");
            return -1;
        }
        m_inited = true;
        return 0;
    }
    if (pattern == QXS_FECPATT_XOR)
    {
        COM_ASSERTE_RETURN(m_XorFec == NULL, -1);
        m_XorFec.reset(new (std::nothrow) QxsXorFecWrapper(fec_payload_type));
        if (!m_XorFec)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Init" << ", xorfec=null");
            return -1;
        }
        m_inited = true;
        return 0;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Init" << ", fecpatt=" << static_cast<int>(pattern));
    return -1;
}

void QxsFecUser::DeInit()
{
    m_XorFec.reset();
    m_RsFec.reset();
    m_inited = false;
}

int QxsFecUser::Encode(QxsRtpPacket* media, unsigned long media_count, unsigned long fec_count, QxsRtpPacket* fec)
{
    if (m_XorFec)
    {
        COM_ASSERTE_RETURN(m_RsFec == NULL, -1);
        return m_XorFec->Encode(media, media_count, fec, fec_count);
    }
    if (!m_RsFec)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Encode" << ", fecptr=null");
        return -1;
    }
    if (media_count == 0 || media == nullptr)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Encode" << ", media_pktnum=0");
        return -1;
    }
    return m_RsFec->Encode(media, media_count, media[0].get_sequence_number(), fec, fec_count);
}

int QxsFecUser::Decode(QxsRtpPacket** media, unsigned long media_count, QxsRtpPacket** fecs,
                       unsigned long fec_count, QxsRtpPacket** recovered, unsigned long capacity,
                       unsigned long& recovered_count)
{
    recovered_count = 0;
    if (m_XorFec)
    {
        COM_ASSERTE_RETURN(m_RsFec == NULL, -1);
        std::list<QxsRtpPacket*> media_list(media, media + (media != nullptr ? media_count : 0));
        std::list<QxsRtpPacket*> fec_list(fecs, fecs + (fecs != nullptr ? fec_count : 0));
        std::list<QxsRtpPacket*> rebuilt;
        const int res = m_XorFec->Decode(media_list, fec_list, rebuilt);
        if (res != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Decode" << ", fecdecode failed");
            for (QxsRtpPacket* p : rebuilt)
                delete p;
            return res;
        }
        for (QxsRtpPacket* p : rebuilt)
        {
            if (recovered != nullptr && recovered_count < capacity)
            {
                recovered[recovered_count++] = p;
                continue;
            }
            delete p;
        }
        if (rebuilt.size() > recovered_count)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Decode" << ", out of capacity");
        return 0;
    }
    if (!m_RsFec)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "VFU:" << "Decode" << ", fecptr=null");
        return -1;
    }
    const unsigned long ulFecPktsNum = fec_count;
    COM_ASSERTE_RETURN(ulFecPktsNum <= ITEMS_NUM, -1);
    return m_RsFec->Decode(media, media_count, fecs, fec_count, recovered, capacity, recovered_count);
}
