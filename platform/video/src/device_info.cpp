// The list of cameras (V4L2 ones, then the synthetic camera when enabled),
// read afresh for each question, and the factory of camera modules.
#include <cstring>

#include "video_capture_impl.h"

namespace webrtc
{

namespace
{

std::deque<CameraEntry> ListCameras()
{
    std::deque<CameraEntry> cameras;
    ListV4l2Cameras(cameras);
    if (SyntheticCameraEnabled())
    {
        cameras.push_back({kSyntheticCameraName, kSyntheticCameraId, std::string()});
    }
    return cameras;
}

// The camera whose unique id is exactly the given text.
bool FindCamera(const char* unique_id, CameraEntry& out)
{
    if (unique_id == nullptr)
    {
        return false;
    }
    for (const CameraEntry& c : ListCameras())
    {
        if (c.unique_id == unique_id)
        {
            out = c;
            return true;
        }
    }
    return false;
}

bool CopyText(const std::string& text, char* out, uint32_t size)
{
    if (out == nullptr || size <= text.size())
    {
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

int32_t Capabilities(const char* unique_id, std::deque<VideoCaptureCapability>& out)
{
    CameraEntry camera;
    if (!FindCamera(unique_id, camera))
    {
        return -1;
    }
    if (camera.path.empty())
    {
        SyntheticCapabilities(out);
        return 0;
    }
    return V4l2Capabilities(camera.path, out);
}

class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo
{
public:
    uint32_t NumberOfDevices() override { return static_cast<uint32_t>(ListCameras().size()); }

    int32_t GetDeviceName(uint32_t index, char* name, uint32_t name_size, char* unique_id, uint32_t unique_id_size,
                          char* product_id, uint32_t product_id_size) override
    {
        const std::deque<CameraEntry> cameras = ListCameras();
        if (index >= cameras.size() || !CopyText(cameras[index].name, name, name_size) ||
            !CopyText(cameras[index].unique_id, unique_id, unique_id_size))
        {
            return -1;
        }
        if (product_id != nullptr && product_id_size > 0)
        {
            product_id[0] = '\0';
        }
        return 0;
    }

    int32_t NumberOfCapabilities(const char* unique_id) override
    {
        std::deque<VideoCaptureCapability> caps;
        if (Capabilities(unique_id, caps) != 0)
        {
            return -1;
        }
        return static_cast<int32_t>(caps.size());
    }

    int32_t GetCapability(const char* unique_id, uint32_t index, VideoCaptureCapability& capability) override
    {
        std::deque<VideoCaptureCapability> caps;
        if (Capabilities(unique_id, caps) != 0 || index >= caps.size())
        {
            return -1;
        }
        capability = caps[index];
        return 0;
    }

    int32_t GetOrientation(const char* unique_id, VideoCaptureRotation& orientation) override
    {
        CameraEntry camera;
        if (!FindCamera(unique_id, camera))
        {
            return -1;
        }
        orientation = kCameraRotate0; // cameras here are mounted upright
        return 0;
    }

    int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override
    {
        return -1;
    }
};

} // namespace

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(int32_t /*id*/)
{
    return new DeviceInfoImpl();
}

VideoCaptureModule* VideoCaptureFactory::Create(int32_t id, const char* unique_id)
{
    CameraEntry camera;
    if (!FindCamera(unique_id, camera))
    {
        return nullptr;
    }
    VideoCaptureModule* module = camera.path.empty() ? CreateSyntheticCapture(id) : CreateV4l2Capture(id, camera);
    module->AddRef();
    return module;
}

} // namespace webrtc
