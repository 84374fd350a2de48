// Stream interfaces and a size-limited stdio file of the WebRTC-style layer.
#pragma once

#include <stddef.h>

#include "sysbase_export.h"

namespace webrtc
{

class SYSBASE_API InStream
{
public:
    virtual int Read(void* buf, int len) = 0;
    virtual int Rewind() { return -1; }
    virtual ~InStream() = default;

protected:
    InStream() = default;
};

class SYSBASE_API OutStream
{
public:
    virtual bool Write(const void* buf, int len) = 0;
    virtual int Rewind() { return -1; }
    virtual ~OutStream() = default;

protected:
    OutStream() = default;
};

class SYSBASE_API FileWrapper : public InStream, public OutStream
{
public:
    enum
    {
        kMaxFileNameSize = 1024
    };

    // A new closed file, owned by the caller.
    static FileWrapper* Create();

    // Whether a file is open.
    virtual bool Open() const = 0;
    // Opens name for reading (read_only) or writing (created 0600, emptied);
    // -1 keeps the previous file open.
    virtual int OpenFile(const char* file_name, bool read_only, bool loop = false, bool text = false) = 0;
    virtual int CloseFile() = 0;
    // Writes beyond this many bytes are refused; -1 for no limit.
    virtual int SetMaxFileSize(int bytes) = 0;
    virtual int Flush() = 0;
    // Copies at most size - 1 characters of the name; -1 when there is none.
    virtual int FileName(char* file_name_utf8, unsigned int size) const = 0;
    virtual int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;

    int Read(void* buf, int len) override = 0;
    bool Write(const void* buf, int len) override = 0;
    int Rewind() override = 0;
};

} // namespace webrtc
