#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "file_utility.h"
#include "com_trace.h"
#include "private_file.h"

namespace webrtc
{

namespace
{
class FileWrapperImpl final : public FileWrapper
{
public:
    ~FileWrapperImpl() override
    {
        if (id_)
        {
            fclose(id_);
        }
    }

    bool Open() const override { return open_; }

    int OpenFile(const char* file_name, bool read_only, bool loop, bool /*text*/) override
    {
        if (!file_name || strlen(file_name) >= kMaxFileNameSize)
        {
            return -1;
        }
        FILE* file = read_only ? fopen(file_name, "rb") : sysbase_detail::OpenPrivateStream(file_name, "wb");
        if (!file)
        {
            return -1;
        }
        strncpy(file_name_, file_name, kMaxFileNameSize - 1);
        file_name_[kMaxFileNameSize - 1] = '\0';
        if (id_)
        {
            fclose(id_);
        }
        id_ = file;
        read_only_ = read_only;
        looping_ = loop;
        open_ = true;
        return 0;
    }

    int CloseFile() override
    {
        if (id_)
        {
            fclose(id_);
            id_ = nullptr;
        }
        file_name_[0] = '\0';
        open_ = false;
        return 0;
    }

    int SetMaxFileSize(int bytes) override
    {
        max_size_in_bytes_ = bytes;
        return 0;
    }

    int Flush() override { return id_ ? fflush(id_) : -1; }

    int FileName(char* file_name_utf8, unsigned int size) const override
    {
        if (file_name_[0] == '\0' || !file_name_utf8 || size == 0)
        {
            return -1;
        }
        size_t length = strlen(file_name_);
        if (length > size - 1)
        {
            length = size - 1;
        }
        memcpy(file_name_utf8, file_name_, length);
        file_name_utf8[length] = '\0';
        return 0;
    }

    int Rewind() override
    {
        if ((looping_ || !read_only_) && id_)
        {
            size_in_bytes_ = 0;
            return fseek(id_, 0, SEEK_SET);
        }
        return -1;
    }

    int Read(void* buf, int len) override
    {
        if (len < 0)
        {
            return 0;
        }
        if (!id_)
        {
            return -1;
        }
        const int bytes_read = static_cast<int>(fread(buf, 1, static_cast<size_t>(len), id_));
        if (bytes_read != len && !looping_)
        {
            CloseFile();
        }
        return bytes_read;
    }

    bool Write(const void* buf, int len) override
    {
        if (read_only_)
        {
            // A caller error: reported, and the write is refused.
            ComAssertFailed(__FILE__, __LINE__, "!_readOnly");
            return false;
        }
        if (!id_ || len < 0)
        {
            return false;
        }
        if (max_size_in_bytes_ != -1 &&
            static_cast<long long>(size_in_bytes_) + len > static_cast<long long>(max_size_in_bytes_))
        {
            Flush();
            return false;
        }
        const size_t written = fwrite(buf, 1, static_cast<size_t>(len), id_);
        if (written > 0)
        {
            size_in_bytes_ += static_cast<int>(written);
            return true;
        }
        CloseFile();
        return false;
    }

    int WriteText(const char* format, ...) override
    {
        if (read_only_)
        {
            ComAssertFailed(__FILE__, __LINE__, "!_readOnly");
            return -1;
        }
        if (!format || !id_)
        {
            return -1;
        }
        char buffer[1024];
        va_list args;
        va_start(args, format);
        const int length = vsnprintf(buffer, sizeof buffer - 1, format, args);
        va_end(args);
        if (length < 0)
        {
            return -1;
        }
        const size_t to_write = strnlen(buffer, sizeof buffer - 1);
        const size_t written = fwrite(buffer, 1, to_write, id_);
        if (written > 0)
        {
            return 0;
        }
        CloseFile();
        return -1;
    }

private:
    FILE* id_ = nullptr;
    bool open_ = false;
    bool looping_ = false;
    bool read_only_ = false;
    int max_size_in_bytes_ = -1;
    int size_in_bytes_ = 0;
    char file_name_[kMaxFileNameSize] = {};
};
} // namespace

FileWrapper* FileWrapper::Create()
{
    return new FileWrapperImpl();
}

} // namespace webrtc
