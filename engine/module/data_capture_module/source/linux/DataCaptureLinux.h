// The window and screen capturer over X11: the chosen client window (read
// through XComposite, so other windows lying over it never show) with the
// same application's windows above it (EWMH stacking list and _NET_WM_PID),
// or the whole screen (MIT-SHM), stretched to the requested size, with the
// cursor (XFixes) drawn in, converted to I420 and handed to the callback.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "com_lock.h"
#include "com_user_thread.h"
#include "data_capture_module.h"
#include "webrtc/i420_video_frame.h"
#include "x11/x11_screen.h"

class DataCaptureImpl : public DataCaptureModule, public DataCaptureExternal
{
public:
    int RegisterCaptureDataCallback(DataCaptureDataCallback* callback) override;
    int DeRegisterCaptureDataCallback() override;
    int StartCapture(const DataCaptureCapability& format) override;
    int StopCapture() override { return -1; }
    int IncomingFrame(unsigned char* frame, long length, const DataCaptureCapability& format,
                      long long capture_time) override;
    // Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16 per pixel; U and V from
    // 2 x 2 block averages. Returns width x height x 3 / 2.
    static int ARGBToI420(int width, int height, const unsigned char* src, unsigned char* dst);

protected:
    void* m_hWnd = nullptr;
    DataCaptureCapability m_Format;
    CMyMutex m_Lock;
    DataCaptureDataCallback* m_pCallback = nullptr;
    webrtc::I420VideoFrame m_Frame;
};

class DataCaptureLinux : public DataCaptureImpl
{
public:
    ~DataCaptureLinux() override;
    int Init(void* window);
    void Deinit() {}
    int CheckNeedUpdate() { return 1; }
    int StartCapture(const DataCaptureCapability& format) override;
    int StopCapture() override;
    bool CaptureLoop();
    static bool ThreadFunProcess(void* data);

    unsigned long long IntervalMs() const { return m_IntervalMs; }
    bool CapturesDesktop() const { return m_WindowNumber == 0; }

private:
    // The picture of this cycle in B, G, R, A and its place on the screen;
    // false when there is none.
    bool GrabWindow(std::vector<uint8_t>& pixels, int& width, int& height, int& origin_x, int& origin_y);
    void DrawCursor(std::vector<uint8_t>& target, int tw, int th, int iw, int ih, int origin_x, int origin_y);

    std::unique_ptr<x11::Screen> m_pScreen;
    uint32_t m_WindowNumber = 0;
    int32_t m_OwnerPid = 0;
    unsigned long long m_IntervalMs = 66;
    unsigned long long m_LastCycleMs = 0;
    ComUserThread* m_pThread = nullptr;
    std::vector<uint32_t> m_WindowList; // this cycle's windows, front to back
};
