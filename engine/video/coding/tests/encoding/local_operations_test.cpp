// The fixed answers of the device functions that callers rely on.
#include <gtest/gtest.h>

#include "QxsLocalOperations.h"

TEST(LocalOperationsTest, DeviceFunctionsReportFixed1080pValuesForEveryInput)
{
    for (QXS_VIDEO_INPUT_CHANNEL_TYPE ch : {QXS_INPUT_CAMERA, QXS_INPUT_CONTENT, QXS_INPUT_MCU})
    {
        SCOPED_TRACE(static_cast<int>(ch));
        QxsVideoDeviceCaptureResolution res;
        EXPECT_EQ(0, IQxsVideoDeviceFun::GetCaptureDeviceResolution(ch, res));
        EXPECT_EQ(1920u, res.m_ulWidth);
        EXPECT_EQ(1080u, res.m_ulHeight);
    }
    QxsVideoDisplayDeviceParams disp;
    EXPECT_EQ(0, IQxsVideoDeviceFun::GetDisplayDeviceParames(QXS_DISPLAY_DEVICE_DEFAULT, disp));
    EXPECT_EQ(1920u, disp.m_ulWidth);
    EXPECT_EQ(1080u, disp.m_ulHeight);
    EXPECT_EQ(30u, disp.m_ulFrameRate);
}

TEST(LocalOperationsTest, LayoutsAndStartUpCallsAreAccepted)
{
    QxsVideoDisplayInfo info;
    info.m_bPreview = true;
    EXPECT_EQ(0, IQxsVideoLocalOperating::SetDisplayLayout(QXS_INPUT_CONTENT, info));
    EXPECT_EQ(0, IQxsVideoLocalOperating::SetLoopBackResolution(QXS_INPUT_CAMERA, VS_VAL_720P));
    EXPECT_EQ(0, QxsDisplayLayout::GetInstance()->SetLayout(info, 1));
    EXPECT_EQ(QxsDisplayLayout::GetInstance(), QxsDisplayLayout::GetInstance());
    // The engine installs its event callback only when this answers 0.
    EXPECT_EQ(0, QxsSystemComFun::AvSubSystemInit());
    EXPECT_EQ(0, QxsSystemComFun::SystemInit());
    EXPECT_EQ(0, QxsMcuSettingManger::GetInstance()->BeginDestroyEncoder(true));
    EXPECT_EQ(0, QxsMcuSettingManger::GetInstance()->EndDestroyEncoder(false, -1));
}
