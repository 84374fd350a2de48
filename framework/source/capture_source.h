// Capture sources of the flat API: one per source (a camera, a window or the
// screen, an image file, an application document), shared by equal records
// and destroyed with the last reference, with local previews in windows.
//
// Threads: the API caller's, one call at a time; only the reference count is
// locked. Frames reach the previews on the capture's thread.
#pragma once

#include <list>
#include <vector>

#include "capture_device_access.h"
#include "com_ref_count.h"
#include "mediaapi/VieApi.h"

class VieCaptureSourceImp;

class ICaptureSource : public CRefCountBase<CReferOperatMulti>
{
public:
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int AddPreview(void* window, const tagRenderCoordinate& coordinate, bool mirror_x, bool mirror_y) = 0;
    virtual int UpdatePreviewCoordinate(void* window, const tagRenderCoordinate& coordinate) = 0;
    virtual int RemovePreview(void* window) = 0;
    virtual int UpdateCapturedImageOrientation(int degrees) = 0;
    virtual const tagVieCaptureSourceInfo* GetCaptureSourceInfo() const = 0;

    // Shares a registered source equal to `info` or makes one; one reference more.
    static int CreateInstance(ICaptureSource*& source, const tagVieCaptureSourceInfo& info);
    // Drops one reference and clears `source`.
    static int DestroyInstance(ICaptureSource*& source);
    // The live sources, in creation order.
    static std::vector<VieCaptureSourceImp*> _sources;
};

class VieCaptureSourceImp final : public ICaptureSource
{
public:
    enum State : unsigned long long
    {
        kCreated = 0,
        kCapturing = 1,
        kDestroying = 2,
    };

    explicit VieCaptureSourceImp(const tagVieCaptureSourceInfo& info);
    ~VieCaptureSourceImp() override;

    int Start() override;
    int Stop() override;
    int AddPreview(void* window, const tagRenderCoordinate& coordinate, bool mirror_x, bool mirror_y) override;
    int UpdatePreviewCoordinate(void* window, const tagRenderCoordinate& coordinate) override;
    int RemovePreview(void* window) override;
    int UpdateCapturedImageOrientation(int degrees) override;
    const tagVieCaptureSourceInfo* GetCaptureSourceInfo() const override { return &info_; }

    static bool SameSource(const tagVieCaptureSourceInfo& a, const tagVieCaptureSourceInfo& b);
    static bool CheckParamValid(const tagVieCaptureSourceInfo& info);
    bool Capturing() const { return wrapper_.CaptureExisted(); }
    size_t PreviewCount() const { return previews_.size(); }

private:
    struct RenderPair
    {
        void* window;
        IVideoRender* render;
    };
    void DropPreview(IVideoRender* render);

    tagVieCaptureSourceInfo info_;
    VieCaptureWrapper wrapper_;
    std::list<RenderPair> previews_;
    unsigned long long state_ = kCreated;
};
