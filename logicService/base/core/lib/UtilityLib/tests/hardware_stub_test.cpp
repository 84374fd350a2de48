#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DeviceFile.h"
#include "HardwareStub.h"
#include "WindowLayer.h"

namespace
{
struct fakeView
{
    double x, y, width, height;
};

bool readFakeView(void* pView, double* pX, double* pY, double* pWidth, double* pHeight)
{
    const fakeView* p = static_cast<const fakeView*>(pView);
    *pX = p->x;
    *pY = p->y;
    *pWidth = p->width;
    *pHeight = p->height;
    return true;
}
} // namespace

TEST(WindowLayer, RectEdgesComeFromTheTruncatedOrigin)
{
    setNativeViewBoundsReader(readFakeView);
    fakeView view{2.7, 3.7, 10.6, 20.6};
    chRect rect(9, 9, 9, 9);
    ASSERT_TRUE(GetWindowRect(&view, &rect));
    EXPECT_EQ(rect, chRect(2, 3, 12, 23));

    chRect untouched(1, 2, 3, 4);
    EXPECT_FALSE(GetWindowRect(&view, nullptr));
    EXPECT_FALSE(GetWindowRect(nullptr, &untouched));
    fakeView huge{1e300, 0, 1, 1};
    EXPECT_FALSE(GetWindowRect(&huge, &untouched));
    fakeView notANumber{NAN, 0, 1, 1};
    EXPECT_FALSE(GetWindowRect(&notANumber, &untouched));
    EXPECT_EQ(untouched, chRect(1, 2, 3, 4));
    setNativeViewBoundsReader(nullptr);
    EXPECT_FALSE(GetWindowRect(&view, &untouched));
}

TEST(WindowLayer, DiskCacheIsTheDocumentsFolder)
{
    const char* lpszDir = getDiskCacheDir();
    ASSERT_NE(lpszDir, nullptr);
    EXPECT_EQ(lpszDir[0], '/');
    const size_t n = strlen(lpszDir);
    ASSERT_GE(n, strlen("/Documents"));
    EXPECT_STREQ(lpszDir + n - strlen("/Documents"), "/Documents");
}

TEST(HardwareStub, DesktopAnswersHaveNoHardwareBehindThem)
{
    EXPECT_TRUE(hw_getHardwareVersion().empty());
    EXPECT_TRUE(hw_getSoftwareVersion().empty());
    EXPECT_EQ(hw_getHardwareProfile(), 0);
    EXPECT_EQ(hw_getTemperature(), -1);
    EXPECT_EQ(hw_getFanSpeed(), -1);
}

TEST(DeviceFile, ReadsWritesAndClosesOneDescriptor)
{
    char szPath[] = "/tmp/svc_devfile_XXXXXX";
    const int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    close(fd);

    xDeviceFile file;
    EXPECT_EQ(file.Read(szPath, 1), -1);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_EQ(file.GetIoctl(0), 0);
    ASSERT_TRUE(file.Open(szPath, O_RDWR));
    EXPECT_TRUE(file.IsOpened());
    EXPECT_TRUE(file.Write("abc", 3));
    file.Close();
    EXPECT_FALSE(file.IsOpened());

    xDeviceFile reader(szPath, O_RDONLY);
    char aBuffer[8] = {};
    EXPECT_EQ(reader.Read(aBuffer, sizeof(aBuffer)), 3);
    EXPECT_STREQ(aBuffer, "abc");
    unlink(szPath);

    xDeviceFile missing("/nonexistent/svc-device", O_RDONLY);
    EXPECT_FALSE(missing.IsOpened());
}
