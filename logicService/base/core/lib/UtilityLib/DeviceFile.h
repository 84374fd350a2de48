#pragma once
// One device file descriptor, closed with the object.
class xDeviceFile
{
public:
    xDeviceFile() : m_fdDevice(-1) {}
    // Opens at once; a failure is warned about ("Fail to open [%s]").
    xDeviceFile(const char* lpszPath, int nFlags);
    ~xDeviceFile() { Close(); }
    xDeviceFile(const xDeviceFile&) = delete;
    xDeviceFile& operator=(const xDeviceFile&) = delete;

    // The file must be closed.
    bool Open(const char* lpszPath, int nFlags);
    void Close();
    bool IsOpened() const { return m_fdDevice != -1; }
    operator int() const { return m_fdDevice; }

    // Open, and every byte written by one write.
    bool Write(const void* pData, int nLength);
    // -1 when closed, else the result of one read.
    int Read(void* pBuffer, int nSize);
    void SetIoctlAddr(int nCommand, int nValue);
    void SetIoctlRef(int nCommand, int nValue);
    // 0 when closed.
    int GetIoctl(int nCommand);

private:
    int m_fdDevice;
};
