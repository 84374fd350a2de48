#include "QxsFileFrameReader.h"

#include <cstring>
#include <new>
#include <utility>

namespace
{
// 0 after a rewind to the start; -1 without a file or when the seek fails.
int RewindFile(FILE* file)
{
    if (file == nullptr)
    {
        return -1;
    }
    if (fseek(file, 0, SEEK_SET) != 0)
    {
        printf("update file pointer failed\n");
        return -1;
    }
    return 0;
}
} // namespace

// ---- QxsMyDataBuff ----

void QxsMyDataBuff::DeleteDataBuffer()
{
    if (m_PtrBuff != nullptr)
    {
        m_PtrBuff.reset();
        m_ulCapacity = 0;
        m_ulLen = 0;
    }
}

void QxsMyDataBuff::Swap(QxsMyDataBuff& other)
{
    if (&other == this)
    {
        return;
    }
    std::swap(m_PtrBuff, other.m_PtrBuff);
    std::swap(m_ulCapacity, other.m_ulCapacity);
    std::swap(m_ulLen, other.m_ulLen);
}

void QxsMyDataBuff::AllocateBuff(unsigned long n)
{
    if (m_PtrBuff == nullptr || m_ulCapacity < n)
    {
        DeleteDataBuffer();
        m_PtrBuff.reset(new (std::nothrow) unsigned char[n]);
        m_ulCapacity = m_PtrBuff != nullptr ? n : 0;
    }
    m_ulLen = 0;
}

void QxsMyDataBuff::CopyData(const unsigned char* data, unsigned long n)
{
    if (n == 0)
    {
        return;
    }
    AllocateBuff(n);
    if (m_PtrBuff == nullptr)
    {
        COM_ASSERTE(m_PtrBuff != NULL);
        return;
    }
    std::memcpy(m_PtrBuff.get(), data, n);
    m_ulLen = n;
}

void QxsMyDataBuff::AppendDataBuffer(const unsigned char* data, unsigned long n)
{
    if (m_ulLen + n > m_ulCapacity)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "QxsFrameRoundingGen::CopyDataBuff, datlen=" << n << ", buffIndex=" << m_ulLen
                                                                                       << ", totalLen=" << m_ulCapacity);
        QxsMyDataBuff old;
        Swap(old);
        AllocateBuff(m_ulLen + old.m_ulLen + n);
        if (m_PtrBuff == nullptr)
        {
            COM_ASSERTE(m_PtrBuff != NULL);
            return;
        }
        if (old.m_ulLen != 0)
        {
            std::memcpy(m_PtrBuff.get(), old.m_PtrBuff.get(), old.m_ulLen);
        }
        m_ulLen = old.m_ulLen;
    }
    std::memcpy(m_PtrBuff.get() + m_ulLen, data, n);
    m_ulLen += n;
}

// ---- QxsFrameRoundingGen ----

void QxsFrameRoundingGen::Reset()
{
    m_Data.ResetWithoutDeleteBuff();
    m_ulKinds = 0;
}

int QxsFrameRoundingGen::IncomingFrame(unsigned char*& data, unsigned long& length, unsigned long kinds)
{
    const unsigned long known = kIdr | kSps | kPps | kComplete | kOther;
    const unsigned long keyParts = kIdr | kSps | kPps;
    if ((kinds & known) == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsFrameRoundingGen::IncomingFrame, combined=" << kinds);
        return -1;
    }
    if ((kinds & kComplete) != 0 || (kinds & keyParts) == keyParts)
    {
        return 0;
    }
    if ((kinds & keyParts) == 0)
    {
        if (m_ulKinds == 0)
        {
            return 0;
        }
        if ((m_ulKinds & kIdr) != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsFrameRoundingGen::IncomingFrame, ft=" << m_ulKinds);
        }
        m_Data.AppendDataBuffer(data, length);
        return 1;
    }
    if ((m_ulKinds & kinds & keyParts) != 0)
    {
        Reset();
    }
    m_ulKinds |= kinds & keyParts;
    m_Data.AppendDataBuffer(data, length);
    if (m_ulKinds == keyParts)
    {
        m_Data.GetBuffAndLen(data, length);
        Reset();
        return 0;
    }
    if ((m_ulKinds & kIdr) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "QxsFrameRoundingGen::IncomingFrame, broken, ft=" << m_ulKinds);
        Reset();
        return 2;
    }
    return 1;
}

