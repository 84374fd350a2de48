#include "com_message_block.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Cuts `length` to the part of [offset, offset + length) within `room`
// bytes; false when the offset lies outside.
bool ClipToRoom(unsigned long room, unsigned long offset, unsigned long& length)
{
    if (offset >= room)
        return false;
    if (length > room - offset)
        length = room - offset;
    return true;
}
} // namespace

ComMessageBlock::DataBlock* ComMessageBlock::DataBlock::create_block(const unsigned char* source,
                                                                     unsigned long length)
{
    void* memory = malloc(sizeof(DataBlock) + length);
    if (memory == nullptr)
        return nullptr;
    unsigned char* bytes = static_cast<unsigned char*>(memory) + sizeof(DataBlock);
    if (source != nullptr && length > 0)
        memcpy(bytes, source, length);
    return new (memory) DataBlock(bytes, length);
}

void ComMessageBlock::DataBlock::DestroyThis()
{
    this->~DataBlock();
    free(this);
}

ComMessageBlock::ComMessageBlock(unsigned long capacity)
{
    if (capacity > 0)
    {
        AssignValue(nullptr, capacity);
        m_pWrite = m_pBase;
    }
}

ComMessageBlock::ComMessageBlock(const unsigned char* data, unsigned long length)
{
    if (data != nullptr && length > 0)
        AssignValue(data, length);
}

ComMessageBlock::ComMessageBlock(const ComMessageBlock& other)
{
    CopyFrom(other);
}

ComMessageBlock& ComMessageBlock::operator=(const ComMessageBlock& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

ComMessageBlock::~ComMessageBlock() = default;

void ComMessageBlock::AssignValue(const unsigned char* source, unsigned long length)
{
    DataBlock* block = DataBlock::create_block(source, length);
    m_DataBlock = block;
    if (block == nullptr)
    {
        m_pBase = m_pEnd = m_pRead = m_pWrite = nullptr;
        return;
    }
    m_pBase = block->GetConPtr();
    m_pEnd = m_pBase + length;
    m_pRead = m_pBase;
    m_pWrite = m_pEnd;
}

void ComMessageBlock::CopyFrom(const ComMessageBlock& other)
{
    m_pBase = other.m_pBase;
    m_pEnd = other.m_pEnd;
    m_pRead = other.m_pRead;
    m_pWrite = other.m_pWrite;
    m_DataBlock = other.m_DataBlock;
}

unsigned long ComMessageBlock::ReadPrivate(unsigned char* destination, unsigned long length,
                                           unsigned long offset, bool advance)
{
    if (m_pRead == nullptr || m_pWrite == nullptr)
        return 0;
    if (!ClipToRoom(GetReadableLength(), offset, length))
        return 0;
    if (destination != nullptr && length > 0)
        memcpy(destination, m_pRead + offset, length);
    if (advance)
        m_pRead += offset + length;
    return length;
}

unsigned long ComMessageBlock::WritePrivate(const unsigned char* source, unsigned long length,
                                            unsigned long offset, bool advance)
{
    if (m_pEnd == nullptr || m_pWrite == nullptr)
        return 0;
    if (!ClipToRoom(GetWritableCapacity(), offset, length))
        return 0;
    if (source != nullptr && length > 0)
        memcpy(m_pWrite + offset, source, length);
    if (advance)
        m_pWrite += offset + length;
    return length;
}

unsigned long ComMessageBlock::Read(unsigned char* destination, unsigned long length, bool advance)
{
    return ReadPrivate(destination, length, 0, advance);
}

unsigned long ComMessageBlock::ReadByOffset(unsigned char* destination, unsigned long length,
                                            unsigned long offset)
{
    return ReadPrivate(destination, length, offset, false);
}

unsigned long ComMessageBlock::Write(const unsigned char* source, unsigned long length, bool advance)
{
    return WritePrivate(source, length, 0, advance);
}

unsigned long ComMessageBlock::WriteByOffset(const unsigned char* source, unsigned long length,
                                             unsigned long offset)
{
    return WritePrivate(source, length, offset, false);
}

unsigned long ComMessageBlock::FillByte(unsigned char value, unsigned long count, bool advance)
{
    const unsigned long n = count < GetWritableCapacity() ? count : GetWritableCapacity();
    if (n > 0)
        memset(m_pWrite, value, n);
    if (advance)
        m_pWrite += n;
    return n;
}

void ComMessageBlock::ResetStatus()
{
    m_pRead = m_pBase;
    m_pWrite = m_pBase;
}

unsigned long ComBufferBlockWrapper::Reserve(unsigned long length, bool advance, unsigned char*& at)
{
    if (length == 0 || m_pBuffer == nullptr || m_Size == 0)
        return 0;
    const unsigned long room = GetWritableCapacity();
    const unsigned long n = length < room ? length : room;
    at = m_pBuffer + m_Offset;
    if (advance)
        m_Offset += n;
    return n;
}

unsigned long ComBufferBlockWrapper::Read(unsigned char* destination, unsigned long length, bool advance)
{
    unsigned char* at = nullptr;
    const unsigned long n = destination == nullptr ? 0 : Reserve(length, advance, at);
    if (n > 0)
        memcpy(destination, at, n);
    return n;
}

unsigned long ComBufferBlockWrapper::Write(const unsigned char* source, unsigned long length, bool advance)
{
    unsigned char* at = nullptr;
    const unsigned long n = source == nullptr ? 0 : Reserve(length, advance, at);
    if (n > 0)
        memcpy(at, source, n);
    return n;
}

unsigned long ComBufferBlockWrapper::FillByte(unsigned char value, unsigned long count, bool advance)
{
    unsigned char* at = nullptr;
    const unsigned long n = Reserve(count, advance, at);
    if (n > 0)
        memset(at, value, n);
    return n;
}
