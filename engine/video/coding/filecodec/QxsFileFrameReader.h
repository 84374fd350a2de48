// Readers behind the file-driven encoder: NAL units from an Annex-B file,
// the assembler that joins parameter sets and IDR slice into one key frame,
// and H.263 frames cut from a data file by a file of lengths.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QxsCodingTrace.h"
#include "QxsVideoCodingDefines.h"

// Closes a file stream its holder owns.
struct QxsFileClose
{
    void operator()(FILE* file) const { fclose(file); }
};
using QxsOwnedFile = std::unique_ptr<FILE, QxsFileClose>;

// A growable byte buffer.
class QxsMyDataBuff
{
public:
    QxsMyDataBuff() = default;
    ~QxsMyDataBuff() { DeleteDataBuffer(); }
    QxsMyDataBuff(const QxsMyDataBuff&) = delete;
    QxsMyDataBuff& operator=(const QxsMyDataBuff&) = delete;

    bool IsEmpty() const { return m_ulLen == 0; }
    void AppendDataBuffer(const unsigned char* data, unsigned long n);
    void GetBuffAndLen(unsigned char*& data, unsigned long& len) const
    {
        data = m_PtrBuff.get();
        len = m_ulLen;
    }
    void Swap(QxsMyDataBuff& other);
    // Holds n bytes afterwards (the old content is not kept); length 0.
    void AllocateBuff(unsigned long n);
    void CopyData(const unsigned char* data, unsigned long n);
    void ResetWithoutDeleteBuff() { m_ulLen = 0; }
    void DeleteDataBuffer();

private:
    std::unique_ptr<unsigned char[]> m_PtrBuff;
    unsigned long m_ulCapacity = 0;
    unsigned long m_ulLen = 0;
    QxsTraceId m_TraceId;
};

// Joins a sequence parameter set, a picture parameter set and an IDR slice
// into one key frame; other units pass through.
class QxsFrameRoundingGen
{
public:
    enum
    {
        kIdr = 1,
        kSps = 2,
        kPps = 4,
        kComplete = 8,
        kOther = 32,
    };
    // 0 frame ready in data/length, 1 more units needed, 2 broken key frame,
    // -1 no known kind.
    int IncomingFrame(unsigned char*& data, unsigned long& length, unsigned long kinds);
    void Reset();

private:
    QxsMyDataBuff m_Data;
    unsigned long m_ulKinds = 0;
    QxsTraceId m_TraceId;
};

// NAL units (with their 4-byte start code) from an Annex-B file, read again
// from the start after the end.
class SelfTestPacket
{
public:
    static constexpr unsigned long kBufferSize = 4194304;

    explicit SelfTestPacket(std::string path);
    SelfTestPacket(const SelfTestPacket&) = delete;
    SelfTestPacket& operator=(const SelfTestPacket&) = delete;

    int get_encoded_data(unsigned char*& data, unsigned long& length);
    int Reset() { return move_to_start(); }
    int move_to_start();
    int open_file_and_get_itslen();
    static unsigned char* memfind(unsigned char* data, int count);
    static bool find_start3(const unsigned char* data);
    // How often the reader went back to the start of the file.
    unsigned long Rewinds() const { return m_ulRewinds; }

private:
    void RewindAtEnd();

    std::string m_strPath;
    QxsOwnedFile m_pFile;
    long long m_llFileLen = 0;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    unsigned long m_ulRewinds = 0;
};

// One standard file stream opened by the caller's path; a missing path opens
// nothing.
class SerialToFile
{
public:
    // `count` is accepted for the callers' sake and not used.
    SerialToFile(const char* path, const char* mode, int count);
    SerialToFile(const SerialToFile&) = delete;
    SerialToFile& operator=(const SerialToFile&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    unsigned long read_from_file(unsigned char* buf, unsigned long size, unsigned long count);
    SerialToFile& operator>>(unsigned long& value);
    bool LastReadOk() const { return m_bLastOk; }
    int move_to_start();

private:
    QxsOwnedFile m_pFile;
    bool m_bLastOk = false;
};

class TestGetFrameByFileEx
{
public:
    // The largest H.263 frame a length file may announce.
    static constexpr unsigned long kMaxH263Frame = 4194304;

    TestGetFrameByFileEx(const std::string& h264_path, std::string h263_length_path, std::string h263_data_path);

    void SetCodecType(QXS_VIDEO_CODEC_TYPE codec) { m_enCodec = codec; }
    int Reset() { return m_H264.Reset(); }
    int GetOneRoundedFrame(unsigned char*& data, unsigned long& length);

private:
    void create_h263_stream();
    int read_one_h263frame(unsigned char*& data, unsigned long& length);

    SelfTestPacket m_H264;
    QxsFrameRoundingGen m_Assembler;
    QXS_VIDEO_CODEC_TYPE m_enCodec = QXS_VIDEO_CODEC_H264;
    std::string m_strLengthPath;
    std::string m_strDataPath;
    // Opened at the first H.263 frame.
    std::unique_ptr<SerialToFile> m_pLengths;
    std::unique_ptr<SerialToFile> m_pData;
    std::vector<unsigned char> m_H263Frame;
    QxsTraceId m_TraceId;
};
