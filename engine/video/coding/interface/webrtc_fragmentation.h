// The partition table of an encoded frame: offsets and lengths of its parts
// in bytes from the frame start.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

namespace webrtc
{
class RTPFragmentationHeader
{
public:
    RTPFragmentationHeader() = default;
    ~RTPFragmentationHeader() { Free(); }
    RTPFragmentationHeader(const RTPFragmentationHeader& other) { *this = other; }

    RTPFragmentationHeader& operator=(const RTPFragmentationHeader& other)
    {
        if (this == &other)
            return *this;
        if (other.fragmentationVectorSize != fragmentationVectorSize)
        {
            Free();
            Allocate(other.fragmentationVectorSize);
        }
        Copy(other, other.fragmentationVectorSize);
        return *this;
    }

    // Grows the table to n entries, keeping the old ones; never shrinks it.
    void VerifyAndAllocateFragmentationHeader(uint16_t n)
    {
        if (n <= fragmentationVectorSize)
            return;
        RTPFragmentationHeader old;
        old.Swap(*this);
        Allocate(n);
        Copy(old, old.fragmentationVectorSize);
    }

    uint16_t fragmentationVectorSize = 0;
    uint32_t* fragmentationOffset = nullptr;
    uint32_t* fragmentationLength = nullptr;
    uint16_t* fragmentationTimeDiff = nullptr;
    uint8_t* fragmentationPlType = nullptr;

private:
    void Allocate(uint16_t n)
    {
        fragmentationVectorSize = n;
        if (n == 0)
            return;
        fragmentationOffset = new uint32_t[n]();
        fragmentationLength = new uint32_t[n]();
        fragmentationTimeDiff = new uint16_t[n]();
        fragmentationPlType = new uint8_t[n]();
    }
    void Copy(const RTPFragmentationHeader& from, uint16_t n)
    {
        for (uint16_t i = 0; i < n && i < fragmentationVectorSize; ++i)
        {
            fragmentationOffset[i] = from.fragmentationOffset[i];
            fragmentationLength[i] = from.fragmentationLength[i];
            fragmentationTimeDiff[i] = from.fragmentationTimeDiff ? from.fragmentationTimeDiff[i] : 0;
            fragmentationPlType[i] = from.fragmentationPlType ? from.fragmentationPlType[i] : 0;
        }
    }
    void Free()
    {
        delete[] fragmentationOffset;
        delete[] fragmentationLength;
        delete[] fragmentationTimeDiff;
        delete[] fragmentationPlType;
        fragmentationOffset = fragmentationLength = nullptr;
        fragmentationTimeDiff = nullptr;
        fragmentationPlType = nullptr;
        fragmentationVectorSize = 0;
    }
    void Swap(RTPFragmentationHeader& o)
    {
        std::swap(fragmentationVectorSize, o.fragmentationVectorSize);
        std::swap(fragmentationOffset, o.fragmentationOffset);
        std::swap(fragmentationLength, o.fragmentationLength);
        std::swap(fragmentationTimeDiff, o.fragmentationTimeDiff);
        std::swap(fragmentationPlType, o.fragmentationPlType);
    }
};
} // namespace webrtc