// ---- SelfTestPacket ----

SelfTestPacket::SelfTestPacket(std::string path)
    : m_strPath(std::move(path)), m_pBuffer(new (std::nothrow) unsigned char[kBufferSize])
{
}

int SelfTestPacket::move_to_start()
{
    return RewindFile(m_pFile.get());
}

int SelfTestPacket::open_file_and_get_itslen()
{
    if (m_strPath.empty())
    {
        return -1;
    }
    m_pFile.reset(fopen(m_strPath.c_str(), "rb"));
    if (m_pFile == nullptr)
    {
        return -1;
    }
    if (fseek(m_pFile.get(), 0, SEEK_END) != 0)
    {
        m_pFile.reset();
        return -1;
    }
    m_llFileLen = ftell(m_pFile.get());
    rewind(m_pFile.get());
    return 0;
}

bool SelfTestPacket::find_start3(const unsigned char* d)
{
    return d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
}

unsigned char* SelfTestPacket::memfind(unsigned char* data, int count)
{
    for (int i = 0; i + 4 <= count; ++i)
    {
        if (find_start3(data + i))
        {
            return data + i;
        }
    }
    return nullptr;
}

int SelfTestPacket::get_encoded_data(unsigned char*& data, unsigned long& length)
{
    if (m_pBuffer == nullptr)
    {
        return -1;
    }
    if (m_pFile == nullptr && open_file_and_get_itslen() != 0)
    {
        printf("file not existed\n");
        return -1;
    }
    unsigned char head[4];
    if (fread(head, 1, 4, m_pFile.get()) < 4)
    {
        printf("read file error\n");
        return -1;
    }
    if (!find_start3(head))
    {
        printf("file format error\n");
        return -1;
    }
    std::memcpy(m_pBuffer.get(), head, 4);
    unsigned long used = 4;
    const long long pos = ftell(m_pFile.get());
    if (pos > m_llFileLen)
    {
        printf("get file format error, %d\n", 188);
        return -1;
    }
    unsigned long want = static_cast<unsigned long>(m_llFileLen - pos);
    if (want > kBufferSize - used)
    {
        want = kBufferSize - used;
    }
    if (want == 0)
    {
        RewindAtEnd();
    }
    else
    {
        const unsigned long got = fread(m_pBuffer.get() + used, 1, want, m_pFile.get());
        unsigned char* next = memfind(m_pBuffer.get() + used, static_cast<int>(got));
        if (next != nullptr)
        {
            const unsigned long k = static_cast<unsigned long>(next - (m_pBuffer.get() + used));
            used += k;
            if (fseek(m_pFile.get(), -static_cast<long>(got - k), SEEK_CUR) != 0)
            {
                printf("move file pointer error\n");
            }
        }
        else
        {
            used += got;
            if (got == want)
            {
                RewindAtEnd();
            }
        }
    }
    data = m_pBuffer.get();
    length = used;
    return 0;
}

void SelfTestPacket::RewindAtEnd()
{
    rewind(m_pFile.get());
    ++m_ulRewinds;
}

// ---- SerialToFile ----

SerialToFile::SerialToFile(const char* path, const char* mode, int /*count*/)
{
    if (path == nullptr || path[0] == '\0')
    {
        printf("SerialToFile::SerialToFile, open file failed\n");
        return;
    }
    m_pFile.reset(fopen(path, mode != nullptr ? mode : "rb"));
    if (m_pFile == nullptr)
    {
        printf("SerialToFile::SerialToFile, open file failed\n");
    }
}

unsigned long SerialToFile::read_from_file(unsigned char* buf, unsigned long size, unsigned long count)
{
    if (m_pFile == nullptr)
    {
        m_bLastOk = false;
        return 0;
    }
    const unsigned long res = fread(buf, size, count, m_pFile.get());
    m_bLastOk = res == count;
    if (!m_bLastOk)
    {
        printf("SerialToFile::read_from_file, failed, res=%d, size=%d, cnt=%d\n", static_cast<int>(res),
               static_cast<int>(size), static_cast<int>(count));
    }
    return res;
}

