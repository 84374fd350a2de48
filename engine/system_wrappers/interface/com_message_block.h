// Byte container passed between the media libraries: read and write cursors
// over a shared, reference-counted data block. Copies share the bytes.
#pragma once

#include "com_ref_count.h"
#include "sysbase_export.h"

class SYSBASE_API ComMessageBlock
{
public:
    class SYSBASE_API DataBlock : public CRefCountBase<CReferOperatMulti>
    {
    public:
        // Header and bytes in one allocation; null when memory is short.
        static DataBlock* create_block(const unsigned char* source, unsigned long length);
        unsigned char* GetConPtr() const { return m_pData; }
        unsigned long GetCapacity() const { return m_Capacity; }
        void DestroyThis() override;

    private:
        DataBlock(unsigned char* data, unsigned long capacity) : m_pData(data), m_Capacity(capacity) {}
        ~DataBlock() override = default;

        unsigned char* m_pData;
        unsigned long m_Capacity;
    };

    explicit ComMessageBlock(unsigned long capacity = 0);
    ComMessageBlock(const unsigned char* data, unsigned long length);
    ComMessageBlock(const ComMessageBlock& other);
    ComMessageBlock& operator=(const ComMessageBlock& other);
    ~ComMessageBlock();

    unsigned long Read(unsigned char* destination, unsigned long length, bool advance = true);
    unsigned long ReadByOffset(unsigned char* destination, unsigned long length, unsigned long offset);
    unsigned long Write(const unsigned char* source, unsigned long length, bool advance = true);
    unsigned long WriteByOffset(const unsigned char* source, unsigned long length, unsigned long offset);
    unsigned long FillByte(unsigned char value, unsigned long count, bool advance = true);

    unsigned long GetReadableLength() const { return static_cast<unsigned long>(m_pWrite - m_pRead); }
    unsigned long GetWritableCapacity() const { return static_cast<unsigned long>(m_pEnd - m_pWrite); }
    unsigned char* GetReadPtr() const { return m_pRead; }
    void ResetStatus();

private:
    void AssignValue(const unsigned char* source, unsigned long length);
    void CopyFrom(const ComMessageBlock& other);
    unsigned long ReadPrivate(unsigned char* destination, unsigned long length, unsigned long offset,
                              bool advance);
    unsigned long WritePrivate(const unsigned char* source, unsigned long length, unsigned long offset,
                               bool advance);

    unsigned char* m_pBase = nullptr;
    unsigned char* m_pEnd = nullptr;
    unsigned char* m_pRead = nullptr;
    unsigned char* m_pWrite = nullptr;
    CRefCountAutoPtr<DataBlock> m_DataBlock;
};

// The same cursor operations over a buffer the caller owns; one cursor serves
// reading and writing.
class SYSBASE_API ComBufferBlockWrapper
{
public:
    ComBufferBlockWrapper(unsigned char* buffer, unsigned long size, unsigned long offset = 0)
        : m_pBuffer(buffer), m_Size(size), m_Offset(offset)
    {
    }

    unsigned long GetWritableCapacity() const { return m_Offset < m_Size ? m_Size - m_Offset : 0; }
    unsigned long GetReadableLength() const { return GetWritableCapacity(); }

    unsigned long Read(unsigned char* destination, unsigned long length, bool advance = true);
    unsigned long Write(const unsigned char* source, unsigned long length, bool advance = true);
    unsigned long FillByte(unsigned char value, unsigned long count, bool advance = true);

private:
    // The bytes from the cursor a transfer of `length` may use, at `at`.
    unsigned long Reserve(unsigned long length, bool advance, unsigned char*& at);

    unsigned char* m_pBuffer;
    unsigned long m_Size;
    unsigned long m_Offset;
};

// Unsigned 8-, 16- and 32-bit integers in network byte order over a message
// block or a buffer wrapper. Turns bad at the first short read or write and
// then does nothing more.
template <class T> class ComNetworkBytesStreamT
{
public:
    explicit ComNetworkBytesStreamT(T& container) : m_Container(container) {}

    bool IsGood() const { return m_bGood; }

    ComNetworkBytesStreamT& operator<<(unsigned char value) { return Put(value, 1); }
    ComNetworkBytesStreamT& operator<<(unsigned short value) { return Put(value, 2); }
    ComNetworkBytesStreamT& operator<<(unsigned int value) { return Put(value, 4); }
    ComNetworkBytesStreamT& operator>>(unsigned char& value) { return Get(value); }
    ComNetworkBytesStreamT& operator>>(unsigned short& value) { return Get(value); }
    ComNetworkBytesStreamT& operator>>(unsigned int& value) { return Get(value); }

    ComNetworkBytesStreamT& DoWrite(const void* data, unsigned int length)
    {
        if (m_Container.Write(static_cast<const unsigned char*>(data), length, true) < length)
            m_bGood = false;
        return *this;
    }

private:
    ComNetworkBytesStreamT& Put(unsigned int value, unsigned int size)
    {
        if (!m_bGood)
            return *this;
        unsigned char bytes[4];
        for (unsigned int i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (8 * (size - 1 - i)));
        return DoWrite(bytes, size);
    }

    template <class V> ComNetworkBytesStreamT& Get(V& value)
    {
        if (!m_bGood)
            return *this;
        unsigned char bytes[sizeof(V)];
        if (m_Container.Read(bytes, sizeof(V), true) < sizeof(V))
        {
            m_bGood = false;
            return *this;
        }
        unsigned int v = 0;
        for (unsigned char b : bytes)
            v = (v << 8) | b;
        value = static_cast<V>(v);
        return *this;
    }

    T& m_Container;
    bool m_bGood = true;
};
