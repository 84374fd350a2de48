#include "DeviceFile.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "zizReport.h"

#define szDeviceFileModule "base/core/lib/UtilityLib/DeviceFile"

xDeviceFile::xDeviceFile(const char* lpszPath, int nFlags) : m_fdDevice(-1)
{
    if (!Open(lpszPath, nFlags))
        zizWarningMessage(szDeviceFileModule, __LINE__, "Fail to open [%s]", lpszPath ? lpszPath : "");
}

bool xDeviceFile::Open(const char* lpszPath, int nFlags)
{
    chASSERT_AT(szDeviceFileModule, m_fdDevice == -1);
    if (!lpszPath)
        return false;
    m_fdDevice = open(lpszPath, nFlags | O_CLOEXEC);
    return m_fdDevice != -1;
}

void xDeviceFile::Close()
{
    if (m_fdDevice != -1)
    {
        close(m_fdDevice);
        m_fdDevice = -1;
    }
}

bool xDeviceFile::Write(const void* pData, int nLength)
{
    if (m_fdDevice == -1 || nLength < 0)
        return false;
    return write(m_fdDevice, pData, static_cast<size_t>(nLength)) == nLength;
}

int xDeviceFile::Read(void* pBuffer, int nSize)
{
    if (m_fdDevice == -1 || nSize < 0)
        return -1;
    return static_cast<int>(read(m_fdDevice, pBuffer, static_cast<size_t>(nSize)));
}

void xDeviceFile::SetIoctlAddr(int nCommand, int nValue)
{
    if (m_fdDevice != -1)
        ioctl(m_fdDevice, static_cast<unsigned long>(nCommand), &nValue);
}

void xDeviceFile::SetIoctlRef(int nCommand, int nValue)
{
    if (m_fdDevice != -1)
        ioctl(m_fdDevice, static_cast<unsigned long>(nCommand), static_cast<long>(nValue));
}

int xDeviceFile::GetIoctl(int nCommand)
{
    int nValue = 0;
    if (m_fdDevice != -1)
        ioctl(m_fdDevice, static_cast<unsigned long>(nCommand), &nValue);
    return nValue;
}
