// The picture-file source: decodes the file once (FFmpeg's image decoders; a
// PNG, JPEG, GIF, WebP, TIFF or BMP file read whole, any other through
// FFmpeg's demuxers, loaded only then), converts it once to I420 and hands a
// copy of that picture to the callback every 500 ms from its own thread.
#pragma once

#include <cstdint>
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
    bool ProcessLoop();
    static bool ThreadFunProcess(void* data);

    // The decoded picture, for tests.
    long Width() const { return m_Width; }
    long Height() const { return m_Height; }

private:
    int InitFile(const std::string& path);
    int DeinitFile();
    void BuildFrameAndCallBack();

    unsigned long long m_IntervalMs = 500;
    unsigned long long m_LastCycleMs = 0;
    ComUserThread* m_pThread = nullptr;
    webrtc::I420VideoFrame m_Picture; // no picture when nothing was loaded
    long m_Width = 0;
    long m_Height = 0;
    unsigned short m_BitsPerPixel = 0;
};
