// The picture-file source: decodes the file once (FFmpeg's image decoders; a
// PNG, JPEG, GIF, WebP, TIFF or BMP file read whole, any other through
// FFmpeg's demuxers, loaded only then), converts it once to I420 and hands a
// copy of that picture to the callback from its own thread: at the start, then
// every 500 ms while repeating, else when a delivery is asked for; in between
// the thread sleeps. A JPEG file's picture delivered only when asked for is not
// kept between deliveries: the file is, and is decoded again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "com_lock.h"
#include "com_user_thread.h"
#include "file_content_capture_module.h"
#include "webrtc/i420_video_frame.h"

class FileContentCaptureImpl : public FileContentCaptureModule, public FileContentCaptureExternal
{
public:
    int RegisterCaptureDataCallback(FileContentDataCallback* callback) override;
    int DeRegisterCaptureDataCallback() override;
    int StartCapture() override { return -1; }
    int StopCapture() override { return -1; }
    int IncomingFrame(unsigned char* frame, long length, QXS_VIDEOCON_FRAME_TYPE type, long width, long height,
                      long long capture_time) override;

protected:
    std::string m_Path;
    CMyMutex m_Lock;
    FileContentDataCallback* m_pCallback = nullptr;
    webrtc::I420VideoFrame m_Frame;
};

class FileContentCaptureLinux : public FileContentCaptureImpl
{
public:
    ~FileContentCaptureLinux() override;
    int Init(const std::string& path);
    int Deinit();
    int StartCapture() override;
    int StopCapture() override;
    void SetRepeatDelivery(bool repeat) override;
    void RequestDelivery() override;
    bool ProcessLoop();
    static bool ThreadFunProcess(void* data);

    // The decoded picture, for tests.
    long Width() const { return m_Width; }
    long Height() const { return m_Height; }

private:
    int InitFile(const std::string& path);
    int DeinitFile();
    void BuildFrameAndCallBack();

    // Waits until the next delivery is due; false when the thread is to end.
    bool WaitForDelivery();

    const std::chrono::milliseconds m_Interval{500};
    unsigned long long m_LastCycleMs = 0; // the last delivery's wall-clock time, its frame's stamp
    // The source's thread and the callers' meet here.
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    bool m_bRepeat = true;
    bool m_bAsked = true; // the first delivery is at the start
    bool m_bQuit = false;
    std::chrono::steady_clock::time_point m_LastDelivery{};
    ComUserThread* m_pThread = nullptr;
    // Decodes the JPEG file again when its picture was dropped; false when
    // there is no picture.
    bool HasPicture();
    webrtc::I420VideoFrame m_Picture; // no picture when nothing was loaded, or a JPEG's dropped one
    // A JPEG file libjpeg decoded, kept whole: its picture is dropped between
    // deliveries asked for one at a time, and decoded again for the next.
    std::vector<uint8_t> m_Jpeg;
    long m_Width = 0;
    long m_Height = 0;
    unsigned short m_BitsPerPixel = 0;
};