SerialToFile& SerialToFile::operator>>(unsigned long& value)
{
    unsigned long long word = 0;
    read_from_file(reinterpret_cast<unsigned char*>(&word), sizeof(word), 1);
    value = m_bLastOk ? static_cast<unsigned long>(word) : 0;
    return *this;
}

int SerialToFile::move_to_start()
{
    return RewindFile(m_pFile.get());
}

// ---- TestGetFrameByFileEx ----

TestGetFrameByFileEx::TestGetFrameByFileEx(const std::string& h264_path, std::string h263_length_path,
                                           std::string h263_data_path)
    : m_H264(h264_path), m_strLengthPath(std::move(h263_length_path)), m_strDataPath(std::move(h263_data_path))
{
}

void TestGetFrameByFileEx::create_h263_stream()
{
    if (m_pLengths == nullptr)
    {
        m_pLengths = std::make_unique<SerialToFile>(m_strLengthPath.c_str(), "rb", 1);
        unsigned long leading = 0;
        *m_pLengths >> leading;
    }
    if (m_pData == nullptr)
    {
        m_pData = std::make_unique<SerialToFile>(m_strDataPath.c_str(), "rb", 1);
    }
}

int TestGetFrameByFileEx::read_one_h263frame(unsigned char*& data, unsigned long& length)
{
    data = nullptr;
    length = 0;
    if (m_pLengths == nullptr || m_pData == nullptr || !m_pLengths->IsOpen() || !m_pData->IsOpen())
    {
        return -1;
    }
    bool rewound = false;
    auto rewind_both = [&]() -> bool {
        // A second rewind in one call means a whole pass gave no frame.
        if (rewound)
        {
            return false;
        }
        rewound = true;
        m_pLengths->move_to_start();
        m_pData->move_to_start();
        return true;
    };
    for (;;)
    {
        unsigned long len = 0;
        *m_pLengths >> len;
        if (!m_pLengths->LastReadOk())
        {
            if (!rewind_both())
            {
                return -1;
            }
            continue;
        }
        if (len == 0)
        {
            printf("****failed***");
            continue;
        }
        if (len > kMaxH263Frame)
        {
            printf("read_one_h263frame, frame length %lu above %lu\n", len, kMaxH263Frame);
            return -1;
        }
        if (m_H263Frame.size() < len)
        {
            m_H263Frame.resize(len);
        }
        if (m_pData->read_from_file(m_H263Frame.data(), 1, len) < len)
        {
            if (!rewind_both())
            {
                return -1;
            }
            continue;
        }
        data = m_H263Frame.data();
        length = len;
        return 0;
    }
}

int TestGetFrameByFileEx::GetOneRoundedFrame(unsigned char*& data, unsigned long& length)
{
    if (m_enCodec == QXS_VIDEO_CODEC_H263 || m_enCodec == QXS_VIDEO_CODEC_H263P)
    {
        create_h263_stream();
        return read_one_h263frame(data, length);
    }
    // A stream that never completes a frame (parameter sets without an IDR
    // slice, say) would be read round and round: one whole pass from the start
    // without a frame ends the request.
    const unsigned long rewinds_at_start = m_H264.Rewinds();
    for (;;)
    {
        if (m_H264.Rewinds() - rewinds_at_start >= 2)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "TEST:GetOneRoundedFrame, no frame in a whole pass");
            m_Assembler.Reset();
            return -1;
        }
        unsigned char* unit = nullptr;
        unsigned long unit_len = 0;
        const int rc = m_H264.get_encoded_data(unit, unit_len);
        if (rc != 0)
        {
            return rc;
        }
        unsigned long kind = QxsFrameRoundingGen::kOther;
        if (unit_len > 4)
        {
            switch (unit[4] & 0x1f)
            {
            case 7:
                kind = QxsFrameRoundingGen::kSps;
                break;
            case 8:
                kind = QxsFrameRoundingGen::kPps;
                break;
            case 5:
                kind = QxsFrameRoundingGen::kIdr;
                break;
            default:
                break;
            }
        }
        const int res = m_Assembler.IncomingFrame(unit, unit_len, kind);
        if (res == 0)
        {
            data = unit;
            length = unit_len;
            return 0;
        }
        if (res == 2)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "TEST:GetOneRoundedFrame, frame broken");
            return 2;
        }
    }
}
